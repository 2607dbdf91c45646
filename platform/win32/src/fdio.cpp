#include "fdio.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace kp::win32 {
namespace {

template <class Op, class Byte>
ssize_t Transfer(Op op, int fd, Byte* p, size_t count) {
  constexpr size_t kMaxChunk = size_t(1) << 30;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = op(fd, p + done, std::min(count - done, kMaxChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return -1;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t ReadFully(int fd, void* buffer, size_t count) {
  return Transfer(::read, fd, static_cast<char*>(buffer), count);
}

ssize_t WriteFully(int fd, const void* buffer, size_t count) {
  return Transfer(::write, fd, static_cast<const char*>(buffer), count);
}

}  // namespace kp::win32
