// Everything of the Win32 stand-in in one include.
#pragma once

#include <platform/win32/basetypes.h>
#include <platform/win32/winerror.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/textutil.h>
#include <platform/win32/kpstate.h>

#if __has_include(<platform/win32/format.h>)
#include <platform/win32/format.h>
#endif
#if __has_include(<platform/win32/wcrt.h>)
#include <platform/win32/wcrt.h>
#endif
#if __has_include(<platform/win32/codepage.h>)
#include <platform/win32/codepage.h>
#endif
#if __has_include(<platform/win32/message.h>)
#include <platform/win32/message.h>
#endif
#if __has_include(<platform/win32/sync.h>)
#include <platform/win32/sync.h>
#endif
#if __has_include(<platform/win32/thread.h>)
#include <platform/win32/thread.h>
#endif
#if __has_include(<platform/win32/systime.h>)
#include <platform/win32/systime.h>
#endif
#if __has_include(<platform/win32/environment.h>)
#include <platform/win32/environment.h>
#endif
#if __has_include(<platform/win32/registry.h>)
#include <platform/win32/registry.h>
#endif
#if __has_include(<platform/win32/eventlog.h>)
#include <platform/win32/eventlog.h>
#endif
#if __has_include(<platform/win32/debugoutput.h>)
#include <platform/win32/debugoutput.h>
#endif
#if __has_include(<platform/win32/fileapi.h>)
#include <platform/win32/fileapi.h>
#endif
#if __has_include(<platform/win32/module.h>)
#include <platform/win32/module.h>
#endif
#if __has_include(<platform/win32/winuser.h>)
#include <platform/win32/winuser.h>
#endif
