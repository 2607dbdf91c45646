#include <kutilitylib/kguid.h>

#include <kutilitylib/kexception.h>

#include <platform/com/guidtext.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>

#include <memory>

CStringW CKGUID::GUIDToString(REFGUID guid, bool bStripBraces) {
  KCATCH_BEGIN(u"CKGUID::GUIDToString")
    // Written here in one pass: the property cache formats dozens of GUIDs for every object
    // it is asked about.
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    char16_t text[38];
    int n = 0;
    auto put = [&](uint32_t value, int digits) {
      for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[n++] = kHex[(value >> shift) & 0xF];
    };
    if (!bStripBraces) text[n++] = u'{';
    put(guid.Data1, 8);
    text[n++] = u'-';
    put(guid.Data2, 4);
    text[n++] = u'-';
    put(guid.Data3, 4);
    text[n++] = u'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    text[n++] = u'-';
    for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
    if (!bStripBraces) text[n++] = u'}';
    return CStringW(text, n);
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
