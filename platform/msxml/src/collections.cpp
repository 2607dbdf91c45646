// Node lists and attribute maps: fixed snapshots with a cursor for nextNode.
#include <mutex>

#include <platform/com/comguard.h>

#include "node_base.h"

namespace kp::msxml {
namespace {

template <class Itf>
class NodeCollection : public DomObject<Itf> {
 public:
  NodeCollection(DocumentObject* owner, TreeRef tree, std::vector<xmlNodePtr> nodes)
      : owner_(owner), tree_(std::move(tree)), nodes_(std::move(nodes)) {
    HoldDocument(owner_);
  }

  HRESULT STDMETHODCALLTYPE get_item(LONG index, IXMLDOMNode** item) override try {
    if (item == nullptr) return E_INVALIDARG;
    xmlNodePtr node = index >= 0 && static_cast<size_t>(index) < nodes_.size() ? nodes_[index] : nullptr;
    return NewNode(owner_, tree_, node, item);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_length(LONG* length) override try {
    if (length == nullptr) return E_INVALIDARG;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE nextNode(IXMLDOMNode** item) override try {
    if (item == nullptr) return E_INVALIDARG;
    xmlNodePtr node = nullptr;
    {
      std::lock_guard<std::mutex> lock(cursorLock_);
      if (cursor_ < nodes_.size()) node = nodes_[cursor_++];
    }
    return NewNode(owner_, tree_, node, item);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE reset() override try {
    std::lock_guard<std::mutex> lock(cursorLock_);
    cursor_ = 0;
    return S_OK;
  } KP_COM_CATCH_RETURN()

 protected:
  ~NodeCollection() override { DropDocument(owner_); }

  DocumentObject* owner_;
  TreeRef tree_;
  const std::vector<xmlNodePtr> nodes_;

 private:
  std::mutex cursorLock_;
  size_t cursor_ = 0;
};

class NodeListObject final : public NodeCollection<IXMLDOMNodeList> {
 public:
  using NodeCollection::NodeCollection;
};

class AttributeMapObject final : public NodeCollection<IXMLDOMNamedNodeMap> {
 public:
  AttributeMapObject(DocumentObject* owner, TreeRef tree, xmlNodePtr element)
      : NodeCollection(owner, std::move(tree), Attributes(element)), element_(element) {}

  HRESULT STDMETHODCALLTYPE getNamedItem(BSTR name, IXMLDOMNode** item) override try {
    if (item == nullptr) return E_INVALIDARG;
    *item = nullptr;
    std::string key;
    if (!ArgumentText(name, key)) return E_INVALIDARG;
    return NewNode(owner_, tree_, reinterpret_cast<xmlNodePtr>(FindAttribute(element_, key)), item);
  } KP_COM_CATCH_RETURN()

 private:
  static std::vector<xmlNodePtr> Attributes(xmlNodePtr element) {
    std::vector<xmlNodePtr> out;
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) out.push_back(reinterpret_cast<xmlNodePtr>(a));
    return out;
  }

  xmlNodePtr element_;
};

template <class Object, class Itf, class... Args>
HRESULT Make(Itf** out, Args&&... args) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) Object(std::forward<Args>(args)...);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT NewNodeList(DocumentObject* owner, const TreeRef& tree, std::vector<xmlNodePtr> nodes,
                    IXMLDOMNodeList** out) {
  return Make<NodeListObject>(out, owner, tree, std::move(nodes));
}

HRESULT NewAttributeMap(DocumentObject* owner, const TreeRef& tree, xmlNodePtr element,
                        IXMLDOMNamedNodeMap** out) {
  return Make<AttributeMapObject>(out, owner, tree, element);
}

}  // namespace kp::msxml
