// Messages from a module's message table (RT_MESSAGETABLE, id 1), for FormatMessageW with
// FORMAT_MESSAGE_FROM_HMODULE.
#pragma once

#include <string>

#include <platform/win32/basetypes.h>

namespace kp::win32 {

// The text of `messageId` as stored (inserts untouched).  Language 0 and LANG_USER_DEFAULT
// take the table in any language, anything else only the table of that language.  NULL is
// the main program.  False with the last error set when there is no such message.
bool FindModuleMessage(HMODULE module, DWORD messageId, DWORD languageId, std::u16string& text);

}  // namespace kp::win32
