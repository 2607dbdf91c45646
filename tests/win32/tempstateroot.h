// Points KPLATFORM_ROOT at a fresh temporary folder for one test and removes it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <platform/win32/registry.h>

class TempStateRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kpstate-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KPLATFORM_ROOT", root_.c_str(), 1);
    unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
    kp::ResetRegistryCache();
  }
  void TearDown() override {
    unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
    kp::ResetRegistryCache();
    std::filesystem::remove_all(root_);
    unsetenv("KPLATFORM_ROOT");
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_;
};
