#include <platform/atl/atlcomobj.h>

namespace kp::atl {

HRESULT AtlInternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pThis || !pEntries) return E_INVALIDARG;
  if (iid == IID_IUnknown && pEntries->pCast) {
    IUnknown* unk = pEntries->pCast(pThis);
    unk->AddRef();
    *ppv = unk;
    return S_OK;
  }
  for (const _ATL_INTMAP_ENTRY* e = pEntries; e->pCast || e->pFunc; ++e) {
    const bool blind = e->piid == nullptr;
    if (!blind && *e->piid != iid) continue;
    if (e->pCast) {
      IUnknown* unk = e->pCast(pThis);
      unk->AddRef();
      *ppv = unk;
      return S_OK;
    }
    HRESULT hr = e->pFunc(pThis, iid, ppv, e->dw);
    if (hr == S_OK) return S_OK;
    *ppv = nullptr;
    // A named entry that refuses ends the search; a blind one lets the map go on.
    if (!blind && FAILED(hr)) return hr;
  }
  return E_NOINTERFACE;
}

}  // namespace kp::atl
