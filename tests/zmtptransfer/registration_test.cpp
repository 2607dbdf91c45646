// The built module registering itself into a fresh registry: its keys after registering,
// after registering again and after unregistering, a user without administrator rights,
// the thread locale, and the class objects it serves.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <platform/atl/atlregistrar.h>
#include <platform/com/typelib.h>
#include <platform/win32/environment.h>
#include <platform/win32/registry.h>

#include "../toolrun.h"
#include "enumfixture.h"
#include "platformservers.h"

namespace ztest {
namespace {

// The registry as text: every key ("HKLM\PATH", upper case, as keys compare) and every value
// of it ("HKLM\PATH|name=type:bytes").
struct Snapshot {
  std::set<std::string> keys;
  std::set<std::string> values;
  bool operator==(const Snapshot&) const = default;
};

void Walk(HKEY key, const std::string& path, Snapshot& out) {
  out.keys.insert(path);
  char16_t name[KP_REG_MAX_VALUE_NAME + 1];
  BYTE data[4096];
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = KP_REG_MAX_VALUE_NAME + 1, dataSize = sizeof data, type = 0;
    if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    std::string text = path + "|" + kp::Utf16ToUtf8Lossy(kp::ToUpperAscii(name)) + "=" + std::to_string(type) + ":";
    if (type == REG_SZ || type == REG_EXPAND_SZ)
      text += kp::Utf16ToUtf8Lossy(std::u16string(reinterpret_cast<const char16_t*>(data), dataSize / 2));
    else
      text += std::string(reinterpret_cast<const char*>(data), dataSize);
    out.values.insert(text);
  }
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = KP_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    Walk(child, path + "\\" + kp::Utf16ToUtf8Lossy(kp::ToUpperAscii(name)), out);
    RegCloseKey(child);
  }
}

Snapshot TakeSnapshot() {
  Snapshot s;
  for (auto [root, name] : {std::pair{HKEY_LOCAL_MACHINE, "HKLM"}, std::pair{HKEY_CURRENT_USER, "HKCU"}}) {
    Snapshot part;
    Walk(root, name, part);
    part.keys.erase(name);  // the root itself
    s.keys.insert(part.keys.begin(), part.keys.end());
    s.values.insert(part.values.begin(), part.values.end());
  }
  return s;
}

std::string Value(const Snapshot& s, const std::string& keyAndName) {
  auto it = s.values.lower_bound(keyAndName + "=");
  if (it == s.values.end() || it->compare(0, keyAndName.size() + 1, keyAndName + "=") != 0) return "<none>";
  std::string v = it->substr(keyAndName.size() + 1);
  if (!v.empty() && v.back() == '\0') v.pop_back();
  return v;
}

constexpr char kClasses[] = "HKLM\\SOFTWARE\\CLASSES";
constexpr char kTransfers[] = "HKLM\\SOFTWARE\\OSTREL\\KPLATFORM\\TRANSFERS";
constexpr char kEnumKey[] = "{32CC773E-644C-4EC9-B5F5-68E33AF5DD8E}";

struct SClass {
  GUID clsid;
  std::string key;     // below CLSID, upper case
  std::string progId;  // version-independent, upper case
  std::string threading;
  bool programmable;
  std::string typeLib;
  std::string progIdText;  // as written
};
const SClass kClasses3[] = {
    {CLSID_ZMTPTransfer, "{33B929F0-F101-4E42-82AE-2D487928CABC}", "ZMTPTRANSFER.ZMTPTRANSFER", "Free", true,
     "{34cc06c3-db97-49b0-84da-25d3ffc2e417}", "ZMTPTransfer.ZMTPTransfer"},
    {CLSID__ZInnerMTPCallback, "{344F81D3-F0F2-4B81-9AAB-166B277A5CC8}", "ZMTPTRANSFER._ZINNERMTPCALLBACK", "Both",
     false, "{}", "ZMTPTransfer._ZInnerMTPCallback"},
    {CLSID_ZMTPTransferEnum, kEnumKey, "ZMTPTRANSFER.ZMTPTRANSFERENUM", "Free", true,
     "{34cc06c3-db97-49b0-84da-25d3ffc2e417}", "ZMTPTransfer.ZMTPTransferEnum"},
};

