// The ATL string classes CStringW (UTF-16) and CStringA (narrow, UTF-8), one template over
// the character type, kept on a std::basic_string.  Copies are independent values; there is
// no shared buffer behind them.
//
// Behaviour worth knowing:
//   - Indexes and lengths are int, as in ATL.  Left, Mid, Right, Insert and Delete clamp
//     their arguments the way ATL does; Find with a start outside the text returns -1.
//   - A NULL text argument is the empty text everywhere (construction, Find, Replace,
//     comparisons, +=...).  A NULL format, a negative length or a (NULL, n > 0) pair throws
//     std::invalid_argument.
//   - GetAt / operator[] accept 0..GetLength() (the last is the terminating NUL); SetAt
//     accepts 0..GetLength()-1.  Other indexes throw std::out_of_range.
//   - Text of the other width converts as UTF-8, never by an ANSI code page: invalid input
//     becomes U+FFFD.  Those constructors are explicit, so an encoding change is always
//     visible in the code.
//   - Case changes and CompareNoCase fold ASCII A-Z only.  Trim's white space is kiswspace
//     for wide text and the six ASCII spaces for narrow text.
//   - Format / AppendFormat use the platform formatter; a format error leaves the text up to
//     the fault followed by the formatter's "<format error: ...>" marker.  The string classes
//     themselves are accepted by %s (wide) and %hs (narrow).
//   - Tokenize with an empty delimiter set returns the rest of the text and moves iStart past
//     the end, so that a tokenising loop ends (ATL leaves iStart where it was).
//   - Between GetBuffer and ReleaseBuffer only the buffer may be used; ReleaseBuffer(-1)
//     takes the text up to the first NUL within the buffer.
#pragma once

#include <platform/atl/atldef.h>
#include <platform/com/comtypes.h>
#include <platform/win32/basetypes.h>
#include <platform/win32/format.h>
#include <platform/win32/module.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace ATL {

namespace strdetail {
// Conversions between the two widths (UTF-8, lossy) and the per-width helpers the template
// needs; defined in the library.
KP_ATL_API std::u16string Widen(std::string_view s);
KP_ATL_API std::string Narrow(std::u16string_view s);
template <class To, class From>
std::basic_string<To> Recode(std::basic_string_view<From> s) {
  if constexpr (std::is_same_v<To, From>) {
    return std::basic_string<To>(s);
  } else if constexpr (std::is_same_v<To, char>) {
    return Narrow(s);
  } else {
    return Widen(s);
  }
}
// Throws std::invalid_argument naming the fault.
[[noreturn]] KP_ATL_API void BadArgument(const char* what);
// A (pointer, length) pair as a view; a negative length or NULL with a length is invalid.
template <class C>
std::basic_string_view<C> CountedView(const C* s, int length) {
  if (length < 0) BadArgument("negative length");
  if (length == 0) return {};
  if (!s) BadArgument("NULL text with a length");
  return std::basic_string_view<C>(s, static_cast<size_t>(length));
}
KP_ATL_API bool IsSpace(char16_t c);
KP_ATL_API bool IsSpace(char c);
}  // namespace strdetail

template <class Ch>
class CStringT {
 public:
  using XCHAR = Ch;
  using YCHAR = std::conditional_t<std::is_same_v<Ch, char16_t>, char, char16_t>;
  using PXSTR = Ch*;
  using PCXSTR = const Ch*;
  using PCYSTR = const YCHAR*;
  using StringType = std::basic_string<Ch>;
  using ViewType = std::basic_string_view<Ch>;

  CStringT() = default;
  CStringT(const CStringT&) = default;
  CStringT(CStringT&&) noexcept = default;
  CStringT& operator=(const CStringT&) = default;
  CStringT& operator=(CStringT&&) noexcept = default;

  CStringT(std::nullptr_t) {}
  CStringT(PCXSTR s) : str_(ViewOf(s)) {}
  CStringT(PCXSTR s, int length) : str_(strdetail::CountedView(s, length)) {}
  explicit CStringT(PCYSTR s) : str_(strdetail::Recode<Ch, YCHAR>(ViewOfOther(s))) {}
  CStringT(PCYSTR s, int length) : str_(strdetail::Recode<Ch, YCHAR>(strdetail::CountedView(s, length))) {}
  explicit CStringT(XCHAR ch, int repeat = 1) : str_(repeat > 0 ? size_t(repeat) : 0, ch) {}
  CStringT(const StringType& s) : str_(s) {}
  CStringT(StringType&& s) noexcept : str_(std::move(s)) {}
  CStringT(ViewType s) : str_(s) {}

