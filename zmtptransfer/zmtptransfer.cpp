// The module's exported entry points: the COM server of the module object.
#include "zmtptransfer/zmtptransfermodule.h"

#define ZMTP_EXPORT extern "C" __attribute__((visibility("default")))

ZMTP_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
ZMTP_EXPORT HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
ZMTP_EXPORT HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
ZMTP_EXPORT HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
