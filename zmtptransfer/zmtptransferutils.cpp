// CZMTPTransferUtils: the property map and the property-set XML reader.
#include "zmtptransfer/zmtptransferutils.h"

#include "zmtptransfer/zitemaccess.h"

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/kguid.h>
#include <kutilitylib/klogging.h>

#include <platform/atl/atlbstr.h>
#include <platform/atl/atlvariant.h>
#include <platform/com/comdef.h>
#include <platform/win32/textutil.h>
#include <platform/win32/wcrt.h>

namespace {

constexpr const char16_t* DOCUMENT_CLASS = u"MSXML2::DOMDocument30";

// The largest pid a property key holds.
constexpr LONGLONG MAX_PID = 0xFFFFFFFFll;

// The attribute's text; false, and value untouched, when it is missing or not text.
bool ReadAttribute(IXMLDOMElement* pElement, const char16_t* name, CStringW& value) {
  CComVariant attribute;
  kp::com::ThrowIfFailed(pElement->getAttribute(CComBSTR(name), &attribute), pElement, IID_IXMLDOMElement);
  if (attribute.vt != VT_BSTR) return false;
  value = CStringW(std::u16string_view(attribute.bstrVal ? attribute.bstrVal : u"", ::SysStringLen(attribute.bstrVal)));
  return true;
}

// The node at index of the list as an element; any other node is E_POINTER.
CComPtr<IXMLDOMElement> ElementAt(IXMLDOMNodeList* pList, LONG index) {
  KFUNCTION(u"CZMTPTransferUtils::SetProperties");
  CComPtr<IXMLDOMNode> node;
  kp::com::ThrowIfFailed(pList->get_item(index, &node), pList, IID_IXMLDOMNodeList);
  CComPtr<IXMLDOMElement> element;
  if (!node || FAILED(node.QueryInterface(&element)) || !element) KTHROW_HR(E_POINTER);
  return element;
}

LONG LengthOf(IXMLDOMNodeList* pList) {
  LONG length = 0;
  kp::com::ThrowIfFailed(pList->get_length(&length), pList, IID_IXMLDOMNodeList);
  return length;
}

// The sets the query selects, into the map: emptied first unless appending.
void ReadSets(IXMLDOMDocument2* pDocument, const char16_t* query, CZPropertyMap& map, bool bAppend) {
  CComPtr<IXMLDOMNodeList> sets;
  kp::com::ThrowIfFailed(pDocument->selectNodes(CComBSTR(query), &sets), pDocument, IID_IXMLDOMDocument2);
  if (!bAppend) map.clear();
  CZMTPTransferUtils::SetProperties(sets, map);
}

}  // namespace

bool CZMTPTransferUtils::ReadPropertyXML(const CStringW& xmlText, CZPropertyMap& objectMap, CZPropertyMap& configMap,
                                         bool bAppend) {
  if (xmlText.IsEmpty()) return false;
  KCATCH_BEGIN(u"CZMTPTransferUtils::ReadPropertyXML")
    CComPtr<IUnknown> unknown;
    CKCOMUtils::CreateObject(unknown, CLSID_DOMDocument30, DOCUMENT_CLASS);
    CComPtr<IXMLDOMDocument2> document;
    kp::com::ThrowIfFailed(unknown.QueryInterface(&document), unknown, IID_IUnknown);
    kp::com::ThrowIfFailed(document->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")), document,
                           IID_IXMLDOMDocument2);
    VARIANT_BOOL bLoaded = VARIANT_FALSE;
    kp::com::ThrowIfFailed(document->loadXML(CComBSTR(xmlText.View()), &bLoaded), document, IID_IXMLDOMDocument2);
    if (bLoaded == VARIANT_FALSE) {
      CKException error(KERR_UNDEFINED, KPOS);
      CComPtr<IXMLDOMParseError> parseError;
      CComBSTR reason;
      if (SUCCEEDED(document->get_parseError(&parseError)) && parseError && SUCCEEDED(parseError->get_reason(&reason)))
        error.AddInfo(u"Reason", CStringW(reason.View()));
      throw error;
    }
    ReadSets(document, u"/propertysets/objectpropertyset", objectMap, bAppend);
    ReadSets(document, u"/propertysets/configurationpropertyset", configMap, bAppend);
    return true;
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
  return false;
}

