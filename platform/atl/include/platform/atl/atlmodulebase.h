// The module object's base: the lock count and the registry replacements.  Every library
// or program has its own module object (_pAtlModule is private to each of them).
#pragma once

#include <vector>

#include <platform/atl/atlcore.h>
#include <platform/atl/atlregistrar.h>
#include <platform/win32/module.h>

struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

class CAtlModule;
// This module's module object; NULL before it is built and after it is gone.
KP_ATL_LOCAL inline CAtlModule* _pAtlModule = nullptr;

class CAtlModule {
 public:
  CAtlModule() noexcept = default;
  virtual ~CAtlModule() = default;
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  virtual LONG Lock() noexcept { return static_cast<LONG>(CComGlobalsThreadModel::Increment(&m_nLockCnt)); }
  virtual LONG Unlock() noexcept { return static_cast<LONG>(CComGlobalsThreadModel::Decrement(&m_nLockCnt)); }
  virtual LONG GetLockCount() noexcept { return __atomic_load_n(&m_nLockCnt, __ATOMIC_SEQ_CST); }

  // The replacements of this module's scripts: "Module" (the module path with single quotes
  // doubled), "Module_Raw" (the path as it is), and what the module class adds.
  virtual void AddCommonRGSReplacements(std::vector<kp::atl::RegistryReplacement>& r) = 0;
  // Runs this module's REGISTRY resource nResID with the common replacements and pMapEntries
  // (terminated by a NULL key).
  virtual HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                             const _ATL_REGMAP_ENTRY* pMapEntries = nullptr) = 0;

  GUID m_libid = GUID_NULL;
  LONG m_nLockCnt = 0;
};

// The class's registration script is this module's REGISTRY resource id.
#define DECLARE_REGISTRY_RESOURCEID(id)                                 \
  static HRESULT WINAPI UpdateRegistry(BOOL bRegister) {                \
    return _pAtlModule ? _pAtlModule->UpdateRegistryFromResource(id, bRegister) : E_UNEXPECTED; \
  }
#define DECLARE_NO_REGISTRY() \
  static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }
