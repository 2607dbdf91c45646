// Connection points: the sink arrays, IConnectionPointImpl and IConnectionPointContainerImpl.
//
//   class CSource : public CComObjectRootEx<CComMultiThreadModel>,
//                   public IConnectionPointContainerImpl<CSource>,
//                   public IConnectionPointImpl<CSource, &IID__IEvents> {
//     BEGIN_COM_MAP(CSource) COM_INTERFACE_ENTRY(IConnectionPointContainer) END_COM_MAP()
//     BEGIN_CONNECTION_POINT_MAP(CSource)
//       CONNECTION_POINT_ENTRY(IID__IEvents)    // the same id expression as in the base
//     END_CONNECTION_POINT_MAP()
//   };
//
// Each IConnectionPointImpl hands out its own IConnectionPoint object (a small member that
// answers QueryInterface for IConnectionPoint and IUnknown itself and counts on the owner),
// and calls the base's virtual Advise / Unadvise / EnumConnections, so an owner can wrap
// Advise and Unadvise and call IConnectionPointImpl<...>::Advise inside.  The sink list
// m_vec is guarded by the owner's Lock(); firing code copies a sink out under the lock.
#pragma once

#include <vector>

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlenum.h>

// A growing array of sinks; a cookie is the slot index + 1 and freed slots are reused.
// Pointers are stored as given (IConnectionPointImpl holds the references).
class CComDynamicUnkArray {
 public:
  // The new cookie, or 0 when the sink cannot be stored.
  DWORD Add(IUnknown* pUnk) {
    if (!pUnk) return 0;
    for (size_t i = 0; i < m_vec.size(); ++i)
      if (!m_vec[i]) {
        m_vec[i] = pUnk;
        return static_cast<DWORD>(i + 1);
      }
    if (m_vec.size() >= 0x7fffffffu) return 0;
    try {
      m_vec.push_back(pUnk);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return static_cast<DWORD>(m_vec.size());
  }
  BOOL Remove(DWORD dwCookie) {
    if (dwCookie == 0 || dwCookie > m_vec.size() || !m_vec[dwCookie - 1]) return FALSE;
    m_vec[dwCookie - 1] = nullptr;
    while (!m_vec.empty() && !m_vec.back()) m_vec.pop_back();
    return TRUE;
  }
  IUnknown* GetUnknown(DWORD dwCookie) const {
    return (dwCookie == 0 || dwCookie > m_vec.size()) ? nullptr : m_vec[dwCookie - 1];
  }
  // Slot i (NULL for a free slot).
  IUnknown* GetAt(int nIndex) const {
    return (nIndex < 0 || static_cast<size_t>(nIndex) >= m_vec.size()) ? nullptr : m_vec[static_cast<size_t>(nIndex)];
  }
  int GetSize() const { return static_cast<int>(m_vec.size()); }
  IUnknown** begin() { return m_vec.data(); }
  IUnknown** end() { return m_vec.data() + m_vec.size(); }
  void clear() { m_vec.clear(); }

 private:
  std::vector<IUnknown*> m_vec;
};

// At most nMaxSize sinks.
template <unsigned int nMaxSize>
class CComUnkArray {
 public:
  DWORD Add(IUnknown* pUnk) {
    if (!pUnk) return 0;
    for (unsigned int i = 0; i < nMaxSize; ++i)
      if (!m_arr[i]) {
        m_arr[i] = pUnk;
        return i + 1;
      }
    return 0;
  }
  BOOL Remove(DWORD dwCookie) {
    if (dwCookie == 0 || dwCookie > nMaxSize || !m_arr[dwCookie - 1]) return FALSE;
    m_arr[dwCookie - 1] = nullptr;
    return TRUE;
  }
  IUnknown* GetUnknown(DWORD dwCookie) const {
    return (dwCookie == 0 || dwCookie > nMaxSize) ? nullptr : m_arr[dwCookie - 1];
  }
  IUnknown* GetAt(int nIndex) const {
    return (nIndex < 0 || static_cast<unsigned int>(nIndex) >= nMaxSize) ? nullptr : m_arr[nIndex];
  }
  int GetSize() const { return static_cast<int>(nMaxSize); }
  IUnknown** begin() { return m_arr; }
  IUnknown** end() { return m_arr + nMaxSize; }
  void clear() {
    for (auto& p : m_arr) p = nullptr;
  }

 private:
  IUnknown* m_arr[nMaxSize] = {};
};

namespace kp::atl {

// Finds the connection point of one id among an owner's bases (CONNECTION_POINT_ENTRY).
template <const IID* piid>
class ATL_NO_VTABLE CPLocator {
 public:
  virtual IConnectionPoint* GetConnectionPoint() = 0;

