#include <platform/com/oleauto.h>

#include "comdata_fixture.h"

namespace {

class SafeArray : public kp::test::TaskMemBalanced {};

TEST_F(SafeArray, BoundsPerDimension) {
  SAFEARRAYBOUND b[2] = {{3, 1}, {0, -5}};  // first dimension 1..3, second empty
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  LONG lo = 0, hi = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &hi), S_OK);
  EXPECT_EQ(hi, -6);  // empty: lower - 1
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 3, &hi), DISP_E_BADINDEX);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArray, IndexesAndLayout) {
  SAFEARRAYBOUND b[2] = {{2, 0}, {3, 10}};  // [0..1][10..12]
  SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, b);
  ASSERT_NE(psa, nullptr);
  for (LONG i = 0; i < 2; ++i) {
    for (LONG j = 10; j < 13; ++j) {
      LONG idx[2] = {j, i};  // the last dimension first
      SHORT v = static_cast<SHORT>(i * 100 + j);
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
    }
  }
  SHORT* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[0], 10);   // [0][10]
  EXPECT_EQ(data[1], 110);  // [1][10]: the first dimension varies fastest
  EXPECT_EQ(data[5], 112);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);

  const LONG bad[][2] = {{9, 0}, {13, 0}, {10, 2}, {10, -1}};
  for (const auto& idx : bad) {
    SHORT v = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, const_cast<LONG*>(idx), &v), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(psa, const_cast<LONG*>(idx), &v), DISP_E_BADINDEX);
  }
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArray, ElementsAreTheArraysOwnCopies) {
  kp::test::Probe probe;
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
  SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  LONG i = 0;
  BSTR mine = SysAllocString(u"text");
  ASSERT_EQ(SafeArrayPutElement(strings, &i, mine), S_OK);
  ASSERT_EQ(SafeArrayPutElement(strings, &i, mine), S_OK);  // the replaced copy is freed
  SysFreeString(mine);
  ASSERT_EQ(SafeArrayPutElement(objects, &i, probe.unknown()), S_OK);
  EXPECT_EQ(probe.refs(), 1u);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = probe.unknown();
  ASSERT_EQ(SafeArrayPutElement(variants, &i, &v), S_OK);
  EXPECT_EQ(probe.refs(), 2u);

  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(strings, &i, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"text");
  SysFreeString(out);
  VARIANT got;  // need not be initialised
  ASSERT_EQ(SafeArrayGetElement(variants, &i, &got), S_OK);
  EXPECT_EQ(probe.refs(), 3u);
  VariantClear(&got);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
  EXPECT_EQ(probe.refs(), 3u);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(strings), S_OK);
  EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(probe.refs(), 0u);
}

TEST_F(SafeArray, LockingRefusesDestroyAndRedim) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 8);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  SAFEARRAYBOUND nb{16, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &nb), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);  // still one lock
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArray, RedimKeepsZeroesAndReleases) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 3);
  for (LONG i = 1; i <= 3; ++i) {
    BSTR b = SysAllocString(u"x");
    SafeArrayPutElement(psa, &i, b);
    SysFreeString(b);
  }
  SAFEARRAYBOUND smaller{1, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &smaller), S_OK);  // two BSTRs freed (fixture checks)
  SAFEARRAYBOUND bigger{4, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &bigger), S_OK);
  LONG hi = 0;
  SafeArrayGetUBound(psa, 1, &hi);
  EXPECT_EQ(hi, 4);
  LONG i = 1;
  BSTR kept = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &kept), S_OK);
  EXPECT_EQ(std::u16string(kept), u"x");
  SysFreeString(kept);
  i = 4;
  BSTR fresh = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &fresh), S_OK);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArray, RefusesWhatCannotExist) {
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);  // would wrap in 64 bits
  EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_LPWSTR, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, huge), nullptr);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
  SAFEARRAYBOUND tooBig{0xFFFFFFFFu, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &tooBig), E_OUTOFMEMORY);
  LONG hi = 0;
  SafeArrayGetUBound(psa, 1, &hi);
  EXPECT_EQ(hi, 0);  // unchanged
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

}  // namespace
