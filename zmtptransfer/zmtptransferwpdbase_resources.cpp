// CZMTPTransferWPDBase: object sizes, and a whole resource read through its stream.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kbuf.h>

#include <algorithm>
#include <cstring>

namespace {

// A phone that names no optimal size is read in chunks of this size; a huge one is not
// allocated as it stands.
constexpr DWORD kDefaultChunk = 256 * 1024;
constexpr DWORD kMaxChunk = 8 * 1024 * 1024;

}  // namespace

ULONGLONG CZMTPTransferWPDBase::GetFileSize(const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetFileSize")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    if (strObjectId.IsEmpty()) return 0;
    return GetUI8ObjectProperty(strObjectId);
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::GetResource(const CStringW& strObjectId, REFPROPERTYKEY key, CKBuf& bufDest) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetResource")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    if (strObjectId.IsEmpty()) return false;
    try {
      CComPtr<IPortableDeviceContent> spContent = GetDeviceContentPtr();
      CComPtr<IPortableDeviceResources> spResources;
      if (FAILED(spContent->Transfer(&spResources)) || !spResources) return false;
      CComPtr<IPortableDeviceValues> spAttributes;
      if (FAILED(spResources->GetResourceAttributes(strObjectId, key, &spAttributes)) || !spAttributes) return false;
      BOOL bCanRead = FALSE;
      ULONGLONG nTotalSize = 0;
      if (FAILED(spAttributes->GetBoolValue(WPD_RESOURCE_ATTRIBUTE_CAN_READ, &bCanRead)) || !bCanRead) return false;
      if (FAILED(spAttributes->GetUnsignedLargeIntegerValue(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, &nTotalSize)) ||
          nTotalSize == 0)
        return false;

      DWORD nOptimal = 0;
      CComPtr<IStream> spStream;
      if (FAILED(spResources->GetStream(strObjectId, key, STGM_READ, &nOptimal, &spStream)) || !spStream) return false;
      const DWORD nChunk = nOptimal == 0 ? kDefaultChunk : std::min(nOptimal, kMaxChunk);
      CKBufMalloc bufTotal;
      bufTotal.Alloc(static_cast<LONGLONG>(nTotalSize));
      CKBufMalloc bufChunk;
      bufChunk.Alloc(nChunk);
      if (!bufTotal.GetBuf() || !bufChunk.GetBuf()) return false;

      ULONGLONG nRead = 0;
      for (;;) {
        ULONG nGot = 0;
        if (FAILED(spStream->Read(bufChunk.GetBuf(), nChunk, &nGot))) return false;
        if (nGot == 0) break;
        if (nGot > nChunk || nGot > nTotalSize - nRead) return false;
        std::memcpy(bufTotal.GetBuf() + nRead, bufChunk.GetBuf(), nGot);
        nRead += nGot;
      }
      // A stream that ended early leaves no stray bytes behind.
      std::memset(bufTotal.GetBuf() + nRead, 0, static_cast<size_t>(nTotalSize - nRead));
      bufDest = bufTotal;
      return true;
    } catch (...) {
      KCatchToLog(kp_kfunction_, KFILE, __LINE__, KLOG_DEBUG, false);
      return false;
    }
  KCATCH_END_RETHROW
}
