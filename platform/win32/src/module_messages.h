// A module's own message table, for FORMAT_MESSAGE_FROM_HMODULE.  On false the finder has
// set the last error (FormatMessageW sets ERROR_MR_MID_NOT_FOUND before asking).
#pragma once

#include <string>

#include <platform/win32/basetypes.h>

namespace kp::win32 { bool FindModuleMessage(HMODULE module, DWORD messageId, DWORD languageId, std::u16string& text); }
