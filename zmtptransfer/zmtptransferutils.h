// CZMTPTransferUtils: the mapping functions of the device access layer.  The property map
// (WPD property keys to item properties) and its XML reader, the object-format, MIME-type and
// file-extension tables, the WPD client information, and the file counts and sizes of a send.
// Static functions only; the maps belong to their callers.
#pragma once

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlstr.h>
#include <platform/com/comtypes.h>
#include <platform/msxml/msxml.h>
#include <platform/wpd/portabledevicetypes.h>
#include <platform/wpd/propkey.h>
#include <platform/zhost/zitems.h>

#include <span>
#include <vector>

// One row of a property map: a WPD property key and the item property it becomes.
struct SZPropertyMapEntry {
  PROPERTYKEY key;
  CStringW strName;
  CStringW strNamespace;
  // "string", "guid", "int", "float", "date", "bool", or empty for no conversion.
  CStringW strType;
};

// Rows in the order the XML gave them; duplicates kept, a key may have several rows.
using CZPropertyMap = std::vector<SZPropertyMapEntry>;

// One row of the object-format table: a format, its content type (GUID_NULL for none) and a
// MIME type or a description in angle brackets.
struct SZFormatEntry {
  GUID format;
  GUID contentType;
  const char16_t* text;
};

// One row of the file-extension table: an extension with its dot, and its format.
struct SZExtensionEntry {
  CStringW strExtension;
  GUID format;
};

class CZMTPTransferUtils {
 public:
  // ---- property map and property-set XML ----

  // Reads the property sets of xmlText into the object and the configuration map, after
  // the rows already there when bAppend, else in place of them (a map is emptied only once
  // the text has loaded).  False for an empty text and for any failure, which is logged at
  // DEBUG; rows read before a failure stay.
  static bool ReadPropertyXML(const CStringW& xmlText, CZPropertyMap& objectMap, CZPropertyMap& configMap,
                              bool bAppend);
  // Appends the rows of the "property" children of every set node in document order.
  static void SetProperties(IXMLDOMNodeList* pSets, CZPropertyMap& map);
  // Every row of the key, in map order.
  static CZPropertyMap GetMatchingProperties(const PROPERTYKEY& key, const CZPropertyMap& map);
  // Every row of the item property, name and namespace compared ignoring case, in map order.
  static CZPropertyMap GetMatchingProperties(const CStringW& strName, const CStringW& strNamespace,
                                             const CZPropertyMap& map);
  // Writes the value unchanged into every item property the key maps to.  A NULL item is
  // 1010 "Invalid function parameter.".
  static void SetProperty(const PROPERTYKEY& key, const VARIANT& value, IZItem* pItem, const CZPropertyMap& map);

  // ---- object formats, content types, MIME types and extensions ----

  // The 67 rows of the object-format table and the 26 of the extension table, in order.
  static std::span<const SZFormatEntry> GetFormatTable();
  static std::span<const SZExtensionEntry> GetExtensionTable();

  // The text of the first row of the format with that content type (GUID_NULL: any); empty
  // when there is none.
  static CStringW FormatCodeToString(REFGUID format, REFGUID contentType);
  // The format of the first row whose text equals strText ignoring case; else UNSPECIFIED.
  static GUID StringToFormatCode(const CStringW& strText);
  // The format of the path's extension (ignoring case); else UNSPECIFIED.
  static GUID GetFormatCodeFromFile(const CStringW& strPath);
  // From a mapped WPD_OBJECT_FORMAT property, else "ItemType", else "URI"; GUID_NULL when the
  // item has none of them or anything fails (logged at DEBUG).
  static GUID GetFormatCode(IZItem* pItem, const CZPropertyMap& objectMap);
  // The content type of a format; an MP4 or 3GP file takes AUDIO or VIDEO from the item's
  // "ItemType".  pItem may be NULL.
  static GUID GetContentType(REFGUID format, IZItem* pItem, const CStringW& strFileName);
  // The content type of an item's format, an MP4 item whose URI ends in ".m4a" being AUDIO;
  // GUID_NULL when anything fails (logged at DEBUG).
  static GUID GetContentType(IZItem* pItem, const CZPropertyMap& objectMap, const CStringW& strFileName);

  // ---- client information, file counts and sizes ----

  // The WPD client information from the configuration item's "ClientName",
  // "ClientMajorVersion", "ClientMinorVersion" and "ClientRevision".  Never fails: a failure
  // is logged at DEBUG and the set comes back as far as it was filled (NULL when it could
  // not be created).
  static CComPtr<IPortableDeviceValues> GetClientInformation(IZItem* pConfig);
  // The files a send of the list moves: items with a "URI", and the tracks with a "URI" of
  // their "ListItems".  A NULL list counts 0.
  static ULONG GetNumberOfFiles(IZEnum* pList);
  // The size of the local file named by the item's "URI"; 0 without one or when it cannot
  // be opened.
  static ULONGLONG GetFileSize(IZItem* pItem);
  // True when the first mapped PUOID property the item has is exactly "DEVICE".  Never
  // fails (logged at DEBUG, false).
  static bool IsDeviceObject(IZItem* pItem, const CZPropertyMap& objectMap);

 private:
  CZMTPTransferUtils() = delete;
};
