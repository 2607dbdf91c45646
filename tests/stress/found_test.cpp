// Faults the stress test found, each shown on its own.
#include <memory>

#include <gtest/gtest.h>

#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>
#include <wpdsim/simulator.h>

#include "storecheck.h"
#include "tempstateroot.h"

namespace kpstress {
namespace {

using kp::wpdsim::Phone;

class Found : public TempStateRoot {};

// Deleting a track leaves no playlist naming it, also as the store holds it.
TEST_F(Found, DeletingAnObjectDropsItFromThePlaylistsThatNameIt) {
  kp::wpdsim::PhoneSpec spec;
  spec.name = "p1";
  ASSERT_EQ(kp::wpdsim::CreatePhone(spec), S_OK);
  std::unique_ptr<Phone> phone;
  ASSERT_EQ(Phone::Open("p1", phone), S_OK);
  ASSERT_EQ(phone->Fill(), S_OK);
  std::vector<std::u16string> ids{u"DEVICE"}, playlists;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::vector<std::u16string> children, refs;
    phone->Children(ids[i], children);
    ids.insert(ids.end(), children.begin(), children.end());
    if (SUCCEEDED(phone->GetReferences(ids[i], refs)) && !refs.empty()) playlists.push_back(ids[i]);
  }
  ASSERT_FALSE(playlists.empty());
  std::vector<std::u16string> before;
  ASSERT_EQ(phone->GetReferences(playlists.front(), before), S_OK);
  ASSERT_EQ(phone->Delete(before.front(), true), S_OK);

  std::vector<std::u16string> after;
  ASSERT_EQ(phone->GetReferences(playlists.front(), after), S_OK);
  EXPECT_EQ(after, std::vector<std::u16string>(before.begin() + 1, before.end()));
  phone.reset();
  EXPECT_EQ(CheckPhoneStore("p1"), std::vector<std::string>{});
  ASSERT_EQ(Phone::Open("p1", phone), S_OK);
  ASSERT_EQ(phone->GetReferences(playlists.front(), after), S_OK);
  EXPECT_EQ(after, std::vector<std::u16string>(before.begin() + 1, before.end()));
}

}  // namespace
}  // namespace kpstress
