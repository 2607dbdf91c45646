#include "module_messages.h"

namespace kp::win32 {
bool FindModuleMessage(HMODULE, DWORD, DWORD, std::u16string&) { return false; }
}  // namespace kp::win32
