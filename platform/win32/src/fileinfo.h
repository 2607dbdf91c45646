// What the file calls learn from Linux about a file: attributes, times, size, identity; and
// the Win32 error for a failed call on a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp::win32 {

struct FileInfo {
  DWORD attributes = 0;
  FILETIME creation{}, lastAccess{}, lastWrite{};
  ULONGLONG size = 0;
  ULONGLONG device = 0, inode = 0;
  DWORD links = 0;
  bool isDirectory = false;
  bool isRegular = false;
  bool ownerCanWrite = false;
};

// statx of a path (following links; a dangling link is described itself) or of a
// descriptor; false with errno set.  `name` decides HIDDEN (a leading ".").
bool InfoOfPath(const std::string& path, FileInfo& info, bool followLinks = true);
bool InfoOfDescriptor(int fd, std::string_view name, FileInfo& info);

FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
// false for the "leave unchanged" values {0,0} and {0xFFFFFFFF,0xFFFFFFFF}.
bool UnixFromFileTime(const FILETIME& ft, int64_t& seconds, int64_t& nanoseconds);

inline void SplitSize(ULONGLONG size, DWORD& high, DWORD& low) {
  high = static_cast<DWORD>(size >> 32);
  low = static_cast<DWORD>(size);
}

// The last component of a Linux path.
std::string_view BaseName(std::string_view path);

// The Win32 error of errno `err` from a call on `path`: a missing file whose folder is
// missing too is ERROR_PATH_NOT_FOUND.
DWORD PathError(int err, const std::string& path);

}  // namespace kp::win32
