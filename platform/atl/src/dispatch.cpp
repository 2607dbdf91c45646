#include <platform/atl/atldispatch.h>
#include <platform/atl/atlregistrar.h>
#include <platform/win32/textutil.h>

namespace kp::atl {
namespace {

void FillException(EXCEPINFO* info, HRESULT hr) {
  *info = EXCEPINFO{};
  info->scode = hr;
  CComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, &error) == S_OK && error) {
    error->GetSource(&info->bstrSource);
    error->GetDescription(&info->bstrDescription);
    error->GetHelpFile(&info->bstrHelpFile);
    error->GetHelpContext(&info->dwHelpContext);
  }
}

}  // namespace

HRESULT DispatchInvoke(const DispatchTable& table, void* obj, DISPID dispid, REFIID riid, WORD wFlags,
                       DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!pDispParams) pDispParams = &none;
  if (pDispParams->cArgs > 0 && !pDispParams->rgvarg) return E_INVALIDARG;
  const DispatchEntry* found = nullptr;
  for (size_t i = 0; i < table.count; ++i) {
    const DispatchEntry& e = table.entries[i];
    if (e.dispid != dispid) continue;
    if (e.kind & wFlags) {
      found = &e;
      break;
    }
  }
  if (!found) return DISP_E_MEMBERNOTFOUND;
  const bool put = found->kind == DISPATCH_PROPERTYPUT;
  if (pDispParams->cNamedArgs > 0) {
    if (!put || pDispParams->cNamedArgs != 1 || !pDispParams->rgdispidNamedArgs ||
        pDispParams->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_NONAMEDARGS;
  }
  HRESULT hr = found->invoke(obj, pDispParams, put ? nullptr : pVarResult, puArgErr, found->vtResult);
  if (FAILED(hr) && hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_TYPEMISMATCH && pExcepInfo) {
    FillException(pExcepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  return hr;
}

HRESULT DispatchGetIDsOfNames(const DispatchTable& table, ITypeInfo* info, LPOLESTR* rgszNames, UINT cNames,
                              DISPID* rgDispId) {
  if (cNames == 0) return E_INVALIDARG;
  if (!rgszNames || !rgDispId) return E_POINTER;
  if (info) return info->GetIDsOfNames(rgszNames, cNames, rgDispId);
  HRESULT hr = S_OK;
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  for (size_t i = 0; rgszNames[0] && i < table.count; ++i)
    if (EqualsNoCase(table.entries[i].name, rgszNames[0])) {
      rgDispId[0] = table.entries[i].dispid;
      break;
    }
  // Without type information parameter names are unknown.
  if (rgDispId[0] == DISPID_UNKNOWN || cNames > 1) hr = DISP_E_UNKNOWNNAME;
  return hr;
}

HRESULT LoadInterfaceTypeInfo(HMODULE hModule, REFGUID libid, WORD major, WORD minor, REFIID iid,
                              ITypeInfo** ppInfo) {
  if (!ppInfo) return E_POINTER;
  *ppInfo = nullptr;
  if (libid == GUID_NULL) return TYPE_E_ELEMENTNOTFOUND;
  CComPtr<ITypeLib> lib;
  HRESULT hr = LoadRegTypeLib(libid, major, minor, LOCALE_NEUTRAL, &lib);
  if (FAILED(hr)) {
    std::u16string path = ModulePath(hModule);
    hr = LoadTypeLib(path.c_str(), &lib);
    if (FAILED(hr)) return hr;
  }
  return lib->GetTypeInfoOfGuid(iid, ppInfo);
}

}  // namespace kp::atl
