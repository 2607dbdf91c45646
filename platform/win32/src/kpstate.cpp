#include <platform/win32/kpstate.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "environment/envlock.h"

namespace kp {
namespace {

// mkdir -p with mode 0700 for what it creates.
bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  // Mostly it is there already: every call into a phone asks for its folder.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    part = path.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RootPath() {
  if (std::string r = kp::win32::EnvText("KPLATFORM_ROOT"); !r.empty()) return r;
  if (std::string x = kp::win32::EnvText("XDG_STATE_HOME"); !x.empty()) return x + "/kplatform";
  const std::string home = kp::win32::EnvText("HOME");
  return (home.empty() ? std::string("/tmp") : home) + "/.local/state/kplatform";
}

std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string StateRoot() {
  std::string root = StripTrailingSlashes(RootPath());
  MakeDirs(root);
  return root;
}

std::string StateDir(std::string_view sub) {
  std::string dir = StateRoot() + "/" + std::string(sub);
  dir = StripTrailingSlashes(dir);
  return MakeDirs(dir) ? dir : std::string();
}

}  // namespace kp
