// The object map and the DLL module: class objects, DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer.
//
// A library lists its classes once, in the order they register:
//   BEGIN_OBJECT_MAP(ObjectMap)
//     OBJECT_ENTRY(CLSID_A, CA)
//     OBJECT_ENTRY(CLSID_B, CB)
//   END_OBJECT_MAP()
// or with OBJECT_ENTRY_AUTO(CLSID_A, CA) beside each class (order: static initialisation
// order, i.e. declaration order within one source file).  Each class needs UpdateRegistry
// (DECLARE_REGISTRY_RESOURCEID), _CreatorClass and _ClassFactoryCreatorClass (CComCoClass),
// GetObjectDescription and ObjectMain (CComObjectRootBase).
//
// The module class:
//   class CMyModule : public CAtlDllModuleT<CMyModule> {
//    public:
//     DECLARE_LIBID(LIBID_MyLib)
//     DECLARE_REGISTRY_APPID_RESOURCEID(101, u"{...}")
//   };
//   CMyModule _AtlModule;   // built before the object map entries that follow it
#pragma once

#include <platform/atl/atlfactory.h>
#include <platform/win32/thread.h>

namespace kp::atl {

struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC* pfnGetClassObject;
  _ATL_CREATORFUNC* pfnCreateInstance;
  const char16_t*(WINAPI* pfnGetObjectDescription)();
  void(WINAPI* pfnObjectMain)(bool bStarting);
  IUnknown* pCF;  // the class object, created on first request; the module guards it
};

namespace detail {
// The entries of this module, in registration order.  Built on first use, so that it
// outlives a module object built before any entry.
KP_ATL_LOCAL inline std::vector<_ATL_OBJMAP_ENTRY*>& ObjectMapList() {
  static std::vector<_ATL_OBJMAP_ENTRY*> list;
  return list;
}
KP_ATL_LOCAL void NoteObjectEntry(_ATL_OBJMAP_ENTRY* e);
}  // namespace detail

// A static entry that joins the module's list when it is built.  Trivially destructible:
// the module object, destroyed after it, still reads it.
struct KP_ATL_LOCAL ObjectMapEntry {
  template <class T>
  static ObjectMapEntry Make(const CLSID* pclsid) {
    return ObjectMapEntry{_ATL_OBJMAP_ENTRY{pclsid, &T::UpdateRegistry, &T::_ClassFactoryCreatorClass::CreateInstance,
                                            &T::_CreatorClass::CreateInstance, &T::GetObjectDescription,
                                            &T::ObjectMain, nullptr}};
  }
  explicit ObjectMapEntry(const _ATL_OBJMAP_ENTRY& e) : entry(e) { detail::NoteObjectEntry(&entry); }
  // Built in place from Make() (guaranteed elision): the list holds this very address.
  ObjectMapEntry(ObjectMapEntry&&) = delete;
  _ATL_OBJMAP_ENTRY entry;
};

}  // namespace kp::atl

#define KP_ATL_CONCAT2(a, b) a##b
#define KP_ATL_CONCAT(a, b) KP_ATL_CONCAT2(a, b)
#define BEGIN_OBJECT_MAP(x) static ::kp::atl::ObjectMapEntry x[] = {
#define OBJECT_ENTRY(clsid, class) ::kp::atl::ObjectMapEntry::Make<class>(&(clsid)),
#define END_OBJECT_MAP() };
#define OBJECT_ENTRY_AUTO(clsid, class)                                           \
  static ::kp::atl::ObjectMapEntry KP_ATL_CONCAT(_kpAtlObjectEntry, __LINE__) = \
      ::kp::atl::ObjectMapEntry::Make<class>(&(clsid));

#define DECLARE_LIBID(libid) \
  static void InitLibId() { _pAtlModule->m_libid = libid; }
// The module's own script (the AppID keys), run before the classes; its AppID is the
// replacement "APPID" of every script of the module.
#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                   \
  static const char16_t* GetAppId() { return appid; }                    \
  static HRESULT WINAPI UpdateRegistryAppId(BOOL bRegister) {            \
    return _pAtlModule->UpdateRegistryFromResource(resid, bRegister);    \
  }

