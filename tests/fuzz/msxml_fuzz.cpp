// Feeds arbitrary text to loadXML of the DOM document, with and without preserveWhiteSpace:
// nothing crashes, hangs or leaks; a refused text gives S_FALSE, a parse error that says why
// and an empty document; a loaded one can be walked node by node (names, values, texts,
// attributes, markup), XPath finds exactly the nodes the walk finds, and the markup it
// writes loads again to the same markup.
#include <platform/atl/atlbase.h>
#include <platform/com/objbase.h>
#include <platform/msxml/msxml.h>

#include "fuzzcommon.h"

namespace {

constexpr const char* kTarget = "msxml_fuzz";

using kpfuzz::Require;

CComPtr<IXMLDOMDocument2> NewDocument(bool preserve) {
  CComPtr<IXMLDOMDocument2> document;
  Require(SUCCEEDED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                     reinterpret_cast<void**>(&document))) &&
              document,
          kTarget, "the document class cannot be created");
  Require(document->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE) == S_OK, kTarget,
          "put_preserveWhiteSpace failed");
  return document;
}

CComBSTR XmlOf(IXMLDOMNode* node) {
  CComBSTR xml;
  Require(node->get_xml(&xml) == S_OK, kTarget, "get_xml failed");
  return xml;
}

// Every node's own questions; the count of nodes below `node` (not counting attributes).
size_t Walk(IXMLDOMNode* node, int depth) {
  Require(depth <= 300, kTarget, "the tree is deeper than the parser allows");
  CComBSTR name, text;
  Require(node->get_nodeName(&name) == S_OK, kTarget, "get_nodeName failed");
  Require(node->get_text(&text) == S_OK, kTarget, "get_text failed");
  (void)XmlOf(node);
  CComVariant value;
  const HRESULT hrValue = node->get_nodeValue(&value);
  Require((hrValue == S_OK && value.vt == VT_BSTR) || (hrValue == S_FALSE && value.vt == VT_NULL), kTarget,
          "get_nodeValue gave neither a text nor NULL");
  DOMNodeType type = NODE_INVALID;
  Require(node->get_nodeType(&type) == S_OK && type != NODE_INVALID, kTarget, "a node without a type");

  CComPtr<IXMLDOMNamedNodeMap> attributes;
  if (node->get_attributes(&attributes) == S_OK) {
    Require(type == NODE_ELEMENT, kTarget, "attributes on a node that is no element");
    LONG count = -1;
    Require(attributes->get_length(&count) == S_OK && count >= 0, kTarget, "the attribute count cannot be read");
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IXMLDOMNode> attribute;
      Require(attributes->get_item(i, &attribute) == S_OK && attribute, kTarget, "an attribute cannot be read");
      CComBSTR attributeName;
      Require(attribute->get_nodeName(&attributeName) == S_OK, kTarget, "an attribute without a name");
      CComPtr<IXMLDOMNode> named;
      Require(attributes->getNamedItem(attributeName, &named) == S_OK && named, kTarget,
              "an attribute is not found by its own name");
      (void)XmlOf(attribute);
    }
    CComPtr<IXMLDOMNode> past;
    Require(attributes->get_item(count, &past) == S_FALSE && !past, kTarget, "an attribute past the end");
  }

  size_t nodes = 0;
  CComPtr<IXMLDOMNodeList> children;
  Require(node->get_childNodes(&children) == S_OK && children, kTarget, "get_childNodes failed");
  LONG count = -1;
  Require(children->get_length(&count) == S_OK && count >= 0, kTarget, "the child count cannot be read");
  CComPtr<IXMLDOMNode> child;
  HRESULT hr = node->get_firstChild(&child);
  for (LONG i = 0; i < count; ++i) {
    Require(hr == S_OK && child, kTarget, "the sibling chain ends before the child count");
    CComPtr<IXMLDOMNode> listed;
    Require(children->get_item(i, &listed) == S_OK && listed, kTarget, "a child cannot be read");
    Require(XmlOf(listed).View() == XmlOf(child).View(), kTarget, "the child list and the sibling chain differ");
    nodes += 1 + Walk(child, depth + 1);
    CComPtr<IXMLDOMNode> next;
    hr = child->get_nextSibling(&next);
    child = next;
  }
  Require(hr == S_FALSE && !child, kTarget, "the sibling chain is longer than the child count");
  return nodes;
}

LONG CountOf(IXMLDOMDocument2* document, const char16_t* xpath) {
  CComPtr<IXMLDOMNodeList> found;
  Require(document->selectNodes(CComBSTR(xpath), &found) == S_OK && found, kTarget, "a fixed XPath failed");
  LONG count = -1;
  Require(found->get_length(&count) == S_OK, kTarget, "the XPath result has no length");
  return count;
}

void Check(const std::u16string& text, bool preserve) {
  CComPtr<IXMLDOMDocument2> document = NewDocument(preserve);
  CComBSTR input(static_cast<int>(text.size()), text.data());
  VARIANT_BOOL loaded = VARIANT_TRUE;
  const HRESULT hr = document->loadXML(input, &loaded);
  if (hr == E_OUTOFMEMORY) return;
  CComPtr<IXMLDOMParseError> error;
  Require(document->get_parseError(&error) == S_OK && error, kTarget, "no parse error object");
  LONG code = 0, line = -1, column = -1;
  Require(error->get_errorCode(&code) == S_OK && error->get_line(&line) == S_OK &&
              error->get_linepos(&column) == S_OK,
          kTarget, "the parse error cannot be read");
  Require(line >= 0 && column >= 0, kTarget, "a negative error position");
  if (hr != S_OK) {
    Require(hr == S_FALSE && loaded == VARIANT_FALSE, kTarget, "a failed load reports success");
    CComBSTR reason;
    Require(code != 0 && error->get_reason(&reason) == S_OK && reason.Length() > 0, kTarget,
            "a failed load without a reason");
    CComPtr<IXMLDOMElement> root;
    Require(document->get_documentElement(&root) == S_FALSE && !root, kTarget, "a failed load left a document");
    return;
  }
  Require(loaded == VARIANT_TRUE && code == 0, kTarget, "a successful load reports a failure");

  const size_t walked = Walk(document, 0);
  Require(CountOf(document, u"//node()") == static_cast<LONG>(walked), kTarget,
          "XPath and the walk see different nodes");
  (void)CountOf(document, u"//@*");

  const CComBSTR written = XmlOf(document);
  CComPtr<IXMLDOMDocument2> again = NewDocument(preserve);
  Require(again->loadXML(written, &loaded) == S_OK, kTarget, "written markup does not load again");
  Require(XmlOf(again).View() == written.View(), kTarget, "written markup does not read back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kpfuzz::UsePrivateStateRoot();
  Require(kp::msxml::RegisterClasses() == S_OK, kTarget, "the document class cannot be registered");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool preserve = data[0] & 1;
  Check(kpfuzz::AsUtf8(data + 1, size - 1), preserve);
  Check(kpfuzz::AsUnits(data + 1, size - 1), preserve);
  return 0;
}