void CZMTPTransferUtils::SetProperties(IXMLDOMNodeList* pSets, CZPropertyMap& map) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::SetProperties")
    if (pSets == nullptr) KTHROW_HR(E_POINTER);
    const LONG nSets = LengthOf(pSets);
    for (LONG iSet = 0; iSet < nSets; ++iSet) {
      CComPtr<IXMLDOMElement> set = ElementAt(pSets, iSet);
      CStringW strSetName;  // a description only
      CStringW strSetNamespace;
      ReadAttribute(set, u"name", strSetName);
      ReadAttribute(set, u"namespace", strSetNamespace);

      CComPtr<IXMLDOMNodeList> properties;
      kp::com::ThrowIfFailed(set->selectNodes(CComBSTR(u"property"), &properties), set, IID_IXMLDOMElement);
      if (!properties) continue;
      const LONG nProperties = LengthOf(properties);
      for (LONG iProperty = 0; iProperty < nProperties; ++iProperty) {
        CComPtr<IXMLDOMElement> property = ElementAt(properties, iProperty);
        SZPropertyMapEntry entry{{GUID_NULL, 0}, {}, {}, {}};
        LONGLONG nPid = -1;
        CStringW strText;
        if (ReadAttribute(property, u"WPDpropertykey_fmtid", strText)) entry.key.fmtid = CKGUID::StringToGUID(strText);
        if (ReadAttribute(property, u"WPDpropertykey_pid", strText)) nPid = kwcstoll(strText, nullptr, 10);
        ReadAttribute(property, u"name", entry.strName);
        if (!ReadAttribute(property, u"namespace", entry.strNamespace)) entry.strNamespace = strSetNamespace;
        ReadAttribute(property, u"type", entry.strType);
        // A pid beyond what a property key holds names no property: left out like a negative one.
        if (entry.key.fmtid == GUID_NULL || nPid < 0 || nPid > MAX_PID || entry.strName.IsEmpty() ||
            entry.strNamespace.IsEmpty())
          continue;
        entry.key.pid = static_cast<DWORD>(nPid);
        map.push_back(std::move(entry));
      }
    }
  KCATCH_END_RETHROW
}

CZPropertyMap CZMTPTransferUtils::GetMatchingProperties(const PROPERTYKEY& key, const CZPropertyMap& map) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetMatchingProperties")
    CZPropertyMap rows;
    for (const SZPropertyMapEntry& entry : map) {
      if (entry.key.pid == key.pid && entry.key.fmtid == key.fmtid) rows.push_back(entry);
    }
    return rows;
  KCATCH_END_RETHROW
}

CZPropertyMap CZMTPTransferUtils::GetMatchingProperties(const CStringW& strName, const CStringW& strNamespace,
                                                        const CZPropertyMap& map) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetMatchingProperties")
    CZPropertyMap rows;
    for (const SZPropertyMapEntry& entry : map) {
      if (kp::EqualsNoCase(entry.strName.View(), strName.View()) &&
          kp::EqualsNoCase(entry.strNamespace.View(), strNamespace.View()))
        rows.push_back(entry);
    }
    return rows;
  KCATCH_END_RETHROW
}

void CZMTPTransferUtils::SetProperty(const PROPERTYKEY& key, const VARIANT& value, IZItem* pItem,
                                     const CZPropertyMap& map) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::SetProperty")
    if (pItem == nullptr) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    const CZPropertyMap rows = GetMatchingProperties(key, map);
    if (rows.empty()) return;
    CComPtr<IZProperties> props = CZItemAccess::GetProperties(pItem);
    for (const SZPropertyMapEntry& row : rows) CZItemAccess::SetValue(props, row.strName, row.strNamespace, value);
  KCATCH_END_RETHROW
}
