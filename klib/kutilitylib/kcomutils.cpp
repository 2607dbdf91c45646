/*
 * Activation happens in two layers. CreateAndRun does the COM calls and reports a bare HRESULT;
 * CreateObject turns a failure into a CKException and puts the class id and label on the error
 * entry before the outer cascade adds its stack step.
 */
#include <kutilitylib/kcomutils.h>

#include <kutilitylib/kexception.h>
#include <kutilitylib/kguid.h>

#include <platform/com/objbase.h>

namespace {

void AddClassInfos(CKException& error, REFCLSID clsid, LPCWSTR label) {
  error.AddInfo(u"ClassID", CKGUID::GUIDToString(clsid, true));
  if (label != nullptr) error.AddInfo(u"ProgID", label);
}

}  // namespace

void CKCOMUtils::CreateObject(CComPtr<IUnknown>& result, REFCLSID clsid, LPCWSTR label) {
  KCATCH_BEGIN(u"CKCOMUtils::CreateObject")
    try {
      result.Release();
      HRESULT hr = CreateAndRun(clsid, result);
      // Lands in the CKException handler just below, which adds the infos to this same object and
      // rethrows it.
      if (FAILED(hr)) KTHROW_HR(hr);
    } catch (CKException& error) {
      AddClassInfos(error, clsid, label);
      throw;
    } catch (...) {
      // Any other failure becomes an error entry first, so that the infos have a place.
      try {
        KCatchRethrow(kp_kfunction_, KFILE, __LINE__);
      } catch (CKException& error) {
        AddClassInfos(error, clsid, label);
        throw;
      }
    }
  KCATCH_END_RETHROW
}

HRESULT CKCOMUtils::CreateAndRun(REFCLSID clsid, CComPtr<IUnknown>& result) noexcept {
  result.Release();
  IUnknown* pFirst = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&pFirst));
  // Success with a null pointer counts as a failure, so OleRun is not reached with null. From here
  // on each step runs only after the previous one succeeded, and hr keeps the first failure.
  if (SUCCEEDED(hr) && pFirst == nullptr) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = OleRun(pFirst);
  if (SUCCEEDED(hr)) hr = pFirst->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&result));
  // Drops the reference from creation on success and failure alike; result holds its own from
  // QueryInterface.
  if (pFirst != nullptr) pFirst->Release();
  if (FAILED(hr)) result.Release();
  return hr;
}
