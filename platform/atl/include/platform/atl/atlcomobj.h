// The object model: object roots, the COM map and QueryInterface, CComObject and its
// relatives, and the creators that build them.
//
// A class declares its interfaces in a COM map:
//   BEGIN_COM_MAP(CMyClass)
//     COM_INTERFACE_ENTRY(IMyItf)               // cast to IMyItf
//     COM_INTERFACE_ENTRY2(IDispatch, IMyItf)   // IDispatch through IMyItf
//     COM_INTERFACE_ENTRY_IID(IID_IOther, IMyItf)
//   END_COM_MAP()
// QueryInterface answers in map order; IUnknown is the first entry's pointer.
#pragma once

#include <climits>
#include <new>

#include <platform/atl/atlcore.h>
#include <platform/atl/atlmodulebase.h>
#include <platform/com/unknwn.h>

namespace kp::atl {

// A map entry: either a cast to the interface (pCast) or a function that answers the query.
using _ATL_CREATORARGFUNC = HRESULT (*)(void* pThis, REFIID riid, void** ppv, DWORD_PTR dw);
struct _ATL_INTMAP_ENTRY {
  const IID* piid;  // NULL: a blind entry, asked for every interface
  IUnknown* (*pCast)(void* pThis);
  _ATL_CREATORARGFUNC pFunc;
  DWORD_PTR dw;
};

// Walks a map for an object (pThis is the class that declared the map).  E_POINTER for a
// NULL ppv; E_NOINTERFACE with *ppv NULL when nothing answers.
KP_ATL_API HRESULT AtlInternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid,
                                             void** ppv);

}  // namespace kp::atl

using kp::atl::_ATL_INTMAP_ENTRY;

class CComObjectRootBase {
 public:
  CComObjectRootBase() = default;
  CComObjectRootBase(const CComObjectRootBase&) = delete;
  CComObjectRootBase& operator=(const CComObjectRootBase&) = delete;

  HRESULT FinalConstruct() { return S_OK; }
  HRESULT _AtlFinalConstruct() { return S_OK; }
  void FinalRelease() {}
  void _AtlFinalRelease() {}
  void SetVoid(void*) {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}
  static void WINAPI ObjectMain(bool /*bStarting*/) {}

  static HRESULT InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid, void** ppv) {
    return ::kp::atl::AtlInternalQueryInterface(pThis, pEntries, iid, ppv);
  }

  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppv) { return m_pOuterUnknown->QueryInterface(iid, ppv); }

  LONG m_dwRef = 0;
  IUnknown* m_pOuterUnknown = nullptr;  // the controlling object of an aggregated part
};

template <class ThreadModel>
class CComObjectLockT;

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using _ThreadModel = ThreadModel;
  using _CritSec = typename ThreadModel::AutoCriticalSection;
  using _AutoDelCritSec = typename ThreadModel::AutoDeleteCriticalSection;
  using ObjectLock = CComObjectLockT<ThreadModel>;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  HRESULT _AtlInitialConstruct() { return m_critsec.Init(); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  _AutoDelCritSec m_critsec;
};

template <class ThreadModel>
class CComObjectLockT {
 public:
  explicit CComObjectLockT(CComObjectRootEx<ThreadModel>* p) : m_p(p) {
    if (m_p) m_p->Lock();
  }
  ~CComObjectLockT() {
    if (m_p) m_p->Unlock();
  }
  CComObjectLockT(const CComObjectLockT&) = delete;
  CComObjectLockT& operator=(const CComObjectLockT&) = delete;

