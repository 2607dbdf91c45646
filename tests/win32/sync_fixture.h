// Test helpers for the synchronisation tests: a private state root and lock folder, and a
// handle that closes itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <platform/win32/handleapi.h>

class TempStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kpsync-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("KPLATFORM_ROOT", root_.c_str(), 1);
    setenv("KPLATFORM_LOCK_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KPLATFORM_LOCK_DIR");
    unsetenv("KPLATFORM_ROOT");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

struct Owned {
  HANDLE h = nullptr;
  Owned(HANDLE handle = nullptr) : h(handle) {}  // NOLINT: implicit on purpose
  ~Owned() {
    if (h) CloseHandle(h);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  operator HANDLE() const { return h; }  // NOLINT
};
