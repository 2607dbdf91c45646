// One lock around every read and change of the process environment made by the stand-in
// (getenv/setenv/tzset are not safe against a concurrent setenv): reads take a copy under it.
#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace kp::win32 {
std::mutex& EnvironmentMutex();
// The value of the variable (exact name), copied under the lock; nullopt when it is unset.
std::optional<std::string> EnvValue(const char* name);
// The value, or "" when the variable is unset.
std::string EnvText(const char* name);
// localtime_r under the lock: it reads TZ.  False beyond the C library's range.
bool LocalTimeParts(time_t t, tm& out);
}  // namespace kp::win32
