// IXMLDOMNode over one libxml2 node, shared by the document object and the other nodes.
#pragma once

#include <platform/com/errorinfo.h>

#include <platform/com/comguard.h>

#include "com_text.h"
#include "dom_object.h"
#include "dom_objects.h"

namespace kp::msxml {

struct NodeRef {
  TreeRef tree;
  xmlNodePtr node = nullptr;
};

// Nodes also say that their failures carry error information (selectNodes sets it).
template <class... Interfaces>
class NodeBase : public DomObject<Interfaces..., ISupportErrorInfo> {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override try {
    return IsOneOf(iid, {IID_IXMLDOMNode, IID_IXMLDOMElement, IID_IXMLDOMAttribute, IID_IXMLDOMDocument,
                         IID_IXMLDOMDocument2})
               ? S_OK
               : S_FALSE;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_nodeName(BSTR* name) override try {
    return ReturnText(NodeName(Target().node), name);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_nodeValue(VARIANT* value) override try {
    if (value == nullptr) return E_INVALIDARG;
    std::optional<std::string> text = NodeValue(Target().node);
    if (!text) {
      VariantInit(value);
      value->vt = VT_NULL;
      return S_FALSE;
    }
    return ReturnTextVariant(*text, value);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_nodeType(DOMNodeType* type) override try {
    if (type == nullptr) return E_INVALIDARG;
    *type = static_cast<DOMNodeType>(DomNodeType(Target().node));
    return S_OK;
  } KP_COM_CATCH_RETURN()

  // Attributes and the document have no parent, and attributes no siblings, in the DOM.
  HRESULT STDMETHODCALLTYPE get_parentNode(IXMLDOMNode** parent) override try {
    NodeRef t = Target();
    return Related(t, IsAttribute(t.node) ? nullptr : t.node->parent, parent);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_firstChild(IXMLDOMNode** child) override try {
    NodeRef t = Target();
    return Related(t, FirstChild(t.node), child);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_lastChild(IXMLDOMNode** child) override try {
    NodeRef t = Target();
    return Related(t, FirstChild(t.node) != nullptr ? t.node->last : nullptr, child);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_previousSibling(IXMLDOMNode** sibling) override try {
    NodeRef t = Target();
    return Related(t, IsAttribute(t.node) ? nullptr : t.node->prev, sibling);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_nextSibling(IXMLDOMNode** sibling) override try {
    NodeRef t = Target();
    return Related(t, IsAttribute(t.node) ? nullptr : t.node->next, sibling);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_childNodes(IXMLDOMNodeList** list) override try {
    if (list == nullptr) return E_INVALIDARG;
    NodeRef t = Target();
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = FirstChild(t.node); c != nullptr; c = c->next) children.push_back(c);
    return NewNodeList(Owner(), t.tree, std::move(children), list);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_attributes(IXMLDOMNamedNodeMap** map) override try {
    if (map == nullptr) return E_INVALIDARG;
    NodeRef t = Target();
    if (t.node->type != XML_ELEMENT_NODE) {
      *map = nullptr;
      return S_FALSE;
    }
    return NewAttributeMap(Owner(), t.tree, t.node, map);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE hasChildNodes(VARIANT_BOOL* has) override try {
    if (has == nullptr) return E_INVALIDARG;
    *has = FirstChild(Target().node) != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_ownerDocument(IXMLDOMDocument** document) override try {
    if (document == nullptr) return E_INVALIDARG;
    *document = nullptr;
    if (Target().node->type == XML_DOCUMENT_NODE) return S_FALSE;
    return QueryDocument(Owner(), IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_text(BSTR* text) override try {
    return ReturnText(NodeText(Target().node), text);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_xml(BSTR* xml) override try {
    return ReturnText(NodeXml(Target().node), xml);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE selectNodes(BSTR query, IXMLDOMNodeList** list) override try {
    return Select(query, list, [&](const NodeRef& t, std::vector<xmlNodePtr>& nodes) {
      return NewNodeList(Owner(), t.tree, std::move(nodes), list);
    });
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE selectSingleNode(BSTR query, IXMLDOMNode** node) override try {
    return Select(query, node, [&](const NodeRef& t, std::vector<xmlNodePtr>& nodes) {
      return Related(t, nodes.empty() ? nullptr : nodes.front(), node);
    });
  } KP_COM_CATCH_RETURN()

 protected:
  // The node this object stands for, with the tree that keeps it valid.
  virtual NodeRef Target() = 0;
  virtual DocumentObject* Owner() = 0;

  static bool IsAttribute(xmlNodePtr node) { return node->type == XML_ATTRIBUTE_NODE; }
  // An entity reference's libxml2 child is the entity's declaration: unexpanded, it has none.
  static xmlNodePtr FirstChild(xmlNodePtr node) {
    return node->type == XML_ENTITY_REF_NODE ? nullptr : node->children;
  }

  HRESULT Related(const NodeRef& t, xmlNodePtr other, IXMLDOMNode** out) {
    return NewNode(Owner(), t.tree, other, out);
  }

  // Evaluates query from this node and hands the nodes to answer, which fills *out.
  template <class Out, class Answer>
  HRESULT Select(BSTR query, Out** out, Answer answer) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    std::string expr, error;
    if (!ArgumentText(query, expr) || expr.find('\0') != std::string::npos)
      return FailWithInfo(E_INVALIDARG, IID_IXMLDOMNode, "The expression is not valid text.");
    NodeRef t = Target();
    std::vector<xmlNodePtr> nodes;
    if (!SelectNodes(t.node, expr, nodes, error)) return FailWithInfo(E_FAIL, IID_IXMLDOMNode, error);
    return answer(t, nodes);
  }
};

}  // namespace kp::msxml