  // The whole BSTR, embedded NULs included (the PCXSTR form stops at the first NUL).
  static CStringT FromBSTR(BSTR b);

  CStringT& operator=(PCXSTR s) { return SetString(s); }
  CStringT& operator=(XCHAR ch) {
    str_.assign(1, ch);
    return *this;
  }

  // ---- length and characters ----
  int GetLength() const { return static_cast<int>(str_.size()); }
  bool IsEmpty() const { return str_.empty(); }
  void Empty() { str_.clear(); }
  XCHAR GetAt(int index) const;
  void SetAt(int index, XCHAR ch);
  XCHAR operator[](int index) const { return GetAt(index); }
  PCXSTR GetString() const { return str_.c_str(); }
  operator PCXSTR() const { return str_.c_str(); }
  // Not ATL: the text as a view / standard string, for code that speaks std.
  ViewType View() const { return str_; }
  const StringType& Str() const { return str_; }

  CStringT& SetString(PCXSTR s) { return SetString(s, static_cast<int>(ViewOf(s).size())); }
  CStringT& SetString(PCXSTR s, int length);
  CStringT& Append(PCXSTR s) { return Append(s, static_cast<int>(ViewOf(s).size())); }
  CStringT& Append(PCXSTR s, int length);
  CStringT& AppendChar(XCHAR ch) {
    str_.push_back(ch);
    return *this;
  }

  // ---- parts ----
  CStringT Left(int count) const;
  CStringT Mid(int first) const { return Mid(first, GetLength()); }
  CStringT Mid(int first, int count) const;
  CStringT Right(int count) const;
  CStringT SpanIncluding(PCXSTR set) const;
  CStringT SpanExcluding(PCXSTR set) const;
  // The next token after iStart, skipping leading delimiters; iStart moves past it, or
  // becomes -1 (with an empty result) when no token is left.  iStart < 0 is invalid.
  CStringT Tokenize(PCXSTR delimiters, int& iStart) const;

  // ---- search (-1 when not found) ----
  int Find(XCHAR ch, int start = 0) const;
  int Find(PCXSTR sub, int start = 0) const;
  int ReverseFind(XCHAR ch) const;
  int FindOneOf(PCXSTR set) const;

  // ---- editing; counts and new lengths returned as ATL does ----
  int Replace(XCHAR from, XCHAR to);
  int Replace(PCXSTR from, PCXSTR to);
  int Remove(XCHAR ch);
  int Insert(int index, XCHAR ch);
  int Insert(int index, PCXSTR s);
  int Delete(int index, int count = 1);
  CStringT& MakeLower();
  CStringT& MakeUpper();
  CStringT& MakeReverse();
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& Trim(XCHAR ch) { return TrimRight(ch).TrimLeft(ch); }
  CStringT& Trim(PCXSTR set) { return TrimRight(set).TrimLeft(set); }
  CStringT& TrimLeft();
  CStringT& TrimLeft(XCHAR ch);
  CStringT& TrimLeft(PCXSTR set);
  CStringT& TrimRight();
  CStringT& TrimRight(XCHAR ch);
  CStringT& TrimRight(PCXSTR set);

  // ---- formatting ----
  template <class... A>
  void Format(PCXSTR format, const A&... args) {
    StringType out;
    FormatTo(out, format, args...);
    str_.swap(out);
  }
  template <class... A>
  void AppendFormat(PCXSTR format, const A&... args) {
    StringType out;
    FormatTo(out, format, args...);
    str_.append(out);
  }

  // ---- comparison (code units, or ASCII-folded) ----
  int Compare(PCXSTR s) const;
  int CompareNoCase(PCXSTR s) const;