 protected:
  ~CPLocator() = default;
};

struct _ATL_CONNMAP_ENTRY {
  const IID* piid;  // NULL ends the map
  IConnectionPoint* (*pGet)(void* pOwner);
};

}  // namespace kp::atl

template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class ATL_NO_VTABLE IConnectionPointImpl : public kp::atl::CPLocator<piid> {
 public:
  using _CDV = CDV;

  IConnectionPointImpl() : m_cp(this) {}
  // Every sink still connected is released with the owner.
  virtual ~IConnectionPointImpl() {
    for (IUnknown* p : m_vec)
      if (p) p->Release();
    m_vec.clear();
  }
  IConnectionPointImpl(const IConnectionPointImpl&) = delete;
  IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;

  IConnectionPoint* GetConnectionPoint() override { return &m_cp; }

  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* piid2) {
    if (!piid2) return E_POINTER;
    *piid2 = *piid;
    return S_OK;
  }
  virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    return Owner()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
  }
  // The sink is asked for the connection interface; that reference is what the list holds.
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    IUnknown* p = nullptr;
    if (FAILED(pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&p))) || !p) return CONNECT_E_CANNOTCONNECT;
    DWORD cookie;
    {
      typename T::ObjectLock lock(Owner());
      cookie = m_vec.Add(p);
    }
    if (cookie == 0) {
      p->Release();
      return CONNECT_E_ADVISELIMIT;
    }
    *pdwCookie = cookie;
    return S_OK;
  }
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) {
    IUnknown* p;
    {
      typename T::ObjectLock lock(Owner());
      p = m_vec.GetUnknown(dwCookie);
      if (!p || !m_vec.Remove(dwCookie)) return CONNECT_E_NOCONNECTION;
    }
    p->Release();  // outside the lock: a sink's last release may call back
    return S_OK;
  }
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    using CEnum = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
    CComObject<CEnum>* e = nullptr;
    HRESULT hr = CComObject<CEnum>::CreateInstance(&e);
    if (FAILED(hr)) return hr;
    CComPtr<IEnumConnections> hold;
    e->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(&hold));
    std::vector<CONNECTDATA> list;
    try {
      typename T::ObjectLock lock(Owner());
      for (int i = 0; i < m_vec.GetSize(); ++i)
        if (IUnknown* p = m_vec.GetAt(i)) list.push_back(CONNECTDATA{p, static_cast<DWORD>(i + 1)});
      // Copied (references taken) while the list cannot change.
      hr = e->Init(list.data(), list.data() + list.size(), nullptr, AtlFlagCopy);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    *ppEnum = hold.Detach();
    return S_OK;
  }

  CDV m_vec;

 private:
  T* Owner() { return static_cast<T*>(this); }

  // The IConnectionPoint the world sees; it counts on the owner.
  class Face : public IConnectionPoint {
   public:
    explicit Face(IConnectionPointImpl* impl) : m_impl(impl) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
      *ppv = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_impl->Owner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_impl->Owner()->Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* p) override { return m_impl->GetConnectionInterface(p); }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** pp) override {
      return m_impl->GetConnectionPointContainer(pp);
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
      return m_impl->Advise(pUnkSink, pdwCookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override { return m_impl->Unadvise(dwCookie); }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** pp) override { return m_impl->EnumConnections(pp); }

   private:
    IConnectionPointImpl* m_impl;
  };
  Face m_cp;
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                              \
  using _atl_conn_classtype = x;                                                   \
  static const ::kp::atl::_ATL_CONNMAP_ENTRY* GetConnMap(int* pnEntries) {          \
    static const ::kp::atl::_ATL_CONNMAP_ENTRY _entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                     \
  {&(iid), [](void* p) -> IConnectionPoint* {                                                           \
     return static_cast<::kp::atl::CPLocator<&(iid)>*>(static_cast<_atl_conn_classtype*>(p))->GetConnectionPoint(); \
   }},
#define END_CONNECTION_POINT_MAP()                                         \
  {nullptr, nullptr}                                                       \
  }                                                                        \
  ;                                                                        \
  if (pnEntries) *pnEntries = static_cast<int>(sizeof(_entries) / sizeof(_entries[0]) - 1); \
  return _entries;                                                         \
  }

template <class T>
class ATL_NO_VTABLE IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    int n = 0;
    const kp::atl::_ATL_CONNMAP_ENTRY* map = T::GetConnMap(&n);
    std::vector<IConnectionPoint*> points;
    try {
      for (int i = 0; i < n; ++i) points.push_back(map[i].pGet(static_cast<T*>(this)));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    using CEnum = CComEnum<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*,
                           _CopyInterface<IConnectionPoint>>;
    CComObject<CEnum>* e = nullptr;
    HRESULT hr = CComObject<CEnum>::CreateInstance(&e);
    if (FAILED(hr)) return hr;
    CComPtr<IEnumConnectionPoints> hold;
    e->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(&hold));
    hr = e->Init(points.data(), points.data() + points.size(), nullptr, AtlFlagCopy);
    if (FAILED(hr)) return hr;
    *ppEnum = hold.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    for (const kp::atl::_ATL_CONNMAP_ENTRY* e = T::GetConnMap(nullptr); e->piid; ++e) {
      if (*e->piid != riid) continue;
      IConnectionPoint* cp = e->pGet(static_cast<T*>(this));
      cp->AddRef();
      *ppCP = cp;
      return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
  }
};
