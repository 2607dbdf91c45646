// A fresh state root (with the host's, XML and WPD classes), a simulated phone "p1" (serial
// SN42, storages "Internal" and "Card") opened through WPD as the host opens it, a device
// wrapper initialised with it, and helpers that make content through WPD themselves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <kutilitylib/kexception.h>

#include <platform/atl/atlcomptr.h>
#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>
#include <platform/wpd/portabledeviceapi.h>
#include <wpdsim/simfaults.h>
#include <wpdsim/simulator.h>

#include "../wpd/comfixture.h"
#include "zfixture.h"
#include "zmtptransfer/zmtptransferwpdbase.h"

namespace ztest {

// The wrapper with its members in reach of the tests.
class TestWPDBase : public CZMTPTransferWPDBase {
 public:
  using CZMTPTransferWPDBase::m_mapPropertyCache;
  using CZMTPTransferWPDBase::m_mapPUOIDToObjectId;
  using CZMTPTransferWPDBase::m_strEventCookie;
  using CZMTPTransferWPDBase::m_vecFormatSupportedProperties;
};

template <class T>
CComPtr<T> Make(const CLSID& clsid) {
  CComPtr<T> p;
  EXPECT_EQ(p.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  return p;
}

using kp::wpdsim::test::At;
using kp::wpdsim::test::PnpId;
using kp::wpdsim::test::Take;

// The error code of the newest error entry of what fn throws; 0 when it throws nothing.
template <class F>
LONG ErrorCodeOf(F&& fn) {
  try {
    fn();
  } catch (const CKException& e) {
    return CKException::GetEntryCode(e.GetEntry(true));
  }
  return 0;
}

class PhoneTest : public ZComponentTest {
 protected:
  void SetUp() override {
    ZComponentTest::SetUp();
    kp::wpdsim::Faults::ResetAll();
    ASSERT_EQ(kp::wpdsim::CreatePhone(Spec("p1")), S_OK);
    device_ = Open("p1");
    OpenThroughWPD();
    CComPtr<IPortableDeviceCapabilities> caps;
    ASSERT_EQ(device_->Capabilities(&caps), S_OK);
    CComPtr<IPortableDevicePropVariantCollection> storages;
    ASSERT_EQ(caps->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages), S_OK);
    storage_ = At(storages, 0);
    card_ = At(storages, 1);
  }
  void TearDown() override {
    CloseThroughWPD();
    kp::wpdsim::Faults::ResetAll();
    ZComponentTest::TearDown();
  }

  void OpenThroughWPD() {
    device_ = Open("p1");
    ASSERT_TRUE(device_);
    ASSERT_EQ(device_->Content(&content_), S_OK);
    ASSERT_EQ(content_->Properties(&props_), S_OK);
    wpd_.Init(device_);
  }
  void CloseThroughWPD() {
    wpd_.Clear();
    props_.Release();
    content_.Release();
    device_.Release();
  }
  // Works on the phone through the simulator's own interface, as the phone itself would,
  // while WPD lets go of it; the wrapper holds the phone again afterwards.
  template <class F>
  void AsThePhone(F&& fn) {
    CloseThroughWPD();
    {
      std::unique_ptr<kp::wpdsim::Phone> phone;
      ASSERT_EQ(kp::wpdsim::Phone::Open("p1", phone), S_OK);
      fn(*phone);
    }
    OpenThroughWPD();
  }

  static kp::wpdsim::PhoneSpec Spec(const std::string& name) {
    kp::wpdsim::PhoneSpec spec;
    spec.name = name;
    spec.friendlyName = u"Test Phone";
    spec.serial = u"SN42";
    spec.storages.assign(2, kp::wpdsim::StorageSpec{});
    spec.storages[0].description = u"Internal";
    spec.storages[1].description = u"Card";
    for (auto& s : spec.storages) s.capacity = 1 << 24;
    return spec;
  }
  static CComPtr<IPortableDevice> Open(const std::string& name) {
    auto device = Make<IPortableDevice>(CLSID_PortableDevice);
    auto info = Make<IPortableDeviceValues>(CLSID_PortableDeviceValues);
    if (!device || device->Open(PnpId(name).c_str(), info) != S_OK) return nullptr;
    return device;
  }
  static CComPtr<IPortableDeviceValues> NewValues() { return Make<IPortableDeviceValues>(CLSID_PortableDeviceValues); }
  static CComPtr<IPortableDeviceValues> NewProps(const std::u16string& parent, const std::u16string& name,
                                                const GUID& type) {
    auto v = NewValues();
    v->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    v->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, type);
    return v;
  }
  // A property-only object with the given values; empty id on failure.
  std::u16string Create(IPortableDeviceValues* values) {
    LPWSTR id = nullptr;
    EXPECT_EQ(content_->CreateObjectWithPropertiesOnly(values, &id), S_OK);
    return Take(id);
  }
  std::u16string Folder(const std::u16string& parent, const std::u16string& name) {
    return Create(NewProps(parent, name, WPD_CONTENT_TYPE_FOLDER));
  }
  // A file with data, created through a data stream; extra values are set before.
  std::u16string File(const std::u16string& parent, const std::u16string& name, const std::string& bytes,
                      IPortableDeviceValues* extra = nullptr) {
    CComPtr<IPortableDeviceValues> v = NewProps(parent, name, WPD_CONTENT_TYPE_AUDIO);
    v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, bytes.size());
    if (extra) {
      DWORD n = 0;
      extra->GetCount(&n);
      for (DWORD i = 0; i < n; ++i) {
        PROPERTYKEY key;
        PROPVARIANT pv;
        PropVariantInit(&pv);
        extra->GetAt(i, &key, &pv);
        v->SetValue(key, &pv);
        PropVariantClear(&pv);
      }
    }
    CComPtr<IStream> stream;
    DWORD optimal = 0;
    EXPECT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, &optimal, nullptr), S_OK);
    if (!stream) return u"";
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    CComPtr<IPortableDeviceDataStream> data;
    EXPECT_EQ(stream.QueryInterface(&data), S_OK);
    LPWSTR id = nullptr;
    if (data) data->GetObjectID(&id);
    return Take(id);
  }
  std::u16string Str(const std::u16string& id, const PROPERTYKEY& key) {
    CComPtr<IPortableDeviceValues> v;
    LPWSTR s = nullptr;
    if (SUCCEEDED(props_->GetValues(id.c_str(), nullptr, &v))) v->GetStringValue(key, &s);
    return Take(s);
  }
  std::u16string Puoid(const std::u16string& id) { return Str(id, WPD_OBJECT_PERSISTENT_UNIQUE_ID); }
  bool Exists(const std::u16string& id) {
    CComPtr<IPortableDeviceValues> v;
    return SUCCEEDED(props_->GetValues(id.c_str(), nullptr, &v));
  }

  kp::wpdsim::Faults& F() { return *kp::wpdsim::Faults::For("p1"); }
  uint64_t Calls(std::string_view method) { return F().CallCount(method); }

  TestWPDBase wpd_;
  CComPtr<IPortableDevice> device_;
  CComPtr<IPortableDeviceContent> content_;
  CComPtr<IPortableDeviceProperties> props_;
  std::u16string storage_;
  std::u16string card_;
};

}  // namespace ztest
