#include <platform/com/oleauto.h>

#include "comdata_fixture.h"

namespace {

class Variant : public kp::test::TaskMemBalanced {};

TEST_F(Variant, CopyIsDeep) {
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(u"a\0b", 3);
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(SysStringLen(dst.bstrVal), 3u);
  EXPECT_EQ(VariantCopy(&dst, &dst), S_OK);  // onto itself: unchanged

  VARIANT arr;
  VariantInit(&arr);
  arr.vt = VT_ARRAY | VT_BSTR;
  arr.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(arr.parray, &i, src.bstrVal), S_OK);
  ASSERT_EQ(VariantCopy(&dst, &arr), S_OK);  // the old BSTR in dst is freed
  EXPECT_NE(dst.parray, arr.parray);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(dst.parray, &i, &got), S_OK);
  EXPECT_EQ(std::u16string(got, SysStringLen(got)), std::u16string(u"a\0b", 3));
  SysFreeString(got);

  EXPECT_EQ(VariantClear(&src), S_OK);
  EXPECT_EQ(src.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&dst), S_OK);
  EXPECT_EQ(VariantClear(&arr), S_OK);
}

TEST_F(Variant, InterfacesAreCountedNotCopied) {
  kp::test::Probe probe;
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_UNKNOWN;
  a.punkVal = probe.unknown();
  probe.AddRef();
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.punkVal, a.punkVal);
  EXPECT_EQ(probe.refs(), 2u);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(probe.refs(), 0u);
}

TEST_F(Variant, TypesNotLegalInAVariantAreRefused) {
  const VARTYPE bad[] = {VT_LPWSTR, VT_LPSTR, VT_CLSID, VT_FILETIME, VT_BLOB, VT_VECTOR | VT_UI1, VT_ARRAY | VT_EMPTY,
                         VT_VARIANT, 0x7F};
  for (VARTYPE vt : bad) {
    VARIANT src, dst;
    VariantInit(&src);
    src.vt = vt;
    VariantInit(&dst);
    dst.vt = VT_BSTR;
    dst.bstrVal = SysAllocString(u"old");
    EXPECT_EQ(VariantCopy(&dst, &src), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(dst.vt, VT_EMPTY) << vt;  // cleared, nothing leaked
  }
}

TEST_F(Variant, ClearRefusesALockedArray) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 4);
  ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);  // left as it was
  VARIANT other;
  VariantInit(&other);
  EXPECT_EQ(VariantCopy(&v, &other), DISP_E_ARRAYISLOCKED);
  EXPECT_NE(v.parray, nullptr);
  ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST_F(Variant, CopyIndFollowsReferences) {
  BSTR text = SysAllocString(u"by ref");
  VARIANT ref, out;
  VariantInit(&ref);
  VariantInit(&out);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &text;
  ASSERT_EQ(VariantCopy(&out, &ref), S_OK);  // a reference stays a reference
  EXPECT_EQ(out.vt, VT_BYREF | VT_BSTR);
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, text);
  EXPECT_EQ(std::u16string(out.bstrVal), u"by ref");
  VariantClear(&out);

  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I2;
  inner.iVal = -9;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);  // in place
  EXPECT_EQ(ref.vt, VT_I2);
  EXPECT_EQ(ref.iVal, -9);
  SysFreeString(text);
}

}  // namespace
