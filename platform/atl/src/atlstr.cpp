// The string template's members, instantiated here once for both widths.
#include <platform/atl/atlstr.h>
#include <platform/win32/textutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace ATL {

void strdetail::BadArgument(const char* what) { throw std::invalid_argument(std::string("CString: ") + what); }

namespace {

using strdetail::BadArgument;

// Clamps a 64-bit position into [0, size].
template <class Ch>
size_t Clamp(const std::basic_string<Ch>& s, int64_t pos) {
  return static_cast<size_t>(std::clamp<int64_t>(pos, 0, static_cast<int64_t>(s.size())));
}

template <class Ch>
bool InSet(Ch c, std::basic_string_view<Ch> set) {
  return set.find(c) != std::basic_string_view<Ch>::npos;
}
template <class Ch>
bool IsSpaceChar(Ch c, std::basic_string_view<Ch>) {
  return strdetail::IsSpace(c);
}

// Code-unit order, as basic_string_view::compare gives it.  The wide traits compare one unit
// at a time; memcmp finds equal runs far faster (a map key of a thousand units is compared
// whole at every lookup that finds it), and the first differing unit then decides.
template <class Ch>
int CompareUnits(std::basic_string_view<Ch> a, std::basic_string_view<Ch> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n != 0 && std::memcmp(a.data(), b.data(), n * sizeof(Ch)) != 0) {
    const auto diff = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
    return std::char_traits<Ch>::lt(*diff.first, *diff.second) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareFolded(std::u16string_view a, std::u16string_view b) { return kp::CompareNoCase(a, b); }
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(kp::AsciiToLower(a[i]));
    const auto cb = static_cast<unsigned char>(kp::AsciiToLower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

// ---- construction ----

template <class Ch>
CStringT<Ch> CStringT<Ch>::Join(ViewType a, ViewType b) {
  CStringT r;
  r.str_.reserve(a.size() + b.size());
  r.str_.append(a).append(b);
  return r;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::SetString(PCXSTR s, int length) {
  ViewType v = strdetail::CountedView(s, length);
  str_.assign(v.begin(), v.end());  // v may point into str_
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::Append(PCXSTR s, int length) {
  ViewType v = strdetail::CountedView(s, length);
  str_.append(StringType(v));  // v may point into str_
  return *this;
}

// ---- characters ----

template <class Ch>
Ch CStringT<Ch>::GetAt(int index) const {
  if (index < 0 || index > GetLength()) throw std::out_of_range("CString::GetAt: index out of range");
  return str_.c_str()[index];
}

template <class Ch>
void CStringT<Ch>::SetAt(int index, XCHAR ch) {
  if (index < 0 || index >= GetLength()) throw std::out_of_range("CString::SetAt: index out of range");
  str_[static_cast<size_t>(index)] = ch;
}

// ---- parts ----

template <class Ch>
CStringT<Ch> CStringT<Ch>::Left(int count) const {
  return CStringT(str_.substr(0, Clamp(str_, count)));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Mid(int first, int count) const {
  const size_t from = Clamp(str_, first);
  const size_t to = Clamp(str_, static_cast<int64_t>(from) + std::max(count, 0));
  return CStringT(str_.substr(from, to - from));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Right(int count) const {
  const size_t n = Clamp(str_, count);
  return CStringT(str_.substr(str_.size() - n));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::SpanIncluding(PCXSTR set) const {
  const size_t n = str_.find_first_not_of(ViewOf(set));
  return CStringT(str_.substr(0, n));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::SpanExcluding(PCXSTR set) const {
  const size_t n = str_.find_first_of(ViewOf(set));
  return CStringT(str_.substr(0, n));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Tokenize(PCXSTR delimiters, int& iStart) const {
  if (iStart < 0) BadArgument("Tokenize start below 0");
  const ViewType delims = ViewOf(delimiters);
  const size_t start = static_cast<size_t>(iStart);
  if (start < str_.size()) {
    if (delims.empty()) {
      iStart = GetLength() + 1;
      return CStringT(str_.substr(start));
    }
    const size_t from = str_.find_first_not_of(delims, start);
    if (from != StringType::npos) {
      size_t to = str_.find_first_of(delims, from);
      if (to == StringType::npos) to = str_.size();
      iStart = static_cast<int>(to) + 1;
      return CStringT(str_.substr(from, to - from));
    }
  }
  iStart = -1;
  return CStringT();
}

// ---- search ----

template <class Ch>
int CStringT<Ch>::Find(XCHAR ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  const size_t at = str_.find(ch, static_cast<size_t>(start));
  return at == StringType::npos ? -1 : static_cast<int>(at);
}

template <class Ch>
int CStringT<Ch>::Find(PCXSTR sub, int start) const {
  if (!sub || start < 0 || start > GetLength()) return -1;
  const size_t at = str_.find(ViewType(sub), static_cast<size_t>(start));
  return at == StringType::npos ? -1 : static_cast<int>(at);
}

template <class Ch>
int CStringT<Ch>::ReverseFind(XCHAR ch) const {
  const size_t at = str_.rfind(ch);
  return at == StringType::npos ? -1 : static_cast<int>(at);
}

template <class Ch>
int CStringT<Ch>::FindOneOf(PCXSTR set) const {
  const size_t at = str_.find_first_of(ViewOf(set));
  return at == StringType::npos ? -1 : static_cast<int>(at);
}

// ---- editing ----

template <class Ch>
int CStringT<Ch>::Replace(XCHAR from, XCHAR to) {
  if (from == to) return 0;
  int count = 0;
  for (auto& c : str_) {
    if (c == from) {
      c = to;
      ++count;
    }
  }
  return count;
}

template <class Ch>
int CStringT<Ch>::Replace(PCXSTR from, PCXSTR to) {
  const ViewType old = ViewOf(from);
  if (old.empty()) return 0;
  const ViewType repl = ViewOf(to);
  StringType out;
  int count = 0;
  size_t pos = 0;
  for (size_t at; (at = str_.find(old, pos)) != StringType::npos; pos = at + old.size(), ++count) {
    out.append(str_, pos, at - pos).append(repl);
  }
  if (count == 0) return 0;
  out.append(str_, pos);
  str_.swap(out);
  return count;
}

template <class Ch>
int CStringT<Ch>::Remove(XCHAR ch) {
  const size_t before = str_.size();
  std::erase(str_, ch);
  return static_cast<int>(before - str_.size());
}

template <class Ch>
int CStringT<Ch>::Insert(int index, XCHAR ch) {
  str_.insert(Clamp(str_, index), 1, ch);
  return GetLength();
}

template <class Ch>
int CStringT<Ch>::Insert(int index, PCXSTR s) {
  str_.insert(Clamp(str_, index), StringType(ViewOf(s)));  // s may point into str_
  return GetLength();
}

template <class Ch>
int CStringT<Ch>::Delete(int index, int count) {
  const size_t from = Clamp(str_, index);
  const size_t to = Clamp(str_, static_cast<int64_t>(from) + std::max(count, 0));
  str_.erase(from, to - from);
  return GetLength();
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeLower() {
  for (auto& c : str_) c = kp::AsciiToLower(c);
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeUpper() {
  for (auto& c : str_) c = kp::AsciiToUpper(c);
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeReverse() {
  std::reverse(str_.begin(), str_.end());
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeftWhile(bool (*drop)(XCHAR, ViewType), ViewType set) {
  size_t n = 0;
  while (n < str_.size() && drop(str_[n], set)) ++n;
  str_.erase(0, n);
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRightWhile(bool (*drop)(XCHAR, ViewType), ViewType set) {
  size_t n = str_.size();
  while (n > 0 && drop(str_[n - 1], set)) --n;
  str_.resize(n);
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft() {
  return TrimLeftWhile(IsSpaceChar<Ch>, {});
}
template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft(XCHAR ch) {
  return TrimLeftWhile(InSet<Ch>, ViewType(&ch, 1));
}
template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft(PCXSTR set) {
  return TrimLeftWhile(InSet<Ch>, ViewOf(set));
}
template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight() {
  return TrimRightWhile(IsSpaceChar<Ch>, {});
}
template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight(XCHAR ch) {
  return TrimRightWhile(InSet<Ch>, ViewType(&ch, 1));
}
template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight(PCXSTR set) {
  return TrimRightWhile(InSet<Ch>, ViewOf(set));
}

template <class Ch>
void CStringT<Ch>::CheckFormat(PCXSTR format) {
  if (!format) BadArgument("NULL format");
}

// ---- comparison ----

template <class Ch>
std::strong_ordering CStringT<Ch>::Order(ViewType other) const {
  return CompareUnits(View(), other) <=> 0;
}

template <class Ch>
int CStringT<Ch>::Compare(PCXSTR s) const {
  return CompareUnits(View(), ViewOf(s));
}

template <class Ch>
int CStringT<Ch>::CompareNoCase(PCXSTR s) const {
  return CompareFolded(View(), ViewOf(s));
}

// ---- buffer access ----

template <class Ch>
Ch* CStringT<Ch>::GetBuffer(int minLength) {
  if (minLength < 0) BadArgument("negative buffer length");
  if (static_cast<size_t>(minLength) > str_.size()) str_.resize(static_cast<size_t>(minLength));
  return str_.data();
}

template <class Ch>
Ch* CStringT<Ch>::GetBufferSetLength(int length) {
  if (length < 0) BadArgument("negative buffer length");
  str_.resize(static_cast<size_t>(length));
  return str_.data();
}

template <class Ch>
void CStringT<Ch>::ReleaseBuffer(int newLength) {
  if (newLength == -1) {
    // The buffer's own NUL at size() bounds the search.
    str_.resize(std::char_traits<Ch>::length(str_.c_str()));
    return;
  }
  ReleaseBufferSetLength(newLength);
}

template <class Ch>
void CStringT<Ch>::ReleaseBufferSetLength(int newLength) {
  if (newLength < 0 || static_cast<size_t>(newLength) > str_.size())
    BadArgument("buffer length outside the buffer");
  str_.resize(static_cast<size_t>(newLength));
}

template <class Ch>
void CStringT<Ch>::Preallocate(int length) {
  if (length < 0) BadArgument("negative buffer length");
  str_.reserve(static_cast<size_t>(length));
}

template <class Ch>
void CStringT<Ch>::Truncate(int length) {
  if (length < 0) BadArgument("negative length");
  if (static_cast<size_t>(length) < str_.size()) str_.resize(static_cast<size_t>(length));
}

template class CStringT<char16_t>;
template class CStringT<char>;

}  // namespace ATL
