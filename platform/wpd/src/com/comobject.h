// Plain free-threaded COM objects with an atomic count, and a small owning reference.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include <platform/com/unknwn.h>

namespace kp::wpd {

template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown)
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    else if (!Find<First, Rest...>(riid, ppv))
      *ppv = QueryMore(riid);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Further interfaces reached through a base (IStream of a data stream, ...).
  virtual void* QueryMore(REFIID) { return nullptr; }

 private:
  template <class I, class... More>
  bool Find(REFIID riid, void** ppv) {
    if (riid == KP_UUIDOF(I)) {
      *ppv = static_cast<I*>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0) return Find<More...>(riid, ppv);
    return false;
  }
  std::atomic<ULONG> refs_{1};
};

// Owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopt) : p_(adopt) {}
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    *this = Ref();
    return &p_;
  }
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// Hands a new object's interface to an out-parameter.
template <class Itf, class Obj>
HRESULT GiveOut(Obj* fresh, Itf** out) {
  if (!fresh) return E_OUTOFMEMORY;
  *out = static_cast<Itf*>(fresh);
  return S_OK;
}

}  // namespace kp::wpd
