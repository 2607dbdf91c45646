// The whole program runs against a private state root and lock folder: the log reads its
// configuration and registers its event source there, never in the user's state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class KPrivateStateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/kutilitylib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KPLATFORM_ROOT", root_.c_str(), 1);
    setenv("KPLATFORM_LOCK_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new KPrivateStateEnvironment);

}  // namespace
