// The COM plumbing every DOM object shares: an atomic reference count and the IDispatch half,
// which has no type information (callers use the vtable).
#pragma once

#include <platform/msxml/msxml.h>

#include <atomic>

namespace kp::msxml {

// Every DOM object alive in the process; the library may unload when there is none.
inline std::atomic<long long> liveObjects{0};

template <class... Interfaces>
class DomObject : public Interfaces... {
 public:
  DomObject() { liveObjects.fetch_add(1, std::memory_order_relaxed); }
  DomObject(const DomObject&) = delete;
  DomObject& operator=(const DomObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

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

  // QueryInterface's common tail: hands out p (AddRef'd) or E_NOINTERFACE.
  HRESULT Hand(void* p, void** out) {
    if (p == nullptr) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = p;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

inline bool IsOneOf(REFIID iid, std::initializer_list<IID> ids) {
  for (const IID& id : ids)
    if (id == iid) return true;
  return false;
}

}  // namespace kp::msxml
