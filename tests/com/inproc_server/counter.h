// The interface and class ids of the test in-process server.
#pragma once

#include <platform/com/unknwn.h>

struct ICounter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Increment(LONG* value) = 0;

 protected:
  ~ICounter() = default;
};
KP_DEFINE_IID(ICounter, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D01}");
KP_DEFINE_GUID(CLSID_TestCounter, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D02}");
inline constexpr const char16_t* kTestCounterClsidText = u"{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D02}";
inline constexpr const char16_t* kTestCounterProgId = u"KTest.Counter.1";
