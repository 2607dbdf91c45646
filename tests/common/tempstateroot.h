// Points KPLATFORM_ROOT and KPLATFORM_LOCK_DIR at a fresh temporary folder for one test,
// removes it afterwards and puts the variables back as they were.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <platform/win32/registry.h>

class TempStateRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kpstate-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"KPLATFORM_ROOT", "KPLATFORM_LOCK_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      setenv(name, root_.c_str(), 1);
    }
    unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
    kp::ResetRegistryCache();
  }
  void TearDown() override {
    unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
    kp::ResetRegistryCache();
    std::filesystem::remove_all(root_);
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