  // ---- buffer access ----
  // A buffer of at least minLength characters plus a NUL; the text is kept.
  PXSTR GetBuffer(int minLength = 0);
  PXSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);
  void ReleaseBufferSetLength(int newLength);
  void Preallocate(int length);
  // Cuts the text to `length`; a length at or past the end changes nothing.
  void Truncate(int length);

  // ---- BSTR and resources ----
  BSTR AllocSysString() const;
  // Reallocates *target to hold this text; returns the new BSTR.
  BSTR SetSysString(BSTR* target) const;
  // String `id` of `module`'s string table (NULL: the main program).  FALSE, text unchanged,
  // when there is no such string.
  BOOL LoadString(HINSTANCE module, UINT id);
  // The same from the module whose code makes the call.  A member template, so that every
  // module instantiates its own hidden copy and kp_this_module() names that module.
  template <int = 0>
  __attribute__((visibility("hidden"))) BOOL LoadString(UINT id) {
    return LoadString(kp_this_module(), id);
  }

  // ---- operators ----
  CStringT& operator+=(const CStringT& s) {
    str_.append(s.str_);
    return *this;
  }
  CStringT& operator+=(PCXSTR s) { return Append(s); }
  CStringT& operator+=(XCHAR ch) { return AppendChar(ch); }

  friend CStringT operator+(const CStringT& a, const CStringT& b) { return Join(a.str_, b.str_); }
  friend CStringT operator+(const CStringT& a, PCXSTR b) { return Join(a.str_, ViewOf(b)); }
  friend CStringT operator+(PCXSTR a, const CStringT& b) { return Join(ViewOf(a), b.str_); }
  friend CStringT operator+(const CStringT& a, XCHAR b) { return Join(a.str_, ViewType(&b, 1)); }
  friend CStringT operator+(XCHAR a, const CStringT& b) { return Join(ViewType(&a, 1), b.str_); }
  friend CStringT operator+(CStringT&& a, const CStringT& b) { return std::move(a += b); }
  friend CStringT operator+(CStringT&& a, PCXSTR b) { return std::move(a += b); }
  friend CStringT operator+(CStringT&& a, XCHAR b) { return std::move(a += b); }

  friend bool operator==(const CStringT& a, const CStringT& b) { return a.str_ == b.str_; }
  friend bool operator==(const CStringT& a, PCXSTR b) { return a.View() == ViewOf(b); }
  friend std::strong_ordering operator<=>(const CStringT& a, const CStringT& b) { return a.Order(b.str_); }
  friend std::strong_ordering operator<=>(const CStringT& a, PCXSTR b) { return a.Order(ViewOf(b)); }

  // Lets the formatter take the class for %s without a cast.
  friend kp::FormatArg FormatArgOf(const CStringT& s) { return kp::FormatArg(s.View()); }

 private:
  static ViewType ViewOf(PCXSTR s) { return s ? ViewType(s) : ViewType(); }
  static std::basic_string_view<YCHAR> ViewOfOther(PCYSTR s) {
    return s ? std::basic_string_view<YCHAR>(s) : std::basic_string_view<YCHAR>();
  }
  static CStringT Join(ViewType a, ViewType b);
  std::u16string ToWide() const { return strdetail::Recode<char16_t, Ch>(View()); }
  std::strong_ordering Order(ViewType other) const;
  CStringT& TrimLeftWhile(bool (*drop)(XCHAR, ViewType), ViewType set);
  CStringT& TrimRightWhile(bool (*drop)(XCHAR, ViewType), ViewType set);
  static void CheckFormat(PCXSTR format);

  template <class... A>
  static void FormatTo(StringType& out, PCXSTR format, const A&... args) {
    CheckFormat(format);
    if constexpr (sizeof...(A) == 0) {
      Run(out, format, {});
    } else {
      const kp::FormatArg list[] = {kp::FormatArg(args)...};
      Run(out, format, list);
    }
  }
  static void Run(StringType& out, ViewType format, std::span<const kp::FormatArg> args) {
    if constexpr (std::is_same_v<Ch, char16_t>) {
      kp::FormatInto(out, format, args);
    } else {
      kp::FormatIntoA(out, format, args);
    }
  }

  StringType str_;
};

extern template class KP_ATL_API CStringT<char16_t>;
extern template class KP_ATL_API CStringT<char>;

using CStringW = CStringT<char16_t>;
using CStringA = CStringT<char>;
using CString = CStringW;

// Temporary conversions in the style of ATL's macros, always UTF-8 on the narrow side (no
// code page argument).  The result lives as long as the converter object.
template <class To, class From>
class CTextConvert {
 public:
  explicit CTextConvert(const From* s)
      : text_(strdetail::Recode<To, From>(s ? std::basic_string_view<From>(s) : std::basic_string_view<From>())) {}
  operator const To*() const { return text_.c_str(); }
  operator To*() { return text_.data(); }

 private:
  std::basic_string<To> text_;
};
using CW2A = CTextConvert<char, char16_t>;
using CA2W = CTextConvert<char16_t, char>;

}  // namespace ATL

using ATL::CA2W;
using ATL::CString;
using ATL::CStringA;
using ATL::CStringW;
using ATL::CW2A;

template <class Ch>
struct std::hash<ATL::CStringT<Ch>> {
  size_t operator()(const ATL::CStringT<Ch>& s) const noexcept { return std::hash<std::basic_string_view<Ch>>()(s.View()); }
};
