// CZMTPTransferWPDBase: raw WPD commands and the two MTP vendor operations that list the
// objects changed, deleted and acquired since an anchor.
//
// A reply is read as the phone lays it out: for 0x9201 a count and that many 16-byte PUOIDs
// of changed objects, then a count and the PUOIDs of deleted ones; for 0x9202 one count and
// list.  The offset of the next page is the sum of the counts received so far in the call,
// so both lists together count the entries the phone has sent; the anchor sent is always the
// one the phone gave last.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kbuf.h>
#include <kutilitylib/kguid.h>

#include <algorithm>
#include <utility>

namespace {

constexpr WORD kOpChangedObjects = 0x9201;
constexpr WORD kOpAcquiredObjects = 0x9202;
constexpr DWORD kMaxReplyBytes = 0x10000;
constexpr DWORD kResponseOk = 0x2001;
constexpr DWORD kFailedAnchor = 0xFFFFFFFF;
constexpr size_t kEntryBytes = 16;

void PutCommand(IPortableDeviceValues* pValues, REFPROPERTYKEY command) {
  KFUNCTION(u"CZMTPTransferWPDBase::DoVendorExtensionCommand");
  ZTHROW_IF_FAILED(pValues->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, command.fmtid));
  ZTHROW_IF_FAILED(pValues->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, command.pid));
}

DWORD ReadU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

// The 16 bytes as a GUID in memory order, as braced upper-case text.
CStringW EntryText(const BYTE* p) {
  GUID guid;
  guid.Data1 = ReadU32(p);
  guid.Data2 = static_cast<WORD>(p[4] | p[5] << 8);
  guid.Data3 = static_cast<WORD>(p[6] | p[7] << 8);
  std::copy(p + 8, p + 16, guid.Data4);
  return CKGUID::GUIDToString(guid, false).MakeUpper();
}

[[noreturn]] void ThrowReplyFault(const char16_t* pszReason, DWORD dwOffset) {
  KFUNCTION(u"CZMTPTransferWPDBase::ReadVendorLists");
  CKException error(KERR_UNDEFINED, KPOS);
  error.AddInfo(u"Reason", pszReason);
  error.AddInfo(u"Offset", static_cast<int>(dwOffset));
  throw error;
}

}  // namespace

CComPtr<IPortableDeviceValues> CZMTPTransferWPDBase::SendCommand(IPortableDeviceValues* pParameters) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::SendCommand")
    CComPtr<IPortableDevice> spDevice = GetDevicePtr();
    if (!spDevice) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CComPtr<IPortableDeviceValues> spResults;
    ZTHROW_IF_FAILED(spDevice->SendCommand(0, pParameters, &spResults));
    if (!spResults) KTHROW_HR(E_POINTER);
    HRESULT hrCommand = S_OK;
    ZTHROW_IF_FAILED(spResults->GetErrorValue(WPD_PROPERTY_COMMON_HRESULT, &hrCommand));
    if (FAILED(hrCommand)) {
      CKException error(KERR_UNDEFINED, KPOS);
      error.AddInfo(u"HRESULT", static_cast<int>(hrCommand));
      throw error;
    }
    return spResults;
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::DoVendorExtensionCommand(WORD wOperationCode, DWORD dwOffset, DWORD& dwAnchor,
                                                    BYTE*& pData, DWORD& dwSize) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::DoVendorExtensionCommand")
    // The data read, freed on every way out until it is handed to the caller.
    struct SReceived {
      BYTE* p = nullptr;
      ~SReceived() { CoTaskMemFree(p); }
    } received;
    CComPtr<IPortableDeviceValues> spParameters = zwpd::NewValues();
    PutCommand(spParameters, WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ);
    ZTHROW_IF_FAILED(spParameters->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, wOperationCode));
    CComPtr<IPortableDevicePropVariantCollection> spOperationParams = zwpd::NewPropVariants();
    for (DWORD dwParam : {dwAnchor, dwOffset, kMaxReplyBytes}) {
      PROPVARIANT pv;
      PropVariantInit(&pv);
      pv.vt = VT_UI4;
      pv.ulVal = dwParam;
      ZTHROW_IF_FAILED(spOperationParams->Add(&pv));
    }
    ZTHROW_IF_FAILED(
        spParameters->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, spOperationParams));
    CComPtr<IPortableDeviceValues> spResults = SendCommand(spParameters);
    LPWSTR pszContext = nullptr;
    ZTHROW_IF_FAILED(spResults->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, &pszContext));
    const CStringW strContext = zwpd::TakeString(pszContext);
    ULONG nTotalSize = 0;
    ZTHROW_IF_FAILED(spResults->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, &nTotalSize));
    pData = nullptr;
    dwSize = 0;
    // The phone was asked for kMaxReplyBytes at most; the buffer below would otherwise be as
    // large as whatever it claims, up to 4 GiB.
    if (nTotalSize > kMaxReplyBytes) {
      CStringW strSize;
      strSize.Format(u"%u", nTotalSize);
      CKException error(KERR_UNDEFINED, KPOS);
      error.AddInfo(u"Reason", u"more data than asked for");
      error.AddInfo(u"TotalDataSize", strSize);
      throw error;
    }

    DWORD dwReceived = 0;
    if (nTotalSize > 0) {
      ZTHROW_IF_FAILED(spParameters->Clear());
      PutCommand(spParameters, WPD_COMMAND_MTP_EXT_READ_DATA);
      ZTHROW_IF_FAILED(spParameters->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, strContext));
      CKBufMalloc bufData(nTotalSize);
      if (bufData.GetSize() != nTotalSize) KTHROW_HR(E_OUTOFMEMORY);
      ZTHROW_IF_FAILED(spParameters->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, bufData.GetBuf(), nTotalSize));
      ZTHROW_IF_FAILED(spParameters->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ, nTotalSize));
      spResults = SendCommand(spParameters);
      ZTHROW_IF_FAILED(spResults->GetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &received.p, &dwReceived));
      if (!received.p) dwReceived = 0;
    }

    ZTHROW_IF_FAILED(spParameters->Clear());
    PutCommand(spParameters, WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER);
    ZTHROW_IF_FAILED(spParameters->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, strContext));
    spResults = SendCommand(spParameters);

    ULONG nResponseCode = 0;
    ZTHROW_IF_FAILED(spResults->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, &nResponseCode));
    if (nResponseCode != kResponseOk) {
      CKException error(KERR_UNDEFINED, KPOS);
      error.AddInfo(u"ResponseCode", static_cast<int>(nResponseCode));
      throw error;
    }
    CComPtr<IPortableDevicePropVariantCollection> spResponseParams;
    ZTHROW_IF_FAILED(
        spResults->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS, &spResponseParams));
    if (!spResponseParams) KTHROW_HR(E_POINTER);
    zwpd::PropVariant pvAnchor, pvMore;
    ZTHROW_IF_FAILED(spResponseParams->GetAt(0, &pvAnchor));
    ZTHROW_IF_FAILED(spResponseParams->GetAt(1, &pvMore));
    dwAnchor = pvAnchor.Get().ulVal;
    pData = std::exchange(received.p, nullptr);
    dwSize = dwReceived;
    return pvMore.Get().ulVal != 0;
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::DoVendorExtensionCommand(WORD wOperationCode, DWORD dwOffset, DWORD& dwAnchor,
                                                    CKCoTaskMem& memData, DWORD& dwSize) {
  BYTE* pData = nullptr;
  const bool bMore = DoVendorExtensionCommand(wOperationCode, dwOffset, dwAnchor, pData, dwSize);
  *(&memData) = pData;
  return bMore;
}

