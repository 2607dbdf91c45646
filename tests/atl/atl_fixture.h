// Shared test pieces: the test program's module object, two interfaces of its own, and a
// private state root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <platform/atl/atlbase.h>

struct ITestFoo : IUnknown {
  virtual LONG STDMETHODCALLTYPE Foo() = 0;

 protected:
  ~ITestFoo() = default;
};
KP_DEFINE_IID(ITestFoo, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e01");

struct ITestBar : IUnknown {
  virtual LONG STDMETHODCALLTYPE Bar() = 0;

 protected:
  ~ITestBar() = default;
};
KP_DEFINE_IID(ITestBar, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e02");
KP_DEFINE_GUID(IID_ITestAlias, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e03");

class CTestModule : public CAtlDllModuleT<CTestModule> {};
extern CTestModule _AtlModule;

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kpatl-XXXXXX";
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
