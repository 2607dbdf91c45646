// ZItemsLib::ZItem and its property collection.  Both share one ItemState: the collection is
// a separate object (an item never answers IZProperties), created on each get_Properties.
#include <memory>

#include "classtable.h"
#include "propertiesimpl.h"
#include "valueops.h"
#include "xmlobject.h"

namespace kp::zhost {
namespace {

constexpr XmlObjectKind kItemKind{kItemClass, u"ZItem", true};

class ATL_NO_VTABLE CZItemProperties : public CComObjectRootEx<CComMultiThreadModel>,
                                       public PropertiesImpl<CZItemProperties>,
                                       public SupportErrorInfoFor<&IID_IZProperties> {
 public:
  BEGIN_COM_MAP(CZItemProperties)
  COM_INTERFACE_ENTRY(IZProperties)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  static const char16_t* ClassName() { return kItemClass; }
  ItemState& State() { return *state_; }
  void SetState(std::shared_ptr<ItemState> state) { state_ = std::move(state); }

 private:
  std::shared_ptr<ItemState> state_;
};

class ATL_NO_VTABLE CZItem : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CZItem, &CLSID_ZItem>,
                             public IDispatchImpl<IZItem, &IID_IZItem, &LIBID_ZItemsLib>,
                             public SupportErrorInfoFor<&IID_IZItem, &IID_IZXMLObject> {
 public:
  DECLARE_NOT_AGGREGATABLE(CZItem)
  BEGIN_COM_MAP(CZItem)
  COM_INTERFACE_ENTRY(IZItem)
  COM_INTERFACE_ENTRY(IZXMLObject)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    state_ = std::shared_ptr<ItemState>(new (std::nothrow) ItemState);
    return state_ ? S_OK : E_OUTOFMEMORY;
  }
  ItemState& State() { return *state_; }

  // IZXMLObject
  HRESULT STDMETHODCALLTYPE ToString(VARIANT, BSTR* text) override try {
    return StateToString(*state_, kItemKind, text);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_XML(BSTR* xml) override try {
    return StateToXml(*state_, kItemKind, xml);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE put_XML(BSTR xml) override try {
    return StateFromXml(*state_, kItemKind, xml);
  } KP_COM_CATCH_RETURN()

  // IZItem
  HRESULT STDMETHODCALLTYPE get_ID(BSTR* id) override try {
    return AllocBstr(state_->Id(), id);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE put_ID(BSTR id) override try {
    state_->SetId(Text(id));
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_Text2(BSTR* text) override try {
    return AllocBstr(state_->Text2(), text);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE put_Text2(BSTR text) override try {
    state_->SetText2(Text(text));
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_Properties(IZProperties** props) override try {
    if (!props) return E_POINTER;
    return NewObject<CZItemProperties>(props, [&](CZItemProperties& p) { p.SetState(state_); });
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Copy(VARIANT target, IZItem** result) override try {
    if (result) *result = nullptr;
    return CopyTo(Deref(target), result);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_Modified(VARIANT_BOOL* modified) override try {
    if (!modified) return E_POINTER;
    *modified = state_->Modified() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE put_Modified(VARIANT_BOOL modified) override try {
    state_->SetModified(modified != VARIANT_FALSE);
    return S_OK;
  } KP_COM_CATCH_RETURN()

 private:
  // The component reaches a host's nested list through a copy of the item holding it and
  // relies on the list being the host's own: objects in values are shared, never copied.
  HRESULT CopyTo(const VARIANT& target, IZItem** result) {
    if (IsMissing(target)) {
      if (!result) return E_POINTER;
      return NewItem(state_->Snapshot(), result);
    }
    CComPtr<IZItem> other;
    if ((target.vt != VT_DISPATCH && target.vt != VT_UNKNOWN) || !target.punkVal ||
        FAILED(target.punkVal->QueryInterface(IID_IZItem, reinterpret_cast<void**>(&other))))
      return ReportError(kItemClass, IID_IZItem, E_INVALIDARG, u"The copy's target is neither missing nor an item.");
    // Copied aside first: the target may be this very item.
    std::vector<Property> props = state_->Properties();
    CComPtr<IZProperties> targetProps;
    HRESULT hr = other->get_Properties(&targetProps);
    if (FAILED(hr)) return hr;
    if (!targetProps) return E_POINTER;
    for (Property& p : props) {
      CComBSTR name(static_cast<int>(p.name.size()), p.name.data());
      CComBSTR ns(static_cast<int>(p.ns.size()), p.ns.data());
      if (FAILED(hr = targetProps->SetValue(name, ns, p.value))) return hr;
    }
    if (FAILED(hr = other->put_Modified(VARIANT_TRUE))) return hr;
    if (result) *result = other.Detach();
    return S_OK;
  }
  std::shared_ptr<ItemState> state_;
};

KP_ZHOST_REGISTER_CLASS(CLSID_ZItem, CZItem);

}  // namespace

HRESULT NewItem(ItemContent&& content, IZItem** out) {
  return NewObject<CZItem>(out, [&](CZItem& item) { item.State().Load(std::move(content)); });
}

}  // namespace kp::zhost
