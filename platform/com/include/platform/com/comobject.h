// The one base of the stand-ins' own COM objects and the one owning interface reference they
// hold each other with (the host's item library, an ATL library, uses ATL's instead).
//
//   class Stream final : public kp::com::Object<IStream> { ... };
//   kp::com::Ref<IStream> s(new Stream(...));       // adopts the first reference
//   return kp::com::GiveOut(s, ppstm);              // hands it to an out-parameter
//
// Objects are free-threaded: the count is atomic and the object deletes itself at the last
// Release.  QueryInterface answers IUnknown (through the first interface) and every listed
// interface; an interface reached through a base of a listed one (IStream's
// ISequentialStream, a dual interface's IDispatch), or one answered only in some states, is
// given by overriding InterfaceFor.
#pragma once

#include <atomic>
#include <utility>

#include <platform/com/unknwn.h>

namespace kp::com {

template <class First, class... Rest>
class Object : public First, public Rest... {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) final {
    if (!ppv) return E_POINTER;
    *ppv = InterfaceFor(riid);
    if (!*ppv) return NoInterface(riid);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() final {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;

  // The pointer QueryInterface hands out for riid (without a reference), NULL for none.
  virtual void* InterfaceFor(REFIID riid) {
    if (riid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<First*>(this));
    return Listed<First, Rest...>(riid);
  }
  // What QueryInterface answers when InterfaceFor has nothing.
  virtual HRESULT NoInterface(REFIID) { return E_NOINTERFACE; }

 private:
  template <class I, class... More>
  void* Listed(REFIID riid) {
    if (riid == KP_UUIDOF(I)) return static_cast<I*>(this);
    if constexpr (sizeof...(More) > 0) return Listed<More...>(riid);
    return nullptr;
  }

  std::atomic<ULONG> refs_{1};
};

// Owns one reference to an interface (or to an object of the stand-in).
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Adopts a reference the caller owns (a new object, an [out] result).
  explicit Ref(T* adopt) : p_(adopt) {}
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }

  // Takes a reference of its own on p.
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Empties the reference and gives its slot to an [out] parameter.
  T** put() {
    *this = Ref();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* detach() { return std::exchange(p_, nullptr); }

  // Asks the object for another interface (empty when it has none).
  template <class Q>
  Ref<Q> As() const {
    Ref<Q> q;
    if (p_) p_->QueryInterface(KP_UUIDOF(Q), q.put_void());
    return q;
  }

 private:
  T* p_ = nullptr;
};

// Hands the held reference to an out-parameter as the interface Itf.
template <class Itf, class T>
HRESULT GiveOut(Ref<T>& held, Itf** out) {
  if (!out) return E_POINTER;
  *out = static_cast<Itf*>(held.detach());
  return S_OK;
}

}  // namespace kp::com
