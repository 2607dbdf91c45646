#include <kutilitylib/kvariant.h>

#include <gtest/gtest.h>

#include <platform/com/testing/taskmemtesting.h>
#include <platform/com/oleauto.h>
#include <platform/com/taskmem.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "kthrown.h"

namespace {

VARIANT Make(VARTYPE vt, const std::function<void(VARIANT&)>& set = {}) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  if (set) set(v);
  return v;
}

TEST(KVariant, IntegersConvertByTheirExactType) {
  struct Case {
    VARIANT v;
    LONGLONG expected;
  } cases[] = {
      {Make(VT_I1, [](VARIANT& v) { v.cVal = -1; }), -1},
      {Make(VT_UI1, [](VARIANT& v) { v.bVal = 255; }), 255},
      {Make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), -32768},
      {Make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), 65535},
      {Make(VT_I4, [](VARIANT& v) { v.lVal = INT32_MIN; }), INT32_MIN},
      {Make(VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFFFu; }), 4294967295ll},
      {Make(VT_INT, [](VARIANT& v) { v.intVal = -5; }), -5},
      {Make(VT_UINT, [](VARIANT& v) { v.uintVal = 0xFFFFFFFFu; }), 4294967295ll},
      {Make(VT_I8, [](VARIANT& v) { v.llVal = INT64_MIN; }), INT64_MIN},
      {Make(VT_UI8, [](VARIANT& v) { v.ullVal = UINT64_MAX; }), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.vt);
    EXPECT_TRUE(CKVariant::IsInteger(c.v));
    EXPECT_FALSE(CKVariant::IsFloat(c.v));
    EXPECT_EQ(CKVariant::ToInt(c.v), c.expected);
    EXPECT_EQ(ThrownBy([&] { CKVariant::ToFloat(c.v); }).code, 1010);
  }
}

TEST(KVariant, NothingIsCoerced) {
  BSTR five = SysAllocString(u"5");
  LONG target = 5;
  const VARIANT cases[] = {
      Make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = five; }),
      Make(VT_R8, [](VARIANT& v) { v.dblVal = 5; }),
      Make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &target; }),
      Make(VT_EMPTY),
      Make(VT_BOOL, [](VARIANT& v) { v.boolVal = -1; }),
      Make(VT_ERROR, [](VARIANT& v) { v.scode = 5; }),
  };
  for (const VARIANT& v : cases) {
    SCOPED_TRACE(v.vt);
    EXPECT_FALSE(CKVariant::IsInteger(v));
    const Thrown thrown = ThrownBy([&] { CKVariant::ToInt(v); });
    EXPECT_EQ(thrown.code, 1010);
    EXPECT_EQ(thrown.function, u"CKVariant::ToInt");
  }
  SysFreeString(five);
}

TEST(KVariant, FloatsMissingAndObjects) {
  EXPECT_EQ(CKVariant::ToFloat(Make(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; })), 1.5);
  EXPECT_EQ(CKVariant::ToFloat(Make(VT_R8, [](VARIANT& v) { v.dblVal = -2.25; })), -2.25);
  const Thrown thrown = ThrownBy([] { CKVariant::ToFloat(Make(VT_DATE)); });
  EXPECT_EQ(thrown.code, 1010);
  EXPECT_EQ(thrown.function, u"CKVariant::ToFloat");

  EXPECT_TRUE(CKVariant::IsMissing(Make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; })));
  EXPECT_FALSE(CKVariant::IsMissing(Make(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; })));
  EXPECT_FALSE(CKVariant::IsMissing(Make(VT_I4, [](VARIANT& v) { v.lVal = DISP_E_PARAMNOTFOUND; })));

  // Never dereferenced: the test is on the pointer only.
  auto* some = reinterpret_cast<IUnknown*>(alignof(IUnknown*) * 16);
  EXPECT_FALSE(CKVariant::IsObject(Make(VT_DISPATCH)));
  EXPECT_FALSE(CKVariant::IsObject(Make(VT_UNKNOWN)));
  EXPECT_TRUE(CKVariant::IsObject(Make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = some; })));
  EXPECT_TRUE(CKVariant::IsObject(Make(VT_DISPATCH, [&](VARIANT& v) { v.pdispVal = reinterpret_cast<IDispatch*>(some); })));
  EXPECT_FALSE(CKVariant::IsObject(Make(VT_BYREF | VT_UNKNOWN, [](VARIANT& v) { v.byref = &v; })));
}

