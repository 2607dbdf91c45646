// Shared test pieces: the test program's module object, two interfaces of its own, and a
// private state root.
#pragma once

#include <gtest/gtest.h>

#include <platform/atl/atlbase.h>

#include "tempstateroot.h"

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

// A private KPLATFORM_ROOT (and a fresh registry) for each test.
using TempRootTest = TempStateRoot;
