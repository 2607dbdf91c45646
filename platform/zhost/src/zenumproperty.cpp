// ZItemsLib::ZEnumProperty: a filter element, a property collection of its own (with the XML
// and log texts of an item, without id and second text).
#include <memory>

#include "classtable.h"
#include "propertiesimpl.h"
#include "xmlobject.h"

namespace kp::zhost {
namespace {

constexpr XmlObjectKind kElementKind{kEnumPropertyClass, u"ZEnumProperty", false};

class ATL_NO_VTABLE CZEnumProperty : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CZEnumProperty, &CLSID_ZEnumProperty>,
                                     public PropertiesImpl<CZEnumProperty>,
                                     public IDispatchImpl<IZXMLObject, &IID_IZXMLObject, &LIBID_ZItemsLib>,
                                     public SupportErrorInfoFor<&IID_IZProperties, &IID_IZXMLObject> {
 public:
  DECLARE_NOT_AGGREGATABLE(CZEnumProperty)
  BEGIN_COM_MAP(CZEnumProperty)
  COM_INTERFACE_ENTRY(IZProperties)
  COM_INTERFACE_ENTRY2(IDispatch, IZProperties)
  COM_INTERFACE_ENTRY(IZXMLObject)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  static const char16_t* ClassName() { return kEnumPropertyClass; }
  ItemState& State() { return state_; }

  HRESULT STDMETHODCALLTYPE ToString(VARIANT, BSTR* text) override try {
    return StateToString(state_, kElementKind, text);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_XML(BSTR* xml) override try {
    return StateToXml(state_, kElementKind, xml);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE put_XML(BSTR xml) override try {
    return StateFromXml(state_, kElementKind, xml);
  } KP_COM_CATCH_RETURN()

 private:
  ItemState state_;
};

KP_ZHOST_REGISTER_CLASS(CLSID_ZEnumProperty, CZEnumProperty);

}  // namespace

HRESULT NewFilterElement(std::vector<Property>&& props, IZProperties** out) {
  ItemContent c;
  c.props = std::move(props);
  return NewObject<CZEnumProperty>(out, [&](CZEnumProperty& element) { element.State().Load(std::move(c)); });
}

}  // namespace kp::zhost
