// Sends one file to a simulated phone through WPD, as the component sends one: an object
// with its properties and a data stream, written in chunks of the size the phone prefers,
// then committed.  The bytes are Byte(i, seed), so the test can tell a whole object from a
// part.  Prints the new object's id; getppid() marks where the work begins.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <platform/atl/atlcomptr.h>
#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdconstants.h>

#include "../sentbytes.h"

namespace {

template <class I>
CComPtr<I> New(const CLSID& clsid) {
  CComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(&p));
  return p;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PNPID NAME SIZE SEED\n", argv[0]);
    return 2;
  }
  std::u16string pnpId, name;
  if (!kp::Utf8ToUtf16(argv[1], pnpId) || !kp::Utf8ToUtf16(argv[2], name)) return 2;
  const ULONGLONG size = std::strtoull(argv[3], nullptr, 10);
  const unsigned seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
  kp::wpd::RegisterClasses();
  getppid();

  CComPtr<IPortableDevice> device = New<IPortableDevice>(CLSID_PortableDevice);
  CComPtr<IPortableDeviceValues> info = New<IPortableDeviceValues>(CLSID_PortableDeviceValues);
  if (!device || !info) return Fail("no WPD classes", E_NOINTERFACE);
  HRESULT hr = device->Open(pnpId.c_str(), info);
  if (FAILED(hr)) return Fail("Open", hr);
  CComPtr<IPortableDeviceCapabilities> capabilities;
  CComPtr<IPortableDevicePropVariantCollection> storages;
  PROPVARIANT storage;
  PropVariantInit(&storage);
  if (FAILED(hr = device->Capabilities(&capabilities)) ||
      FAILED(hr = capabilities->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages)) ||
      FAILED(hr = storages->GetAt(0, &storage)))
    return Fail("no storage", hr);

  CComPtr<IPortableDeviceValues> values = New<IPortableDeviceValues>(CLSID_PortableDeviceValues);
  values->SetStringValue(WPD_OBJECT_PARENT_ID, storage.pwszVal);
  values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
  values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
  values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_AUDIO);
  values->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_MP3);
  values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size);
  PropVariantClear(&storage);

  CComPtr<IPortableDeviceContent> content;
  CComPtr<IStream> stream;
  DWORD optimal = 0;
  if (FAILED(hr = device->Content(&content)) ||
      FAILED(hr = content->CreateObjectWithPropertiesAndData(values, &stream, &optimal, nullptr)))
    return Fail("CreateObjectWithPropertiesAndData", hr);
  std::vector<BYTE> chunk(optimal ? optimal : 65536);
  for (ULONGLONG done = 0; done < size;) {
    const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(chunk.size(), size - done));
    for (ULONG i = 0; i < n; ++i) chunk[i] = kpcrash::SentByte(done + i, seed);
    ULONG written = 0;
    if (FAILED(hr = stream->Write(chunk.data(), n, &written)) || written != n) return Fail("Write", hr);
    done += n;
  }
  if (FAILED(hr = stream->Commit(STGC_DEFAULT))) return Fail("Commit", hr);
  CComPtr<IPortableDeviceDataStream> data;
  LPWSTR id = nullptr;
  if (FAILED(hr = stream->QueryInterface(&data)) || FAILED(hr = data->GetObjectID(&id))) return Fail("GetObjectID", hr);
  std::printf("%s\n", kp::Utf16ToUtf8Lossy(id).c_str());
  CoTaskMemFree(id);
  return 0;
}
