/*
 * Creates COM objects through class factories kept in a map by class id, and falls back to direct
 * activation when no factory can be had or the factory fails. The lock covers just the map lookup,
 * the store and the swap in Clear, while activation and object creation run without it. Callers
 * work on their own counted reference, so Clear can empty the map while another thread is still
 * creating an object.
 */
#include <kutilitylib/kcomclassfactory.h>

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kexception.h>

#include <platform/com/objbase.h>

#include <cstring>
#include <tuple>

bool CKCOMClassFactory::GUIDLess::operator()(const GUID& a, const GUID& b) const noexcept {
  // Data4 decides only when the three numbers are equal, so Data1 of 1 sorts before 2 whatever
  // follows. Equal ids give false both ways, as std::map requires.
  if (std::tie(a.Data1, a.Data2, a.Data3) != std::tie(b.Data1, b.Data2, b.Data3))
    return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3);
  return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

CKCOMClassFactory::~CKCOMClassFactory() {
  // The log ending keeps a failure of Clear inside, since an exception leaving a destructor would
  // terminate the program.
  KCATCH_BEGIN(u"CKCOMClassFactory::~CKCOMClassFactory")
    Clear();
  KCATCH_END_LOG
}

CComPtr<IUnknown> CKCOMClassFactory::CreateObject(REFCLSID clsid, LPCWSTR label) {
  KCATCH_BEGIN(u"CKCOMClassFactory::CreateObject")
    CComPtr<IClassFactory> factory;
    {
      CKLockHolder holder(m_lock);
      // An unknown id gets a null entry here. Null means not fetched yet, so after a failed fetch
      // the next call tries again.
      factory = m_mapFactories[clsid];
    }
    if (!factory) {
      // Outside the lock: activation may load a library or call into the class.
      CComPtr<IClassFactory> fetched;
      HRESULT hr = CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&fetched));
      if (SUCCEEDED(hr) && fetched) {
        CKLockHolder holder(m_lock);
        // Two threads that both found null may both fetch; the later store replaces the earlier,
        // and each goes on with the factory it fetched.
        m_mapFactories[clsid] = fetched;
        factory = fetched;
      }
    }
    if (factory) {
      CComPtr<IUnknown> object;
      HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
      // A failure code from the factory is dropped here; the activation below tries afresh and
      // reports its own.
      if (SUCCEEDED(hr) && object) return object;
    }
    CComPtr<IUnknown> object;
    CKCOMUtils::CreateObject(object, clsid, label);
    return object;
  KCATCH_END_RETHROW
}

void CKCOMClassFactory::Clear() {
  KCATCH_BEGIN(u"CKCOMClassFactory::Clear")
    decltype(m_mapFactories) released;
    {
      CKLockHolder holder(m_lock);
      released.swap(m_mapFactories);
    }
    // The factories are released outside the lock: a last Release may unload or call out.
  KCATCH_END_RETHROW
}