class Registration : public EnumTest {
 protected:
  void SetUp() override {
    EnumTest::SetUp();
    // The fixture registered the module: start from an empty registry again.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, nullptr);
    ASSERT_TRUE(TakeSnapshot().keys.empty());
    // Held for the test, so that class objects outlive each call.
    module_ = LoadLibraryW(modulePath_.c_str());
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    EnumTest::TearDown();
  }
  HRESULT CallGetClassObject(REFCLSID clsid, IUnknown** out) {
    auto fn = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module_, "DllGetClassObject"));
    return fn ? fn(clsid, IID_IUnknown, reinterpret_cast<void**>(out)) : E_FAIL;
  }

  // The keys that stay when the module is unregistered: the shared parents (those of the
  // type library's keys are the platform's to keep).
  static std::set<std::string> SharedKeys() {
    return {"HKLM\\SOFTWARE",
            kClasses,
            std::string(kClasses) + "\\CLSID",
            std::string(kClasses) + "\\APPID",
            std::string(kClasses) + "\\TYPELIB",
            std::string(kClasses) + "\\INTERFACE",
            "HKLM\\SOFTWARE\\OSTREL",
            "HKLM\\SOFTWARE\\OSTREL\\KPLATFORM",
            kTransfers};
  }
  // The keys of one class's script below HKCR.
  static void AddClassKeys(std::set<std::string>& keys, const SClass& c) {
    const std::string cls = kClasses;
    for (const std::string& progId : {c.progId, c.progId + ".1"}) {
      keys.insert(cls + "\\" + progId);
      keys.insert(cls + "\\" + progId + "\\CLSID");
    }
    keys.insert(cls + "\\" + c.progId + "\\CURVER");
    const std::string k = cls + "\\CLSID\\" + c.key;
    for (const char* sub : {"", "\\PROGID", "\\VERSIONINDEPENDENTPROGID", "\\INPROCSERVER32", "\\TYPELIB"})
      keys.insert(k + sub);
    if (c.programmable) keys.insert(k + "\\PROGRAMMABLE");
  }
  // The values of one class's script.
  static void ExpectClassValues(const Snapshot& s, const SClass& c) {
    SCOPED_TRACE(c.key);
    const std::string k = std::string(kClasses) + "\\CLSID\\" + c.key;
    EXPECT_EQ(Value(s, k + "\\INPROCSERVER32|"), "1:" ZMTPTRANSFER_MODULE);
    EXPECT_EQ(Value(s, k + "\\INPROCSERVER32|THREADINGMODEL"), "1:" + c.threading);
    EXPECT_EQ(Value(s, k + "\\TYPELIB|"), "1:" + c.typeLib);
    EXPECT_EQ(Value(s, k + "|APPID"), "1:{FFCF7983-CCCD-45D0-9F2C-FCBF9F3063FC}");
    EXPECT_EQ(Value(s, k + "\\PROGID|"), "1:" + c.progIdText + ".1");
    EXPECT_EQ(Value(s, k + "\\VERSIONINDEPENDENTPROGID|"), "1:" + c.progIdText);
    const std::string progId = std::string(kClasses) + "\\" + c.progId;
    EXPECT_EQ(Value(s, progId + "\\CURVER|"), "1:" + c.progIdText + ".1");
    EXPECT_EQ(Value(s, progId + ".1\\CLSID|"), Value(s, progId + "\\CLSID|"));
    EXPECT_EQ(kp::ToUpperAscii(kp::Utf8ToUtf16Lossy(Value(s, progId + "\\CLSID|"))), kp::Utf8ToUtf16Lossy("1:" + c.key));
  }
  // Every key of the module's registration.
  std::set<std::string> RegisteredKeys() const {
    std::set<std::string> keys = SharedKeys();
    const std::string cls = kClasses;
    keys.insert(cls + "\\APPID\\{FFCF7983-CCCD-45D0-9F2C-FCBF9F3063FC}");
    keys.insert(cls + "\\APPID\\ZMTPTRANSFER.DLL");
    for (const SClass& c : kClasses3) AddClassKeys(keys, c);
    keys.insert(std::string(kTransfers) + "\\" + kEnumKey);
    // The type library and the automation interfaces it describes.
    const std::string lib = cls + "\\TYPELIB\\{34CC06C3-DB97-49B0-84DA-25D3FFC2E417}";
    for (const char* sub : {"", "\\1.0", "\\1.0\\409", "\\1.0\\409\\WIN32", "\\1.0\\FLAGS", "\\1.0\\HELPDIR"})
      keys.insert(lib + sub);
    for (const char* iid : {"{A0496A4E-D8A9-4762-B4E3-FA6039A60479}", "{B04661B8-82A2-41E9-80CD-B185A3C4823C}",
                            "{76C2C603-F28A-4883-B7EB-2517E3B14E1C}"})
      for (const char* sub : {"", "\\PROXYSTUBCLSID", "\\PROXYSTUBCLSID32", "\\TYPELIB"})
        keys.insert(cls + "\\INTERFACE\\" + iid + sub);
    return keys;
  }

  HMODULE module_ = nullptr;
};

