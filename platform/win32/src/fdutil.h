// Small POSIX file helpers the stand-ins share.
#pragma once

#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp::win32 {

// Writes all of `text`, repeating short and interrupted writes.
bool WriteAll(int fd, std::string_view text);
// Reads to the end of the file.
bool ReadAll(int fd, std::string& text);

// A file opened (created 0600 when missing) and held under an exclusive flock until destroyed.
// Anything but a plain file there is refused (ERROR_ACCESS_DENIED).
class LockedFile {
 public:
  LockedFile(const std::string& path, int flags);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  int fd() const { return fd_; }
  // The Win32 error of a failed open or lock, else 0.
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = 0;
};

}  // namespace kp::win32
