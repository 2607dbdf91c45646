#include "atl_fixture.h"
#include "sample/sample_object.h"

namespace {

// The sample class without a type library: the table alone serves names and ids.
using CTableSample = CSampleT<&GUID_NULL>;

struct Args {
  Args(std::initializer_list<CComVariant> l = {}) : v(l) {}
  std::vector<CComVariant> v;  // in declaration order
  DISPPARAMS Params() {
    rev.assign(v.rbegin(), v.rend());
    return DISPPARAMS{rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  }
  std::vector<CComVariant> rev;
};

class DispatchTest : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    CComObject<CTableSample>* obj = nullptr;
    ASSERT_EQ(CComObject<CTableSample>::CreateInstance(&obj), S_OK);
    ASSERT_EQ(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp_)), S_OK);
  }
  HRESULT Call(DISPID id, WORD flags, Args args, CComVariant* result = nullptr, UINT* argErr = nullptr,
               EXCEPINFO* info = nullptr) {
    DISPPARAMS p = args.Params();
    return disp_->Invoke(id, GUID_NULL, 0, flags, &p, result, info, argErr);
  }
  CComPtr<IDispatch> disp_;
};

TEST_F(DispatchTest, InvokesByDispidWithConvertedArguments) {
  CComVariant result;
  ASSERT_EQ(Call(2, DISPATCH_METHOD,
                 {{CComVariant(u"a"), CComVariant(u"7"), CComVariant(2.5), CComVariant(LONG{3}), CComVariant()}},
                 &result),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(result.bstrVal), u"a|7|2.5|3|null");

  CComVariant name;
  ASSERT_EQ(Call(3, DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_EQ(std::u16string_view(name.bstrVal), u"sample");
  CComVariant newName(u"renamed");
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS put{&newName, &putId, 1, 1};
  ASSERT_EQ(disp_->Invoke(3, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  // Callers often ask for a method or a property at once.
  ASSERT_EQ(Call(3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_EQ(std::u16string_view(name.bstrVal), u"renamed");

  CComVariant ready;
  ASSERT_EQ(Call(4, DISPATCH_PROPERTYGET, {}, &ready), S_OK);
  EXPECT_EQ(ready.vt, VT_BOOL);
  EXPECT_EQ(ready.boolVal, VARIANT_TRUE);
}

TEST_F(DispatchTest, RefusesWhatTheTableDoesNotFit) {
  const Args describe{{CComVariant(u"a"), CComVariant(LONG{1}), CComVariant(1.0), CComVariant(), CComVariant()}};
  struct Case {
    DISPID id;
    WORD flags;
    Args args;
    HRESULT expected;
  } cases[] = {
      {99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {1, DISPATCH_PROPERTYGET, {{CComVariant(LONG{1})}}, DISP_E_MEMBERNOTFOUND},  // Fire is a method
      {4, DISPATCH_PROPERTYPUT, {{CComVariant(true)}}, DISP_E_MEMBERNOTFOUND},     // Ready has no put
      {2, DISPATCH_METHOD, {{CComVariant(u"a")}}, DISP_E_BADPARAMCOUNT},
      {1, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
      {2, DISPATCH_METHOD, describe, S_OK},
  };
  for (Case& c : cases) EXPECT_EQ(Call(c.id, c.flags, c.args), c.expected) << c.id;

  UINT argErr = 77;
  Args wrong = describe;
  wrong.v[1] = CComVariant(u"not a number");
  EXPECT_EQ(Call(2, DISPATCH_METHOD, wrong, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 3u);  // index in rgvarg, which runs backwards

  CComVariant value(LONG{1});
  DISPID named = 1;
  DISPPARAMS withNames{&value, &named, 1, 1};
  EXPECT_EQ(disp_->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(disp_->Invoke(5, IID_ITestFoo, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, FailingMethodFillsExceptionInfo) {
  EXCEPINFO info{};
  EXPECT_EQ(Call(5, DISPATCH_METHOD, {}, nullptr, nullptr, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_ACCESSDENIED);
  EXPECT_EQ(std::u16string_view(info.bstrDescription ? info.bstrDescription : u""), u"no entry");
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  EXPECT_EQ(Call(5, DISPATCH_METHOD, {}), E_ACCESSDENIED);  // no EXCEPINFO: the method's own code
}

TEST_F(DispatchTest, NamesFromTheTableWithoutTypeLibrary) {
  UINT count = 9;
  EXPECT_EQ(disp_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"dEsCrIbE")};
  DISPID id = 0;
  EXPECT_EQ(disp_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 2);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nope")};
  EXPECT_EQ(disp_->GetIDsOfNames(GUID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

}  // namespace
