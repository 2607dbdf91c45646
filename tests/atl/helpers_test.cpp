#include <platform/com/errorinfo.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/registry.h>
#include <platform/win32/testing/captures.h>

#include "atl_fixture.h"

namespace {

// Counts its references, to check what the helpers take and give back.
class CCounted : public CComObjectRootEx<CComMultiThreadModel>, public ITestFoo {
 public:
  BEGIN_COM_MAP(CCounted)
  COM_INTERFACE_ENTRY(ITestFoo)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Foo() override { return 0; }
};

TEST(ComBSTR, LengthsAppendCopyAndCase) {
  CComBSTR empty;
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_TRUE(empty == CComBSTR(u""));  // NULL is the empty text
  EXPECT_TRUE(empty == nullptr);

  CComBSTR s(3, u"a\0b");  // embedded NUL kept
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.ByteLength(), 6u);
  ASSERT_EQ(s.Append(u"Cd\u00C9"), S_OK);
  ASSERT_EQ(s.Append(u'!'), S_OK);
  EXPECT_EQ(s.View(), std::u16string_view(u"a\0bCd\u00C9!", 7));
  CComBSTR copy(s);
  EXPECT_TRUE(copy == s);
  EXPECT_NE(copy.m_str, s.m_str);
  copy.ToUpper();
  EXPECT_EQ(copy.View(), std::u16string_view(u"A\0BCD\u00C9!", 7));  // ASCII letters only
  copy.ToLower();
  EXPECT_EQ(copy.View(), std::u16string_view(u"a\0bcd\u00C9!", 7));

  BSTR raw = s.Detach();
  EXPECT_EQ(s.m_str, nullptr);
  CComBSTR owner;
  owner.Attach(raw);
  EXPECT_EQ(owner.Length(), 7u);
  BSTR out = nullptr;
  EXPECT_EQ(owner.CopyTo(&out), S_OK);
  EXPECT_EQ(SysStringLen(out), 7u);
  SysFreeString(out);
  EXPECT_EQ(owner.CopyTo(static_cast<BSTR*>(nullptr)), E_POINTER);
  owner.Empty();
  EXPECT_EQ(owner.m_str, nullptr);
}

TEST(ComVariant, TypesFromEachConstructor) {
  struct Case {
    CComVariant v;
    VARTYPE vt;
  } cases[] = {
      {CComVariant(true), VT_BOOL},          {CComVariant(LONG{-5}), VT_I4},
      {CComVariant(7, VT_ERROR), VT_ERROR},  {CComVariant(ULONG{5}), VT_UI4},
      {CComVariant(BYTE{1}), VT_UI1},        {CComVariant(SHORT{2}), VT_I2},
      {CComVariant(LONGLONG{3}), VT_I8},     {CComVariant(ULONGLONG{3}), VT_UI8},
      {CComVariant(1.5f), VT_R4},            {CComVariant(2.5), VT_R8},
      {CComVariant(45000.5, VT_DATE), VT_DATE}, {CComVariant(u"text"), VT_BSTR},
      {CComVariant(static_cast<IUnknown*>(nullptr)), VT_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.vt, c.vt);
    CComVariant copy(c.v);
    EXPECT_TRUE(copy == c.v) << c.vt;
  }
  EXPECT_TRUE(CComVariant(u"a") != CComVariant(u"b"));
  EXPECT_TRUE(CComVariant(LONG{1}) != CComVariant(SHORT{1}));  // same value, other type
  EXPECT_EQ(cases[0].v.boolVal, VARIANT_TRUE);
  EXPECT_EQ(cases[1].v.lVal, -5);
}

