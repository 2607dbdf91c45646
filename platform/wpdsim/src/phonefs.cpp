#include "phonefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>
#include <wpdsim/simulator.h>

namespace kp::wpdsim {

bool ValidPhoneName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

bool PhoneDir(std::string_view name, std::string& dir) {
  if (!ValidPhoneName(name)) return false;
  std::string root = kp::StateDir("devices");
  if (root.empty()) return false;
  dir = root + "/" + std::string(name);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT LockPhone(const std::string& dir, int& fd) {
  fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    fd = -1;
    return err == EWOULDBLOCK ? kAlreadyOpenResult : HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(err));
  }
  return S_OK;
}

void RemoveFolderContents(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const auto& n : names) {
    std::string p = dir + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveFolderContents(p);
      rmdir(p.c_str());
    } else {
      unlink(p.c_str());
    }
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kp::wpdsim
