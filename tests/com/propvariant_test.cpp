#include <cstring>

#include <platform/com/oleauto.h>
#include <platform/com/propvariant.h>

#include "comdata_fixture.h"

namespace {

class PropVariant : public kp::test::TaskMemBalanced {};

template <class T>
T* TaskCopy(const T* src, size_t n) {
  auto* p = static_cast<T*>(CoTaskMemAlloc(n * sizeof(T)));
  std::memcpy(p, src, n * sizeof(T));
  return p;
}

TEST_F(PropVariant, CopyAndClearPerType) {
  static constexpr GUID kId = kp::com::MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  static const UCHAR kBytes[] = {1, 2, 3};
  kp::test::Probe probe;
  // Each row owns its value the way a caller would build it; PropVariantClear frees it.
  std::vector<PROPVARIANT> rows;
  auto add = [&rows](VARTYPE vt, auto fill) {
    PROPVARIANT pv;
    PropVariantInit(&pv);
    pv.vt = vt;
    fill(pv);
    rows.push_back(pv);
  };
  add(VT_EMPTY, [](PROPVARIANT&) {});
  add(VT_UI8, [](PROPVARIANT& p) { p.ullVal = 1ull << 60; });
  add(VT_FILETIME, [](PROPVARIANT& p) { p.filetime = {1, 2}; });
  add(VT_LPWSTR, [](PROPVARIANT& p) { p.pwszVal = TaskCopy(u"name", 5); });
  add(VT_BSTR, [](PROPVARIANT& p) { p.bstrVal = SysAllocString(u"bstr"); });
  add(VT_CLSID, [](PROPVARIANT& p) { p.puuid = TaskCopy(&kId, 1); });
  add(VT_VECTOR | VT_UI1, [](PROPVARIANT& p) { p.caub = {3, TaskCopy(kBytes, 3)}; });
  add(VT_VECTOR | VT_LPWSTR, [](PROPVARIANT& p) {
    p.calpwstr.cElems = 2;
    p.calpwstr.pElems = static_cast<LPWSTR*>(CoTaskMemAlloc(2 * sizeof(LPWSTR)));
    p.calpwstr.pElems[0] = TaskCopy(u"a", 2);
    p.calpwstr.pElems[1] = TaskCopy(u"bc", 3);
  });
  add(VT_UNKNOWN, [&probe](PROPVARIANT& p) {
    p.punkVal = probe.unknown();
    probe.AddRef();
  });
  add(VT_ARRAY | VT_I4, [](PROPVARIANT& p) { p.parray = SafeArrayCreateVector(VT_I4, 0, 2); });

  for (PROPVARIANT& src : rows) {
    PROPVARIANT dst;
    ASSERT_EQ(PropVariantCopy(&dst, &src), S_OK) << src.vt;
    EXPECT_EQ(dst.vt, src.vt);
    switch (src.vt) {
      case VT_UI8: EXPECT_EQ(dst.ullVal, src.ullVal); break;
      case VT_FILETIME: EXPECT_EQ(dst.filetime.dwHighDateTime, 2u); break;
      case VT_LPWSTR: EXPECT_NE(dst.pwszVal, src.pwszVal); EXPECT_EQ(std::u16string(dst.pwszVal), u"name"); break;
      case VT_BSTR: EXPECT_NE(dst.bstrVal, src.bstrVal); EXPECT_EQ(std::u16string(dst.bstrVal), u"bstr"); break;
      case VT_CLSID: EXPECT_NE(dst.puuid, src.puuid); EXPECT_EQ(*dst.puuid, kId); break;
      case VT_VECTOR | VT_UI1: EXPECT_EQ(std::memcmp(dst.caub.pElems, kBytes, 3), 0); break;
      case VT_VECTOR | VT_LPWSTR: EXPECT_EQ(std::u16string(dst.calpwstr.pElems[1]), u"bc"); break;
      case VT_UNKNOWN: EXPECT_EQ(probe.refs(), 2u); break;
      case VT_ARRAY | VT_I4: EXPECT_NE(dst.parray, src.parray); break;
      default: break;
    }
    EXPECT_EQ(PropVariantClear(&dst), S_OK);
    EXPECT_EQ(dst.vt, VT_EMPTY);
    EXPECT_EQ(PropVariantClear(&src), S_OK);
  }
  EXPECT_EQ(probe.refs(), 0u);
}

TEST_F(PropVariant, UnsupportedTypesAreRefused) {
  PROPVARIANT src, dst;
  PropVariantInit(&src);
  src.vt = VT_STREAM;
  dst.vt = VT_I4;
  EXPECT_EQ(PropVariantCopy(&dst, &src), DISP_E_BADVARTYPE);
  EXPECT_EQ(dst.vt, VT_EMPTY);
  EXPECT_EQ(PropVariantClear(&src), DISP_E_BADVARTYPE);
  EXPECT_EQ(src.vt, VT_STREAM);
}

TEST_F(PropVariant, ToVariantTurnsStringsAndIdsIntoText) {
  static constexpr GUID kId = kp::com::MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_CLSID;
  pv.puuid = TaskCopy(&kId, 1);
  VARIANT v;
  ASSERT_EQ(PropVariantToVariant(&pv, &v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  VariantClear(&v);
  PropVariantClear(&pv);

  pv.vt = VT_FILETIME;
  EXPECT_EQ(PropVariantToVariant(&pv, &v), DISP_E_TYPEMISMATCH);

  VARIANT i4;
  VariantInit(&i4);
  i4.vt = VT_I4;
  i4.lVal = 9;
  ASSERT_EQ(VariantToPropVariant(&i4, &pv), S_OK);
  EXPECT_EQ(pv.vt, VT_I4);
  EXPECT_EQ(pv.lVal, 9);
}

}  // namespace
