#include <thread>
#include <vector>

#include <platform/com/testing/taskmemtesting.h>
#include <platform/com/comdef.h>

#include "comdata_fixture.h"

_COM_SMARTPTR_TYPEDEF(IProbeA, __uuidof(IProbeA));
_COM_SMARTPTR_TYPEDEF(IProbeB, __uuidof(IProbeB));

namespace {

class ComSupport : public kp::test::TaskMemBalanced {};

template <class F>
HRESULT ThrownBy(F f) {
  try {
    f();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

TEST_F(ComSupport, SmartPointerCountsAndQueries) {
  kp::test::Probe probe(true), noB(false);
  {
    IProbeAPtr a(static_cast<IProbeA*>(&probe));
    EXPECT_EQ(probe.refs(), 1u);
    IProbeBPtr b = a;  // QueryInterface
    EXPECT_TRUE(b);
    EXPECT_EQ(probe.refs(), 2u);
    EXPECT_TRUE(b == a);  // one object
    EXPECT_EQ(a->Value(), 42);

    IProbeAPtr other(static_cast<IProbeA*>(&noB));
    b = other;  // no IProbeB: NULL, no throw
    EXPECT_FALSE(b);
    EXPECT_EQ(probe.refs(), 1u);
    EXPECT_FALSE(b == a);

    IProbeA* raw = a.Detach();
    EXPECT_EQ(a.GetInterfacePtr(), nullptr);
    a.Attach(raw);  // no AddRef
    EXPECT_EQ(probe.refs(), 1u);
    IProbeA** slot = &a;  // releases what it held
    EXPECT_EQ(probe.refs(), 0u);
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(ThrownBy([&] { a->Value(); }), E_POINTER);
  }
  EXPECT_EQ(probe.refs(), 0u);
  EXPECT_EQ(noB.refs(), 0u);
}

TEST_F(ComSupport, BstrWrapperSharesAndConverts) {
  _bstr_t a(u"abc");
  _bstr_t b = a;  // shared
  EXPECT_EQ(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));
  b += "d\xC3\xA9";  // UTF-8 narrow text; b gets its own copy
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(a)), u"abc");
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(b)), u"abcd\u00E9");
  EXPECT_EQ(std::string(static_cast<const char*>(b)), "abcd\xC3\xA9");
  EXPECT_EQ(b.length(), 5u);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(_bstr_t() == _bstr_t(u""));
  EXPECT_TRUE(!_bstr_t());
  EXPECT_EQ((u"x" + a).length(), 4u);

  BSTR owned = a.copy();
  EXPECT_NE(owned, static_cast<BSTR>(a));
  _bstr_t attached(owned, false);  // takes it over
  EXPECT_TRUE(attached == a);
  BSTR back = attached.Detach();
  EXPECT_EQ(back, owned);
  SysFreeString(back);

  _bstr_t out;
  *out.GetAddress() = SysAllocString(u"out param");
  EXPECT_EQ(out.length(), 9u);
  BSTR embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(_bstr_t(embedded, false).length(), 3u);
}

TEST_F(ComSupport, VariantWrapperConvertsOrThrows) {
  _variant_t text(u"12");
  EXPECT_EQ(static_cast<LONG>(text), 12);
  EXPECT_EQ(static_cast<DOUBLE>(text), 12.0);
  EXPECT_TRUE(static_cast<bool>(text));
  _variant_t number(LONG{7});
  EXPECT_EQ(_bstr_t(number), _bstr_t(u"7"));
  EXPECT_EQ(ThrownBy([] { (void)static_cast<BYTE>(_variant_t(LONG{300})); }), DISP_E_OVERFLOW);
  EXPECT_EQ(ThrownBy([] { (void)static_cast<LONG>(_variant_t(u"nope")); }), DISP_E_TYPEMISMATCH);

  number.ChangeType(VT_BSTR);
  EXPECT_EQ(number.vt, VT_BSTR);
  number = 2.5;
  EXPECT_EQ(number.vt, VT_R8);
  EXPECT_EQ(static_cast<SHORT>(number), 2);
  EXPECT_EQ(_variant_t(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(_variant_t(LONG{1}, VT_BOOL).boolVal, VARIANT_TRUE);
  EXPECT_EQ(_variant_t(static_cast<ULONGLONG>(1) << 63).vt, VT_UI8);
  EXPECT_EQ(ThrownBy([] { _variant_t(LONG{1}, VT_BSTR); }), E_INVALIDARG);

  VARIANT raw = number.Detach();
  EXPECT_EQ(number.vt, VT_EMPTY);
  number.Attach(raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(number.vt, VT_R8);
}

TEST_F(ComSupport, VariantWrapperHoldsInterfaces) {
  kp::test::Probe probe;
  {
    _variant_t v(probe.unknown());
    EXPECT_EQ(probe.refs(), 1u);
    _variant_t copy = v;
    EXPECT_EQ(probe.refs(), 2u);
    IUnknown* got = copy;  // AddRef'd for the caller
    EXPECT_EQ(probe.refs(), 3u);
    got->Release();
    _variant_t noRef(probe.unknown(), false);
    probe.AddRef();  // the reference noRef owns
    EXPECT_EQ(ThrownBy([&] { (void)static_cast<LONG>(v); }), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(probe.refs(), 0u);
}

TEST(TaskMemThreads, CountsStayExactUnderContention) {
  const uint64_t before = kp::testing::TaskMemOutstanding();
  const auto totalsBefore = kp::testing::TaskMemTotals();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        void* p = CoTaskMemAlloc(16);
        p = CoTaskMemRealloc(p, 64);
        CoTaskMemFree(p);
        _bstr_t shared(u"shared");
        _bstr_t copy = shared;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kp::testing::TaskMemOutstanding(), before);
  EXPECT_GE(kp::testing::TaskMemTotals().allocations - totalsBefore.allocations, 8000u);
  EXPECT_EQ(CoTaskMemRealloc(CoTaskMemAlloc(0), 0), nullptr);  // frees
  EXPECT_EQ(kp::testing::TaskMemOutstanding(), before);
}

}  // namespace
