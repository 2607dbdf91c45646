#include <cerrno>
#include <cstring>
#include <string>

#include <platform/win32/wcrt.h>

namespace kp::wscan {
namespace {

class Scanner {
 public:
  Scanner(const char16_t* in, const char16_t* fmt, const Arg* args) : begin_(in), in_(in), f_(fmt), args_(args) {}

  int Run() {
    while (*f_) {
      if (kiswspace(*f_)) {
        while (kiswspace(*f_)) ++f_;
        SkipSpace();
        continue;
      }
      if (*f_ != u'%' || f_[1] == u'%') {
        if (*f_ == u'%') {
          ++f_;
          SkipSpace();
        }
        if (!*in_) return InputFailure();
        if (*in_ != *f_) return assigned_;
        ++in_;
        ++f_;
        continue;
      }
      ++f_;
      const Step step = Conversion();
      if (step == Step::InputFailure) return InputFailure();
      if (step == Step::Stop) return assigned_;
      ++converted_;
    }
    return assigned_;
  }

 private:
  enum class Step { Next, Stop, InputFailure };

  int InputFailure() const { return converted_ == 0 ? EOF : assigned_; }
  void SkipSpace() {
    while (kiswspace(*in_)) ++in_;
  }
  Step BadArgument() {
    errno = EINVAL;
    return Step::Stop;
  }
  const Arg* Next(Kind kind) {
    if (args_->kind != kind) return nullptr;
    return args_++;
  }

  Step Conversion() {
    const bool suppress = *f_ == u'*';
    if (suppress) ++f_;
    size_t width = 0;
    while (*f_ >= u'0' && *f_ <= u'9') width = width * 10 + (*f_++ - u'0');
    if (width == 0) width = SIZE_MAX;
    Kind intKind = Kind::Int32;
    bool narrow = false, longFloat = false;
    if (f_[0] == u'h' && f_[1] == u'h') { intKind = Kind::Int8; narrow = true; f_ += 2; }
    else if (f_[0] == u'h') { intKind = Kind::Int16; narrow = true; ++f_; }
    else if (f_[0] == u'l' && f_[1] == u'l') { intKind = Kind::Int64; longFloat = true; f_ += 2; }
    else if (f_[0] == u'I' && f_[1] == u'6' && f_[2] == u'4') { intKind = Kind::Int64; f_ += 3; }
    else if (f_[0] == u'I' && f_[1] == u'3' && f_[2] == u'2') { f_ += 3; }
    else if (f_[0] == u'l' || f_[0] == u'L') { longFloat = true; ++f_; }  // l is 32-bit here
    else if (f_[0] == u'w') { ++f_; }
    else if (f_[0] == u'j' || f_[0] == u'z' || f_[0] == u't') { intKind = Kind::Int64; ++f_; }
    const char16_t type = *f_;
    if (!type) return BadArgument();
    ++f_;
    switch (type) {
      case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
        return Integer(type, width, suppress, intKind);
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        return Floating(width, suppress, longFloat);
      case u'c':
      case u's':
      case u'[':
        if (narrow) return BadArgument();  // only wide targets here
        return Text(type, width, suppress);
      case u'n': {
        if (suppress) return Step::Next;
        const Arg* a = Next(intKind);
        if (!a) return BadArgument();
        Store(*a, static_cast<uint64_t>(in_ - begin_));
        --converted_;  // %n is no conversion
        return Step::Next;
      }
      default:
        return BadArgument();
    }
  }

  // The next at most `width` characters, for a number converter to read from.
  std::u16string Field(size_t width) const {
    std::u16string field;
    for (const char16_t* p = in_; *p && field.size() < width; ++p) field.push_back(*p);
    return field;
  }

  Step Integer(char16_t type, size_t width, bool suppress, Kind kind) {
    SkipSpace();
    if (!*in_) return Step::InputFailure;
    const int base = type == u'd' || type == u'u' ? 10 : type == u'i' ? 0 : type == u'o' ? 8 : 16;
    const std::u16string field = Field(width);
    char16_t* end = nullptr;
    const int savedErrno = errno;
    const uint64_t v = kwcstoull(field.c_str(), &end, base);
    errno = savedErrno;
    if (end == field.c_str()) return Step::Stop;
    in_ += end - field.c_str();
    if (suppress) return Step::Next;
    const Arg* a = Next(kind);
    if (!a) return BadArgument();
    Store(*a, v);
    ++assigned_;
    return Step::Next;
  }

