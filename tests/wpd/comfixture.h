// A phone "p1" (two storages) behind the WPD classes: a device opened through
// CoCreateInstance, and helpers that speak the WPD interfaces.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include <platform/com/objbase.h>
#include <platform/win32/fileapi.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdtesting.h>

#include "phonefixture.h"

_COM_SMARTPTR_TYPEDEF(IStream, __uuidof(IStream));

namespace kp::wpdsim::test {

template <class Ptr>
Ptr Create(const CLSID& clsid) {
  Ptr p;
  EXPECT_EQ(p.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  return p;
}

// Takes a task-memory string and frees it.
inline std::u16string Take(LPWSTR s) {
  std::u16string out = s ? s : u"";
  CoTaskMemFree(s);
  return out;
}

inline std::u16string At(IPortableDevicePropVariantCollection* c, DWORD i) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  std::u16string s;
  if (SUCCEEDED(c->GetAt(i, &pv)) && pv.vt == VT_LPWSTR) s = pv.pwszVal;
  PropVariantClear(&pv);
  return s;
}

inline std::u16string PnpId(const std::string& name) {
  return u"\\\\?\\kpwpd#" + kp::Utf8ToUtf16Lossy(name) + u"#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
}

class WpdTest : public StateRootTest {
 protected:
  void SetUp() override {
    StateRootTest::SetUp();
    PhoneSpec desc;
    desc.name = "p1";
    desc.friendlyName = u"Test Phone";
    desc.storages.assign(2, StorageSpec{});
    for (auto& s : desc.storages) s.capacity = 1 << 20;
    ASSERT_EQ(CreatePhone(desc), S_OK);
    device_ = Open("p1");
    ASSERT_TRUE(device_);
    ASSERT_EQ(device_->Content(&content_), S_OK);
    ASSERT_EQ(content_->Properties(&props_), S_OK);
    IPortableDeviceCapabilitiesPtr caps;
    ASSERT_EQ(device_->Capabilities(&caps), S_OK);
    IPortableDevicePropVariantCollectionPtr storages;
    ASSERT_EQ(caps->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages), S_OK);
    storage_ = At(storages, 0);
  }
  void TearDown() override {
    props_ = nullptr;
    content_ = nullptr;
    device_ = nullptr;
    for (const CLSID& c : {CLSID_PortableDeviceManager, CLSID_PortableDevice, CLSID_PortableDeviceFTM,
                           CLSID_PortableDeviceValues, CLSID_PortableDeviceKeyCollection,
                           CLSID_PortableDevicePropVariantCollection, CLSID_PortableDeviceValuesCollection})
      kp::wpd::RefuseClassCreation(c, S_OK);
    StateRootTest::TearDown();
  }

  static IPortableDevicePtr Open(const std::string& name, IPortableDeviceValuesPtr info = nullptr) {
    IPortableDevicePtr d = Create<IPortableDevicePtr>(CLSID_PortableDevice);
    if (!info) info = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    if (!d || d->Open(PnpId(name).c_str(), info) != S_OK) return nullptr;
    return d;
  }
  static IPortableDevicePropVariantCollectionPtr Ids(std::initializer_list<std::u16string> ids) {
    auto c = Create<IPortableDevicePropVariantCollectionPtr>(CLSID_PortableDevicePropVariantCollection);
    for (const auto& id : ids) {
      PROPVARIANT pv{};
      pv.vt = VT_LPWSTR;
      pv.pwszVal = const_cast<LPWSTR>(id.c_str());
      c->Add(&pv);  // copies
    }
    return c;
  }
  static IPortableDeviceValuesPtr NewProps(const std::u16string& parent, const std::u16string& name,
                                          const GUID& type) {
    auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    v->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    v->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, type);
    return v;
  }
  std::u16string Folder(const std::u16string& parent, const std::u16string& name) {
    LPWSTR id = nullptr;
    EXPECT_EQ(content_->CreateObjectWithPropertiesOnly(NewProps(parent, name, WPD_CONTENT_TYPE_FOLDER), &id), S_OK);
    return Take(id);
  }
  // Creates a file through a data stream; commit false releases the stream uncommitted.
  HRESULT File(const std::u16string& parent, const std::u16string& name, const std::string& bytes,
               std::u16string& id, bool commit = true) {
    IPortableDeviceValuesPtr v = NewProps(parent, name, WPD_CONTENT_TYPE_AUDIO);
    v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, bytes.size());
    IStreamPtr stream;
    DWORD optimal = 0;
    HRESULT hr = content_->CreateObjectWithPropertiesAndData(v, &stream, &optimal, nullptr);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr) || !commit) return hr;
    hr = stream->Commit(STGC_DEFAULT);
    if (FAILED(hr)) return hr;
    IPortableDeviceDataStreamPtr data = stream;  // QueryInterface
    LPWSTR s = nullptr;
    hr = data ? data->GetObjectID(&s) : E_NOINTERFACE;
    id = Take(s);
    return hr;
  }
  std::u16string Str(const std::u16string& id, const PROPERTYKEY& key) {
    IPortableDeviceValuesPtr v;
    LPWSTR s = nullptr;
    if (SUCCEEDED(props_->GetValues(id.c_str(), nullptr, &v))) v->GetStringValue(key, &s);
    return Take(s);
  }
  Faults& F() { return *Faults::For("p1"); }
  // The children of an object as EnumObjects gives them, in batches of 16.
  std::vector<std::u16string> Kids(const std::u16string& parent) {
    std::vector<std::u16string> kids;
    IEnumPortableDeviceObjectIDsPtr e;
    if (FAILED(content_->EnumObjects(0, parent.c_str(), nullptr, &e))) return kids;
    LPWSTR ids[16];
    ULONG got = 0;
    HRESULT hr = S_OK;
    while (hr == S_OK && SUCCEEDED(hr = e->Next(16, ids, &got)))
      for (ULONG i = 0; i < got; ++i) kids.push_back(Take(ids[i]));
    return kids;
  }
  // Objects on the phone, read through a second walk of the tree.
  size_t Count() {
    size_t n = 0;
    std::vector<std::u16string> todo{u"DEVICE"};
    while (!todo.empty()) {
      std::u16string id = todo.back();
      todo.pop_back();
      ++n;
      for (auto& kid : Kids(id)) todo.push_back(std::move(kid));
    }
    return n;
  }
  void ObjectsBefore() { before_ = Count(); }
  // Files left in the phone's staging folder.
  size_t Staged() const {
    size_t n = 0;
    if (DIR* d = opendir((PhoneDir() + "/staging").c_str())) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }
  size_t before_ = 0;

  IPortableDevicePtr device_;
  IPortableDeviceContentPtr content_;
  IPortableDevicePropertiesPtr props_;
  std::u16string storage_;
};

}  // namespace kp::wpdsim::test
