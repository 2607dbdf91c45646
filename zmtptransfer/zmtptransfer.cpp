// The module's exported entry points.  The COM server fills them in; until then the module
// serves no class.
#include <platform/com/objbase.h>

extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_OK; }
__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return E_NOTIMPL; }
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return E_NOTIMPL; }
}