 private:
  CComObjectRootEx<ThreadModel>* m_p;
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

// Holds a reference on an object for the life of FinalConstruct, so that handing out and
// releasing a reference there does not destroy the object half-built.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                   \
  void InternalFinalConstructAddRef() { InternalAddRef(); } \
  void InternalFinalConstructRelease() { InternalRelease(); }

// ---- the COM map ----
#define BEGIN_COM_MAP(x)                                                                   \
 public:                                                                                   \
  using _ComMapClass = x;                                                                  \
  IUnknown* _GetRawUnknown() { return _GetEntries()[0].pCast(static_cast<void*>(this)); } \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                          \
    return this->InternalQueryInterface(static_cast<void*>(this), _GetEntries(), iid, ppvObject); \
  }                                                                                        \
  static const ::kp::atl::_ATL_INTMAP_ENTRY* _GetEntries() {                                \
    static const ::kp::atl::_ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY_IID(iid, I)                                                \
  {&(iid),                                                                             \
   [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, \
   nullptr, 0},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(KP_UUIDOF(I), I)
#define COM_INTERFACE_ENTRY2_IID(iid, I, Via)                                               \
  {&(iid),                                                                                  \
   [](void* p) -> IUnknown* {                                                               \
     return static_cast<I*>(static_cast<Via*>(static_cast<_ComMapClass*>(p)));              \
   },                                                                                       \
   nullptr, 0},
#define COM_INTERFACE_ENTRY2(I, Via) COM_INTERFACE_ENTRY2_IID(KP_UUIDOF(I), I, Via)
// Hands the query to an inner object (an IUnknown* member) that this object aggregates.
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                   \
  {&(iid), nullptr,                                                                \
   [](void* p, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                    \
     IUnknown* inner = static_cast<_ComMapClass*>(p)->punk;                       \
     return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;              \
   },                                                                              \
   0},
// Continues with the map of a base class.
#define COM_INTERFACE_ENTRY_CHAIN(Base)                                                     \
  {nullptr, nullptr,                                                                        \
   [](void* p, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                             \
     return static_cast<Base*>(static_cast<_ComMapClass*>(p))->_InternalQueryInterface(riid, ppv); \
   },                                                                                       \
   0},

// The pure declarations make AddRef/Release/QueryInterface unambiguous inside the class;
// CComObject and its relatives give the bodies.
#define END_COM_MAP()                                                      \
  {nullptr, nullptr, nullptr, 0}                                           \
  }                                                                        \
  ;                                                                        \
  return _entries;                                                         \
  }                                                                        \
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                            \
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                           \
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) = 0;    \
  template <class Q>                                                       \
  HRESULT QueryInterface(Q** pp) {                                         \
    return QueryInterface(KP_UUIDOF(Q), reinterpret_cast<void**>(pp));     \
  }

// ---- object classes ----

// The usual created object: holds the module lock while it lives, deletes itself at 0.
template <class Base>
class KP_ATL_LOCAL CComObject : public Base {
 public:
  using _BaseClass = Base;
  explicit CComObject(void* = nullptr) { ModuleLock(); }
  virtual ~CComObject() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
    ModuleUnlock();
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(KP_UUIDOF(Q), reinterpret_cast<void**>(pp));
  }

  // A new object with no reference taken (count 0); NULL and the failure when
  // FinalConstruct fails, after FinalRelease ran and the object was destroyed.
  static HRESULT WINAPI CreateInstance(CComObject<Base>** pp);

 private:
  static void ModuleLock() {
    if (_pAtlModule) _pAtlModule->Lock();
  }
  static void ModuleUnlock() {
    if (_pAtlModule) _pAtlModule->Unlock();
  }
};

namespace kp::atl::detail {
// The construction steps that every created object goes through.
template <class T>
KP_ATL_LOCAL HRESULT Construct(T* p, void* pv) {
  p->SetVoid(pv);
  p->InternalFinalConstructAddRef();
  HRESULT hr = p->_AtlInitialConstruct();
  if (SUCCEEDED(hr)) hr = p->FinalConstruct();
  if (SUCCEEDED(hr)) hr = p->_AtlFinalConstruct();
  p->InternalFinalConstructRelease();
  return hr;
}
}  // namespace kp::atl::detail

template <class Base>
HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  auto* p = new (std::nothrow) CComObject<Base>();
  if (!p) return E_OUTOFMEMORY;
  HRESULT hr = ::kp::atl::detail::Construct(p, nullptr);
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  *pp = p;
  return hr;
}

// An object that does not count in the module lock (class objects, module-owned helpers).
template <class Base>
class KP_ATL_LOCAL CComObjectNoLock : public Base {
 public:
  using _BaseClass = Base;
  explicit CComObjectNoLock(void* = nullptr) {}
  virtual ~CComObjectNoLock() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }
};

// A class object kept by the module: only references beyond the module's own one hold the
// module lock.
template <class Base>
class KP_ATL_LOCAL CComObjectCached : public Base {
 public:
  using _BaseClass = Base;
  explicit CComObjectCached(void* = nullptr) {}
  virtual ~CComObjectCached() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    CComCritSecLock<CComAutoCriticalSection> lock(m_csCached);
    ULONG l = this->InternalAddRef();
    if (l == 2 && _pAtlModule) _pAtlModule->Lock();
    return l;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG l;
    {
      CComCritSecLock<CComAutoCriticalSection> lock(m_csCached);
      l = this->InternalRelease();
      if (l == 1 && _pAtlModule) _pAtlModule->Unlock();
    }
    if (l == 0) delete this;
    return l;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }

 private:
  CComAutoCriticalSection m_csCached;
};

