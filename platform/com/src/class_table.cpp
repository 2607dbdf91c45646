#include <platform/com/comguard.h>
#include "class_table.h"

#include <mutex>
#include <vector>

namespace {

struct Registration {
  DWORD cookie;
  CLSID clsid;
  DWORD context;
  IUnknown* object;
};

struct ClassTable {
  std::mutex lock;
  std::vector<Registration> entries;
  DWORD nextCookie = 1;
};

ClassTable& Table() {
  static ClassTable* table = new ClassTable;  // outlives every static destructor that revokes
  return *table;
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD /*flags*/,
                              LPDWORD lpdwRegister) try {
  if (lpdwRegister == nullptr) return E_INVALIDARG;
  *lpdwRegister = 0;
  if (pUnk == nullptr) return E_INVALIDARG;
  pUnk->AddRef();
  ClassTable& t = Table();
  std::lock_guard guard(t.lock);
  const DWORD cookie = t.nextCookie++;
  t.entries.push_back({cookie, rclsid, dwClsContext, pUnk});
  *lpdwRegister = cookie;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT CoRevokeClassObject(DWORD dwRegister) try {
  IUnknown* object = nullptr;
  {
    ClassTable& t = Table();
    std::lock_guard guard(t.lock);
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
      if (it->cookie == dwRegister) {
        object = it->object;
        t.entries.erase(it);
        break;
      }
    }
  }
  if (object == nullptr) return CO_E_OBJNOTREG;
  object->Release();  // outside the lock: the object's destructor may call back into COM
  return S_OK;
} KP_COM_CATCH_RETURN()

namespace kp::com::detail {

IUnknown* FindRegisteredClassObject(REFCLSID clsid, DWORD dwClsContext) {
  ClassTable& t = Table();
  std::lock_guard guard(t.lock);
  for (const Registration& r : t.entries) {
    if (r.clsid == clsid && (r.context & dwClsContext) != 0) {
      r.object->AddRef();
      return r.object;
    }
  }
  return nullptr;
}

}  // namespace kp::com::detail
