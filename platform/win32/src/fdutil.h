// Small POSIX file helpers the stand-ins share.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

// Owns a file descriptor: closed when the owner goes, whatever path leaves the scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false (errno set) when close itself failed, which a writer must hear of.
  bool Close();

 private:
  int fd_ = -1;
};

// A temporary file removed when the guard goes, unless it was kept (renamed into place).
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace kp::win32
