// DOMDocument30: owns the current Tree, the load settings and the last parse error.
#include <mutex>

#include <platform/com/comguard.h>
#include <platform/win32/textutil.h>

#include "node_base.h"
#include <platform/xmlparse/xmlparse.h>

namespace kp::msxml {

class DocumentObject final : public NodeBase<IXMLDOMDocument2> {
 public:
  DocumentObject() : tree_(EmptyTree()) {}
  bool constructed() const { return tree_ != nullptr; }

  HRESULT STDMETHODCALLTYPE get_documentElement(IXMLDOMElement** element) override try {
    if (element == nullptr) return E_INVALIDARG;
    NodeRef t = Target();
    return NewNode(this, t.tree, xmlDocGetRootElement(t.tree->doc()), element);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_parseError(IXMLDOMParseError** error) override try {
    std::lock_guard<std::mutex> lock(lock_);
    return NewParseError(errorCode_, error_, error);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE get_async(VARIANT_BOOL* value) override try {
    return GetFlag(async_, value);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE put_async(VARIANT_BOOL value) override try {
    return PutFlag(async_, value);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_preserveWhiteSpace(VARIANT_BOOL* value) override try {
    return GetFlag(preserveWhiteSpace_, value);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE put_preserveWhiteSpace(VARIANT_BOOL value) override try {
    return PutFlag(preserveWhiteSpace_, value);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE loadXML(BSTR text, VARIANT_BOOL* success) override try {
    if (success != nullptr) *success = VARIANT_FALSE;
    bool preserve;
    {
      std::lock_guard<std::mutex> lock(lock_);
      preserve = preserveWhiteSpace_;
    }
    std::string utf8;
    ParseError error;
    TreeRef parsed;
    if (!ArgumentText(text, utf8))
      error.reason = "The text is not valid UTF-16.";
    else
      parsed = ParseText(utf8, preserve, error);
    TreeRef empty = parsed ? nullptr : EmptyTree();
    if (!parsed && !empty) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> lock(lock_);
    tree_ = parsed ? parsed : empty;
    error_ = error;
    errorCode_ = parsed ? S_OK : error.tooLarge ? HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) : E_FAIL;
    if (parsed && success != nullptr) *success = VARIANT_TRUE;
    return parsed ? S_OK : S_FALSE;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE setProperty(BSTR name, VARIANT value) override try {
    if (!IsSelectionLanguage(name) || value.vt != VT_BSTR) return E_INVALIDARG;
    std::u16string_view text(value.bstrVal != nullptr ? value.bstrVal : u"", SysStringLen(value.bstrVal));
    if (text != u"XPath" && text != u"XSLPattern") return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    xpath_ = text == u"XPath";
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE getProperty(BSTR name, VARIANT* value) override try {
    if (value == nullptr) return E_INVALIDARG;
    VariantInit(value);
    if (!IsSelectionLanguage(name)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    return ReturnTextVariant(xpath_ ? "XPath" : "XSLPattern", value);
  } KP_COM_CATCH_RETURN()

  bool IsCurrent(const TreeRef& tree, xmlNodePtr node) {
    std::lock_guard<std::mutex> lock(lock_);
    return tree == tree_ && node == reinterpret_cast<xmlNodePtr>(tree_->doc());
  }

 protected:
  NodeRef Target() override {
    std::lock_guard<std::mutex> lock(lock_);
    return {tree_, reinterpret_cast<xmlNodePtr>(tree_->doc())};
  }
  DocumentObject* Owner() override { return this; }

 private:
  // The base interfaces of IXMLDOMDocument2 too.
  void* InterfaceFor(REFIID iid) override {
    if (iid == IID_IXMLDOMNode || iid == IID_IXMLDOMDocument) return static_cast<IXMLDOMDocument2*>(this);
    return NodeBase::InterfaceFor(iid);
  }

  static TreeRef EmptyTree() {
    kp::xmlparse::EnsureInitialized();
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (doc == nullptr) return nullptr;
    auto tree = std::shared_ptr<Tree>(new (std::nothrow) Tree(doc));
    if (!tree) xmlFreeDoc(doc);
    return tree;
  }

  static bool IsSelectionLanguage(BSTR name) {
    return name != nullptr && kp::EqualsNoCase(std::u16string_view(name, SysStringLen(name)), u"SelectionLanguage");
  }

  HRESULT GetFlag(const bool& flag, VARIANT_BOOL* value) {
    if (value == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT PutFlag(bool& flag, VARIANT_BOOL value) {
    std::lock_guard<std::mutex> lock(lock_);
    flag = value != VARIANT_FALSE;
    return S_OK;
  }

  std::mutex lock_;
  TreeRef tree_;
  ParseError error_;
  HRESULT errorCode_ = S_OK;
  bool xpath_ = false;  // the class's default language is XSLPattern
  bool async_ = true;
  bool preserveWhiteSpace_ = false;
};

void HoldDocument(DocumentObject* owner) { owner->AddRef(); }
void DropDocument(DocumentObject* owner) { owner->Release(); }

IUnknown* DocumentIfCurrent(DocumentObject* owner, const TreeRef& tree, xmlNodePtr node) {
  IXMLDOMDocument2* document = owner;
  return owner->IsCurrent(tree, node) ? document : nullptr;
}

HRESULT QueryDocument(DocumentObject* owner, REFIID iid, void** out) { return owner->QueryInterface(iid, out); }

HRESULT NewDocument(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* document = new (std::nothrow) DocumentObject();
  if (document == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = document->constructed() ? document->QueryInterface(iid, out) : E_OUTOFMEMORY;
  document->Release();
  return hr;
}

}  // namespace kp::msxml
