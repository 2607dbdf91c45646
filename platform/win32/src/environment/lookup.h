#pragma once

#include <string>
#include <string_view>

namespace kp::win32 {
// The value of a variable: the exact name first, then the first name equal ignoring ASCII
// case.  False when there is none, the name is empty or holds '=', or either text does not
// convert strictly.
bool LookUpVariable(std::u16string_view name, std::u16string& value);
}  // namespace kp::win32
