#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlmodule.h>
#include <platform/com/typelib.h>

namespace kp::atl {

HRESULT RegisterModuleTypeLib(HMODULE hModule, bool bRegister) {
  std::u16string path = ModulePath(hModule);
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  CComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(path.c_str(), &lib);
  if (FAILED(hr)) {
    // A type library beside the module, named after it.
    size_t slash = path.find_last_of(u"/\\");
    size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) dot = path.size();
    std::u16string tlb = path.substr(0, dot) + u".tlb";
    hr = LoadTypeLib(tlb.c_str(), &lib);
    if (FAILED(hr)) return hr;
    path = tlb;
  }
  if (bRegister) return RegisterTypeLib(lib, path.c_str(), nullptr);
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
  lib->ReleaseTLibAttr(attr);
  return hr;
}

}  // namespace kp::atl
