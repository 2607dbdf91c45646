// No C++ exception leaves a COM method of the stand-in: one thrown inside reaches the caller
// as an HRESULT.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include <platform/com/comdef.h>
#include <platform/com/comobject.h>
#include <platform/com/shlwapi.h>
#include <platform/win32/textutil.h>

#include "tempstateroot.h"

namespace {

// A target stream whose Write runs `thrower` (a test object that breaks the rules).
class ThrowingStream final : public kp::com::Object<IStream> {
 public:
  explicit ThrowingStream(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    thrower_();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::function<void()> thrower_;
};

using ComGuard = TempStateRoot;

TEST_F(ComGuard, ExceptionInsideAMethodReachesTheCallerAsAnHresult) {
  const std::u16string path = kp::Utf8ToUtf16Lossy(root_ + "/source.bin");
  kp::com::Ref<IStream> source;
  ASSERT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_CREATE | STGM_READWRITE, source.put()), S_OK);
  ASSERT_EQ(source->Write("some bytes", 10, nullptr), S_OK);
  const struct {
    std::function<void()> thrower;
    HRESULT expected;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {[] { throw std::runtime_error("broken"); }, E_UNEXPECTED},
      {[] { throw 42; }, E_UNEXPECTED},
      {[] { _com_issue_error(E_ACCESSDENIED); }, E_ACCESSDENIED},
  };
  for (const auto& c : cases) {
    kp::com::Ref<IStream> target(new ThrowingStream(c.thrower));
    LARGE_INTEGER start{};
    ASSERT_EQ(source->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER all{};
    all.QuadPart = 10;
    EXPECT_EQ(source->CopyTo(target.get(), all, nullptr, nullptr), c.expected);
  }
}

}  // namespace
