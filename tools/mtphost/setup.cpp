#include "setup.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <platform/com/guidtext.h>
#include <platform/msxml/msxml.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/registry.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zitems.h>
#include <wpdsim/simulator.h>

#include "hostutil.h"
#include "zmtptransfer/zmtptransferlib.h"

namespace mtphost {
namespace {

struct Server {
  const char* what;
  const char* file;
  std::vector<GUID> classes;  // all must be registered to a file that exists
};

std::u16string GuidText(const GUID& g) {
  char16_t buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

// The library HKCR\CLSID\{clsid}\InprocServer32 names, when it is there.
bool ClassRegistered(const GUID& clsid) {
  const std::u16string key = u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32";
  char16_t path[4096];
  DWORD size = sizeof path;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS)
    return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(LinuxPath(path), ec);
}

// The transfer plug-in key names the enumerator.
bool PluginKeyPresent() {
  const std::u16string key = u"SOFTWARE\\Ostrel\\KPlatform\\Transfers\\" + GuidText(CLSID_ZMTPTransferEnum);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

void Register(const Server& server) {
  const std::string path = ModuleFolder() + "/" + server.file;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw HostError(std::string(server.what) + " is not registered and " + path + " is not there to register");
  HMODULE module = LoadLibraryW(U16(path).c_str());
  if (!module) throw HostError(path + " cannot be loaded: " + U8(_com_error(HRESULT_FROM_WIN32(GetLastError())).ErrorMessage()));
  auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  const HRESULT hr = entry ? entry() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
  if (FAILED(hr)) throw HostError(ComErrorText("registering " + path, hr, nullptr));
  std::fprintf(stderr, "mtphost: registered %s (%s)\n", server.what, path.c_str());
}

}  // namespace

std::string ModuleFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path().parent_path() / "lib").lexically_normal().string();
}

void EnsureRegistered() {
  const Server platform[] = {
      {"the platform's WPD classes", "libkp_wpd.so", {CLSID_PortableDeviceManager}},
      {"the platform's XML DOM", "libkp_msxml.so", {CLSID_DOMDocument30}},
      {"the host's item library and event dispatcher", "libkp_zhost.so", {CLSID_ZItem, CLSID_ZEventDispatcher}},
  };
  for (const Server& server : platform) {
    bool registered = true;
    for (const GUID& clsid : server.classes) registered = registered && ClassRegistered(clsid);
    if (!registered) Register(server);
  }
  const Server component{"the MTP transfer component", "libzmtptransfer.so", {CLSID_ZMTPTransferEnum, CLSID_ZMTPTransfer}};
  if (!PluginKeyPresent() || !ClassRegistered(CLSID_ZMTPTransferEnum) || !ClassRegistered(CLSID_ZMTPTransfer))
    Register(component);
}

void EnsureDefaultPhone() {
  if (!kp::wpdsim::ListPhones(false).empty()) return;
  const std::string name = "demo";
  HRESULT hr = kp::wpdsim::CreatePhone(kp::wpdsim::DefaultPhoneSpec(name));
  std::unique_ptr<kp::wpdsim::Phone> phone;
  if (SUCCEEDED(hr)) hr = kp::wpdsim::Phone::Open(name, phone);
  if (SUCCEEDED(hr)) hr = phone->Fill();
  phone.reset();
  if (FAILED(hr)) throw HostError(ComErrorText("creating the simulated phone \"demo\"", hr, nullptr));
  std::fprintf(stderr, "mtphost: no phone found, so the simulated phone \"demo\" was created and filled with samples\n");
}

}  // namespace mtphost
