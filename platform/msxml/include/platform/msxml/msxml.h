// The XML DOM: DOMDocument30 and the read-only part of its interfaces (parse, navigate, select
// with XPath, read attributes), over libxml2.
//
// The class registers itself in the COM class table (CoRegisterClassObject) when kp_msxml
// loads, so CoCreateInstance(CLSID_DOMDocument30, ...) works from anywhere in a process that
// links or loads the library.  A program that needs nothing else from it calls
// kp::msxml::RegisterClasses(), which makes the link stick and is harmless to repeat.  As an
// in-process server the library exports DllGetClassObject, DllCanUnloadNow (S_OK once no
// object of it is alive), DllRegisterServer and DllUnregisterServer, which write and remove
// HKCR\CLSID\{clsid} (InprocServer32 naming the library, ThreadingModel "Both") and the ProgID
// "Msxml2.DOMDocument.3.0", so programs that do not link it find the class through the registry.
//
// Texts are never allowed to reach outside themselves: no network, no XInclude, and a
// document type declaration fails the load (so no entity but the predefined ones exists);
// nesting is bounded at 256 levels, attributes at 64 per element and texts at 64 MiB.  Whitespace-only text between elements is
// not a node unless preserveWhiteSpace is set before loading (or xml:space="preserve").
// Selections always use XPath 1.0; "XSLPattern" is accepted as a SelectionLanguage and
// reported back, but evaluates as XPath.
//
// Conventions: a NULL out-parameter gives E_INVALIDARG; asking for a node that does not exist
// (no first child, no match, an index past the end) gives S_FALSE and NULL; an invalid XPath
// gives E_FAIL with error information naming the expression.  The IDispatch half answers
// GetTypeInfoCount with 0 and E_NOTIMPL for the rest: callers use the vtable.
#pragma once

#include <platform/com/oaidl.h>
#include <platform/com/objbase.h>
#include <platform/com/oleauto.h>

// What libkp_msxml exports (its entry points are looked up by name); everything else in it is
// hidden.
#define KP_MSXML_API __attribute__((visibility("default")))

enum DOMNodeType : int32_t {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12
};

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMParseError;

