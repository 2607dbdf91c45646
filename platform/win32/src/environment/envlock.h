// One lock around every read and change of the process environment made by the stand-in
// (getenv/setenv/tzset are not safe against a concurrent setenv).
#pragma once

#include <mutex>

namespace kp::win32 {
std::mutex& EnvironmentMutex();
}