TEST_F(Registration, KeysAfterRegisteringTwiceAndUnregistering) {
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  const Snapshot once = TakeSnapshot();
  EXPECT_EQ(once.keys, RegisteredKeys());
  const std::string cls = kClasses;
  for (const SClass& c : kClasses3) ExpectClassValues(once, c);
  EXPECT_EQ(Value(once, std::string(kTransfers) + "\\" + kEnumKey + "|NAME"), "1:Ostrel ZPlatform MTP transfer");
  EXPECT_EQ(Value(once, cls + "\\APPID\\ZMTPTRANSFER.DLL|APPID"), "1:{FFCF7983-CCCD-45D0-9F2C-FCBF9F3063FC}");
  EXPECT_EQ(Value(once, cls + "\\APPID\\{FFCF7983-CCCD-45D0-9F2C-FCBF9F3063FC}|"), "1:ZMTPTransfer");
  CComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadRegTypeLib(LIBID_ZMTPTransferLib, 1, 0, 0x409, &lib), S_OK);

  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  EXPECT_EQ(TakeSnapshot(), once);

  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_EQ(TakeSnapshot().keys, SharedKeys());
  lib.Release();
  EXPECT_NE(LoadRegTypeLib(LIBID_ZMTPTransferLib, 1, 0, 0x409, &lib), S_OK);
}

// The scripts of the transfer object and its inner callback object, run as the module runs
// them (this program carries the component's resources too).
TEST_F(Registration, ScriptsOfEachClass) {
  const std::u16string path = kp::Utf8ToUtf16Lossy(ZMTPTRANSFER_MODULE);
  const std::vector<kp::atl::RegistryReplacement> replacements{
      {u"Module", kp::atl::DoubleQuotes(path)}, {u"Module_Raw", path}, {u"APPID", u"{FFCF7983-CCCD-45D0-9F2C-FCBF9F3063FC}"}};
  const UINT scripts[] = {103, 104, 102};
  for (size_t i = 0; i < 3; ++i) {
    const SClass& c = kClasses3[i];
    SCOPED_TRACE(c.key);
    ASSERT_EQ(kp::atl::RunRegistryResource(kp_this_module(), scripts[i], true, replacements), S_OK);
    const Snapshot s = TakeSnapshot();
    std::set<std::string> expected{"HKLM\\SOFTWARE", kClasses, std::string(kClasses) + "\\CLSID"};
    AddClassKeys(expected, c);
    if (i == 2) {
      for (const char* k : {"HKLM\\SOFTWARE\\OSTREL", "HKLM\\SOFTWARE\\OSTREL\\KPLATFORM", kTransfers})
        expected.insert(k);
      expected.insert(std::string(kTransfers) + "\\" + kEnumKey);
    }
    EXPECT_EQ(s.keys, expected);
    ExpectClassValues(s, c);
    ASSERT_EQ(kp::atl::RunRegistryResource(kp_this_module(), scripts[i], false, replacements), S_OK);
    expected = {"HKLM\\SOFTWARE", kClasses, std::string(kClasses) + "\\CLSID"};
    if (i == 2)
      for (const char* k : {"HKLM\\SOFTWARE\\OSTREL", "HKLM\\SOFTWARE\\OSTREL\\KPLATFORM", kTransfers})
        expected.insert(k);
    EXPECT_EQ(TakeSnapshot().keys, expected);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, nullptr);
  }
}

TEST_F(Registration, WithoutAdministratorRightsNothingIsLeftHalfWritten) {
  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);
  EXPECT_EQ(CallExport("DllRegisterServer"), E_ACCESSDENIED);
  EXPECT_TRUE(TakeSnapshot().keys.empty());
  unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  const Snapshot registered = TakeSnapshot();
  EXPECT_EQ(registered.keys, RegisteredKeys());
  // Nor can such a user unregister: what is there stays whole.
  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);
  EXPECT_EQ(CallExport("DllUnregisterServer"), E_ACCESSDENIED);
  EXPECT_EQ(TakeSnapshot(), registered);
}

TEST_F(Registration, ThreadLocaleIsPutBack) {
  constexpr LCID kGerman = 0x0407;
  struct Case {
    const char* what;
    const char* call;
    bool readOnly;
  };
  for (const Case& c : {Case{"register", "DllRegisterServer", false}, Case{"unregister", "DllUnregisterServer", false},
                        Case{"failed register", "DllRegisterServer", true},
                        Case{"failed unregister", "DllUnregisterServer", true}}) {
    SCOPED_TRACE(c.what);
    if (c.readOnly) setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);
    ASSERT_TRUE(SetThreadLocale(kGerman));
    const HRESULT hr = CallExport(c.call);
    EXPECT_EQ(SUCCEEDED(hr), !c.readOnly);
    EXPECT_EQ(GetThreadLocale(), kGerman);
    unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
  }
  SetThreadLocale(LOCALE_USER_DEFAULT);
}

