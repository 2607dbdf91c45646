// Shared test helpers: a fixture that checks task memory is balanced after each test, and
// a small reference-counted object with two interfaces and optional error-info support.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <platform/com/testing/taskmemtesting.h>
#include <platform/com/errorinfo.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>

struct IProbeA : IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;
};
struct IProbeB : IUnknown {};
KP_DEFINE_IID(IProbeA, "{6B1A0C10-0000-4000-8000-00000000000A}");
KP_DEFINE_IID(IProbeB, "{6B1A0C10-0000-4000-8000-00000000000B}");

namespace kp::test {

inline std::string Narrow(std::u16string_view s) { return kp::Utf16ToUtf8Lossy(s); }

class TaskMemBalanced : public ::testing::Test {
 protected:
  void SetUp() override { before_ = kp::testing::TaskMemOutstanding(); }
  void TearDown() override { EXPECT_EQ(kp::testing::TaskMemOutstanding(), before_) << "task memory leaked"; }

 private:
  uint64_t before_ = 0;
};

// Lives on the stack; refs() shows what the code under test did to the count.  IProbeB is
// answered only when `withB`; ISupportErrorInfo says S_OK for IProbeA only.
class Probe final : public IProbeA, public IProbeB, public ISupportErrorInfo {
 public:
  explicit Probe(bool withB = true, bool supportsErrorInfo = false) : withB_(withB), errorInfo_(supportsErrorInfo) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IProbeA)
      *ppv = static_cast<IProbeA*>(this);
    else if (riid == IID_IProbeB && withB_)
      *ppv = static_cast<IProbeB*>(this);
    else if (riid == IID_ISupportErrorInfo && errorInfo_)
      *ppv = static_cast<ISupportErrorInfo*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  int STDMETHODCALLTYPE Value() override { return 42; }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IProbeA ? S_OK : S_FALSE;
  }
  ULONG refs() const { return refs_; }
  IUnknown* unknown() { return static_cast<IProbeA*>(this); }

 private:
  std::atomic<ULONG> refs_{0};
  bool withB_;
  bool errorInfo_;
};

}  // namespace kp::test
