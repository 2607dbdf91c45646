// LocalAlloc and LocalFree come with the message functions.  Declared weak here so that this
// library links (and fails such calls cleanly) in a build that does not have them yet.
#pragma once

#include <platform/win32/basetypes.h>

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) __attribute__((weak));
HLOCAL LocalFree(HLOCAL hMem) __attribute__((weak));