template <class T>
class CAtlModuleT : public CAtlModule {
 public:
  CAtlModuleT() {
    _pAtlModule = this;
    kp::atl::detail::ObjectMapList();
    T::InitLibId();
  }
  ~CAtlModuleT() override {
    if (_pAtlModule == this) _pAtlModule = nullptr;
  }
  static void InitLibId() {}
  static const char16_t* GetAppId() { return nullptr; }
  static HRESULT WINAPI UpdateRegistryAppId(BOOL) { return S_OK; }

  void AddCommonRGSReplacements(std::vector<kp::atl::RegistryReplacement>& r) override {
    std::u16string path = kp::atl::ModulePath(kp_this_module());
    r.emplace_back(u"Module", kp::atl::DoubleQuotes(path));
    r.emplace_back(u"Module_Raw", path);
    if (const char16_t* appid = T::GetAppId()) r.emplace_back(u"APPID", appid);
  }

  HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                     const _ATL_REGMAP_ENTRY* pMapEntries = nullptr) override {
    std::vector<kp::atl::RegistryReplacement> r;
    try {
      AddCommonRGSReplacements(r);
      for (const _ATL_REGMAP_ENTRY* e = pMapEntries; e && e->szKey; ++e)
        r.emplace_back(e->szKey, e->szData ? e->szData : u"");
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return kp::atl::RunRegistryResource(kp_this_module(), nResID, bRegister != FALSE, r);
  }
};

namespace kp::atl {
// Registers / unregisters the type library of the module (resource TYPELIB 1, else the
// module path with ".tlb"); provided by atltypelib.h.
KP_ATL_API HRESULT RegisterModuleTypeLib(HMODULE hModule, bool bRegister);
}  // namespace kp::atl

template <class T>
class CAtlDllModuleT : public CAtlModuleT<T> {
 public:
  CAtlDllModuleT() {
    auto& list = kp::atl::detail::ObjectMapList();
    for (auto* e : list) e->pfnObjectMain(true);
    m_bInitialized = true;
  }
  ~CAtlDllModuleT() override {
    auto& list = kp::atl::detail::ObjectMapList();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if ((*it)->pCF) {
        (*it)->pCF->Release();
        (*it)->pCF = nullptr;
      }
      (*it)->pfnObjectMain(false);
    }
    m_bInitialized = false;
  }

  // S_FALSE while objects or locks are alive, or a thread runs the module's code.
  HRESULT DllCanUnloadNow() {
    return this->GetLockCount() == 0 && kp::ModuleThreadCount(kp_this_module()) == 0 ? S_OK : S_FALSE;
  }

  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (auto* e : kp::atl::detail::ObjectMapList()) {
      if (*e->pclsid != rclsid) continue;
      CComCritSecLock<CComAutoCriticalSection> lock(m_csObjMap);
      if (!e->pCF) {
        IUnknown* cf = nullptr;
        HRESULT hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                          reinterpret_cast<void**>(&cf));
        if (FAILED(hr)) return hr;
        e->pCF = cf;
      }
      return e->pCF->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

  // The AppID script, each class in map order, then the type library when asked.
  HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) {
    HRESULT hr = T::UpdateRegistryAppId(TRUE);
    for (auto* e : kp::atl::detail::ObjectMapList()) {
      if (FAILED(hr)) return hr;
      hr = e->pfnUpdateRegistry(TRUE);
    }
    if (SUCCEEDED(hr) && bRegTypeLib) hr = kp::atl::RegisterModuleTypeLib(kp_this_module(), true);
    return hr;
  }
  // The classes in map order, the type library when asked, then the AppID script.
  HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) {
    HRESULT hr = S_OK;
    for (auto* e : kp::atl::detail::ObjectMapList()) {
      hr = e->pfnUpdateRegistry(FALSE);
      if (FAILED(hr)) return hr;
    }
    if (bUnRegTypeLib) hr = kp::atl::RegisterModuleTypeLib(kp_this_module(), false);
    if (SUCCEEDED(hr)) hr = T::UpdateRegistryAppId(FALSE);
    return hr;
  }

  bool m_bInitialized = false;

 private:
  CComAutoCriticalSection m_csObjMap;
};

// An entry built after the module object gets its start hook at once.
inline void kp::atl::detail::NoteObjectEntry(_ATL_OBJMAP_ENTRY* e) {
  ObjectMapList().push_back(e);
  if (_pAtlModule) e->pfnObjectMain(true);
}
