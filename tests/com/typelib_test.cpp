#include <gtest/gtest.h>

#include <platform/com/typelib.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/registry.h>
#include <platform/win32/textutil.h>
#include <platform/win32/testing/captures.h>

#include "regstring.h"
#include "tempstateroot.h"

void SysFreeString(BSTR bstrString);

namespace {

KP_DEFINE_GUID(LIBID_Counter, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D10}");
KP_DEFINE_GUID(IID_ICounterDisp, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D11}");
KP_DEFINE_GUID(CLSID_Counter, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D02}");
constexpr const char16_t* kLibKey = u"TypeLib\\{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D10}";

std::u16string ServerPath() { return kp::Utf8ToUtf16Lossy(KP_TEST_INPROC_SERVER); }

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::u16string Value(const std::u16string& path, LPCWSTR name = nullptr) {
  return RegString(HKEY_CLASSES_ROOT, path, name);
}

std::u16string Take(BSTR s) {
  std::u16string out = s ? s : u"";
  SysFreeString(s);
  return out;
}

class TypeLibs : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_EQ(LoadTypeLib(ServerPath().c_str(), &lib_), S_OK);
  }
  void TearDown() override {
    if (lib_) lib_->Release();
    TempStateRoot::TearDown();
  }
  ITypeInfo* Info(REFGUID guid) {
    ITypeInfo* info = nullptr;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(guid, &info), S_OK);
    return info;
  }
  ITypeLib* lib_ = nullptr;
};

TEST_F(TypeLibs, LibraryAndTypeAttributes) {
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, LIBID_Counter);
  EXPECT_EQ(la->lcid, 0x409u);
  EXPECT_EQ(la->wMajorVerNum, 1);
  lib_->ReleaseTLibAttr(la);
  BSTR name = nullptr, doc = nullptr;
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(name), u"CounterLib");
  EXPECT_EQ(Take(doc), u"Counter 1.0 Type Library");
  ASSERT_EQ(lib_->GetTypeInfoCount(), 6u);

  struct Expect {
    UINT index;
    TYPEKIND kind;
    WORD flags;
    WORD funcs;
  };
  const Expect expected[] = {
      {0, TKIND_DISPATCH, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FNONEXTENSIBLE, 4},
      {1, TKIND_INTERFACE, TYPEFLAG_FOLEAUTOMATION, 1},
      {2, TKIND_INTERFACE, 0, 1},
      {3, TKIND_DISPATCH, TYPEFLAG_FDISPATCHABLE, 1},
      {4, TKIND_COCLASS, TYPEFLAG_FCANCREATE, 0},
      {5, TKIND_MODULE, 0, 0},
  };
  for (const Expect& e : expected) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib_->GetTypeInfo(e.index, &info), S_OK);
    TYPEATTR* a = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&a), S_OK);
    EXPECT_EQ(a->typekind, e.kind) << e.index;
    EXPECT_EQ(a->wTypeFlags, e.flags) << e.index;
    EXPECT_EQ(a->cFuncs, e.funcs) << e.index;
    info->ReleaseTypeAttr(a);
    info->Release();
  }
  ITypeInfo* info = nullptr;
  EXPECT_EQ(lib_->GetTypeInfo(6, &info), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibs, NamesToIdsAndTheDispatchView) {
  ITypeInfo* info = Info(IID_ICounterDisp);
  ASSERT_NE(info, nullptr);
  char16_t add[] = u"aDD", amount[] = u"AMOUNT", bogus[] = u"bogus", value[] = u"value";
  LPOLESTR names[] = {add, amount, bogus};
  MEMBERID ids[3] = {};
  EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 0);  // parameter index
  EXPECT_EQ(info->GetIDsOfNames(names, 3, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  LPOLESTR unknown[] = {bogus};
  EXPECT_EQ(info->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  LPOLESTR prop[] = {value};
  EXPECT_EQ(info->GetIDsOfNames(prop, 1, ids), S_OK);
  EXPECT_EQ(ids[0], 2);

  // What a dispatch table needs: id, kind and argument count of every function.
  struct Func {
    MEMBERID id;
    INVOKEKIND kind;
    SHORT params;
    VARTYPE result;
  };
  const Func funcs[] = {{1, INVOKE_FUNC, 1, VT_I4}, {2, INVOKE_PROPERTYGET, 0, VT_I4},
                        {2, INVOKE_PROPERTYPUT, 1, VT_VOID}, {3, INVOKE_FUNC, 0, VT_VOID}};
  for (UINT i = 0; i < 4; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    EXPECT_EQ(fd->memid, funcs[i].id) << i;
    EXPECT_EQ(fd->invkind, funcs[i].kind) << i;
    EXPECT_EQ(fd->cParams, funcs[i].params) << i;
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, funcs[i].result) << i;
    EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
    info->ReleaseFuncDesc(fd);
  }
  BSTR name = nullptr, doc = nullptr;
  ASSERT_EQ(info->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(name), u"Add");
  EXPECT_EQ(Take(doc), u"method Add");
  EXPECT_EQ(info->GetDocumentation(99, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  BSTR all[3] = {};
  UINT count = 0;
  ASSERT_EQ(info->GetNames(1, all, 3, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Take(all[0]), u"Add");
  EXPECT_EQ(Take(all[1]), u"amount");
  info->Release();
}

TEST_F(TypeLibs, CoclassInterfacesAndTheirFlags) {
  ITypeInfo* coclass = Info(CLSID_Counter);
  ASSERT_NE(coclass, nullptr);
  const INT flags[] = {IMPLTYPEFLAG_FDEFAULT, 0, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE};
  for (UINT i = 0; i < 3; ++i) {
    INT f = -1;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &f), S_OK);
    EXPECT_EQ(f, flags[i]);
  }
  HREFTYPE ref = 0;
  ITypeInfo* target = nullptr;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, &target), S_OK);
  TYPEATTR* a = nullptr;
  target->GetTypeAttr(&a);
  EXPECT_EQ(a->guid, IID_ICounterDisp);
  target->Release();
  ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);  // from another library
  EXPECT_EQ(coclass->GetRefTypeInfo(ref, &target), TYPE_E_ELEMENTNOTFOUND);
  coclass->Release();
}

