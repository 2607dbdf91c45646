// Enumerators: CComEnum over a copy of an array, CComEnumOnSTL over a container the owner
// keeps, and the _Copy policies that copy their elements out.
//
//   using CEnum = CComObject<CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA,
//                                     _Copy<CONNECTDATA>>>;
//   p->Init(begin, end, pUnkOwner, AtlFlagCopy);
#pragma once

#include <memory>
#include <new>
#include <vector>

#include <platform/atl/atlcomobj.h>
#include <platform/com/ocidl.h>
#include <platform/com/oleauto.h>

// Plain values are copied as they are.
template <class T>
class _Copy {
 public:
  static HRESULT copy(T* p1, const T* p2) {
    *p1 = *p2;
    return S_OK;
  }
  static void init(T*) {}
  static void destroy(T*) {}
};

// A VARIANT: a deep copy (text copied, interfaces counted), cleared when destroyed.
template <>
class _Copy<VARIANT> {
 public:
  static HRESULT copy(VARIANT* p1, const VARIANT* p2) {
    VariantInit(p1);
    return VariantCopy(p1, p2);
  }
  static void init(VARIANT* p) { VariantInit(p); }
  static void destroy(VARIANT* p) { VariantClear(p); }
};

// A connection: the sink gets a reference.
template <>
class _Copy<CONNECTDATA> {
 public:
  static HRESULT copy(CONNECTDATA* p1, const CONNECTDATA* p2) {
    *p1 = *p2;
    if (p1->pUnk) p1->pUnk->AddRef();
    return S_OK;
  }
  static void init(CONNECTDATA* p) { *p = CONNECTDATA{nullptr, 0}; }
  static void destroy(CONNECTDATA* p) {
    if (p->pUnk) p->pUnk->Release();
  }
};

// An interface pointer: the copy gets a reference.
template <class T>
class _CopyInterface {
 public:
  static HRESULT copy(T** p1, T* const* p2) {
    *p1 = *p2;
    if (*p1) (*p1)->AddRef();
    return S_OK;
  }
  static void init(T** p) { *p = nullptr; }
  static void destroy(T** p) {
    if (*p) (*p)->Release();
  }
};

enum CComEnumFlags { AtlFlagNoCopy = 0, AtlFlagTakeOwnership = 2, AtlFlagCopy = 3 };

namespace kp::atl::detail {
// Next/Skip/Reset over elements [0, size) held somewhere; shared by both enumerators.
template <class T, class Copy>
HRESULT EnumNext(const T* items, size_t size, size_t& pos, ULONG celt, T* rgelt, ULONG* pceltFetched) {
  if (pceltFetched) *pceltFetched = 0;
  if (!rgelt || (celt > 1 && !pceltFetched)) return E_POINTER;
  ULONG fetched = 0;
  while (fetched < celt && pos < size) {
    Copy::init(&rgelt[fetched]);
    HRESULT hr = Copy::copy(&rgelt[fetched], &items[pos]);
    if (FAILED(hr)) {
      for (ULONG i = 0; i < fetched; ++i) Copy::destroy(&rgelt[i]);
      return hr;
    }
    ++fetched;
    ++pos;
  }
  if (pceltFetched) *pceltFetched = fetched;
  return fetched == celt ? S_OK : S_FALSE;
}
// A new enumerator of type E, set up by fill(E*) under the source's lock, as *piid.
template <class E, class Lock, class Fill>
HRESULT NewEnumClone(const IID& iid, Lock& lock, Fill fill, void** ppEnum) {
  CComObject<E>* p = nullptr;
  HRESULT hr = CComObject<E>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  {
    CComObjectLockT<typename Lock::_ThreadModel> hold(&lock);
    fill(p);
  }
  hr = p->QueryInterface(iid, ppEnum);
  if (FAILED(hr)) delete p;
  return hr;
}
inline HRESULT EnumSkip(size_t size, size_t& pos, ULONG celt) {
  size_t left = size - pos;
  if (celt > left) {
    pos = size;
    return S_FALSE;
  }
  pos += celt;
  return S_OK;
}
}  // namespace kp::atl::detail

template <class Base, const IID* piid, class T, class Copy, class ThreadModel = CComObjectThreadModel>
class ATL_NO_VTABLE CComEnum : public Base, public CComObjectRootEx<ThreadModel> {
 public:
  using _CComEnum = CComEnum<Base, piid, T, Copy, ThreadModel>;
  BEGIN_COM_MAP(_CComEnum)
  COM_INTERFACE_ENTRY_IID(*piid, Base)
  END_COM_MAP()

  ~CComEnum() {
    if (m_pUnk) m_pUnk->Release();
  }

