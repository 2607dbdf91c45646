// Smart interface pointers: CComPtr<T> and CComQIPtr<T>.
#pragma once

#include <memory>

#include <platform/atl/atldef.h>
#include <platform/com/unknwn.h>
#include <platform/com/objbase.h>

// Owns one reference.  operator& hands out the raw slot for an out-parameter and asserts
// that it is empty (release first), as on the platform.
template <class T>
class CComPtrBase {
 public:
  ~CComPtrBase() {
    if (p) p->Release();
  }
  operator T*() const noexcept { return p; }
  T& operator*() const {
    ATLASSERT(p != nullptr);
    return *p;
  }
  T** operator&() noexcept {
    ATLASSERT(p == nullptr);
    return &p;
  }
  T* operator->() const noexcept {
    ATLASSERT(p != nullptr);
    return p;
  }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(T* pT) const noexcept { return p == pT; }
  // Spelt out for two smart pointers: otherwise C++20 sees two equally good candidates (each
  // side converted to T*), which clang refuses.
  bool operator==(const CComPtrBase& other) const noexcept { return p == other.p; }
  bool operator!=(T* pT) const noexcept { return p != pT; }
  bool operator==(std::nullptr_t) const noexcept { return p == nullptr; }
  bool operator<(T* pT) const noexcept { return p < pT; }

  void Release() noexcept {
    T* temp = p;
    if (temp) {
      p = nullptr;
      temp->Release();
    }
  }
  // Compares the objects' IUnknown identities.
  bool IsEqualObject(IUnknown* pOther) const noexcept {
    if (p == nullptr && pOther == nullptr) return true;
    if (p == nullptr || pOther == nullptr) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    bool same = a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
  }
  void Attach(T* p2) noexcept {
    if (p) p->Release();
    p = p2;
  }
  T* Detach() noexcept {
    T* pt = p;
    p = nullptr;
    return pt;
  }
  HRESULT CopyTo(T** ppT) const noexcept {
    if (!ppT) return E_POINTER;
    *ppT = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(KP_UUIDOF(Q), reinterpret_cast<void**>(pp));
  }
  HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) {
    ATLASSERT(p == nullptr);
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, KP_UUIDOF(T), reinterpret_cast<void**>(&p));
  }

  T* p;

 protected:
  CComPtrBase() noexcept : p(nullptr) {}
  explicit CComPtrBase(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
};

template <class T>
class CComPtr : public CComPtrBase<T> {
 public:
  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  CComPtr(T* lp) noexcept : CComPtrBase<T>(lp) {}
  CComPtr(const CComPtr& lp) noexcept : CComPtrBase<T>(lp.p) {}
  CComPtr(CComPtr&& lp) noexcept { this->p = lp.Detach(); }
  T* operator=(T* lp) noexcept {
    if (this->p != lp) {
      if (lp) lp->AddRef();
      this->Attach(lp);
    }
    return this->p;
  }
  T* operator=(const CComPtr& lp) noexcept { return *this = lp.p; }
  T* operator=(CComPtr&& lp) noexcept {
    if (this != std::addressof(lp)) this->Attach(lp.Detach());
    return this->p;
  }
  // Assignment from another interface type queries for T (NULL when it is not there).
  template <class Q>
  T* operator=(const CComPtr<Q>& lp) noexcept {
    T* q = nullptr;
    if (lp.p) lp.p->QueryInterface(KP_UUIDOF(T), reinterpret_cast<void**>(&q));
    this->Attach(q);
    return this->p;
  }
};

// Queries its source for T on construction and assignment.
template <class T, const IID* piid = &KP_UUIDOF(T)>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  CComQIPtr(const CComQIPtr& lp) noexcept : CComPtr<T>(lp.p) {}
  CComQIPtr(IUnknown* lp) noexcept {
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  template <class Q>
  CComQIPtr(const CComPtr<Q>& lp) noexcept : CComQIPtr(static_cast<IUnknown*>(lp.p)) {}
  T* operator=(T* lp) noexcept { return CComPtr<T>::operator=(lp); }
  T* operator=(const CComQIPtr& lp) noexcept { return CComPtr<T>::operator=(lp.p); }
  T* operator=(IUnknown* lp) noexcept {
    T* q = nullptr;
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
    this->Attach(q);
    return this->p;
  }
};

// IUnknown needs no query: every interface is one.
template <>
class CComQIPtr<IUnknown, &IID_IUnknown> : public CComPtr<IUnknown> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(IUnknown* lp) noexcept {
    if (lp) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&this->p));
  }
  IUnknown* operator=(IUnknown* lp) noexcept {
    IUnknown* q = nullptr;
    if (lp) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&q));
    this->Attach(q);
    return this->p;
  }
};