TEST_F(TypeLibs, RegisterAndUnregisterWriteAndRemoveTheKeys) {
  const std::u16string path = ServerPath();
  ASSERT_EQ(RegisterTypeLib(lib_, path.c_str(), nullptr), S_OK);
  const std::u16string ver = std::u16string(kLibKey) + u"\\1.0";
  EXPECT_EQ(Value(ver), u"Counter 1.0 Type Library");
  EXPECT_EQ(Value(ver + u"\\409\\win32"), path);
  EXPECT_EQ(Value(ver + u"\\FLAGS"), u"0");
  EXPECT_EQ(Value(ver + u"\\HELPDIR"), path.substr(0, path.rfind(u'/')));
  struct Itf {
    const char16_t* iid;
    const char16_t* name;
    const char16_t* proxy;
  };
  const Itf itfs[] = {
      {u"{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D11}", u"ICounterDisp", u"{00020424-0000-0000-C000-000000000046}"},
      {u"{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D12}", u"ICounterRaw", u"{00020424-0000-0000-C000-000000000046}"},
      {u"{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D14}", u"_ICounterEvents", u"{00020420-0000-0000-C000-000000000046}"},
  };
  for (const Itf& i : itfs) {
    const std::u16string key = std::u16string(u"Interface\\") + i.iid;
    EXPECT_EQ(Value(key), i.name);
    EXPECT_EQ(Value(key + u"\\ProxyStubClsid32"), i.proxy);
    EXPECT_EQ(Value(key + u"\\TypeLib"), u"{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D10}");
    EXPECT_EQ(Value(key + u"\\TypeLib", u"Version"), u"1.0");
  }
  EXPECT_FALSE(KeyExists(u"Interface\\{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D13}"));  // neither dual nor automation

  ITypeLib* again = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_Counter, 1, 0, 0x409, &again), S_OK);
  again->Release();
  EXPECT_EQ(LoadRegTypeLib(LIBID_Counter, 2, 0, 0x409, &again), TYPE_E_LIBNOTREGISTERED);

  ASSERT_EQ(UnRegisterTypeLib(LIBID_Counter, 1, 0, 0x409, SYS_WIN32), S_OK);
  EXPECT_FALSE(KeyExists(kLibKey));
  for (const Itf& i : itfs) EXPECT_FALSE(KeyExists(std::u16string(u"Interface\\") + i.iid));
  EXPECT_TRUE(KeyExists(u"Interface"));
  EXPECT_EQ(UnRegisterTypeLib(LIBID_Counter, 1, 0, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(LoadRegTypeLib(LIBID_Counter, 1, 0, 0x409, &again), TYPE_E_LIBNOTREGISTERED);
}

// A process killed while unregistering leaves the library's keys at any step: without the
// file's path, without the locale key, or the bare library key.  Unregistering again removes
// what is left.
TEST_F(TypeLibs, UnregisteringAgainRemovesWhatAKilledUnregistrationLeft) {
  const std::u16string ver = std::u16string(kLibKey) + u"\\1.0";
  for (const std::u16string& removed : {ver + u"\\409\\win32", ver + u"\\409", ver}) {
    ASSERT_EQ(RegisterTypeLib(lib_, ServerPath().c_str(), nullptr), S_OK);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, removed.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_Counter, 1, 0, 0x409, SYS_WIN32), S_OK) << kp::Utf16ToUtf8Lossy(removed);
    EXPECT_FALSE(KeyExists(kLibKey)) << kp::Utf16ToUtf8Lossy(removed);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_Counter, 1, 0, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  }
  // Another locale's registration is no remains of ours.
  ASSERT_EQ(RegisterTypeLib(lib_, ServerPath().c_str(), nullptr), S_OK);
  EXPECT_EQ(UnRegisterTypeLib(LIBID_Counter, 1, 0, 0x407, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  EXPECT_TRUE(KeyExists(ver + u"\\409\\win32"));
}

TEST_F(TypeLibs, LoadErrorsNameTheirCause) {
  ITypeLib* lib = nullptr;
  kp::testing::ClearDebugOutputCapture();
  EXPECT_EQ(LoadTypeLib((ServerPath() + u"\\2").c_str(), &lib), TYPE_E_INVDATAREAD);
  ASSERT_FALSE(kp::testing::DebugOutputCapture().empty());
  EXPECT_NE(kp::testing::DebugOutputCapture().back().find(u"line 3:"), std::u16string::npos);
  EXPECT_EQ(LoadTypeLib((ServerPath() + u"\\7").c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/lib.tlb", &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
  ASSERT_EQ(LoadTypeLibEx((ServerPath() + u"\\1").c_str(), REGKIND_REGISTER, &lib), S_OK);
  EXPECT_TRUE(KeyExists(std::u16string(kLibKey) + u"\\1.0"));
  lib->Release();
}

TEST(TypeLibText, ParseErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char16_t* error;
  };
  const Case cases[] = {
      {"interface I {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D31}\n", u"line 1: the description must start with 'library'"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1.0\n\nfrobnicate\n", u"line 3: unknown keyword frobnicate"},
      {"library L {nope} 1.0\n", u"line 1: bad GUID {nope}"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1\n", u"line 1: version MAJOR.MINOR expected, got 1"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1.0 helpstring \"open\n", u"line 1: unterminated text"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1.0\nmethod M 1 ()\n", u"line 2: method outside a type"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1.0\n"
       "interface I {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D31}\n method A 1 ()\n method B 1 ()\n",
       u"line 4: member id 1 is used twice"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1.0\n"
       "interface I {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D31}\n method A 1 ([out] LONG x)\n",
       u"line 3: out parameter x must be a pointer"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1.0\ncoclass C {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D32}\n"
       " implements IMissing\n",
       u"line 2: interface IMissing is not defined here and has no {id}"},
      {"library L {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D30} 1.0\n"
       "interface I {6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D31} dual\n",
       u"line 2: a dual interface derives from IDispatch"},
  };
  for (const Case& c : cases) {
    ITypeLib* lib = nullptr;
    std::u16string error;
    EXPECT_EQ(kp::com::CreateTypeLibFromText(c.text, &lib, &error), TYPE_E_INVDATAREAD) << c.text;
    EXPECT_EQ(error, c.error) << kp::Utf16ToUtf8Lossy(error);
    EXPECT_EQ(lib, nullptr);
  }
}

}  // namespace
