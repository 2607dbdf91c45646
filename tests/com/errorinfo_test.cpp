#include <thread>

#include <platform/com/comdef.h>

#include "comdata_fixture.h"

namespace {

constexpr GUID kSourceId = kp::com::MakeGuid("{11112222-3333-4444-5555-666677778888}");

class ErrorInfo : public kp::test::TaskMemBalanced {
 protected:
  void TearDown() override {
    IErrorInfo* left = nullptr;
    if (GetErrorInfo(0, &left) == S_OK) left->Release();
    kp::test::TaskMemBalanced::TearDown();
  }
  // Puts a filled error object into the thread's slot.
  static void Raise(const char16_t* description) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetGUID(kSourceId);
    create->SetSource(const_cast<LPOLESTR>(u"Probe.Object"));
    create->SetDescription(const_cast<LPOLESTR>(description));
    create->SetHelpFile(const_cast<LPOLESTR>(u"help.chm"));
    create->SetHelpContext(7);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_PPV_ARGS(&info)), S_OK);
    create->Release();
    EXPECT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();
  }
};

TEST_F(ErrorInfo, SlotIsReadOnce) {
  IErrorInfo* info = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(info, nullptr);
  Raise(u"first");
  Raise(u"second");  // replaces (and releases) the first
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR text = nullptr;
  info->GetDescription(&text);
  EXPECT_EQ(std::u16string(text), u"second");
  SysFreeString(text);
  info->Release();
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST_F(ErrorInfo, TravelsThroughComError) {
  kp::test::Probe probe(true, true);
  Raise(u"it broke");
  try {
    kp::com::ThrowIfFailed(E_FAIL, probe.unknown(), IID_IProbeA);
    FAIL() << "no throw";
  } catch (const _com_error& e) {
    const _com_error copy = e;  // copies share the error object
    EXPECT_EQ(copy.Error(), E_FAIL);
    EXPECT_EQ(copy.Description(), _bstr_t(u"it broke"));
    EXPECT_EQ(copy.Source(), _bstr_t(u"Probe.Object"));
    EXPECT_EQ(copy.HelpFile(), _bstr_t(u"help.chm"));
    EXPECT_EQ(copy.HelpContext(), 7u);
    EXPECT_EQ(copy.GUID(), kSourceId);
    IErrorInfoPtr info(copy.ErrorInfo(), false);
    EXPECT_TRUE(info);
  }
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "the slot was read";
  EXPECT_EQ(probe.refs(), 0u);
}

TEST_F(ErrorInfo, OnlyTakenForInterfacesThatSupportIt) {
  kp::test::Probe supports(true, true), silent(true, false);
  const struct {
    IUnknown* object;
    IID iid;
    bool expectInfo;
  } cases[] = {
      {supports.unknown(), IID_IProbeA, true},
      {supports.unknown(), IID_IProbeB, false},
      {silent.unknown(), IID_IProbeA, false},
      {nullptr, IID_IProbeA, false},
  };
  for (const auto& c : cases) {
    Raise(u"x");
    try {
      _com_issue_errorex(E_INVALIDARG, c.object, c.iid);
    } catch (const _com_error& e) {
      IErrorInfoPtr info(e.ErrorInfo(), false);
      EXPECT_EQ(static_cast<bool>(info), c.expectInfo);
      EXPECT_EQ(e.Description().length(), c.expectInfo ? 1u : 0u);
    }
    IErrorInfo* left = nullptr;
    if (GetErrorInfo(0, &left) == S_OK) left->Release();
  }
}

TEST_F(ErrorInfo, ErrorMessages) {
  const struct {
    HRESULT hr;
    const char16_t* text;
  } cases[] = {
      {DISP_E_TYPEMISMATCH, u"Type mismatch."},
      // The system text wins where there is one (the connection-point codes are known).
      {static_cast<HRESULT>(0x80040201), u"The limit of advisory connections has been reached"},
      {static_cast<HRESULT>(0x80045D53), u"IDispatch error #23379"},  // minus 0x80040200
      {static_cast<HRESULT>(0x8004FFFF), u"IDispatch error #65023"},
      {static_cast<HRESULT>(0x80040100), u"Unknown error 0x80040100"},
      {static_cast<HRESULT>(0x8FFF1234), u"Unknown error 0x8FFF1234"},
  };
  for (const auto& c : cases) {
    const _com_error e(c.hr);
    EXPECT_EQ(std::u16string(e.ErrorMessage()), c.text) << std::hex << c.hr;
    EXPECT_EQ(e.Description().length(), 0u);
    EXPECT_EQ(e.GUID(), GUID_NULL);
  }
  EXPECT_EQ(_com_error(static_cast<HRESULT>(0x80040201)).WCode(), 1);
  EXPECT_EQ(_com_error::WCodeToHRESULT(1), static_cast<HRESULT>(0x80040201));
}

TEST(ErrorInfoThreads, EachThreadHasItsOwnSlot) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  IErrorInfoPtr info(create);  // QueryInterface for IErrorInfo
  create->Release();
  ASSERT_TRUE(info);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  std::thread other([] {
    IErrorInfo* seen = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &seen), S_FALSE);
    ICreateErrorInfo* mine = nullptr;
    ASSERT_EQ(CreateErrorInfo(&mine), S_OK);
    IErrorInfoPtr own(mine);
    mine->Release();
    SetErrorInfo(0, own);  // released when the thread ends
  });
  // The shared object is used from both threads at once.
  std::thread user([p = info.GetInterfacePtr()] {
    for (int i = 0; i < 100; ++i) {
      p->AddRef();
      BSTR s = nullptr;
      p->GetDescription(&s);
      SysFreeString(s);
      p->Release();
    }
  });
  other.join();
  user.join();
  IErrorInfo* back = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &back), S_OK);
  EXPECT_EQ(back, info.GetInterfacePtr());
  back->Release();
}

}  // namespace
