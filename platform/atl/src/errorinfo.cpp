#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlerror.h>
#include <platform/com/objbase.h>
#include <platform/com/taskmem.h>

HRESULT AtlSetErrorInfo(const CLSID& clsid, LPCOLESTR lpszDesc, DWORD dwHelpID, LPCOLESTR lpszHelpFile,
                        const IID& iid, HRESULT hRes, HINSTANCE hInst) {
  std::u16string loaded;
  if (lpszDesc && IS_INTRESOURCE(lpszDesc)) {
    const char16_t* text = nullptr;
    INT n = LoadStringW(hInst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpszDesc)),
                        reinterpret_cast<LPWSTR>(&text), 0);
    if (n > 0 && text) loaded.assign(text, static_cast<size_t>(n));
    lpszDesc = loaded.c_str();
  }
  CComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) create->SetSource(progId);
    CoTaskMemFree(progId);
    if (dwHelpID != 0 && lpszHelpFile) {
      create->SetHelpContext(dwHelpID);
      create->SetHelpFile(const_cast<LPOLESTR>(lpszHelpFile));
    }
    create->SetDescription(const_cast<LPOLESTR>(lpszDesc ? lpszDesc : u""));
    CComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) SetErrorInfo(0, info);
  }
  return hRes == 0 ? DISP_E_EXCEPTION : hRes;
}