DWORD CZMTPTransferWPDBase::ReadVendorLists(WORD wOperationCode, const std::vector<std::vector<CStringW>*>& vecLists,
                                            DWORD dwAnchor) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::ReadVendorLists")
    for (std::vector<CStringW>* pList : vecLists) pList->clear();
    DWORD dwOffset = 0;
    std::vector<BYTE> vecLastReply;
    DWORD dwLastAnchor = 0;
    bool bMore = false;
    do {
      CKCoTaskMem memData;
      DWORD dwSize = 0;
      bMore = DoVendorExtensionCommand(wOperationCode, dwOffset, dwAnchor, memData, dwSize);
      const BYTE* pData = memData.As<const BYTE>();
      if (!pData) dwSize = 0;
      ULONGLONG nCounted = 0;
      size_t nTaken = 0;
      if (dwSize > 4) {
        size_t nPos = 0;
        size_t nRemaining = dwSize;
        bool bTruncated = false;
        for (std::vector<CStringW>* pList : vecLists) {
          if (bTruncated || nRemaining < 4) break;
          const DWORD nCount = ReadU32(pData + nPos);
          nPos += 4;
          nRemaining -= 4;
          nCounted += nCount;
          // A count beyond the data ends the reply: what follows is no longer a list.
          const size_t nFits = nRemaining / kEntryBytes;
          const size_t nEntries = std::min<size_t>(nCount, nFits);
          bTruncated = nEntries < nCount;
          for (size_t k = 0; k < nEntries; ++k) {
            pList->push_back(EntryText(pData + nPos));
            nPos += kEntryBytes;
            nRemaining -= kEntryBytes;
          }
          nTaken += nEntries;
        }
      }
      if (dwOffset + nCounted > kFailedAnchor) ThrowReplyFault(u"offset beyond 32 bits", dwOffset);
      dwOffset += static_cast<DWORD>(nCounted);
      if (bMore) {
        // A phone that says "more" without moving on (no entries, or the very page it gave
        // last under the same anchor) would be asked for ever.
        const std::vector<BYTE> vecReply(pData, pData + dwSize);
        if (nTaken == 0) ThrowReplyFault(u"more without entries", dwOffset);
        if (vecReply == vecLastReply && dwAnchor == dwLastAnchor) ThrowReplyFault(u"the same page again", dwOffset);
        vecLastReply = vecReply;
        dwLastAnchor = dwAnchor;
      }
    } while (bMore);
    return dwAnchor;
  KCATCH_END_RETHROW
}

DWORD CZMTPTransferWPDBase::GetChangedObjects(std::vector<CStringW>& vecChanged, std::vector<CStringW>& vecDeleted,
                                              DWORD dwAnchor) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetChangedObjects")
    return ReadVendorLists(kOpChangedObjects, {&vecChanged, &vecDeleted}, dwAnchor);
  KCATCH_END_LOG
  vecChanged.clear();
  vecDeleted.clear();
  return kFailedAnchor;
}

DWORD CZMTPTransferWPDBase::GetAcquiredObjects(std::vector<CStringW>& vecAcquired, DWORD dwAnchor) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetAcquiredObjects")
    return ReadVendorLists(kOpAcquiredObjects, {&vecAcquired}, dwAnchor);
  KCATCH_END_LOG
  vecAcquired.clear();
  return kFailedAnchor;
}
