// BSTR conversions of the string classes.
#include <platform/atl/atlstr.h>
#include <platform/com/oleauto.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace ATL {

namespace {

// Length check and a non-NULL source even for an empty text (NULL would mean "zeroed").
UINT CheckedLength(std::u16string_view s) {
  if (s.size() > std::numeric_limits<UINT>::max() / sizeof(char16_t) - 2)
    throw std::length_error("CString: text too long for a BSTR");
  return static_cast<UINT>(s.size());
}
const char16_t* Source(std::u16string_view s) { return s.empty() ? u"" : s.data(); }

}  // namespace

template <class Ch>
CStringT<Ch> CStringT<Ch>::FromBSTR(BSTR b) {
  const std::u16string_view text = b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
  return CStringT(strdetail::Recode<Ch, char16_t>(text));
}

template <class Ch>
BSTR CStringT<Ch>::AllocSysString() const {
  const std::u16string text = ToWide();
  BSTR b = SysAllocStringLen(Source(text), CheckedLength(text));
  if (!b) throw std::bad_alloc();
  return b;
}

template <class Ch>
BSTR CStringT<Ch>::SetSysString(BSTR* target) const {
  if (!target) strdetail::BadArgument("NULL BSTR pointer");
  const std::u16string text = ToWide();
  if (!SysReAllocStringLen(target, Source(text), CheckedLength(text))) throw std::bad_alloc();
  return *target;
}

template CStringT<char16_t> CStringT<char16_t>::FromBSTR(BSTR);
template CStringT<char> CStringT<char>::FromBSTR(BSTR);
template BSTR CStringT<char16_t>::AllocSysString() const;
template BSTR CStringT<char>::AllocSysString() const;
template BSTR CStringT<char16_t>::SetSysString(BSTR*) const;
template BSTR CStringT<char>::SetSysString(BSTR*) const;

}  // namespace ATL
