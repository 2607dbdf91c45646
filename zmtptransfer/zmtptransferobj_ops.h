// Small helpers shared by the files of the transfer operations (send, playlists, fetch, delete).
#pragma once

#include <kutilitylib/kexception.h>
#include <kutilitylib/ksystem.h>

#include "zmtptransfer/zitemaccess.h"

#include <platform/atl/atlstr.h>
#include <platform/atl/atlvariant.h>
#include <platform/com/objidl.h>
#include <platform/com/oleauto.h>
#include <platform/zhost/znamespaces.h>
#include <platform/zhost/zitems.h>

namespace zops {

// Item property names the operations read or write.
inline constexpr const char16_t* URI = u"URI";
inline constexpr const char16_t* SIZE = u"Size";
inline constexpr const char16_t* TITLE = u"Title";
inline constexpr const char16_t* ITEM_TYPE = u"ItemType";
inline constexpr const char16_t* STORAGE_PATH = u"StoragePath";
inline constexpr const char16_t* STORAGE_ID = u"StorageID";
inline constexpr const char16_t* PUOID = u"PUOID";
inline constexpr const char16_t* LIST = u"List";
inline constexpr const char16_t* LIST_ITEMS = u"ListItems";
inline constexpr const char16_t* ITEM_STATUS = u"ItemStatus";
inline constexpr const char16_t* FROM_GUID = u"FromGUID";
inline constexpr const char16_t* TO_GUID = u"ToGUID";

// WPD's answer to a write when the phone's storage is full.
inline constexpr HRESULT DISK_FULL_RESULT = static_cast<HRESULT>(0x80070070u);

// The chunk a copy moves at once: the phone's optimal size, a default when it names none,
// never less than 4 KiB nor more than 8 MiB.
inline DWORD ChunkSize(DWORD nOptimal) {
  constexpr DWORD DEFAULT_CHUNK = 256 * 1024;
  constexpr DWORD MIN_CHUNK = 4 * 1024;
  constexpr DWORD MAX_CHUNK = 8 * 1024 * 1024;
  if (nOptimal == 0) return DEFAULT_CHUNK;
  return nOptimal < MIN_CHUNK ? MIN_CHUNK : nOptimal > MAX_CHUNK ? MAX_CHUNK : nOptimal;
}

// The first nLength characters of the text, one fewer when the cut would leave the first
// half of a surrogate pair behind.
inline CStringW CutText(const CStringW& str, int nLength) {
  if (nLength <= 0) return CStringW();
  if (str.GetLength() <= nLength) return str;
  const char16_t c = str.GetAt(nLength - 1);
  if (c >= 0xD800 && c <= 0xDBFF) --nLength;
  return str.Left(nLength);
}

// The value as an unsigned 64-bit number; a value that does not convert raises the
// conversion's HRESULT.
inline ULONGLONG ToUInt64(const VARIANT& value) {
  KFUNCTION(u"zops::ToUInt64");
  CComVariant converted;
  const HRESULT hr = ::VariantChangeType(&converted, &value, 0, VT_UI8);
  if (FAILED(hr)) KTHROW_HR(hr);
  return converted.ullVal;
}

// The object of a VT_DISPATCH or VT_UNKNOWN value; NULL for any other value.
inline IUnknown* ObjectOf(const VARIANT& value) {
  return value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN ? value.punkVal : nullptr;
}

// A metadata-schema property of the item, present or not.
inline bool HasMetadata(IZItem* pItem, const char16_t* pszName) {
  return CZItemAccess::HasValue(pItem, pszName, static_cast<LONG>(ZNS_METADATA));
}

// A link item (Jqx "FromGUID" or "ToGUID") is never transferred.
inline bool IsLinkItem(IZItem* pItem) {
  return CZItemAccess::HasValue(pItem, FROM_GUID, kp::zhost::kNsMetadata) ||
         CZItemAccess::HasValue(pItem, TO_GUID, kp::zhost::kNsMetadata);
}

// A failure of a call: the error with the infos "HRESULT", "File" (when given) and "Message",
// raised at the caller's place.
#define ZOPS_THROW(error, hr, ...) ::zops::ThrowWithResult((error), (hr), KPOS, ##__VA_ARGS__)
[[noreturn]] inline void ThrowWithResult(const SKError& error, HRESULT hr, const char16_t* pszSourceFile, int nLine,
                                         const char16_t* pszFunction, const CStringW& strFile = CStringW()) {
  CKException exception(error, pszSourceFile, nLine, pszFunction);
  exception.AddInfo(u"HRESULT", static_cast<int>(hr));
  if (!strFile.IsEmpty()) exception.AddInfo(u"File", strFile);
  exception.AddInfo(u"Message", CKSystem::FormatErrorMessage(hr));
  throw exception;
}

// Writes all of the bytes: a stream that takes fewer than asked with S_OK is given the rest;
// one that takes none is a failure.  nWritten counts what was taken.
inline HRESULT WriteAll(IStream* pStream, const BYTE* pData, ULONG nBytes, ULONGLONG& nWritten) {
  while (nBytes > 0) {
    ULONG nDone = 0;
    const HRESULT hr = pStream->Write(pData, nBytes, &nDone);
    if (nDone > nBytes) nDone = nBytes;
    nWritten += nDone;
    if (FAILED(hr)) return hr;
    if (nDone == 0) return STG_E_WRITEFAULT;
    pData += nDone;
    nBytes -= nDone;
  }
  return S_OK;
}

}  // namespace zops
