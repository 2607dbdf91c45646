// CZMTPTransfer: the Delete operation.  Its entry and worker side are still to be written; until
// then the entry answers E_NOTIMPL and the worker side fails with it.
#include "zmtptransfer/zmtptransferobj.h"

HRESULT CZMTPTransfer::Delete(IUnknown* /*piItems*/, VARIANT /*varFlags*/) {
  return E_NOTIMPL;
}

void CZMTPTransfer::DeleteItems(IZEnum* /*pItems*/) {
  KCATCH_BEGIN(u"CZMTPTransfer::DeleteItems")
    KTHROW_HR(E_NOTIMPL);
  KCATCH_END_RETHROW
}
