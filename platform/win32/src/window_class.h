// Window class lookup for window creation.
#pragma once

#include <memory>

#include "user_state.h"

namespace kp::win32::user {

HINSTANCE InstanceOrMain(HINSTANCE h);
// By name (ignoring ASCII case) or atom, for that instance; with allowGlobal also a
// CS_GLOBALCLASS class of any instance.  State lock held.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name, HINSTANCE instance, bool allowGlobal);

}  // namespace kp::win32::user
