// How the DOM objects make one another.  Every node, list and map keeps its Tree (the parsed
// nodes) and its document object alive; a reload gives the document a new Tree and leaves
// the old one to the objects still holding it.
#pragma once

#include <platform/msxml/msxml.h>

#include <vector>

#include "xml_tree.h"

namespace kp::msxml {

class DocumentObject;

// Reference counting and identity of the document object, for the objects that hold it.
void HoldDocument(DocumentObject* owner);
void DropDocument(DocumentObject* owner);
// The document object itself when node is the document node of its current tree.
IUnknown* DocumentIfCurrent(DocumentObject* owner, const TreeRef& tree, xmlNodePtr node);
HRESULT QueryDocument(DocumentObject* owner, REFIID iid, void** out);

// A new object for node, queried for iid into *out; S_FALSE and NULL for a null node.
HRESULT NewNode(DocumentObject* owner, const TreeRef& tree, xmlNodePtr node, REFIID iid, void** out);
template <class Itf>
HRESULT NewNode(DocumentObject* owner, const TreeRef& tree, xmlNodePtr node, Itf** out) {
  if (out == nullptr) return E_INVALIDARG;
  return NewNode(owner, tree, node, KP_UUIDOF(Itf), reinterpret_cast<void**>(out));
}

HRESULT NewNodeList(DocumentObject* owner, const TreeRef& tree, std::vector<xmlNodePtr> nodes,
                    IXMLDOMNodeList** out);
HRESULT NewAttributeMap(DocumentObject* owner, const TreeRef& tree, xmlNodePtr element,
                        IXMLDOMNamedNodeMap** out);
HRESULT NewParseError(HRESULT code, const ParseError& error, IXMLDOMParseError** out);
HRESULT NewDocument(REFIID iid, void** out);

}  // namespace kp::msxml
