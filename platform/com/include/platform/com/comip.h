// The COM support library's smart interface pointer:
//   _COM_SMARTPTR_TYPEDEF(IFoo, __uuidof(IFoo));   // IFooPtr
//   IFooPtr p(raw);          // AddRef
//   IBarPtr q = p;           // QueryInterface; NULL when the object lacks IBar
//   p->Method();             // throws _com_error(E_POINTER) when p is NULL
//   hr = p.CreateInstance(CLSID_Foo);
#pragma once

#include <platform/com/objbase.h>
#include <platform/com/comutil.h>
#include <platform/com/guidtext.h>

template <class I, const IID* piid>
struct _com_IIID {
  using Interface = I;
  static const IID& GetIID() noexcept { return *piid; }
};

template <class IIID>
class _com_ptr_t {
 public:
  using Interface = typename IIID::Interface;
  static const IID& GetIID() noexcept { return IIID::GetIID(); }

  _com_ptr_t() noexcept = default;
  _com_ptr_t(Interface* p) noexcept : p_(p) { AddRefRaw(); }
  _com_ptr_t(Interface* p, bool fAddRef) noexcept : p_(p) {
    if (fAddRef) AddRefRaw();
  }
  _com_ptr_t(const _com_ptr_t& o) noexcept : p_(o.p_) { AddRefRaw(); }
  _com_ptr_t(_com_ptr_t&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Another interface: QueryInterface (NULL when it fails).
  template <class Q>
    requires(!std::is_same_v<Q, Interface> && std::is_base_of_v<IUnknown, Q>)
  _com_ptr_t(Q* p) noexcept {
    QueryFrom(p);
  }
  template <class Other>
    requires(!std::is_same_v<typename Other::Interface, Interface>)
  _com_ptr_t(const _com_ptr_t<Other>& o) noexcept {
    QueryFrom(o.GetInterfacePtr());
  }
  // Creates an instance; a failure throws _com_error.
  explicit _com_ptr_t(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) {
    if (HRESULT hr = CreateInstance(clsid, outer, ctx); FAILED(hr)) _com_issue_error(hr);
  }
  ~_com_ptr_t() { ReleaseRaw(); }

  _com_ptr_t& operator=(Interface* p) noexcept {
    if (p != p_) _com_ptr_t(p).Swap(*this);
    return *this;
  }
  _com_ptr_t& operator=(const _com_ptr_t& o) noexcept { return *this = o.p_; }
  _com_ptr_t& operator=(_com_ptr_t&& o) noexcept {
    _com_ptr_t(std::move(o)).Swap(*this);
    return *this;
  }
  template <class Q>
    requires(!std::is_same_v<Q, Interface> && std::is_base_of_v<IUnknown, Q>)
  _com_ptr_t& operator=(Q* p) noexcept {
    _com_ptr_t(p).Swap(*this);
    return *this;
  }
  template <class Other>
    requires(!std::is_same_v<typename Other::Interface, Interface>)
  _com_ptr_t& operator=(const _com_ptr_t<Other>& o) noexcept {
    _com_ptr_t(o).Swap(*this);
    return *this;
  }

  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) noexcept {
    ReleaseRaw();
    if (!outer) return CoCreateInstance(clsid, nullptr, ctx, GetIID(), reinterpret_cast<void**>(&p_));
    // Aggregation hands back the inner IUnknown; the interface is asked of it.
    IUnknown* inner = nullptr;
    HRESULT hr = CoCreateInstance(clsid, outer, ctx, IID_IUnknown, reinterpret_cast<void**>(&inner));
    if (FAILED(hr)) return hr;
    hr = inner->QueryInterface(GetIID(), reinterpret_cast<void**>(&p_));
    inner->Release();
    return hr;
  }
  // A braced class id or a ProgID.
  HRESULT CreateInstance(LPCOLESTR clsidText, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) noexcept {
    if (!clsidText) return E_INVALIDARG;
    CLSID clsid{};
    HRESULT hr = clsidText[0] == u'{' ? CLSIDFromString(clsidText, &clsid) : CLSIDFromProgID(clsidText, &clsid);
    if (FAILED(hr)) return hr;
    return CreateInstance(clsid, outer, ctx);
  }

  void Attach(Interface* p) noexcept {
    ReleaseRaw();
    p_ = p;
  }
  void Attach(Interface* p, bool fAddRef) noexcept {
    if (fAddRef && p) p->AddRef();
    Attach(p);
  }
  Interface* Detach() noexcept { return std::exchange(p_, nullptr); }
  // Both throw _com_error(E_POINTER) on a NULL pointer, as on the platform.
  void AddRef() {
    if (!p_) _com_issue_error(E_POINTER);
    p_->AddRef();
  }
  void Release() {
    if (!p_) _com_issue_error(E_POINTER);
    ReleaseRaw();
  }

  Interface* GetInterfacePtr() const noexcept { return p_; }
  Interface*& GetInterfacePtr() noexcept { return p_; }
  operator Interface*() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  Interface* operator->() const {
    if (!p_) _com_issue_error(E_POINTER);
    return p_;
  }
  Interface& operator*() const {
    if (!p_) _com_issue_error(E_POINTER);
    return *p_;
  }
  // Releases the pointer held, for use as an out-parameter.
  Interface** operator&() noexcept {
    ReleaseRaw();
    return &p_;
  }

  bool operator==(Interface* p) const noexcept { return p_ == p; }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
  // Across interface types: the same object when both give the same IUnknown.
  template <class Other>
  bool operator==(const _com_ptr_t<Other>& o) const noexcept {
    if (!p_ || !o.GetInterfacePtr()) return !p_ && !o.GetInterfacePtr();
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    bool same = false;
    if (SUCCEEDED(p_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a))) &&
        SUCCEEDED(o.GetInterfacePtr()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b))))
      same = a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
  }

 private:
  void QueryFrom(IUnknown* p) noexcept {
    if (p && FAILED(p->QueryInterface(GetIID(), reinterpret_cast<void**>(&p_)))) p_ = nullptr;
  }
  void AddRefRaw() noexcept {
    if (p_) p_->AddRef();
  }
  void ReleaseRaw() noexcept {
    if (Interface* p = std::exchange(p_, nullptr)) p->Release();
  }
  void Swap(_com_ptr_t& o) noexcept { std::swap(p_, o.p_); }

  Interface* p_ = nullptr;
};

#define _COM_SMARTPTR_TYPEDEF(Interface, iid) using Interface##Ptr = _com_ptr_t<_com_IIID<Interface, &(iid)>>
