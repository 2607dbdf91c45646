#include <kutilitylib/kexception.h>

#include <platform/com/comdef.h>
#include <platform/com/errorinfo.h>
#include <platform/com/objbase.h>
#include <platform/com/taskmem.h>

HRESULT KSetComError(const CKException& exception, REFCLSID clsid, REFIID iid) {
  const CStringW text = exception.GetXML();
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) create->SetSource(progId);
    CoTaskMemFree(progId);
    create->SetDescription(const_cast<LPOLESTR>(text.GetString()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(__uuidof(IErrorInfo), reinterpret_cast<void**>(&info))) && info) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return E_ERRORXML;
}