struct IXMLDOMNode : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_nodeName(BSTR* name) = 0;
  // Text, CDATA, comment, PI and attribute nodes give VT_BSTR, the others S_FALSE and VT_NULL.
  virtual HRESULT STDMETHODCALLTYPE get_nodeValue(VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_nodeType(DOMNodeType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_parentNode(IXMLDOMNode** parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_childNodes(IXMLDOMNodeList** childList) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_firstChild(IXMLDOMNode** firstChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lastChild(IXMLDOMNode** lastChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_previousSibling(IXMLDOMNode** previousSibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_nextSibling(IXMLDOMNode** nextSibling) = 0;
  // Elements only; S_FALSE and NULL for the other nodes.
  virtual HRESULT STDMETHODCALLTYPE get_attributes(IXMLDOMNamedNodeMap** attributeMap) = 0;
  virtual HRESULT STDMETHODCALLTYPE hasChildNodes(VARIANT_BOOL* hasChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ownerDocument(IXMLDOMDocument** document) = 0;
  // The text of the node and all its descendants, in document order.
  virtual HRESULT STDMETHODCALLTYPE get_text(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_xml(BSTR* xmlString) = 0;
  virtual HRESULT STDMETHODCALLTYPE selectNodes(BSTR queryString, IXMLDOMNodeList** resultList) = 0;
  virtual HRESULT STDMETHODCALLTYPE selectSingleNode(BSTR queryString, IXMLDOMNode** resultNode) = 0;

 protected:
  ~IXMLDOMNode() = default;
};
KP_DEFINE_IID(IXMLDOMNode, "2933BF80-7B36-11D2-B20E-00C04F983E60");

// A snapshot of nodes (the document cannot change): indexes from 0, plus a cursor.
struct IXMLDOMNodeList : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_item(LONG index, IXMLDOMNode** listItem) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(LONG* listLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE nextNode(IXMLDOMNode** nextItem) = 0;
  virtual HRESULT STDMETHODCALLTYPE reset() = 0;

 protected:
  ~IXMLDOMNodeList() = default;
};
KP_DEFINE_IID(IXMLDOMNodeList, "2933BF82-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMNamedNodeMap : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE getNamedItem(BSTR name, IXMLDOMNode** namedItem) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_item(LONG index, IXMLDOMNode** listItem) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(LONG* listLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE nextNode(IXMLDOMNode** nextItem) = 0;
  virtual HRESULT STDMETHODCALLTYPE reset() = 0;

 protected:
  ~IXMLDOMNamedNodeMap() = default;
};
KP_DEFINE_IID(IXMLDOMNamedNodeMap, "2933BF83-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMAttribute : IXMLDOMNode {
  virtual HRESULT STDMETHODCALLTYPE get_name(BSTR* attributeName) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_value(VARIANT* attributeValue) = 0;

 protected:
  ~IXMLDOMAttribute() = default;
};
KP_DEFINE_IID(IXMLDOMAttribute, "2933BF85-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMElement : IXMLDOMNode {
  virtual HRESULT STDMETHODCALLTYPE get_tagName(BSTR* tagName) = 0;
  // A missing attribute gives S_FALSE and VT_NULL; a present one (even empty) S_OK and VT_BSTR.
  virtual HRESULT STDMETHODCALLTYPE getAttribute(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE getAttributeNode(BSTR name, IXMLDOMAttribute** attributeNode) = 0;

 protected:
  ~IXMLDOMElement() = default;
};
KP_DEFINE_IID(IXMLDOMElement, "2933BF86-7B36-11D2-B20E-00C04F983E60");

// Why the last load failed; errorCode 0 and empty texts after a successful one.  errorCode is
// E_FAIL for text that is not well-formed and HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) for a
// text above the size limit.  line and linepos count from 1; url is always empty (no files are
// loaded) and filepos is 0.
struct IXMLDOMParseError : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_errorCode(LONG* errorCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_url(BSTR* urlString) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_reason(BSTR* reasonString) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_srcText(BSTR* sourceString) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_line(LONG* lineNumber) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_linepos(LONG* linePosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_filepos(LONG* filePosition) = 0;

 protected:
  ~IXMLDOMParseError() = default;
};
KP_DEFINE_IID(IXMLDOMParseError, "3EFAA426-272F-11D2-836F-0000F87A7782");

struct IXMLDOMDocument : IXMLDOMNode {
  virtual HRESULT STDMETHODCALLTYPE get_documentElement(IXMLDOMElement** documentElement) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_parseError(IXMLDOMParseError** errorObj) = 0;
  // Loads are always synchronous; the flag is kept and reported back.
  virtual HRESULT STDMETHODCALLTYPE get_async(VARIANT_BOOL* isAsync) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_async(VARIANT_BOOL isAsync) = 0;
  // Text that is not well-formed gives S_FALSE and VARIANT_FALSE and leaves an empty document.
  virtual HRESULT STDMETHODCALLTYPE loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) = 0;
  // Takes effect at the next load.
  virtual HRESULT STDMETHODCALLTYPE get_preserveWhiteSpace(VARIANT_BOOL* isPreserving) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_preserveWhiteSpace(VARIANT_BOOL isPreserving) = 0;

 protected:
  ~IXMLDOMDocument() = default;
};
KP_DEFINE_IID(IXMLDOMDocument, "2933BF81-7B36-11D2-B20E-00C04F983E60");

// Properties: "SelectionLanguage" only ("XPath" or "XSLPattern", a VT_BSTR); any other name,
// value or value type gives E_INVALIDARG.
struct IXMLDOMDocument2 : IXMLDOMDocument {
  virtual HRESULT STDMETHODCALLTYPE setProperty(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE getProperty(BSTR name, VARIANT* value) = 0;

 protected:
  ~IXMLDOMDocument2() = default;
};
KP_DEFINE_IID(IXMLDOMDocument2, "2933BF95-7B36-11D2-B20E-00C04F983E60");

struct DOMDocument30;
KP_DEFINE_IID(DOMDocument30, "F5078F32-C551-11D3-89B9-0000F81FE221");
KP_DEFINE_GUID(CLSID_DOMDocument30, "F5078F32-C551-11D3-89B9-0000F81FE221");

namespace kp::msxml {
// Puts the document class into the COM class table if it is not there yet (the library does
// so when it loads); S_OK or the error of CoRegisterClassObject.
KP_MSXML_API HRESULT RegisterClasses();
}  // namespace kp::msxml

#include <platform/com/comip.h>

_COM_SMARTPTR_TYPEDEF(IXMLDOMNode, __uuidof(IXMLDOMNode));
_COM_SMARTPTR_TYPEDEF(IXMLDOMNodeList, __uuidof(IXMLDOMNodeList));
_COM_SMARTPTR_TYPEDEF(IXMLDOMNamedNodeMap, __uuidof(IXMLDOMNamedNodeMap));
_COM_SMARTPTR_TYPEDEF(IXMLDOMAttribute, __uuidof(IXMLDOMAttribute));
_COM_SMARTPTR_TYPEDEF(IXMLDOMElement, __uuidof(IXMLDOMElement));
_COM_SMARTPTR_TYPEDEF(IXMLDOMParseError, __uuidof(IXMLDOMParseError));
_COM_SMARTPTR_TYPEDEF(IXMLDOMDocument, __uuidof(IXMLDOMDocument));
_COM_SMARTPTR_TYPEDEF(IXMLDOMDocument2, __uuidof(IXMLDOMDocument2));
