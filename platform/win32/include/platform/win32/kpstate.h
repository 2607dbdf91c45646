// Where the stand-ins keep persistent state: $KPLATFORM_ROOT, else
// $XDG_STATE_HOME/kplatform, else $HOME/.local/state/kplatform.
#pragma once

#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp {

// The root as a Linux path (UTF-8, no trailing slash), created with mode 0700 when missing.
// Read anew at every call, so tests may point it elsewhere between steps.
KP_WIN32_API std::string StateRoot();

// StateRoot() + "/" + sub, created with mode 0700 (with its parents) when missing.
// Empty when the folder cannot be created (errno tells why).
KP_WIN32_API std::string StateDir(std::string_view sub);

}  // namespace kp
