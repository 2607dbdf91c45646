// The one temporary-state fixture of every test program.  Each test gets a fresh folder:
// KPLATFORM_ROOT and KPLATFORM_LOCK_DIR point at it, TMP at its "tmp" folder, the variables
// that change how the stand-ins behave (drive map, network root, read-only HKLM, debugger
// output, the other temporary folders) are unset, and the registry cache starts empty.
// Afterwards the folder is removed and the variables, the current folder and the registry
// cache are put back as they were.  Fixtures that want another layout derive from it and
// set what they change in their SetUp: the saved values are the ones from before the test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <platform/win32/environment.h>
#include <platform/win32/testing/registrytesting.h>
#include <platform/win32/textutil.h>

class TempStateRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      SetVariable(name, std::nullopt);
    }
    char pattern[] = "/tmp/kpstate-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(root_ + "/tmp");
    SetVariable("KPLATFORM_ROOT", root_);
    SetVariable("KPLATFORM_LOCK_DIR", root_);
    SetVariable("TMP", root_ + "/tmp");
    kp::testing::ResetRegistryCache();
  }
  void TearDown() override {
    if (!cwd_.empty()) {
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
    for (const auto& [name, value] : saved_) SetVariable(name.c_str(), value);
    kp::testing::ResetRegistryCache();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  // Sets (or, with nullopt, removes) a variable through SetEnvironmentVariableW, under the
  // lock the stand-in's own readers take: threads of a stand-in may still read the
  // environment while a test changes it.
  static void SetVariable(const char* name, const std::optional<std::string>& value) {
    const std::u16string wide = value ? kp::Utf8ToUtf16Lossy(*value) : std::u16string();
    SetEnvironmentVariableW(kp::Utf8ToUtf16Lossy(name).c_str(), value ? wide.c_str() : nullptr);
  }
  static std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_;

 private:
  static constexpr const char* kVariables[] = {
      "KPLATFORM_ROOT", "KPLATFORM_LOCK_DIR", "KPLATFORM_DRIVES", "KPLATFORM_UNC_ROOT",
      "KPLATFORM_REGISTRY_READONLY_HKLM", "KPLATFORM_DEBUG_OUTPUT", "TMP", "TEMP", "TMPDIR", "XDG_RUNTIME_DIR"};
  std::string cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
