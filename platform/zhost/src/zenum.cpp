// ZItemsLib::ZEnum: a list of object references, as they were added.
#include <mutex>
#include <vector>

#include "classtable.h"
#include "comhelp.h"
#include "objects.h"
#include "valueops.h"

namespace kp::zhost {
namespace {

class ATL_NO_VTABLE CZEnum : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CZEnum, &CLSID_ZEnum>,
                             public IDispatchImpl<IZEnum, &IID_IZEnum, &LIBID_ZItemsLib>,
                             public SupportErrorInfoFor<&IID_IZEnum> {
 public:
  DECLARE_NOT_AGGREGATABLE(CZEnum)
  BEGIN_COM_MAP(CZEnum)
  COM_INTERFACE_ENTRY(IZEnum)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  void Take(std::vector<CComVariant>&& elements) {
    std::lock_guard<std::mutex> hold(lock_);
    elements_ = std::move(elements);
  }

  HRESULT STDMETHODCALLTYPE Item(VARIANT index, VARIANT* element) override try {
    if (!element) return E_POINTER;
    ::VariantInit(element);
    CComVariant copy;
    {
      std::lock_guard<std::mutex> hold(lock_);
      size_t i = 0;
      HRESULT hr = IndexOf(index, elements_.size(), &i);
      if (FAILED(hr)) return BadIndex(hr);
      copy = elements_[i];
    }
    MoveOut(copy, element);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Add(VARIANT element, VARIANT before) override try {
    const VARIANT& e = Deref(element);
    if ((e.vt != VT_DISPATCH && e.vt != VT_UNKNOWN) || !e.punkVal)
      return ReportError(kEnumClass, IID_IZEnum, E_INVALIDARG,
                         u"Only objects (VT_DISPATCH or VT_UNKNOWN) can be added.");
    CComVariant held(e);
    std::lock_guard<std::mutex> hold(lock_);
    if (IsMissing(Deref(before))) {
      elements_.push_back(std::move(held));
      return S_OK;
    }
    size_t i = 0;
    HRESULT hr = IndexOf(before, elements_.size() + 1, &i);
    if (FAILED(hr)) return BadIndex(hr);
    elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(i), std::move(held));
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Remove(VARIANT index) override try {
    CComVariant old;  // released after the lock
    std::lock_guard<std::mutex> hold(lock_);
    size_t i = 0;
    HRESULT hr = IndexOf(index, elements_.size(), &i);
    if (FAILED(hr)) return BadIndex(hr);
    old.Attach(&elements_[i]);
    elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(i));
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override try {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    *count = static_cast<LONG>(elements_.size());
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Clear() override try {
    std::vector<CComVariant> old;  // released after the lock
    std::lock_guard<std::mutex> hold(lock_);
    old.swap(elements_);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Find(BSTR name, BSTR ns, VARIANT value, VARIANT* found) override try {
    if (!found) return E_POINTER;
    ::VariantInit(found);
    std::vector<CComVariant> elements;
    {
      std::lock_guard<std::mutex> hold(lock_);
      elements = elements_;
    }
    // The elements are asked without the lock: they are other objects.
    for (CComVariant& e : elements) {
      ObjectRef ref = Classify(e.punkVal);
      CComPtr<IZProperties> props = ref.props;
      if (ref.kind == ObjectKind::Item && FAILED(ref.item->get_Properties(&props))) continue;
      if (!props) continue;
      CComVariant v;
      if (FAILED(props->GetValue(name, ns, &v)) || v.vt == VT_EMPTY) continue;
      if (ValuesEqual(v, value)) {
        MoveOut(e, found);
        return S_OK;
      }
    }
    found->vt = VT_DISPATCH;
    found->pdispVal = nullptr;
    return S_OK;
  } KP_COM_CATCH_RETURN()

 private:
  static HRESULT BadIndex(HRESULT hr) {
    return ReportError(kEnumClass, IID_IZEnum, hr,
                       hr == DISP_E_BADINDEX ? u"The index is out of range." : u"The index is not an integer.");
  }

  std::mutex lock_;
  std::vector<CComVariant> elements_;
};

KP_ZHOST_REGISTER_CLASS(CLSID_ZEnum, CZEnum);

}  // namespace

HRESULT NewList(std::vector<CComVariant>&& elements, IZEnum** out) {
  return NewObject<CZEnum>(out, [&](CZEnum& list) { list.Take(std::move(elements)); });
}

}  // namespace kp::zhost
