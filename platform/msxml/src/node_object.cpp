// Every node but the document: elements and attributes answer their own interfaces too.
#include <platform/com/comguard.h>

#include "node_base.h"

namespace kp::msxml {
namespace {

class NodeObject final : public NodeBase<IXMLDOMElement, IXMLDOMAttribute> {
 public:
  NodeObject(DocumentObject* owner, TreeRef tree, xmlNodePtr node) : owner_(owner), ref_{std::move(tree), node} {
    HoldDocument(owner_);
  }

  // IXMLDOMElement
  HRESULT STDMETHODCALLTYPE get_tagName(BSTR* name) override try {
    return ReturnText(NodeName(ref_.node), name);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE getAttribute(BSTR name, VARIANT* value) override try {
    if (value == nullptr) return E_INVALIDARG;
    VariantInit(value);
    std::string key;
    if (!ArgumentText(name, key)) return E_INVALIDARG;
    xmlAttrPtr attr = FindAttribute(ref_.node, key);
    if (attr == nullptr) {
      value->vt = VT_NULL;
      return S_FALSE;
    }
    return ReturnTextVariant(NodeText(reinterpret_cast<xmlNodePtr>(attr)), value);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE getAttributeNode(BSTR name, IXMLDOMAttribute** node) override try {
    if (node == nullptr) return E_INVALIDARG;
    *node = nullptr;
    std::string key;
    if (!ArgumentText(name, key)) return E_INVALIDARG;
    return NewNode(owner_, ref_.tree, reinterpret_cast<xmlNodePtr>(FindAttribute(ref_.node, key)), node);
  } KP_COM_CATCH_RETURN()

  // IXMLDOMAttribute
  HRESULT STDMETHODCALLTYPE get_name(BSTR* name) override try {
    return ReturnText(NodeName(ref_.node), name);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_value(VARIANT* value) override try {
    return ReturnTextVariant(NodeText(ref_.node), value);
  } KP_COM_CATCH_RETURN()

 protected:
  // An element answers IXMLDOMElement and an attribute IXMLDOMAttribute; every node answers
  // the common interfaces through IXMLDOMElement, its identity.
  void* InterfaceFor(REFIID iid) override {
    IXMLDOMElement* primary = this;
    if (IsOneOf(iid, {IID_IUnknown, IID_IDispatch, IID_IXMLDOMNode})) return primary;
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    if (iid == IID_IXMLDOMElement) return ref_.node->type == XML_ELEMENT_NODE ? primary : nullptr;
    if (iid == IID_IXMLDOMAttribute) return IsAttribute(ref_.node) ? static_cast<IXMLDOMAttribute*>(this) : nullptr;
    return nullptr;
  }

  ~NodeObject() override { DropDocument(owner_); }
  NodeRef Target() override { return ref_; }
  DocumentObject* Owner() override { return owner_; }

 private:
  DocumentObject* owner_;
  NodeRef ref_;
};

}  // namespace

HRESULT NewNode(DocumentObject* owner, const TreeRef& tree, xmlNodePtr node, REFIID iid, void** out) {
  *out = nullptr;
  if (node == nullptr) return S_FALSE;
  if (IUnknown* document = DocumentIfCurrent(owner, tree, node)) return document->QueryInterface(iid, out);
  auto* object = new (std::nothrow) NodeObject(owner, tree, node);
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace kp::msxml
