// The component's type library as the module carries it (TYPELIB 1), and IDispatch through it.
#include <zmtptransfer/zmtptransferlib.h>

#include <gtest/gtest.h>

#include <platform/atl/atlbase.h>
#include <platform/atl/atlregistrar.h>
#include <platform/com/typelib.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/zhost/zregister.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tempstateroot.h"


namespace {

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

class TypeLibTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_EQ(LoadTypeLib(kp::atl::ModulePath(kp_this_module()).c_str(), &lib_), S_OK);
  }
  CComPtr<ITypeInfo> Info(REFGUID guid) {
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(guid, &info), S_OK);
    return info;
  }
  CComPtr<ITypeLib> lib_;
};

TEST_F(TypeLibTest, LibraryAndItsTypesInOrder) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_ZMTPTransferLib);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  lib_->ReleaseTLibAttr(attr);
  CComBSTR name, help;
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), u"ZMTPTransferLib");
  EXPECT_EQ(Text(help), u"ZMTPTransfer 1.0 Type Library");

  constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FNONEXTENSIBLE;
  struct Row {
    const char16_t* name;
    GUID guid;
    TYPEKIND kind;
    WORD flags;
    const char16_t* help;
    WORD funcs, impls, vars;
  } rows[] = {
      {u"ZMTPTransferEnum", CLSID_ZMTPTransferEnum, TKIND_COCLASS, TYPEFLAG_FCANCREATE, u"ZMTPTransferEnum Class", 0, 4, 0},
      {u"IZMTPTransferEnum", IID_IZMTPTransferEnum, TKIND_DISPATCH, kDual, u"IZMTPTransferEnum Interface", 0, 1, 0},
      {u"ZMTPTransfer", CLSID_ZMTPTransfer, TKIND_COCLASS, TYPEFLAG_FCANCREATE, u"ZMTPTransfer Class", 0, 6, 0},
      {u"IZMTPTransfer", IID_IZMTPTransfer, TKIND_DISPATCH, kDual, u"IZMTPTransfer Interface", 1, 1, 0},
      {u"IZMTPTransferInit", IID_IZMTPTransferInit, TKIND_INTERFACE,
       TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION, u"IZMTPTransferInit Interface", 4, 1, 0},
      {u"_ZInnerMTPCallback", CLSID__ZInnerMTPCallback, TKIND_COCLASS, TYPEFLAG_FCANCREATE,
       u"_ZInnerMTPCallback Class", 0, 1, 0},
      {u"_IZInnerMTPCallback", IID__IZInnerMTPCallback, TKIND_INTERFACE, 0, u"", 1, 1, 0},
      {u"ZMTPTransferConstants", GUID_ZMTPTransferConstants, TKIND_MODULE, 0, u"ZMTPTransfer Constants", 0, 0, 30},
  };
  ASSERT_EQ(lib_->GetTypeInfoCount(), std::size(rows));
  for (UINT i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(kp::Utf16ToUtf8Lossy(r.name));
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(lib_->GetTypeInfo(i, &info), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, r.guid);
    EXPECT_EQ(ta->typekind, r.kind);
    EXPECT_EQ(ta->wTypeFlags, r.flags);
    EXPECT_EQ(ta->cFuncs, r.funcs);
    EXPECT_EQ(ta->cImplTypes, r.impls);
    EXPECT_EQ(ta->cVars, r.vars);
    info->ReleaseTypeAttr(ta);
    CComBSTR typeName, typeHelp;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &typeName, &typeHelp, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(typeName), r.name);
    EXPECT_EQ(Text(typeHelp), r.help);
  }
}