// As an installer and a host do it: the platform's libraries and the component registered by
// the tool, the enumerator found under the transfer plug-in key and created by class id.
TEST_F(Registration, AHostFindsAndRunsTheRegisteredComponent) {
  if (!std::filesystem::exists(KplatformPath())) GTEST_SKIP() << "kplatform not built";
  FreeLibrary(module_);  // the host's process has not loaded the component
  module_ = nullptr;
  ASSERT_FALSE(ModuleLoaded());
  std::string out;
  for (const std::string& path : {PlatformModulePath("zhost"), PlatformModulePath("msxml"), PlatformModulePath("wpd"),
                                  std::string(ZMTPTRANSFER_MODULE)})
    ASSERT_EQ(RunKplatform("regsvr '" + path + "'", out), 0) << path;
  kp::ResetRegistryCache();  // another process wrote the hives

  HKEY transfers = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\KPlatform\\Transfers", 0, KEY_READ, &transfers),
            ERROR_SUCCESS);
  std::vector<CLSID> plugIns;
  char16_t name[KP_REG_MAX_KEY_NAME + 1];
  for (DWORD i = 0;; ++i) {
    DWORD size = KP_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(transfers, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromString(name, &clsid))) plugIns.push_back(clsid);
  }
  RegCloseKey(transfers);
  ASSERT_EQ(plugIns.size(), 1u);
  EXPECT_EQ(plugIns[0], CLSID_ZMTPTransferEnum);

  // The component's own transfer objects this time, not the test's stand-in.
  ASSERT_EQ(CoRevokeClassObject(cookie_), S_OK);
  cookie_ = 0;
  MakePhone("p1");
  MakePhone("p2");
  {
    CComPtr<IZTransferEnum> enumerator;
    ASSERT_EQ(CoCreateInstance(plugIns[0], nullptr, CLSCTX_INPROC_SERVER, IID_IZTransferEnum,
                               reinterpret_cast<void**>(&enumerator)),
              S_OK);
    EXPECT_TRUE(ModuleLoaded());
    CComPtr<IZEnum> list;
    IZItemPtr config = Config();
    ASSERT_EQ(enumerator->GetTransfers(config, &list), S_OK);
    std::vector<std::u16string> uids;
    for (IZMTPTransfer* transfer : Transfers(list)) {
      CComQIPtr<IZTransferInfo> info(transfer);
      ASSERT_TRUE(info);
      CComBSTR uid, type;
      EXPECT_EQ(info->get_UID(&uid), S_OK);
      EXPECT_EQ(info->get_Type(&type), S_OK);
      EXPECT_EQ(type.View(), u"storage");
      uids.emplace_back(uid.View());
    }
    EXPECT_EQ(uids, (std::vector<std::u16string>{u"SN-p1-mtp", u"SN-p2-mtp"}));
    EXPECT_TRUE(InitLog::Take().empty());
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());

  ASSERT_EQ(RunKplatform("regsvr /u '" + std::string(ZMTPTRANSFER_MODULE) + "'", out), 0);
  kp::ResetRegistryCache();
  EXPECT_FALSE(Value(TakeSnapshot(), std::string(kTransfers) + "\\" + kEnumKey + "|NAME") != "<none>");
}

TEST_F(Registration, ProjectNameAndClassObjectsOfTheObjectMapOnly) {
  const char16_t* name = nullptr;
  const int length = LoadStringW(module_, 100, reinterpret_cast<LPWSTR>(&name), 0);
  EXPECT_EQ(std::u16string(name, length > 0 ? length : 0), u"ZMTPTransfer");

  IUnknown* factory = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(CallGetClassObject(IID_IZTransferEnum, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(CallGetClassObject(CLSID_ZMTPTransferEnum, nullptr), E_POINTER);
  for (const SClass& c : kClasses3) {
    IUnknown* classObject = nullptr;
    EXPECT_EQ(CallGetClassObject(c.clsid, &classObject), S_OK) << c.key;
    if (classObject) classObject->Release();
  }
  // The class object is kept: asked twice, the same object.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(CallGetClassObject(CLSID_ZMTPTransferEnum, &a), S_OK);
  ASSERT_EQ(CallGetClassObject(CLSID_ZMTPTransferEnum, &b), S_OK);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
}

}  // namespace
}  // namespace ztest
