// CZMTPTransfer: the Fetch operation.  Its entry and worker side are still to be written; until
// then the entry answers E_NOTIMPL and the worker side fails with it.
#include "zmtptransfer/zmtptransferobj.h"

HRESULT CZMTPTransfer::Fetch(IUnknown* /*piItems*/, VARIANT /*varFlags*/, IZEnum** /*ppResult*/) {
  return E_NOTIMPL;
}

void CZMTPTransfer::FetchItems(IZEnum* /*pItems*/, LONG /*nFlags*/, IZEnum* /*pResult*/) {
  KCATCH_BEGIN(u"CZMTPTransfer::FetchItems")
    KTHROW_HR(E_NOTIMPL);
  KCATCH_END_RETHROW
}
