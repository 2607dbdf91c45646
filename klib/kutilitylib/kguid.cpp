#include <kutilitylib/kguid.h>

#include <kutilitylib/kexception.h>

#include <platform/com/guidtext.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>

#include <memory>

CStringW CKGUID::GUIDToString(REFGUID guid, bool bStripBraces) {
  KCATCH_BEGIN(u"CKGUID::GUIDToString")
    LPOLESTR pText = nullptr;
    const HRESULT hr = StringFromCLSID(guid, &pText);
    if (FAILED(hr)) KTHROW_HR(hr);
    const std::unique_ptr<OLECHAR, void (*)(OLECHAR*)> owner(pText, [](OLECHAR* p) { CoTaskMemFree(p); });
    CStringW str(pText);
    for (int i = 0; i < str.GetLength(); ++i) str.SetAt(i, kp::AsciiToLower(str[i]));
    if (bStripBraces) str = str.Mid(1, str.GetLength() - 2);
    return str;
  KCATCH_END_RETHROW
}

GUID CKGUID::StringToGUID(const CStringW& strText) {
  KCATCH_BEGIN(u"CKGUID::StringToGUID")
    if (strText.IsEmpty()) return GUID_NULL;
    CStringW str(strText);
    if (str[0] != u'{' && str[str.GetLength() - 1] != u'}') str = u"{" + str + u"}";
    GUID guid = GUID_NULL;
    const HRESULT hr = CLSIDFromString(str, &guid);
    if (FAILED(hr)) KTHROW_HR(hr);
    return guid;
  KCATCH_END_RETHROW
}
