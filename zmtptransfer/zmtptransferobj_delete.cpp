// CZMTPTransfer: the Delete operation.  Each host item names one device object, which is
// deleted without recursion; what the caches knew of it goes first.  A failed deletion is
// reported on the item and the loop goes on.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"

HRESULT CZMTPTransfer::Delete(IUnknown* piItems, VARIANT varFlags) {
  KCATCH_BEGIN(u"CZMTPTransfer::Delete")
    StartItemsOperation(TransferOperationDelete, piItems, varFlags, nullptr);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
}

void CZMTPTransfer::DeleteItems(IZEnum* pItems) {
  KCATCH_BEGIN(u"CZMTPTransfer::DeleteItems")
    if (!pItems) return;
    Total = TotalItemCount = static_cast<ULONGLONG>(CZItemAccess::GetCount(pItems));
    Done = DoneItemCount = 0;
    DispatchProgressEvent(TransferOperationDelete, 0, 0, nullptr);
    for (LONG i = 0; i < CZItemAccess::GetCount(pItems) && !IsAborted(); ++i) {
      ZOBJ_TIMER(u"Deleting one item");
      ++DoneItemCount;
      ++Done;
      if (CComPtr<IZItem> spItem = CZItemAccess::AsItem(CZItemAccess::GetElement(pItems, i))) {
        const CStringW strObjectId = FindRequestedObject(spItem);
        // What the caches knew of the object (its properties, its PUOID) is asked afresh.
        RemoveObjectFromCaches(strObjectId);
        const bool bDeleted = DeleteObject(strObjectId);
        DispatchStatusEvent(TransferOperationDelete, TransferEventItemDeleted,
                            bDeleted ? TransferItemStatusDone : TransferItemStatusFailed, spItem, CStringW());
      }
      DispatchProgressEvent(TransferOperationDelete, 0, 0, nullptr);
    }
    if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);
  KCATCH_END_RETHROW
}