// An object on the stack or inside another: no counting, FinalConstruct in the constructor
// (its result in m_hResFinalConstruct), FinalRelease in the destructor.
template <class Base>
class KP_ATL_LOCAL CComObjectStack : public Base {
 public:
  explicit CComObjectStack(void* = nullptr) { m_hResFinalConstruct = ::kp::atl::detail::Construct(this, nullptr); }
  virtual ~CComObjectStack() { this->FinalRelease(); }
  ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
  ULONG STDMETHODCALLTYPE Release() override { return 0; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }

  HRESULT m_hResFinalConstruct;
};

// The inner part of an aggregated object: its IUnknown calls go to the controlling object.
template <class Base>
class KP_ATL_LOCAL CComContainedObject : public Base {
 public:
  using _BaseClass = Base;
  explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->OuterQueryInterface(iid, ppv);
  }
  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// The object created with an outer object: its own IUnknown (the non-delegating one that
// the outer object holds) counts and answers from the contained object's map.
template <class contained>
class KP_ATL_LOCAL CComAggObject : public IUnknown,
                      public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
 public:
  using _BaseClass = contained;
  // Without an outer object (CComPolyObject) the contained part delegates to this object.
  explicit CComAggObject(void* pv) : m_contained(pv ? pv : static_cast<IUnknown*>(this)) {
    if (_pAtlModule) _pAtlModule->Lock();
  }
  virtual ~CComAggObject() {
    this->m_dwRef = -(INT32_MAX / 2);
    FinalRelease();
    if (_pAtlModule) _pAtlModule->Unlock();
  }
  HRESULT _AtlInitialConstruct() { return m_contained._AtlInitialConstruct(); }
  HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
  HRESULT _AtlFinalConstruct() { return m_contained._AtlFinalConstruct(); }
  void FinalRelease() { m_contained.FinalRelease(); }
  void SetVoid(void* pv) { m_contained.SetVoid(pv); }

  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppv);
  }
  static HRESULT WINAPI CreateInstance(IUnknown* pUnkOuter, CComAggObject<contained>** pp);

  CComContainedObject<contained> m_contained;
};

template <class contained>
HRESULT WINAPI CComAggObject<contained>::CreateInstance(IUnknown* pUnkOuter, CComAggObject<contained>** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  auto* p = new (std::nothrow) CComAggObject<contained>(pUnkOuter);
  if (!p) return E_OUTOFMEMORY;
  HRESULT hr = ::kp::atl::detail::Construct(p, pUnkOuter);
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  *pp = p;
  return hr;
}

// Aggregated or not, decided at creation: without an outer object the contained part's
// outer object is this object itself.
template <class contained>
class KP_ATL_LOCAL CComPolyObject : public CComAggObject<contained> {
 public:
  explicit CComPolyObject(void* pv) : CComAggObject<contained>(pv) {}
};

// ---- creators ----

template <class T1>
class KP_ATL_LOCAL CComCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T1* p = new (std::nothrow) T1(pv);
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = ::kp::atl::detail::Construct(p, pv);
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (hr != S_OK) {
      delete p;
      *ppv = nullptr;
    }
    return hr;
  }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class KP_ATL_LOCAL CComCreator2 {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
  }
};

template <HRESULT hr>
class KP_ATL_LOCAL CComFailCreator {
 public:
  static HRESULT WINAPI CreateInstance(void*, REFIID, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return hr;
  }
};

// An aggregated part: the outer object may only ask for the inner IUnknown.
template <class T>
class KP_ATL_LOCAL CComAggregateCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pv == nullptr) return E_INVALIDARG;
    if (riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return CComCreator<CComAggObject<T>>::CreateInstance(pv, riid, ppv);
  }
};

#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComAggregateCreator<x>>;
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_ONLY_AGGREGATABLE(x) \
 public:                             \
  using _CreatorClass = CComCreator2<CComFailCreator<E_FAIL>, CComAggregateCreator<x>>;
#define DECLARE_POLY_AGGREGATABLE(x) \
 public:                             \
  using _CreatorClass = CComCreator<CComPolyObject<x>>;