  // AtlFlagCopy copies [begin, end) now; AtlFlagNoCopy and AtlFlagTakeOwnership also copy
  // here (the elements are small), the second then destroys the caller's elements.
  // pUnk (kept alive while the enumerator lives) may be NULL.
  HRESULT Init(T* begin, T* end, IUnknown* pUnk, CComEnumFlags flags = AtlFlagNoCopy) {
    if (begin > end || (begin == nullptr) != (end == nullptr)) return E_INVALIDARG;
    auto items = std::shared_ptr<Items>(new (std::nothrow) Items());
    if (!items) return E_OUTOFMEMORY;
    try {
      items->v.resize(static_cast<size_t>(end - begin));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < items->v.size(); ++i) {
      Copy::init(&items->v[i]);
      HRESULT hr = Copy::copy(&items->v[i], &begin[i]);
      if (FAILED(hr)) {
        items->filled = i;
        return hr;
      }
      items->filled = i + 1;
    }
    if (flags == AtlFlagTakeOwnership)
      for (T* p = begin; p != end; ++p) Copy::destroy(p);
    m_items = std::move(items);
    m_pos = 0;
    if (pUnk) pUnk->AddRef();
    if (m_pUnk) m_pUnk->Release();
    m_pUnk = pUnk;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG celt, T* rgelt, ULONG* pceltFetched) override {
    CComObjectLockT<ThreadModel> lock(this);
    if (!m_items) return E_UNEXPECTED;
    return kp::atl::detail::EnumNext<T, Copy>(m_items->v.data(), m_items->v.size(), m_pos, celt, rgelt, pceltFetched);
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    CComObjectLockT<ThreadModel> lock(this);
    if (!m_items) return E_UNEXPECTED;
    return kp::atl::detail::EnumSkip(m_items->v.size(), m_pos, celt);
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    CComObjectLockT<ThreadModel> lock(this);
    m_pos = 0;
    return S_OK;
  }
  // The clone shares the elements and starts at this enumerator's position.
  HRESULT STDMETHODCALLTYPE Clone(Base** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return kp::atl::detail::NewEnumClone<_CComEnum>(
        *piid, *this,
        [this](_CComEnum* p) {
          p->m_items = m_items;
          p->m_pos = m_pos;
          p->m_pUnk = m_pUnk;
          if (m_pUnk) m_pUnk->AddRef();
        },
        reinterpret_cast<void**>(ppEnum));
  }

 private:
  struct Items {
    std::vector<T> v;
    size_t filled = 0;
    ~Items() {
      for (size_t i = 0; i < filled; ++i) Copy::destroy(&v[i]);
    }
  };
  std::shared_ptr<Items> m_items;
  size_t m_pos = 0;
  IUnknown* m_pUnk = nullptr;
};

// Enumerates a container that the owner (pUnkForRelease, kept alive) holds and does not
// change while enumerators live.
template <class Base, const IID* piid, class T, class Copy, class CollType,
          class ThreadModel = CComObjectThreadModel>
class ATL_NO_VTABLE CComEnumOnSTL : public Base, public CComObjectRootEx<ThreadModel> {
 public:
  using _CComEnum = CComEnumOnSTL<Base, piid, T, Copy, CollType, ThreadModel>;
  BEGIN_COM_MAP(_CComEnum)
  COM_INTERFACE_ENTRY_IID(*piid, Base)
  END_COM_MAP()

  ~CComEnumOnSTL() {
    if (m_pUnk) m_pUnk->Release();
  }
  HRESULT Init(IUnknown* pUnkForRelease, CollType& collection) {
    if (pUnkForRelease) pUnkForRelease->AddRef();
    if (m_pUnk) m_pUnk->Release();
    m_pUnk = pUnkForRelease;
    m_pcollection = &collection;
    m_iter = collection.begin();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, T* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    if (!rgelt || (celt > 1 && !pceltFetched)) return E_POINTER;
    CComObjectLockT<ThreadModel> lock(this);
    if (!m_pcollection) return E_FAIL;
    ULONG fetched = 0;
    for (; fetched < celt && m_iter != m_pcollection->end(); ++m_iter) {
      Copy::init(&rgelt[fetched]);
      HRESULT hr = Copy::copy(&rgelt[fetched], &*m_iter);
      if (FAILED(hr)) {
        for (ULONG i = 0; i < fetched; ++i) Copy::destroy(&rgelt[i]);
        if (pceltFetched) *pceltFetched = 0;
        return hr;
      }
      ++fetched;
    }
    if (pceltFetched) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    CComObjectLockT<ThreadModel> lock(this);
    if (!m_pcollection) return E_FAIL;
    for (; celt > 0; --celt, ++m_iter)
      if (m_iter == m_pcollection->end()) return S_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    CComObjectLockT<ThreadModel> lock(this);
    if (m_pcollection) m_iter = m_pcollection->begin();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Base** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return kp::atl::detail::NewEnumClone<_CComEnum>(
        *piid, *this,
        [this](_CComEnum* p) {
          if (m_pcollection) {
            p->Init(m_pUnk, *m_pcollection);
            p->m_iter = m_iter;
          }
        },
        reinterpret_cast<void**>(ppEnum));
  }

  IUnknown* m_pUnk = nullptr;
  CollType* m_pcollection = nullptr;
  typename CollType::iterator m_iter{};
};
