// CZMTPTransfer: the Enum operation.  Its entry and worker side are still to be written; until
// then the entry answers E_NOTIMPL and the worker side fails with it.
#include "zmtptransfer/zmtptransferobj.h"

HRESULT CZMTPTransfer::Enum(VARIANT /*varFlags*/, VARIANT /*varFilter*/, IZEnum** /*ppResult*/) {
  return E_NOTIMPL;
}

void CZMTPTransfer::EnumItems(IZEnum* /*pResult*/) {
  KCATCH_BEGIN(u"CZMTPTransfer::EnumItems")
    KTHROW_HR(E_NOTIMPL);
  KCATCH_END_RETHROW
}
