// A fresh $KPLATFORM_ROOT with one phone "p1" (two storages), opened.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <tempstateroot.h>

#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <wpdsim/simulator.h>
#include <platform/wpd/wpdconstants.h>

namespace kp::wpdsim::test {

// The properties a new object needs: parent, name, content type.
inline PropertyList Props(const std::u16string& parent, const std::u16string& name, const GUID& type) {
  return {{WPD_OBJECT_PARENT_ID, Value::Str(parent)}, {WPD_OBJECT_NAME, Value::Str(name)},
          {WPD_OBJECT_CONTENT_TYPE, Value::Guid(type)}};
}

class StateRootTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    Faults::ResetAll();
  }
  void TearDown() override {
    Faults::ResetAll();
    TempStateRoot::TearDown();
  }
  std::string PhoneDir(const std::string& name = "p1") const { return root_ + "/devices/" + name; }
};

class PhoneTest : public StateRootTest {
 protected:
  void SetUp() override {
    StateRootTest::SetUp();
    PhoneSpec phoneSpec;
    phoneSpec.name = "p1";
    phoneSpec.serial = u"SN42";
    phoneSpec.storages.assign(2, StorageSpec{});
    phoneSpec.storages[0].description = u"Internal";
    phoneSpec.storages[1].description = u"Card";
    for (auto& s : phoneSpec.storages) s.capacity = 1 << 20;
    ASSERT_EQ(CreatePhone(phoneSpec), S_OK);
    Reopen();
    storage_ = phone_->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).at(0);
  }
  void TearDown() override {
    phone_.reset();
    StateRootTest::TearDown();
  }
  void Reopen() {
    phone_.reset();
    ASSERT_EQ(Phone::Open("p1", phone_), S_OK);
  }
  std::u16string Folder(const std::u16string& parent, const std::u16string& name) {
    std::u16string id;
    EXPECT_EQ(phone_->CreateObject(Props(parent, name, WPD_CONTENT_TYPE_FOLDER), id), S_OK);
    return id;
  }
  // A file object with the given bytes, created in one go; empty id on failure.
  HRESULT File(const std::u16string& parent, const std::u16string& name, const std::string& bytes,
               std::u16string& id) {
    PropertyList p = Props(parent, name, WPD_CONTENT_TYPE_AUDIO);
    p.emplace_back(WPD_OBJECT_SIZE, Value::UI8(bytes.size()));
    uint64_t up = 0;
    HRESULT hr = phone_->BeginCreate(p, up);
    if (FAILED(hr)) return hr;
    size_t written = 0;
    hr = phone_->Write(up, bytes.data(), bytes.size(), written);
    if (FAILED(hr)) {
      phone_->Abort(up);
      return hr;
    }
    return phone_->Commit(up, id);
  }
  std::u16string Str(const std::u16string& id, const PROPERTYKEY& key) const {
    PropertyList out;
    std::vector<PROPERTYKEY> keys{key};
    phone_->GetProperties(id, &keys, out);
    return out.empty() ? u"" : out[0].second.AsString();
  }
  uint64_t U64(const std::u16string& id, const PROPERTYKEY& key) const {
    PropertyList out;
    std::vector<PROPERTYKEY> keys{key};
    phone_->GetProperties(id, &keys, out);
    return out.empty() ? 0 : out[0].second.AsUnsigned();
  }
  std::unique_ptr<Phone> phone_;
  std::u16string storage_;
};

}  // namespace kp::wpdsim::test