TEST_F(TypeLibTest, TheModuleCarriesTheSameLibrary) {
  std::u16string path;
  ASSERT_TRUE(kp::Utf8ToUtf16(ZMTPTRANSFER_MODULE, path));
  CComPtr<ITypeLib> fromModule;
  ASSERT_EQ(LoadTypeLib(path.c_str(), &fromModule), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(fromModule->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_ZMTPTransferLib);
  fromModule->ReleaseTLibAttr(attr);
  EXPECT_EQ(fromModule->GetTypeInfoCount(), lib_->GetTypeInfoCount());
}

TEST_F(TypeLibTest, CoclassesNameTheirDefaultAndSourceInterfaces) {
  struct Impl {
    GUID local;  // GUID_NULL: an interface of the host's libraries
    INT flags;
  };
  const std::pair<GUID, std::vector<Impl>> classes[] = {
      {CLSID_ZMTPTransferEnum,
       {{IID_IZMTPTransferEnum, IMPLTYPEFLAG_FDEFAULT},
        {GUID_NULL, 0},
        {GUID_NULL, 0},
        {GUID_NULL, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
      {CLSID_ZMTPTransfer,
       {{IID_IZMTPTransfer, IMPLTYPEFLAG_FDEFAULT},
        {GUID_NULL, 0},
        {GUID_NULL, 0},
        {GUID_NULL, 0},
        {IID_IZMTPTransferInit, 0},
        {GUID_NULL, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
      {CLSID__ZInnerMTPCallback, {{IID__IZInnerMTPCallback, IMPLTYPEFLAG_FDEFAULT}}},
  };
  for (const auto& [clsid, impls] : classes) {
    CComPtr<ITypeInfo> info = Info(clsid);
    ASSERT_NE(info, nullptr);
    for (UINT i = 0; i < impls.size(); ++i) {
      INT flags = -1;
      ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
      EXPECT_EQ(flags, impls[i].flags) << i;
      HREFTYPE ref = 0;
      ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
      CComPtr<ITypeInfo> target;
      const HRESULT hr = info->GetRefTypeInfo(ref, &target);
      if (impls[i].local == GUID_NULL) {
        EXPECT_EQ(hr, TYPE_E_ELEMENTNOTFOUND) << i;
        continue;
      }
      ASSERT_EQ(hr, S_OK) << i;
      TYPEATTR* ta = nullptr;
      target->GetTypeAttr(&ta);
      EXPECT_EQ(ta->guid, impls[i].local) << i;
      target->ReleaseTypeAttr(ta);
    }
  }
}

TEST_F(TypeLibTest, MethodsWithTheirIdsAndParameters) {
  struct Method {
    GUID iid;
    UINT index;
    MEMBERID id;
    std::vector<std::u16string> names;  // the method, then its parameters
    USHORT lastParamFlags;
    VARTYPE lastParamType;
  } methods[] = {
      {IID_IZMTPTransfer, 0, 1, {u"Init", u"piDevice", u"piConfig", u"strPnPID"}, PARAMFLAG_FIN, VT_BSTR},
      {IID_IZMTPTransferInit, 0, 0x60010000, {u"GetDevicePnPID", u"pstrPnPID"}, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL,
       VT_PTR},
      {IID_IZMTPTransferInit, 1, 0x60010001, {u"GetPortableDeviceValues", u"ppiPortableDeviceValues"},
       PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, VT_PTR},
      {IID_IZMTPTransferInit, 2, 0x60010002, {u"GetPortableDevice", u"ppiPortableDevice"},
       PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, VT_PTR},
      {IID_IZMTPTransferInit, 3, 0x60010003, {u"SetPortableDevice", u"piPortableDevice"}, PARAMFLAG_FIN, VT_UNKNOWN},
      {IID__IZInnerMTPCallback, 0, 1, {u"SetOuterCallback", u"pCallback"}, PARAMFLAG_FIN, VT_PTR},
  };
  for (const Method& m : methods) {
    SCOPED_TRACE(kp::Utf16ToUtf8Lossy(m.names[0]));
    CComPtr<ITypeInfo> info = Info(m.iid);
    ASSERT_NE(info, nullptr);
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(m.index, &fd), S_OK);
    EXPECT_EQ(fd->memid, m.id);
    ASSERT_EQ(fd->cParams, static_cast<SHORT>(m.names.size() - 1));
    const ELEMDESC& last = fd->lprgelemdescParam[fd->cParams - 1];
    EXPECT_EQ(last.paramdesc.wParamFlags, m.lastParamFlags);
    EXPECT_EQ(last.tdesc.vt, m.lastParamType);
    info->ReleaseFuncDesc(fd);
    BSTR names[8] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(m.id, names, 8, &count), S_OK);
    std::vector<std::u16string> got;
    for (UINT i = 0; i < count; ++i) {
      got.push_back(Text(names[i]));
      SysFreeString(names[i]);
    }
    EXPECT_EQ(got, m.names);
  }
  // Init's device is an IUnknown and its configuration the host's item interface.
  CComPtr<ITypeInfo> info = Info(IID_IZMTPTransfer);
  FUNCDESC* fd = nullptr;
  ASSERT_EQ(info->GetFuncDesc(0, &fd), S_OK);
  EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_UNKNOWN);
  ASSERT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_PTR);
  EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_USERDEFINED);
  info->ReleaseFuncDesc(fd);
  CComBSTR help;
  ASSERT_EQ(info->GetDocumentation(1, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(help), u"method Init");
}

// The constants module documents the very texts the code uses.
TEST_F(TypeLibTest, ConstantsModuleMatchesTheHeader) {
  const std::pair<std::u16string_view, const char16_t*> header[] = {
      {u"MTP_NS", MTP_NS},
      {u"MTP_ASYNCHRONOUS_OPERATION", MTP_ASYNCHRONOUS_OPERATION},
      {u"MTP_PUOID", MTP_PUOID},
      {u"MTP_ORIGINALFILENAME", MTP_ORIGINALFILENAME},
      {u"MTP_ALBUMART", MTP_ALBUMART},
      {u"MTP_STORAGEID", MTP_STORAGEID},
      {u"MTP_STORAGENAME", MTP_STORAGENAME},
      {u"MTP_SYNCPARTNER", MTP_SYNCPARTNER},
      {u"MTP_POWERSOURCE", MTP_POWERSOURCE},
      {u"MTP_POWERLEVEL", MTP_POWERLEVEL},
      {u"MTP_PROTOCOL", MTP_PROTOCOL},
      {u"MTP_FRIENDLYNAME", MTP_FRIENDLYNAME},
      {u"MTP_DEVICETYPE", MTP_DEVICETYPE},
      {u"MTP_STORAGETYPE", MTP_STORAGETYPE},
      {u"MTP_STORAGEFILESYSTEM", MTP_STORAGEFILESYSTEM},
      {u"MTP_STORAGEDESCRIPTION", MTP_STORAGEDESCRIPTION},
      {u"MTP_STORAGESERIALNUMBER", MTP_STORAGESERIALNUMBER},
      {u"MTP_DEVICEICON", MTP_DEVICEICON},
      {u"MTP_DEVICEBRANDINGART", MTP_DEVICEBRANDINGART},
      {u"MTP_CONFIG_PROPERTY_CONFIGXML", MTP_CONFIG_PROPERTY_CONFIGXML},
      {u"MTP_CONFIG_PROPERTY_EXTENDCONFIGXML", MTP_CONFIG_PROPERTY_EXTENDCONFIGXML},
      {u"MTP_ITEM_PROPERTY_LIST", MTP_ITEM_PROPERTY_LIST},
      {u"MTP_ITEM_PROPERTY_COUNT", MTP_ITEM_PROPERTY_COUNT},
      {u"MTP_ITEM_PROPERTY_LISTITEMS", MTP_ITEM_PROPERTY_LISTITEMS},
      {u"MTP_REFERENCEPUOID", MTP_REFERENCEPUOID},
      {u"MTP_REFERENCES", MTP_REFERENCES},
      {u"MTP_DEFAULT_MAIN_MUSIC_FOLDER", MTP_DEFAULT_MAIN_MUSIC_FOLDER},
      {u"MTP_DEFAULT_MAIN_VIDEO_FOLDER", MTP_DEFAULT_MAIN_VIDEO_FOLDER},
      {u"MTP_DEFAULT_MAIN_IMAGE_FOLDER", MTP_DEFAULT_MAIN_IMAGE_FOLDER},
      {u"MTP_RDSINFO_GUID", MTP_RDSINFO_GUID},
  };
  HMODULE self = kp_this_module();
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(kZMTPTransferTypeLibResource), u"TYPELIB");
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(self, found)));
  const std::string_view text(bytes, SizeofResource(self, found));
  // const NAME = "value" lines, in order.
  std::vector<std::pair<std::u16string, std::u16string>> declared;
  for (size_t at = text.find("const "); at != std::string_view::npos; at = text.find("const ", at + 1)) {
    const std::string_view line = text.substr(at, text.find('\n', at) - at);
    const size_t eq = line.find(" = \"");
    ASSERT_NE(eq, std::string_view::npos) << line;
    declared.emplace_back(kp::Utf8ToUtf16Lossy(line.substr(6, eq - 6)),
                          kp::Utf8ToUtf16Lossy(line.substr(eq + 4, line.rfind('"') - eq - 4)));
  }
  ASSERT_EQ(declared.size(), std::size(header));
  for (size_t i = 0; i < declared.size(); ++i) {
    EXPECT_EQ(declared[i].first, header[i].first);
    EXPECT_EQ(declared[i].second, header[i].second) << kp::Utf16ToUtf8Lossy(header[i].first);
  }
  EXPECT_EQ(std::u16string_view(MTP_NS), u"http://ns.example.invalid/Vo3x/ns/transfer#mtp");
}

