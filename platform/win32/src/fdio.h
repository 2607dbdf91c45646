// Descriptor transfers that repeat short and interrupted reads and writes.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace kp::win32 {

// Bytes moved (fewer only at the end of the file or when an error stopped it after some
// bytes); -1 with errno when nothing could be moved.
ssize_t ReadFully(int fd, void* buffer, size_t count);
ssize_t WriteFully(int fd, const void* buffer, size_t count);

}  // namespace kp::win32