  Step Floating(size_t width, bool suppress, bool isDouble) {
    SkipSpace();
    if (!*in_) return Step::InputFailure;
    const std::u16string field = Field(width);
    char16_t* end = nullptr;
    const int savedErrno = errno;
    const double v = kwcstod(field.c_str(), &end);
    errno = savedErrno;
    if (end == field.c_str()) return Step::Stop;
    in_ += end - field.c_str();
    if (suppress) return Step::Next;
    const Arg* a = Next(isDouble ? Kind::Double : Kind::Float);
    if (!a) return BadArgument();
    if (isDouble) *static_cast<double*>(a->ptr) = v;
    else *static_cast<float*>(a->ptr) = static_cast<float>(v);
    ++assigned_;
    return Step::Next;
  }

  // A scan set after '[': the set's text, f_ moved past its ']'.
  bool ReadSet(std::u16string& set, bool& negate) {
    negate = *f_ == u'^';
    if (negate) ++f_;
    if (*f_ == u']') set.push_back(*f_++);
    while (*f_ && *f_ != u']') set.push_back(*f_++);
    if (!*f_) return false;
    ++f_;
    return true;
  }

  static bool InSet(const std::u16string& set, char16_t c) {
    for (size_t i = 0; i < set.size(); ++i) {
      if (i + 2 < set.size() && set[i + 1] == u'-') {
        if (c >= set[i] && c <= set[i + 2]) return true;
        i += 2;
      } else if (set[i] == c) {
        return true;
      }
    }
    return false;
  }

  Step Text(char16_t type, size_t width, bool suppress) {
    std::u16string set;
    bool negate = false;
    if (type == u'[' && !ReadSet(set, negate)) return BadArgument();
    if (type == u'c' && width == SIZE_MAX) width = 1;
    if (type == u's') SkipSpace();
    if (!*in_) return Step::InputFailure;
    const char16_t* start = in_;
    size_t n = 0;
    for (; in_[n] && n < width; ++n) {
      if (type == u's' && kiswspace(in_[n])) break;
      if (type == u'[' && InSet(set, in_[n]) == negate) break;
    }
    if (type == u'c' && n < width) return Step::InputFailure;
    if (n == 0) return Step::Stop;
    in_ += n;
    if (suppress) return Step::Next;
    const Arg* dest = Next(Kind::Char16);
    const Arg* size = dest ? Next(Kind::Size) : nullptr;
    if (!size) return BadArgument();
    auto* out = static_cast<char16_t*>(dest->ptr);
    const size_t need = type == u'c' ? n : n + 1;
    if (need > size->value) {
      if (size->value > 0) out[0] = 0;
      return Step::Stop;
    }
    std::memcpy(out, start, n * sizeof(char16_t));
    if (type != u'c') out[n] = 0;
    ++assigned_;
    return Step::Next;
  }

  static void Store(const Arg& a, uint64_t v) {
    switch (a.kind) {
      case Kind::Int8: { const auto x = static_cast<uint8_t>(v); std::memcpy(a.ptr, &x, 1); break; }
      case Kind::Int16: { const auto x = static_cast<uint16_t>(v); std::memcpy(a.ptr, &x, 2); break; }
      case Kind::Int32: { const auto x = static_cast<uint32_t>(v); std::memcpy(a.ptr, &x, 4); break; }
      case Kind::Int64: std::memcpy(a.ptr, &v, 8); break;
      default: break;
    }
  }

  const char16_t* begin_;
  const char16_t* in_;
  const char16_t* f_;
  const Arg* args_;
  int assigned_ = 0;
  int converted_ = 0;
};

}  // namespace

int Scan(const char16_t* buffer, const char16_t* format, const Arg* args) {
  if (!buffer || !format) {
    errno = EINVAL;
    return EOF;
  }
  return Scanner(buffer, format, args).Run();
}

}  // namespace kp::wscan
