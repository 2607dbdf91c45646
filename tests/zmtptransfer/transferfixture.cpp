#include "transferfixture.h"

#include <platform/win32/textutil.h>

namespace ztest {
namespace {

std::u16string ShortNamespace(const std::u16string& uri) {
  if (uri == kp::zhost::kNsTransferEvent) return u"event";
  if (uri == kp::zhost::kNsTransferMtp) return u"mtp";
  return uri;
}

std::u16string ValueText(const VARIANT& v, IUnknown* item) {
  switch (v.vt) {
    case VT_I4:
      return u"I4:" + kp::Utf8ToUtf16Lossy(std::to_string(v.lVal));
    case VT_I8:
      return u"I8:" + kp::Utf8ToUtf16Lossy(std::to_string(v.llVal));
    case VT_BSTR:
      return u"BSTR:" + std::u16string(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
    case VT_BOOL:
      return v.boolVal == VARIANT_TRUE ? u"BOOL:true" : (v.boolVal == VARIANT_FALSE ? u"BOOL:false" : u"BOOL:?");
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      if (!v.punkVal) return u"UNKNOWN:null";
      CComPtr<IUnknown> a, b;
      v.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
      if (item) item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
      return a == b ? u"UNKNOWN:item" : u"UNKNOWN:other";
    }
    default:
      return u"vt" + kp::Utf8ToUtf16Lossy(std::to_string(v.vt));
  }
}

}  // namespace

std::vector<std::u16string> EventText(IZItem* event, IUnknown* item) {
  std::vector<std::u16string> out;
  IZPropertiesPtr props = kp::zhost::Properties(event);
  CComPtr<IUnknown> unk;
  EXPECT_EQ(props->get__NewEnum(&unk), S_OK);
  CComQIPtr<IEnumVARIANT> e(unk);
  CComVariant v;
  while (e && e->Next(1, &v, nullptr) == S_OK) {
    CComQIPtr<IZProperty> p(v.punkVal);
    CComBSTR name, ns;
    CComVariant value;
    p->get_Name(&name);
    p->get_Namespace(&ns);
    p->get_Value(&value);
    out.push_back(std::u16string(name.View()) + u"@" + ShortNamespace(std::u16string(ns.View())) + u"=" +
                  ValueText(value, item));
    v.Clear();
  }
  return out;
}

CComVariant EventValue(IZItem* event, const char16_t* name) {
  return CComVariant(kp::zhost::GetValueById(kp::zhost::Properties(event), name, ZNS_TRANSFER_EVENT));
}

CKException ComErrorDocument() {
  CComPtr<IErrorInfo> info;
  CKException document;
  if (GetErrorInfo(0, &info) != S_OK || !info) return document;
  CComBSTR description;
  info->GetDescription(&description);
  document.LoadXML(CStringW(description.View()));
  return document;
}

LONG ComErrorCode(HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  EXPECT_EQ(hr, E_ERRORXML);
  return CKException::GetEntryCode(ComErrorDocument().GetEntry(true));
}

}  // namespace ztest
