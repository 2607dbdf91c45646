// CZMTPTransferUtils: object formats, content types, MIME types and file extensions.
#include "zmtptransfer/zmtptransferutils.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfermodule.h"

#include <kutilitylib/kexception.h>
#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/kguid.h>
#include <kutilitylib/klogging.h>

#include <platform/win32/textutil.h>
#include <platform/wpd/wpdconstants.h>

#include <initializer_list>
#include <string_view>

namespace {

using kp::wpd::MtpFormat;

constexpr const char16_t* ITEM_TYPE = u"ItemType";
constexpr const char16_t* URI = u"URI";

struct SZExtensionSource {
  const char16_t* extension;
  GUID format;
};

constexpr SZExtensionSource EXTENSIONS[] = {
    {u".aiff", MtpFormat(0x3007)}, {u".wav", MtpFormat(0x3008)},  {u".mp3", MtpFormat(0x3009)},
    {u".avi", MtpFormat(0x300A)},  {u".mpeg", MtpFormat(0x300B)}, {u".mpg", MtpFormat(0x300B)},
    {u".asf", MtpFormat(0x300C)},  {u".wmv", MtpFormat(0xB981)},  {u".dvr-ms", MtpFormat(0x300C)},
    {u".jpg", MtpFormat(0x3801)},  {u".jpe", MtpFormat(0x3801)},  {u".jpeg", MtpFormat(0x3801)},
    {u".wma", MtpFormat(0xB901)},  {u".aac", MtpFormat(0xB903)},  {u".wpl", MtpFormat(0xBA10)},
    {u".m3u", MtpFormat(0xBA11)},  {u".pla", MtpFormat(0xBA05)},  {u".mp4", MtpFormat(0xB982)},
    {u".m4v", MtpFormat(0xB982)},  {u".m4a", WPD_OBJECT_FORMAT_M4A}, {u".flac", MtpFormat(0xB906)},
    {u".ogg", MtpFormat(0xB902)},  {u".oga", MtpFormat(0xB902)},  {u".ogv", MtpFormat(0xB902)},
    {u".3gpp", MtpFormat(0xB984)}, {u".3gp", MtpFormat(0xB984)},
};

// Built at the first call that needs it; the language makes that exactly once, however many
// threads arrive at the same time.
const std::vector<SZExtensionEntry>& ExtensionTable() {
  static const std::vector<SZExtensionEntry> table = [] {
    std::vector<SZExtensionEntry> rows;
    rows.reserve(std::size(EXTENSIONS));
    for (const SZExtensionSource& source : EXTENSIONS) rows.push_back({source.extension, source.format});
    return rows;
  }();
  return table;
}

bool ExtensionIsOneOf(const CStringW& strPath, std::initializer_list<std::u16string_view> extensions) {
  const CStringW strExtension = CKFileUtilities::GetFileExtension(strPath);
  for (std::u16string_view extension : extensions) {
    if (kp::EqualsNoCase(strExtension.View(), extension)) return true;
  }
  return false;
}

}  // namespace

std::span<const SZFormatEntry> CZMTPTransferUtils::GetFormatTable() { return g_aFormatTable; }

std::span<const SZExtensionEntry> CZMTPTransferUtils::GetExtensionTable() { return ExtensionTable(); }

CStringW CZMTPTransferUtils::FormatCodeToString(REFGUID format, REFGUID contentType) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::FormatCodeToString")
    for (const SZFormatEntry& row : g_aFormatTable) {
      if (row.format == format && (contentType == GUID_NULL || row.contentType == contentType)) return row.text;
    }
    return CStringW();
  KCATCH_END_RETHROW
}

GUID CZMTPTransferUtils::StringToFormatCode(const CStringW& strText) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::StringToFormatCode")
    for (const SZFormatEntry& row : g_aFormatTable) {
      if (kp::EqualsNoCase(row.text, strText.View())) return row.format;
    }
    return WPD_OBJECT_FORMAT_UNSPECIFIED;
  KCATCH_END_RETHROW
}

