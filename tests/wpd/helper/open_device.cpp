// Opens a device by its PnP id through the WPD classes in a process of its own and prints the
// HRESULT of Open as 0xXXXXXXXX.  With "hold" it then keeps the device open and answers one
// line per command read from its standard input, until the input closes:
//   folder PARENT NAME     -> HRESULT and the new id
//   children PARENT        -> HRESULT and the ids, in order
//   name ID                -> HRESULT and the object's WPD_OBJECT_NAME
//   read ID                -> HRESULT, the bytes read from its default resource and their sum
//   begin PARENT NAME SIZE -> HRESULT of a create with data (the stream stays open)
//   write N                -> HRESULT of writing N bytes of 'x' to that stream
//   commit                 -> HRESULT of its Commit and the new id
//   delete ID              -> HRESULT
// Words are separated by single spaces; names hold no spaces.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdconstants.h>

_COM_SMARTPTR_TYPEDEF(IStream, __uuidof(IStream));

namespace {

std::u16string U(const std::string& s) { return kp::Utf8ToUtf16Lossy(s); }
std::string A(const std::u16string& s) { return kp::Utf16ToUtf8Lossy(s); }
std::string Take(LPWSTR s) {
  std::string out = s ? A(s) : "";
  CoTaskMemFree(s);
  return out;
}
std::string Hr(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

template <class Ptr>
Ptr Make(const CLSID& clsid) {
  Ptr p;
  p.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
  return p;
}

class Session {
 public:
  explicit Session(IPortableDevice* device) {
    device->Content(&content_);
    if (content_) content_->Properties(&props_);
  }

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    if (cmd == "folder") {
      auto v = Props(a, b, WPD_CONTENT_TYPE_FOLDER);
      LPWSTR id = nullptr;
      HRESULT hr = content_->CreateObjectWithPropertiesOnly(v, &id);
      return Hr(hr) + " " + Take(id);
    }
    if (cmd == "children") {
      IEnumPortableDeviceObjectIDsPtr e;
      HRESULT hr = content_->EnumObjects(0, U(a).c_str(), nullptr, &e);
      std::string out;
      while (SUCCEEDED(hr)) {
        LPWSTR ids[8] = {};
        ULONG got = 0;
        hr = e->Next(8, ids, &got);
        for (ULONG i = 0; i < got; ++i) out += " " + Take(ids[i]);
        if (hr == S_FALSE) {
          hr = S_OK;
          break;
        }
      }
      return Hr(hr) + out;
    }
    if (cmd == "name") {
      IPortableDeviceValuesPtr v;
      HRESULT hr = props_->GetValues(U(a).c_str(), nullptr, &v);
      LPWSTR s = nullptr;
      if (SUCCEEDED(hr)) hr = v->GetStringValue(WPD_OBJECT_NAME, &s);
      return Hr(hr) + " " + Take(s);
    }
    if (cmd == "read") {
      IPortableDeviceResourcesPtr res;
      IStreamPtr s;
      DWORD optimal = 0;
      HRESULT hr = content_->Transfer(&res);
      if (SUCCEEDED(hr)) hr = res->GetStream(U(a).c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, &s);
      uint64_t total = 0, sum = 0;
      std::vector<unsigned char> buf(4096);
      while (hr == S_OK) {
        ULONG n = 0;
        hr = s->Read(buf.data(), static_cast<ULONG>(buf.size()), &n);
        for (ULONG i = 0; i < n; ++i) sum += buf[i];
        total += n;
      }
      if (hr == S_FALSE) hr = S_OK;
      return Hr(hr) + " " + std::to_string(total) + " " + std::to_string(sum);
    }
    if (cmd == "begin") {
      std::string size;
      in >> size;
      auto v = Props(a, b, WPD_CONTENT_TYPE_AUDIO);
      v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, std::stoull(size));
      stream_ = nullptr;
      return Hr(content_->CreateObjectWithPropertiesAndData(v, &stream_, nullptr, nullptr));
    }
    if (cmd == "write") {
      std::string data(std::stoul(a), 'x');
      ULONG written = 0;
      return Hr(stream_ ? stream_->Write(data.data(), static_cast<ULONG>(data.size()), &written) : E_UNEXPECTED);
    }
    if (cmd == "commit") {
      if (!stream_) return Hr(E_UNEXPECTED);
      HRESULT hr = stream_->Commit(STGC_DEFAULT);
      IPortableDeviceDataStreamPtr data = stream_;
      LPWSTR id = nullptr;
      if (SUCCEEDED(hr) && data) data->GetObjectID(&id);
      stream_ = nullptr;
      return Hr(hr) + " " + Take(id);
    }
    if (cmd == "delete") {
      auto ids = Make<IPortableDevicePropVariantCollectionPtr>(CLSID_PortableDevicePropVariantCollection);
      std::u16string id = U(a);
      PROPVARIANT pv{};
      pv.vt = VT_LPWSTR;
      pv.pwszVal = id.data();
      ids->Add(&pv);
      return Hr(content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids, nullptr));
    }
    return Hr(E_INVALIDARG);
  }

 private:
  static IPortableDeviceValuesPtr Props(const std::string& parent, const std::string& name, const GUID& type) {
    auto v = Make<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    v->SetStringValue(WPD_OBJECT_PARENT_ID, U(parent).c_str());
    v->SetStringValue(WPD_OBJECT_NAME, U(name).c_str());
    v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, type);
    return v;
  }

  IPortableDeviceContentPtr content_;
  IPortableDevicePropertiesPtr props_;
  IStreamPtr stream_;
};

}  // namespace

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
    if (argc == 3) {
      Session session(device);
      for (std::string line; std::getline(std::cin, line);) {
        std::string answer = SUCCEEDED(hr) ? session.Run(line) : Hr(hr);
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
      }
    }
    if (SUCCEEDED(hr)) device->Close();
  }
  return 0;
}
