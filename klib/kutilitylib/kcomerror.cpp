#include <kutilitylib/kexception.h>

#include <platform/atl/atlerror.h>

// The COM error form: the document becomes the description of the thread's error
// information (interface id, the class's ProgID as source) and the method returns
// 0x80045D53 whatever happened on the way.
HRESULT KSetComError(const CKException& exception, REFCLSID clsid, REFIID iid) {
  const CStringW text = exception.GetXML();
  AtlSetErrorInfo(clsid, text.GetString(), 0, nullptr, iid, E_ERRORXML, nullptr);
  return E_ERRORXML;
}
