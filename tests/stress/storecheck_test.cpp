// The store check on phones damaged on purpose, each in one way.
#include "storecheck.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <platform/win32/kpstate.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>
#include <wpdsim/simulator.h>

#include "tempstateroot.h"

namespace kpstress {
namespace {

using kp::wpdsim::Phone;

class StoreCheck : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    kp::wpdsim::PhoneSpec spec;
    spec.name = "damaged";
    ASSERT_EQ(kp::wpdsim::CreatePhone(spec), S_OK);
    WithPhone([](Phone& phone) { ASSERT_EQ(phone.Fill(), S_OK); });
    dir_ = kp::StateDir("devices") + "/damaged";
  }
  static void WithPhone(const std::function<void(Phone&)>& fn) {
    std::unique_ptr<Phone> phone;
    ASSERT_EQ(Phone::Open("damaged", phone), S_OK);
    fn(*phone);
  }
  // The first object with data of the filled phone.
  static std::u16string FirstFile(Phone& phone) {
    std::vector<std::u16string> ids{u"DEVICE"};
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<std::u16string> children;
      phone.Children(ids[i], children);
      ids.insert(ids.end(), children.begin(), children.end());
      std::vector<PROPERTYKEY> resources;
      phone.Resources(ids[i], resources);
      if (!resources.empty() && IsEqualPropertyKey(resources.front(), WPD_RESOURCE_DEFAULT)) return ids[i];
    }
    return {};
  }
  static void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  std::string dir_;
};

TEST_F(StoreCheck, FindsEachKindOfDamage) {
  std::u16string file;
  WithPhone([&](Phone& phone) { file = FirstFile(phone); });
  ASSERT_FALSE(file.empty());
  const std::string fileName = kp::Utf16ToUtf8Lossy(file);
  EXPECT_EQ(CheckPhoneStore("damaged"), std::vector<std::string>{});

  const struct {
    const char* what;
    std::function<void()> damage;
    std::string problem;  // part of the one text expected
  } cases[] = {
      {"a data file of no object", [&] { Write(dir_ + "/data/o7FFF", "x"); }, "data file of no object: o7FFF"},
      {"an upload left staged", [&] { Write(dir_ + "/staging/999999-1.part", "x"); }, "staged upload left"},
      {"a short data file",
       [&] { std::filesystem::resize_file(dir_ + "/data/" + fileName, 3); }, "object " + fileName + " holds 3 of"},
      {"a missing data file",
       [&] { std::filesystem::remove(dir_ + "/data/" + fileName); }, "object " + fileName + " has no data file"},
      {"a playlist naming a missing object",
       [&] {
         WithPhone([&](Phone& phone) {
           std::u16string id;
           ASSERT_EQ(phone.CreateRawObject({{WPD_OBJECT_PARENT_ID, kp::wpdsim::Value::Str(u"DEVICE")},
                                            {WPD_OBJECT_NAME, kp::wpdsim::Value::Str(u"list")},
                                            {WPD_OBJECT_REFERENCES, kp::wpdsim::Value::Ids({u"o7FFF"})}},
                                           id),
                     S_OK);
         });
       },
       "refers to missing o7FFF"},
      {"an object out of the tree",
       [&] {
         WithPhone([&](Phone& phone) {
           std::u16string id;
           ASSERT_EQ(phone.CreateRawObject({{WPD_OBJECT_PARENT_ID, kp::wpdsim::Value::Str(u"nowhere")},
                                            {WPD_OBJECT_NAME, kp::wpdsim::Value::Str(u"lost")}},
                                           id),
                     S_OK);
         });
       },
       "1 object(s) not reachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a fresh copy of the sound phone.
    const std::string saved = root_ + "/saved";
    std::filesystem::remove_all(saved);
    std::filesystem::copy(dir_, saved, std::filesystem::copy_options::recursive);
    c.damage();
    const std::vector<std::string> problems = CheckPhoneStore("damaged");
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems.front());
    EXPECT_NE(problems.front().find(c.problem), std::string::npos) << problems.front();
    std::filesystem::remove_all(dir_);
    std::filesystem::rename(saved, dir_);
  }
}

TEST_F(StoreCheck, AsksAboutTheDataOfEveryObject) {
  size_t asked = 0;
  const auto problems = CheckPhoneStore("damaged", [&](const std::u16string& name, const std::string& data) {
    ++asked;
    EXPECT_FALSE(name.empty());
    return asked == 2 ? "wrong bytes (" + std::to_string(data.size()) + ")" : std::string();
  });
  EXPECT_GT(asked, 2u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems.front().find("wrong bytes"), std::string::npos) << problems.front();
}

}  // namespace
}  // namespace kpstress