TEST(ComVariant, InterfacesAreCountedAndContentMoves) {
  CComObject<CCounted>* obj = nullptr;
  ASSERT_EQ(CComObject<CCounted>::CreateInstance(&obj), S_OK);
  obj->AddRef();
  {
    CComVariant v(static_cast<IUnknown*>(static_cast<ITestFoo*>(obj)));
    EXPECT_EQ(obj->m_dwRef, 2);
    CComVariant w = v;
    EXPECT_EQ(obj->m_dwRef, 3);
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(w.Detach(&out), S_OK);
    EXPECT_EQ(w.vt, VT_EMPTY);
    EXPECT_EQ(obj->m_dwRef, 3);
    CComVariant back;
    EXPECT_EQ(back.Attach(&out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_EQ(back.Clear(), S_OK);
    EXPECT_EQ(obj->m_dwRef, 2);
  }
  EXPECT_EQ(obj->Release(), 0u);

  CComVariant n(LONG{42});
  EXPECT_EQ(n.ChangeType(VT_BSTR), S_OK);
  ASSERT_EQ(n.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(n.bstrVal), u"42");
  CComVariant bad(u"x");
  EXPECT_EQ(bad.ChangeType(VT_I4), DISP_E_TYPEMISMATCH);
  BSTR text = nullptr;
  EXPECT_EQ(CComVariant(LONG{1}).CopyTo(&text), DISP_E_TYPEMISMATCH);
}

TEST(ComSafeArray, ElementsOfEachType) {
  CComSafeArray<BSTR> texts;
  CComBSTR one(u"one");
  ASSERT_EQ(texts.Add(one), S_OK);
  ASSERT_EQ(texts.Add(CComBSTR(u"two")), S_OK);
  EXPECT_EQ(texts.GetCount(), 2u);
  EXPECT_NE(texts.GetAt(0), one.m_str);  // the array keeps its own copy
  EXPECT_EQ(std::u16string_view(texts.GetAt(1)), u"two");
  EXPECT_EQ(texts.SetAt(2, one), DISP_E_BADINDEX);
  EXPECT_THROW(texts.GetAt(-1), CAtlException);

  CComSafeArray<LONG> numbers(3, 1);  // elements 1..3
  EXPECT_EQ(numbers.GetLowerBound(), 1);
  EXPECT_EQ(numbers.GetUpperBound(), 3);
  ASSERT_EQ(numbers.SetAt(3, 30), S_OK);
  EXPECT_EQ(numbers[3], 30);
  EXPECT_EQ(numbers[1], 0);

  CComSafeArray<VARIANT> values;
  ASSERT_EQ(values.Add(CComVariant(u"v")), S_OK);
  EXPECT_EQ(values.GetAt(0).vt, VT_BSTR);

  // Detach hands over an unlocked array; Attach takes it back.
  SAFEARRAY* psa = numbers.Detach();
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(psa->cLocks, 0u);
  CComSafeArray<BYTE> wrongType;
  EXPECT_EQ(wrongType.Attach(psa), E_INVALIDARG);
  CComSafeArray<LONG> again;
  ASSERT_EQ(again.Attach(psa), S_OK);
  EXPECT_EQ(again[3], 30);
  EXPECT_EQ(*again.GetSafeArrayPtr(), psa);
}

TEST(ComSafeArray, BoundsAtTheEdgesOfTheIndexRange) {
  CComSafeArray<LONG> top(1, INT32_MAX);
  EXPECT_EQ(top.GetUpperBound(), INT32_MAX);
  ASSERT_EQ(top.SetAt(INT32_MAX, 7), S_OK);
  EXPECT_EQ(top[INT32_MAX], 7);
  EXPECT_EQ(top.SetAt(INT32_MIN, 1), DISP_E_BADINDEX);

  CComSafeArray<LONG> empty(0, INT32_MIN);
  EXPECT_EQ(empty.SetAt(INT32_MIN, 1), DISP_E_BADINDEX);
  EXPECT_EQ(empty.SetAt(0, 1), DISP_E_BADINDEX);
  EXPECT_THROW(empty.GetAt(0), CAtlException);
}

// An enumerator of VARIANTs hands out copies of its own: text copied, interfaces counted.
TEST(ComEnum, VariantsAreCopiedDeeply) {
  CComObject<CCounted>* obj = nullptr;
  ASSERT_EQ(CComObject<CCounted>::CreateInstance(&obj), S_OK);
  obj->AddRef();
  VARIANT items[2];
  VariantInit(&items[0]);
  items[0].vt = VT_BSTR;
  items[0].bstrVal = SysAllocString(u"text");
  VariantInit(&items[1]);
  items[1].vt = VT_UNKNOWN;
  items[1].punkVal = static_cast<ITestFoo*>(obj);
  obj->AddRef();

  using CEnum = CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>>;
  CComObject<CEnum>* e = nullptr;
  ASSERT_EQ(CComObject<CEnum>::CreateInstance(&e), S_OK);
  CComPtr<IEnumVARIANT> hold;
  ASSERT_EQ(e->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&hold)), S_OK);
  ASSERT_EQ(e->Init(items, items + 2, nullptr, AtlFlagCopy), S_OK);
  EXPECT_EQ(obj->m_dwRef, 3);

  VARIANT got[2];
  ULONG fetched = 0;
  ASSERT_EQ(hold->Next(2, got, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  ASSERT_EQ(got[0].vt, VT_BSTR);
  EXPECT_NE(got[0].bstrVal, items[0].bstrVal);
  EXPECT_EQ(std::u16string_view(got[0].bstrVal), u"text");
  EXPECT_EQ(obj->m_dwRef, 4);
  for (VARIANT& v : got) EXPECT_EQ(VariantClear(&v), S_OK);
  hold.Release();
  EXPECT_EQ(obj->m_dwRef, 2);
  for (VARIANT& v : items) EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj->Release(), 0u);
}

KP_DEFINE_GUID(CLSID_ErrorSource, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e40");
KP_DEFINE_GUID(CLSID_Nameless, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e41");

class ErrorInfoTest : public TempRootTest {};

TEST_F(ErrorInfoTest, SetErrorInfoIsReadBack) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e40}\\ProgID", 0, nullptr,
                            0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  const char16_t progId[] = u"Test.ErrorSource.1";
  RegSetValueExW(h, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(progId), sizeof(progId));
  RegCloseKey(h);

  EXPECT_EQ(AtlSetErrorInfo(CLSID_ErrorSource, u"<error/>", 0, nullptr, IID_ITestFoo, KP_HR(0x80045D53), nullptr),
            KP_HR(0x80045D53));
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  CComBSTR source, description;
  info->GetGUID(&guid);
  info->GetSource(&source);
  info->GetDescription(&description);
  EXPECT_EQ(guid, IID_ITestFoo);
  EXPECT_EQ(source.View(), u"Test.ErrorSource.1");
  EXPECT_EQ(description.View(), u"<error/>");

  // No ProgID: no source; hr 0 becomes DISP_E_EXCEPTION.
  EXPECT_EQ(AtlReportError(CLSID_Nameless, u"plain"), DISP_E_EXCEPTION);
  info.Release();
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR noSource;
  info->GetSource(&noSource);
  EXPECT_EQ(noSource.Length(), 0u);
}

}  // namespace

namespace {

TEST(AtlThrow, CarriesTheHresult) {
  struct Case {
    DWORD lastError;
    HRESULT expected;
  } cases[] = {{0, E_FAIL}, {ERROR_ACCESS_DENIED, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)}};
  for (const Case& c : cases) {
    SetLastError(c.lastError);
    try {
      AtlThrowLastWin32();
      ADD_FAILURE() << "no exception";
    } catch (const CAtlException& e) {
      EXPECT_EQ(static_cast<HRESULT>(e), c.expected);
    }
  }
  EXPECT_THROW(AtlThrow(E_OUTOFMEMORY), CAtlException);
}

TEST(AtlTrace, WritesTheFormattedLineToTheDebuggerOutput) {
  kp::testing::ClearDebugOutputCapture();
  ATLTRACE(u"%s took %d ms\n", u"Send", 12);
  auto lines = kp::testing::DebugOutputCapture();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"Send took 12 ms\n");
}

}  // namespace
