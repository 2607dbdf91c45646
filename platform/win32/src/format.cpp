// The formatter's driver: parses each conversion, checks its argument and emits the text.
// One template serves the wide and the narrow formatter.
#include <platform/win32/format.h>
#include <platform/win32/textutil.h>

#include <charconv>

#include "format_conversion.h"

namespace kp {
namespace fmt {

size_t WholeCharPrefix(const char16_t* p, size_t n) {
  return n > 0 && p[n - 1] >= 0xD800 && p[n - 1] <= 0xDBFF ? n - 1 : n;
}

size_t WholeCharPrefix(const char* p, size_t n) {
  size_t i = n;
  while (i > 0 && n - i < 3 && (static_cast<uint8_t>(p[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return n;
  uint8_t lead = static_cast<uint8_t>(p[i - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > 1 && n - (i - 1) < need ? i - 1 : n;
}

}  // namespace fmt

namespace {

using fmt::Length;
using fmt::NumberText;
using fmt::ConvSpec;
using Kind = FormatArg::Kind;

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kInteger: return "an integer";
    case Kind::kBool: return "a bool";
    case Kind::kWideChar: return "a wide character";
    case Kind::kNarrowChar: return "a narrow character";
    case Kind::kFloat: return "a floating-point number";
    case Kind::kWideString: return "a wide string";
    case Kind::kNarrowString: return "a narrow string";
    case Kind::kPointer: return "a pointer";
    case Kind::kNullPointer: return "nullptr";
  }
  return "an unknown value";
}

bool IsIntegerLike(Kind k) {
  return k == Kind::kInteger || k == Kind::kBool || k == Kind::kWideChar || k == Kind::kNarrowChar;
}

uint64_t Mask(int width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// Whether the argument's value fits `width` bits read as signed or as unsigned; `cut` gets
// the value cut to that width.
bool Fits(const FormatArg& a, int width, uint64_t& cut) {
  uint64_t v = a.bits();
  if (width < 64) {
    if (a.isSigned() && static_cast<int64_t>(v) < 0) {
      if (static_cast<int64_t>(v) < -(int64_t{1} << (width - 1))) return false;
    } else if (v > Mask(width)) {
      return false;
    }
  }
  cut = v & Mask(width);
  return true;
}

std::string ValueText(const FormatArg& a) {
  char buf[24];
  auto r = a.isSigned() ? std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(a.bits()))
                        : std::to_chars(buf, buf + sizeof buf, a.bits());
  return std::string(buf, r.ptr);
}

// Bits of an integer conversion, 0 when the length modifier does not apply to integers.
int IntegerBits(Length len) {
  switch (len) {
    case Length::kHH: return 8;
    case Length::kH: return 16;
    case Length::kNone:
    case Length::kL:
    case Length::kI32: return 32;
    case Length::kLL:
    case Length::kI64:
    case Length::kI:
    case Length::kZ:
    case Length::kJ:
    case Length::kT: return 64;
    default: return 0;
  }
}

template <class Ch>
class Formatter {
 public:
  using View = std::basic_string_view<Ch>;
  static constexpr bool kWide = std::is_same_v<Ch, char16_t>;

  Formatter(std::basic_string<Ch>& out, View fmt, std::span<const FormatArg> args)
      : out_(out), fmt_(fmt), args_(args) {}

  bool Run() {
    out_.clear();
    for (size_t i = 0; i < fmt_.size();) {
      size_t pct = fmt_.find(Ch('%'), i);
      if (pct == View::npos) pct = fmt_.size();
      out_.append(fmt_.substr(i, pct - i));
      if (pct == fmt_.size()) break;
      if (!Conversion(pct, i)) return false;
    }
    if (next_ < args_.size()) {
      size_t n = args_.size() - next_;
      spec_text_ = {};
      return Error(std::to_string(n) + (n == 1 ? " surplus argument" : " surplus arguments"));
    }
    return true;
  }

 private:
  void AppendAscii(std::string_view s) {
    for (char c : s) out_.push_back(static_cast<Ch>(c));
  }

  bool Error(std::string_view what) {
    AppendAscii("<format error: ");
    if (!spec_text_.empty()) {
      out_.append(spec_text_);
      out_.push_back(Ch(' '));
    }
    AppendAscii(what);
    out_.push_back(Ch('>'));
    return false;
  }
  bool Needs(const char* what, const FormatArg& a) {
    return Error(std::string("needs ") + what + ", got " + KindName(a.kind()));
  }

  bool Take(const FormatArg*& a) {
    if (next_ >= args_.size())
      return Error("needs argument " + std::to_string(next_ + 1) + ", only " + std::to_string(args_.size()) +
                   " given");
    a = &args_[next_++];
    return true;
  }

  // Reads digits into `value`; false when they pass kMaxFormatWidth.
  bool Digits(size_t& j, int& value) {
    value = 0;
    bool ok = true;
    for (; j < fmt_.size() && fmt_[j] >= Ch('0') && fmt_[j] <= Ch('9'); ++j) {
      if (value <= kMaxFormatWidth) value = value * 10 + static_cast<int>(fmt_[j] - Ch('0'));
      if (value > kMaxFormatWidth) ok = false;
    }
    return ok;
  }

  bool Follows(size_t j, std::string_view ascii) const {
    if (fmt_.size() - j < ascii.size()) return false;
    for (size_t k = 0; k < ascii.size(); ++k)
      if (fmt_[j + k] != static_cast<Ch>(ascii[k])) return false;
    return true;
  }

  // Parses the conversion at fmt_[pct] == '%' into spec_ and spec_text_; `end` is past it.
  bool Parse(size_t pct, size_t& end, bool& starWidth, bool& starPrecision) {
    spec_ = ConvSpec{};
    size_t j = pct + 1;
    auto at = [&](char c) { return j < fmt_.size() && fmt_[j] == Ch(c); };
    bool tooWide = false;
    for (;; ++j) {
      if (at('-')) spec_.left = true;
      else if (at('+')) spec_.plus = true;
      else if (at(' ')) spec_.space = true;
      else if (at('0')) spec_.zero = true;
      else if (at('#')) spec_.alt = true;
      else break;
    }
    starWidth = at('*');
    if (starWidth) ++j;
    else if (!Digits(j, spec_.width)) tooWide = true;
    starPrecision = false;
    if (at('.')) {
      ++j;
      starPrecision = at('*');
      if (starPrecision) ++j;
      else if (!Digits(j, spec_.precision)) tooWide = true;
    }
    if (at('h')) {
      ++j;
      spec_.length = at('h') ? (++j, Length::kHH) : Length::kH;
    } else if (at('l')) {
      ++j;
      spec_.length = at('l') ? (++j, Length::kLL) : Length::kL;
    } else if (at('I')) {
      ++j;
      spec_.length = Length::kI;
      if (Follows(j, "64")) {
        j += 2;
        spec_.length = Length::kI64;
      } else if (Follows(j, "32")) {
        j += 2;
        spec_.length = Length::kI32;
      }
    } else if (at('L')) {
      ++j;
      spec_.length = Length::kLongDouble;
    } else if (at('w')) {
      ++j;
      spec_.length = Length::kW;
    } else if (at('z') || at('j') || at('t')) {
      spec_.length = at('z') ? Length::kZ : at('j') ? Length::kJ : Length::kT;
      ++j;
    }
    if (j >= fmt_.size()) {
      spec_text_ = fmt_.substr(pct);
      end = fmt_.size();
      return Error("is incomplete at the end of the format");
    }
    spec_text_ = fmt_.substr(pct, j + 1 - pct);
    end = j + 1;
    spec_.conv = fmt_[j] < 0x80 ? static_cast<char>(fmt_[j]) : '?';
    if (tooWide) return WidthError();
    return true;
  }

  bool WidthError() { return Error("has a width or precision above " + std::to_string(kMaxFormatWidth)); }

  bool StarValue(const char* what, int64_t& value) {
    const FormatArg* a = nullptr;
    if (!Take(a)) return false;
    uint64_t cut;
    if (a->kind() != Kind::kInteger) return Error(std::string("needs an integer for its ") + what + ", got " + KindName(a->kind()));
    if (!Fits(*a, 32, cut)) return Error(std::string("needs a 32-bit ") + what + ", got " + ValueText(*a));
    value = static_cast<int32_t>(static_cast<uint32_t>(cut));
    if (value > kMaxFormatWidth || value < -kMaxFormatWidth) return WidthError();
    return true;
  }

  bool Conversion(size_t pct, size_t& end) {
    bool starWidth, starPrecision;
    if (!Parse(pct, end, starWidth, starPrecision)) return false;
    int64_t v;
    if (starWidth) {
      if (!StarValue("width", v)) return false;
      if (v < 0) spec_.left = true;
      spec_.width = static_cast<int>(v < 0 ? -v : v);
    }
    if (starPrecision) {
      if (!StarValue("precision", v)) return false;
      spec_.precision = v < 0 ? -1 : static_cast<int>(v);
    }
    switch (spec_.conv) {
      case '%':
        out_.push_back(Ch('%'));
        return true;
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        return Integer();
      case 'c': case 'C':
        return Character();
      case 's': case 'S':
        return String();
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        return Float();
      case 'p':
        return Pointer();
      case 'n':
        return Error("is not supported");
      default:
        return Error("is not a known conversion");
    }
  }

  bool BadLength() { return Error("has a length modifier that does not apply"); }

  bool Integer() {
    int width = IntegerBits(spec_.length);
    if (width == 0) return BadLength();
    const FormatArg* a = nullptr;
    if (!Take(a)) return false;
    if (!IsIntegerLike(a->kind())) return Needs("an integer", *a);
    uint64_t cut;
    if (!Fits(*a, width, cut))
      return Error("needs a value that fits " + std::to_string(width) + " bits, got " + ValueText(*a));
    bool negative = (spec_.conv == 'd' || spec_.conv == 'i') && ((cut >> (width - 1)) & 1);
    uint64_t magnitude = negative ? (~cut + 1) & Mask(width) : cut;
    EmitNumber(fmt::RenderInteger(spec_, magnitude, negative, scratch_));
    return true;
  }

  // c/C/s/S: whether the conversion takes wide text, and its argument.
  bool TextArgument(bool& wide, const FormatArg*& a) {
    switch (spec_.length) {
      case Length::kNone: wide = (spec_.conv == 'c' || spec_.conv == 's') == kWide; break;
      case Length::kH: wide = false; break;
      case Length::kL:
      case Length::kW: wide = true; break;
      default: return BadLength();
    }
    return Take(a);
  }

  bool Character() {
    bool wide = false;
    const FormatArg* a = nullptr;
    if (!TextArgument(wide, a)) return false;
    uint64_t cut;
    bool wideChar;
    if (a->kind() == Kind::kWideChar || a->kind() == Kind::kNarrowChar) {
      wideChar = a->kind() == Kind::kWideChar;
      cut = a->bits() & Mask(wideChar ? 16 : 8);
    } else if (a->kind() == Kind::kInteger || a->kind() == Kind::kBool) {
      wideChar = wide;
      if (!Fits(*a, wide ? 16 : 8, cut))
        return Error(std::string("needs a value that fits ") + (wide ? "16" : "8") + " bits, got " + ValueText(*a));
    } else {
      return Needs("a character", *a);
    }
    if (wideChar) {
      char16_t c = static_cast<char16_t>(cut);
      EmitText(Convert(std::u16string_view(&c, 1)));
    } else {
      char c = static_cast<char>(cut);
      EmitText(Convert(std::string_view(&c, 1)));
    }
    return true;
  }

  // The argument's text, read no further than the precision, cut on a whole character.
  template <class Src>
  static std::basic_string_view<Src> SourceText(const FormatArg& a, int precision) {
    auto p = static_cast<const Src*>(a.stringData());
    size_t limit = precision < 0 ? FormatArg::kUntilNul : static_cast<size_t>(precision);
    size_t n = 0;
    bool cut;
    if (a.stringSize() == FormatArg::kUntilNul) {
      while (n < limit && p[n] != 0) ++n;
      cut = n == limit;
    } else {
      cut = a.stringSize() > limit;
      n = cut ? limit : a.stringSize();
    }
    if (cut) n = fmt::WholeCharPrefix(p, n);
    return {p, n};
  }

  bool String() {
    bool wide = false;
    const FormatArg* a = nullptr;
    if (!TextArgument(wide, a)) return false;
    Kind want = wide ? Kind::kWideString : Kind::kNarrowString;
    bool null = a->kind() == Kind::kNullPointer || (a->kind() == want && a->stringData() == nullptr &&
                                                    a->stringSize() == FormatArg::kUntilNul);
    if (null) {
      std::string_view text = "(null)";
      if (spec_.precision >= 0 && static_cast<size_t>(spec_.precision) < text.size())
        text = text.substr(0, spec_.precision);
      EmitText(Convert(text));
    } else if (a->kind() != want) {
      return Needs(wide ? "a wide string" : "a narrow string", *a);
    } else if (wide) {
      EmitText(Convert(SourceText<char16_t>(*a, spec_.precision)));
    } else {
      EmitText(Convert(SourceText<char>(*a, spec_.precision)));
    }
    return true;
  }

  bool Float() {
    if (spec_.length != Length::kNone && spec_.length != Length::kL && spec_.length != Length::kLongDouble)
      return BadLength();
    const FormatArg* a = nullptr;
    if (!Take(a)) return false;
    if (a->kind() != Kind::kFloat) return Needs("a floating-point number", *a);
    EmitNumber(fmt::RenderFloat(spec_, a->floatValue(), scratch_));
    return true;
  }

  bool Pointer() {
    if (spec_.length != Length::kNone) return BadLength();
    const FormatArg* a = nullptr;
    if (!Take(a)) return false;
    uint64_t value;
    switch (a->kind()) {
      case Kind::kPointer: value = reinterpret_cast<uintptr_t>(a->pointer()); break;
      case Kind::kNullPointer: value = 0; break;
      case Kind::kInteger: value = a->bits(); break;
      case Kind::kWideString:
      case Kind::kNarrowString:
        if (a->stringSize() == FormatArg::kUntilNul) {
          value = reinterpret_cast<uintptr_t>(a->stringData());
          break;
        }
        [[fallthrough]];
      default: return Needs("a pointer", *a);
    }
    EmitNumber(fmt::RenderPointer(value, scratch_));
    return true;
  }

  template <class Src>
  View Convert(std::basic_string_view<Src> s) {
    if constexpr (std::is_same_v<Src, Ch>) {
      return s;
    } else if constexpr (kWide) {
      converted_ = Utf8ToUtf16Lossy(s);
      return converted_;
    } else {
      converted_ = Utf16ToUtf8Lossy(s);
      return converted_;
    }
  }

  size_t Padding(size_t length) const {
    size_t width = static_cast<size_t>(spec_.width);
    return width > length ? width - length : 0;
  }

  // Strings and characters: the 0 flag pads with zeros, as Windows does.
  void EmitText(View text) {
    size_t pad = Padding(text.size());
    if (!spec_.left) out_.append(pad, Ch(spec_.zero ? '0' : ' '));
    out_.append(text);
    if (spec_.left) out_.append(pad, Ch(' '));
  }

  void EmitNumber(const NumberText& t) {
    size_t pad = Padding((t.sign ? 1 : 0) + t.prefix.size() + t.body.size());
    bool zeros = !spec_.left && spec_.zero && t.zeroPads;
    if (!spec_.left && !zeros) out_.append(pad, Ch(' '));
    if (t.sign) out_.push_back(static_cast<Ch>(t.sign));
    AppendAscii(t.prefix);
    if (zeros) out_.append(pad, Ch('0'));
    AppendAscii(t.body);
    if (spec_.left) out_.append(pad, Ch(' '));
  }

  std::basic_string<Ch>& out_;
  View fmt_;
  std::span<const FormatArg> args_;
  size_t next_ = 0;
  ConvSpec spec_;
  View spec_text_;
  std::string scratch_;
  std::basic_string<Ch> converted_;
};

}  // namespace

bool FormatInto(std::u16string& out, std::u16string_view fmt, std::span<const FormatArg> args) {
  return Formatter<char16_t>(out, fmt, args).Run();
}

bool FormatIntoA(std::string& out, std::string_view fmt, std::span<const FormatArg> args) {
  return Formatter<char>(out, fmt, args).Run();
}

}  // namespace kp