GUID CZMTPTransferUtils::GetFormatCodeFromFile(const CStringW& strPath) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetFormatCodeFromFile")
    const std::vector<SZExtensionEntry>& table = ExtensionTable();
    const CStringW strExtension = CKFileUtilities::GetFileExtension(strPath);
    if (strExtension.IsEmpty()) return WPD_OBJECT_FORMAT_UNSPECIFIED;
    for (const SZExtensionEntry& row : table) {
      if (kp::EqualsNoCase(row.strExtension.View(), strExtension.View())) return row.format;
    }
    return WPD_OBJECT_FORMAT_UNSPECIFIED;
  KCATCH_END_RETHROW
}

GUID CZMTPTransferUtils::GetFormatCode(IZItem* pItem, const CZPropertyMap& objectMap) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetFormatCode")
    CComPtr<IZProperties> props = CZItemAccess::GetProperties(pItem);
    for (const SZPropertyMapEntry& row : GetMatchingProperties(WPD_OBJECT_FORMAT, objectMap)) {
      if (CZItemAccess::HasValue(props, row.strName, row.strNamespace))
        return CKGUID::StringToGUID(CZItemAccess::GetString(props, row.strName, row.strNamespace));
    }
    if (CZItemAccess::HasValue(props, ITEM_TYPE, ZNS_METADATA))
      return StringToFormatCode(CZItemAccess::GetString(props, ITEM_TYPE, ZNS_METADATA));
    if (CZItemAccess::HasValue(props, URI, ZNS_METADATA)) {
      const CStringW strUri = CZItemAccess::GetString(props, URI, ZNS_METADATA);
      if (!strUri.IsEmpty()) return GetFormatCodeFromFile(strUri);
    }
    return GUID_NULL;
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
  return GUID_NULL;
}

GUID CZMTPTransferUtils::GetContentType(REFGUID format, IZItem* pItem, const CStringW& strFileName) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetContentType")
    if (format == GUID_NULL) return WPD_CONTENT_TYPE_UNSPECIFIED;
    // MP4 and 3GP containers hold either sound or pictures: the item's MIME type tells which.
    if (!strFileName.IsEmpty() && pItem != nullptr && ExtensionIsOneOf(strFileName, {u".mp4", u".3gp", u".3gpp"}) &&
        CZItemAccess::HasValue(pItem, ITEM_TYPE, ZNS_METADATA)) {
      const CStringW strItemType = CZItemAccess::GetString(pItem, ITEM_TYPE, ZNS_METADATA);
      if (strItemType.Find(u"audio/") >= 0) return WPD_CONTENT_TYPE_AUDIO;
      if (strItemType.Find(u"video/") >= 0) return WPD_CONTENT_TYPE_VIDEO;
    }
    for (const SZFormatEntry& row : g_aFormatTable) {
      if (row.format == format) return row.contentType;
    }
    return WPD_CONTENT_TYPE_UNSPECIFIED;
  KCATCH_END_RETHROW
}

GUID CZMTPTransferUtils::GetContentType(IZItem* pItem, const CZPropertyMap& objectMap, const CStringW& strFileName) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetContentType")
    const GUID format = GetFormatCode(pItem, objectMap);
    GUID contentType = GetContentType(format, pItem, strFileName);
    if (format == WPD_OBJECT_FORMAT_MP4 && contentType == WPD_CONTENT_TYPE_VIDEO) {
      // An MP4 container named .m4a holds sound.  Only a hint: a failure here changes nothing.
      try {
        if (CZItemAccess::HasValue(pItem, URI, ZNS_METADATA)) {
          const CStringW strUri = CZItemAccess::GetString(pItem, URI, ZNS_METADATA);
          if (!strUri.IsEmpty() && ExtensionIsOneOf(strUri, {u".m4a"})) contentType = WPD_CONTENT_TYPE_AUDIO;
        }
      } catch (...) {
      }
    }
    return contentType;
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
  return GUID_NULL;
}
