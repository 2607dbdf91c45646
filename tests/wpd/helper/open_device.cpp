// Opens a device by its PnP id through the WPD classes and prints the HRESULT of Open as
// 0xXXXXXXXX.  With "hold", keeps the device open until its standard input closes.
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/com/objbase.h>
#include <platform/win32/textutil.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdclasses.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "hold") != 0)) {
    std::fprintf(stderr, "usage: %s PNPID [hold]\n", argv[0]);
    return 2;
  }
  std::u16string pnpId;
  if (!kp::Utf8ToUtf16(argv[1], pnpId)) return 2;
  kp::wpd::RegisterClasses();  // nothing else here would keep the library linked in
  HRESULT hr = S_OK;
  {
    IPortableDevicePtr device;
    IPortableDeviceValuesPtr info;
    hr = device.CreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = info.CreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = device->Open(pnpId.c_str(), info);
    std::printf("0x%08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    if (argc == 3)
      while (std::getchar() != EOF) {
      }
    if (SUCCEEDED(hr)) device->Close();
  }
  return 0;
}
