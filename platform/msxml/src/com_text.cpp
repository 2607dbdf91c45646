#include "com_text.h"

#include <platform/win32/textutil.h>

namespace kp::msxml {

HRESULT ReturnText(std::string_view utf8, BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::u16string wide;
  // libxml2 hands out valid UTF-8; the lossy form only guards against surprises.
  if (!kp::Utf8ToUtf16(utf8, wide)) wide = kp::Utf8ToUtf16Lossy(utf8);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnTextVariant(std::string_view utf8, VARIANT* out) {
  if (out == nullptr) return E_INVALIDARG;
  VariantInit(out);
  BSTR text = nullptr;
  HRESULT hr = ReturnText(utf8, &text);
  if (FAILED(hr)) return hr;
  out->vt = VT_BSTR;
  out->bstrVal = text;
  return S_OK;
}

bool ArgumentText(BSTR in, std::string& utf8) {
  utf8.clear();
  if (in == nullptr) return true;
  return kp::Utf16ToUtf8(std::u16string_view(in, SysStringLen(in)), utf8);
}

}  // namespace kp::msxml
