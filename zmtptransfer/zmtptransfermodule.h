// The module's global objects; zmtptransfermodule.cpp defines them in the order they are built.
#pragma once

#include <platform/atl/atlbase.h>

#include "zmtptransfer/zmtptransferlib.h"
#include "zmtptransfer/zmtptransferutils.h"

#include <cstddef>

// The module's AppID: the replacement "APPID" of every registration script.
#define ZMTP_APPID u"{FFCF7983-CCCD-45D0-9F2C-FCBF9F3063FC}"

// The COM module: class objects of the object map, the lock count, and registration (the
// AppID script, each class in map order, the type library), always with the thread locale
// switched to the system default and put back afterwards.
class CZMTPTransferModule : public CAtlDllModuleT<CZMTPTransferModule> {
 public:
  DECLARE_LIBID(LIBID_ZMTPTransferLib)
  DECLARE_REGISTRY_APPID_RESOURCEID(101, ZMTP_APPID)

  CZMTPTransferModule() = default;
  ~CZMTPTransferModule() override;

  HRESULT DllRegisterServer();
  HRESULT DllUnregisterServer();
};

extern CZMTPTransferModule _AtlModule;

inline constexpr size_t ZMTP_FORMAT_TABLE_ROWS = 67;

// The object-format table, complete before any code of the module runs.
extern const SZFormatEntry g_aFormatTable[ZMTP_FORMAT_TABLE_ROWS];
