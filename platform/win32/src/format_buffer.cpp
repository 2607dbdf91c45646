// The C run time's bounded printf calls over the formatter.
#include <platform/win32/format.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "format_conversion.h"

namespace kp::detail {
namespace {

bool FormatAny(std::u16string& out, const char16_t* fmt, std::span<const FormatArg> args) {
  return FormatInto(out, fmt, args);
}
bool FormatAny(std::string& out, const char* fmt, std::span<const FormatArg> args) {
  return FormatIntoA(out, fmt, args);
}

int Fail(int err) {
  errno = err;
  return -1;
}

template <class Ch>
int PrintTo(Ch* buf, size_t size, size_t count, const Ch* fmt, std::span<const FormatArg> args) {
  if (buf == nullptr || size == 0) return Fail(EINVAL);
  buf[0] = 0;
  if (fmt == nullptr) return Fail(EINVAL);
  std::basic_string<Ch> text;
  if (!FormatAny(text, fmt, args)) return Fail(EINVAL);
  size_t n = text.size();
  bool cut = false;
  if (count != kNoCount) {
    size_t limit = count == _TRUNCATE ? size - 1 : count;
    if (n > limit) {
      n = fmt::WholeCharPrefix(text.data(), limit);
      cut = true;
    }
  }
  if (n >= size || n > INT_MAX) return Fail(ERANGE);
  std::memcpy(buf, text.data(), n * sizeof(Ch));
  buf[n] = 0;
  return cut ? -1 : static_cast<int>(n);
}

template <class Ch>
int LengthOf(const Ch* fmt, std::span<const FormatArg> args) {
  if (fmt == nullptr) return Fail(EINVAL);
  std::basic_string<Ch> text;
  if (!FormatAny(text, fmt, args)) return Fail(EINVAL);
  if (text.size() > INT_MAX) return Fail(ERANGE);
  return static_cast<int>(text.size());
}

}  // namespace

int PrintToBuffer(char16_t* buf, size_t size, size_t count, const char16_t* fmt, std::span<const FormatArg> args) {
  return PrintTo(buf, size, count, fmt, args);
}
int PrintToBuffer(char* buf, size_t size, size_t count, const char* fmt, std::span<const FormatArg> args) {
  return PrintTo(buf, size, count, fmt, args);
}
int PrintLength(const char16_t* fmt, std::span<const FormatArg> args) { return LengthOf(fmt, args); }
int PrintLength(const char* fmt, std::span<const FormatArg> args) { return LengthOf(fmt, args); }

}  // namespace kp::detail
