// A reference-counted base for the runtime's own objects: QueryInterface over the listed
// interfaces (IUnknown through the first), deletion at the last Release.  A base interface
// (IStream's ISequentialStream) is answered by the derived class's own QueryInterface.
#pragma once

#include <atomic>
#include <tuple>

#include <platform/com/unknwn.h>

namespace kp::com::detail {

template <class Derived, class... Itfs>
class RtObject : public Itfs... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (FindInterface<Itfs>(riid, ppv) || ...);
    }
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  virtual ~RtObject() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Itfs...>>;

  template <class I>
  bool FindInterface(REFIID riid, void** ppv) {
    if (riid != KP_UUIDOF(I)) return false;
    *ppv = static_cast<I*>(this);
    return true;
  }

  std::atomic<ULONG> refs_{1};
};

}  // namespace kp::com::detail