// A tiny object whose IDispatch comes from the library.
class CTinyTransfer : public CComObjectRootEx<CComMultiThreadModel>,
                      public IDispatchImpl<IZMTPTransfer, &IID_IZMTPTransfer, &LIBID_ZMTPTransferLib> {
 public:
  BEGIN_COM_MAP(CTinyTransfer)
  COM_INTERFACE_ENTRY(IZMTPTransfer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  HRESULT STDMETHODCALLTYPE Init(IUnknown* piDevice, IZItem* piConfig, BSTR strPnPID) override {
    device = piDevice;
    config = piConfig;
    pnpId = Text(strPnPID);
    return pnpId.empty() ? AtlReportError(CLSID_ZMTPTransfer, u"no PnP id", IID_IZMTPTransfer, E_INVALIDARG) : S_OK;
  }
  IUnknown* device = nullptr;
  IZItem* config = nullptr;
  std::u16string pnpId;
};

TEST_F(TypeLibTest, InvokeReachesInitThroughTheLibrary) {
  ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
  CComObject<CTinyTransfer>* obj = nullptr;
  ASSERT_EQ(CComObject<CTinyTransfer>::CreateInstance(&obj), S_OK);
  CComPtr<IDispatch> disp;
  ASSERT_EQ(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);

  UINT count = 0;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  CComPtr<ITypeInfo> info;
  ASSERT_EQ(disp->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->guid, IID_IZMTPTransfer);
  info->ReleaseTypeAttr(ta);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"init")};
  DISPID id = 0;
  ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);

  IZItemPtr item = kp::zhost::NewItem();
  IUnknown* device = static_cast<IDispatch*>(item.GetInterfacePtr());  // any object will do
  CComVariant args[3];  // backwards: the PnP id, the configuration, the device
  args[0] = CComVariant(u"usb#1");
  args[1] = CComVariant(static_cast<IDispatch*>(item.GetInterfacePtr()));
  args[2] = CComVariant(device);
  DISPPARAMS params{args, nullptr, 3, 0};
  ASSERT_EQ(disp->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(obj->device, device);
  EXPECT_EQ(obj->config, item.GetInterfacePtr());
  EXPECT_EQ(obj->pnpId, u"usb#1");

  args[0] = CComVariant(u"");
  EXCEPINFO excep{};
  EXPECT_EQ(disp->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_INVALIDARG);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

}  // namespace
