// What every DOM object adds to the stand-ins' one object base: the IDispatch half, which has
// no type information (callers use the vtable).  Every DOM interface is a dual one: IDispatch
// is answered through the first.
#pragma once

#include <platform/com/comobject.h>
#include <platform/msxml/msxml.h>

#include <atomic>
#include <tuple>

namespace kp::msxml {

// Every DOM object alive in the process; the library may unload when there is none.
inline std::atomic<long long> liveObjects{0};

template <class... Interfaces>
class DomObject : public kp::com::Object<Interfaces...> {
 public:
  DomObject() { liveObjects.fetch_add(1, std::memory_order_relaxed); }
  DomObject(const DomObject&) = delete;
  DomObject& operator=(const DomObject&) = delete;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  virtual ~DomObject() { liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

  void* InterfaceFor(REFIID iid) override {
    if (iid == IID_IDispatch) return static_cast<IDispatch*>(static_cast<First*>(this));
    return kp::com::Object<Interfaces...>::InterfaceFor(iid);
  }

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
};

inline bool IsOneOf(REFIID iid, std::initializer_list<IID> ids) {
  for (const IID& id : ids)
    if (id == iid) return true;
  return false;
}

}  // namespace kp::msxml