TEST(KVariant, StringVectorsRoundTrip) {
  const uint64_t outstanding = kp::testing::TaskMemOutstanding();
  const std::vector<std::vector<CStringW>> cases = {
      {},
      {u"audio/mpeg"},
      {u"a", u"", CStringW(u"x\0y", 3), u"\u00fcn\u00ef"},
  };
  for (const auto& strings : cases) {
    VARIANT v;
    CKVariant::StringVectorToVariant(&v, strings);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_BSTR);
    LONG lower = -1;
    ASSERT_EQ(SafeArrayGetLBound(v.parray, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(CKVariant::GetSafeArraySize(v), static_cast<LONGLONG>(strings.size()));
    EXPECT_EQ(CKVariant::VariantToStringVector(v), strings);
    VariantClear(&v);
  }
  EXPECT_EQ(kp::testing::TaskMemOutstanding(), outstanding);
}

TEST(KVariant, StringArrayIsReadFromItsLowerBound) {
  VARIANT v = Make(VT_ARRAY | VT_BSTR, [](VARIANT& v) { v.parray = SafeArrayCreateVector(VT_BSTR, 1, 3); });
  const char16_t* texts[] = {u"one", u"two", u"three"};
  for (LONG i = 1; i <= 3; ++i) {
    BSTR b = SysAllocString(texts[i - 1]);
    ASSERT_EQ(SafeArrayPutElement(v.parray, &i, b), S_OK);
    SysFreeString(b);
  }
  EXPECT_EQ(CKVariant::VariantToStringVector(v), (std::vector<CStringW>{u"one", u"two", u"three"}));
  EXPECT_EQ(CKVariant::GetSafeArraySize(v), 3);
  VariantClear(&v);
}

TEST(KVariant, WrongArraysAreInvalidVariantTypes) {
  SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  SAFEARRAY* twoDimensions = SafeArrayCreate(VT_BSTR, 2, square);
  SAFEARRAY* held = SafeArrayCreateVector(VT_BSTR, 0, 1);
  const VARIANT cases[] = {
      Make(VT_ARRAY | VT_VARIANT, [&](VARIANT& v) { v.parray = variants; }),
      Make(VT_EMPTY),
      Make(VT_BSTR),
      Make(VT_ARRAY | VT_BSTR, [&](VARIANT& v) { v.parray = twoDimensions; }),
      Make(VT_ARRAY | VT_BSTR | VT_BYREF, [&](VARIANT& v) { v.pparray = &held; }),
  };
  for (const VARIANT& v : cases) {
    SCOPED_TRACE(v.vt);
    const Thrown thrown = ThrownBy([&] { CKVariant::VariantToStringVector(v); });
    EXPECT_EQ(thrown.code, 1015);
    EXPECT_EQ(thrown.function, u"CKVariant::VariantToStringVector");
  }
  for (const VARIANT& v : {Make(VT_ARRAY | VT_UI1), cases[1], cases[4]}) {
    SCOPED_TRACE(v.vt);
    EXPECT_EQ(ThrownBy([&] { CKVariant::GetSafeArraySize(v); }).code, 1015);
  }
  EXPECT_EQ(CKVariant::GetSafeArraySize(cases[3]), 2);
  for (SAFEARRAY* psa : {variants, twoDimensions, held}) SafeArrayDestroy(psa);
}

}  // namespace
