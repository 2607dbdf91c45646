// String resources for CString::LoadString.
#include <platform/atl/atlstr.h>
#include <platform/win32/module.h>

namespace ATL {

template <class Ch>
BOOL CStringT<Ch>::LoadString(HINSTANCE module, UINT id) {
  const char16_t* text = nullptr;
  // cchBufferMax 0: a read-only pointer into the module's table, so no length limit.
  const INT n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return FALSE;
  str_ = strdetail::Recode<Ch, char16_t>(std::u16string_view(text, static_cast<size_t>(n)));
  return TRUE;
}

template BOOL CStringT<char16_t>::LoadString(HINSTANCE, UINT);
template BOOL CStringT<char>::LoadString(HINSTANCE, UINT);

}  // namespace ATL
