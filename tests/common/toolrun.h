// Runs the kplatform program built beside the test program, as a separate process.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

inline std::string KplatformPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kplatform").string();
}

// Runs it with `args` (shell words); `out` gets stdout, and stderr too when asked.  The exit
// code, or -1 when it did not exit.
inline int RunKplatform(const std::string& args, std::string& out, bool withStderr = false) {
  FILE* p = popen((KplatformPath() + " " + args + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  out.clear();
  if (!p) return -1;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
