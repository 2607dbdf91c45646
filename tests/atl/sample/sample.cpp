// A small in-process server built on the ATL stand-in: one class, registered by its own
// scripts, with a type library embedded as a resource.
#include "sample_object.h"

namespace {

class CSampleModule : public CAtlDllModuleT<CSampleModule> {
 public:
  DECLARE_LIBID(LIBID_SampleLib)
  DECLARE_REGISTRY_APPID_RESOURCEID(101, u"{8d0e2f4a-61b3-4c5d-9e7f-102132435430}")
};
CSampleModule _AtlModule;

using CSample = CSampleT<&kp::atl::kModuleLibId>;  // the module's library

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Sample, CSample)
END_OBJECT_MAP()

}  // namespace

#define KP_SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

KP_SAMPLE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
KP_SAMPLE_EXPORT HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
KP_SAMPLE_EXPORT HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(TRUE); }
KP_SAMPLE_EXPORT HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(TRUE); }

// Starts a thread running this module's code until stop is signalled; its handle.
KP_SAMPLE_EXPORT HANDLE SampleStartThread(HANDLE stop) {
  return CreateThread(
      nullptr, 0, [](LPVOID event) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); },
      stop, 0, nullptr);
}
