// The platform's COM servers (WPD, MSXML, the host's item library and event dispatcher) as a
// host finds them: registered into the registry through their entry points, then created by
// class id from this program, which links none of them.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <platform/com/comobject.h>
#include <platform/com/objbase.h>
#include <platform/com/typelib.h>
#include <platform/msxml/msxml.h>
#include <platform/win32/registry.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/ztransfer.h>
#include <platform/com/testing/activationtesting.h>

#include "toolrun.h"
#include "platformservers.h"
#include "regstring.h"
#include "tempstateroot.h"

_COM_SMARTPTR_TYPEDEF(IPortableDeviceValues, __uuidof(IPortableDeviceValues));

namespace {

constexpr const char* kServers[] = {"zhost", "msxml", "wpd"};

std::u16string ReadString(const std::u16string& key, LPCWSTR name = nullptr) {
  return RegString(HKEY_CLASSES_ROOT, key, name);
}

// The whole machine hive as text, to compare states of the registry.
void Dump(const kp::RegKeySnapshot& key, const std::string& path, std::string& out) {
  out += "[" + path + "]\n";
  for (const auto& v : key.values)
    out += kp::Utf16ToUtf8Lossy(v.name) + "=" + std::to_string(v.type) + ":" +
           std::string(v.data.begin(), v.data.end()) + "\n";
  for (const auto& sub : key.subkeys) Dump(sub, path + "\\" + kp::Utf16ToUtf8Lossy(sub.name), out);
}
std::string MachineHive() {
  kp::RegKeySnapshot root;
  EXPECT_EQ(kp::RegSnapshotKey(HKEY_LOCAL_MACHINE, nullptr, root), ERROR_SUCCESS);
  std::string out;
  Dump(root, "HKLM", out);
  return out;
}

void SetString(const std::u16string& key, LPCWSTR name, const std::u16string& text) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

class PlatformServers : public TempStateRoot {
 protected:
  // One object of each class, created by class id and used once.
  static void CreateEveryClass() {
    IZItemPtr item;
    ASSERT_EQ(CoCreateInstance(CLSID_ZItem, nullptr, CLSCTX_INPROC_SERVER, IID_IZItem, reinterpret_cast<void**>(&item)),
              S_OK);
    ASSERT_EQ(item->put_ID(_bstr_t(u"id")), S_OK);
    IZEnumPtr list(CLSID_ZEnum);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Add(_variant_t(static_cast<IUnknown*>(item)), _variant_t()), S_OK);
    LONG count = 0;
    ASSERT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(IZPropertiesPtr(CLSID_ZEnumProperty));
    EXPECT_TRUE(IZEventDispatcherPtr(CLSID_ZEventDispatcher));

    IXMLDOMDocument2Ptr doc(CLSID_DOMDocument30);
    ASSERT_TRUE(doc);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(doc->loadXML(_bstr_t(u"<r a='1'/>"), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);

    IPortableDeviceValuesPtr values;
    ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                               reinterpret_cast<void**>(&values)),
              S_OK);
    ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"name"), S_OK);
    IPortableDeviceManagerPtr manager(CLSID_PortableDeviceManager);
    DWORD devices = 99;
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->GetDevices(nullptr, &devices), S_OK);
    EXPECT_EQ(devices, 0u);
  }
};

// Registered by `kplatform regsvr` in a process of its own, created here through
// InprocServer32: nothing of the servers is loaded before.
TEST_F(PlatformServers, RegisteredWithTheToolCreatedByClassId) {
  ASSERT_TRUE(std::filesystem::exists(KplatformPath()));
  std::string out;
  for (const char* server : kServers) {
    ASSERT_EQ(RunKplatform("regsvr '" + PlatformModulePath(server) + "'", out), 0) << server;
    EXPECT_NE(out.find("DllRegisterServer in "), std::string::npos) << out;
    EXPECT_NE(out.find("succeeded: 0x00000000"), std::string::npos) << out;
  }
  const bool loadedBefore = GetModuleHandleW(u"kp_zhost") || GetModuleHandleW(u"kp_msxml") || GetModuleHandleW(u"kp_wpd");
  CreateEveryClass();
  if (!loadedBefore) {
    EXPECT_EQ(kp::testing::LoadedServerCount(), 3u);
  }
}

TEST_F(PlatformServers, RegistrationNamesTheLibraryThreadingModelProgIdAndTypeLibraries) {
  ASSERT_EQ(RegisterPlatformModules({"zhost", "msxml", "wpd"}), S_OK);
  CreateEveryClass();

  const struct {
    const char* server;
    CLSID clsid;
    const char16_t* typeLib;
  } classes[] = {
      {"zhost", CLSID_ZItem, u"{2A60001F-549D-4F91-8CB4-3560D4D67BFC}"},
      {"zhost", CLSID_ZEventDispatcher, u"{123759F7-0240-4E84-95B3-388CC587AB38}"},
      {"msxml", CLSID_DOMDocument30, u"<missing>"},
      {"wpd", CLSID_PortableDeviceManager, u"<missing>"},
  };
  for (const auto& c : classes) {
    char16_t guid[40];
    StringFromGUID2(c.clsid, guid, 40);
    const std::u16string key = u"CLSID\\" + std::u16string(guid);
    EXPECT_EQ(ReadString(key + u"\\InprocServer32"), kp::Utf8ToUtf16Lossy(PlatformModulePath(c.server)));
    EXPECT_EQ(ReadString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(ReadString(key + u"\\TypeLib"), c.typeLib);
  }
  CLSID fromProgId{};
  ASSERT_EQ(CLSIDFromProgID(u"Msxml2.DOMDocument.3.0", &fromProgId), S_OK);
  EXPECT_EQ(fromProgId, CLSID_DOMDocument30);

  // The item library is registered under the id the transfer library imports.
  CComPtr<ITypeLib> items;
  ASSERT_EQ(LoadRegTypeLib(kp::com::MakeGuid("2A60001F-549D-4F91-8CB4-3560D4D67BFC"), 1, 0, 0x409, &items), S_OK);
  CComPtr<ITypeInfo> info;
  EXPECT_EQ(items->GetTypeInfoOfGuid(IID_IZItem, &info), S_OK);
  for (const GUID& libid : {LIBID_ZTransferLib, LIBID_ZEventLib}) {
    CComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadRegTypeLib(libid, 1, 0, 0x409, &lib), S_OK);
  }
}

// Registering twice changes nothing more; unregistering takes away exactly what registration
// wrote and leaves what others registered, including a class another library claimed since.
TEST_F(PlatformServers, RegisteringTwiceIsHarmlessUnregisteringRemovesExactlyThat) {
  SetString(u"CLSID\\{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D10}\\InprocServer32", nullptr, u"/opt/other.so");
  SetString(u"TypeLib\\{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D11}\\1.0\\0\\win32", nullptr, u"/opt/other.so");
  SetString(u"Interface\\{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D12}", nullptr, u"IOther");
  const std::string before = MachineHive();

  ASSERT_EQ(RegisterPlatformModules({"zhost", "msxml", "wpd"}), S_OK);
  const std::string registered = MachineHive();
  EXPECT_NE(registered, before);
  ASSERT_EQ(RegisterPlatformModules({"zhost", "msxml", "wpd"}), S_OK);
  EXPECT_EQ(MachineHive(), registered);

  for (const char* server : kServers)
    EXPECT_EQ(CallServerEntry(PlatformModulePath(server), "DllUnregisterServer"), S_OK) << server;
  EXPECT_EQ(MachineHive(), before);
  for (const char* server : kServers)  // nothing left to remove is no failure
    EXPECT_EQ(CallServerEntry(PlatformModulePath(server), "DllUnregisterServer"), S_OK) << server;

  // Another library registered the item class after us: it keeps it.
  ASSERT_EQ(RegisterPlatformModules({"zhost"}), S_OK);
  const std::u16string item = u"CLSID\\{2AB4ED31-C71B-420F-8DB9-535D9928C863}";
  SetString(item + u"\\InprocServer32", nullptr, u"/opt/items.so");
  ASSERT_EQ(CallServerEntry(PlatformModulePath("zhost"), "DllUnregisterServer"), S_OK);
  EXPECT_EQ(ReadString(item + u"\\InprocServer32"), u"/opt/items.so");
  EXPECT_EQ(ReadString(item + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(ReadString(u"CLSID\\{2AA8143F-44C8-4364-9CDE-6ED65201C95A}\\InprocServer32"), u"<missing>");
}

// A process killed while unregistering may have taken a type library's path and not yet the
// rest: unregistering again takes what is left, the library's interfaces too.
TEST_F(PlatformServers, UnregisteringAgainAfterAKilledUnregistrationRemovesTheRest) {
  ASSERT_EQ(RegisterPlatformModules({"zhost"}), S_OK);
  ASSERT_EQ(CallServerEntry(PlatformModulePath("zhost"), "DllUnregisterServer"), S_OK);
  const std::string before = MachineHive();
  ASSERT_EQ(RegisterPlatformModules({"zhost"}), S_OK);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"TypeLib\\{2A60001F-549D-4F91-8CB4-3560D4D67BFC}\\1.0\\409\\win32"),
            ERROR_SUCCESS);
  EXPECT_EQ(CallServerEntry(PlatformModulePath("zhost"), "DllUnregisterServer"), S_OK);
  EXPECT_EQ(MachineHive(), before);
}

// Registration under a read-only machine hive fails as a whole and leaves nothing behind.
TEST_F(PlatformServers, FailedRegistrationLeavesNothing) {
  const std::string before = MachineHive();
  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);
  for (const char* server : kServers)
    EXPECT_EQ(CallServerEntry(PlatformModulePath(server), "DllRegisterServer"), E_ACCESSDENIED) << server;
  unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
  EXPECT_EQ(MachineHive(), before);
  IZItemPtr item;
  EXPECT_EQ(CoCreateInstance(CLSID_ZItem, nullptr, CLSCTX_INPROC_SERVER, IID_IZItem, reinterpret_cast<void**>(&item)),
            GetModuleHandleW(u"kp_zhost") ? S_OK : REGDB_E_CLASSNOTREG);
}

// Each library answers for its own classes and says whether objects of it are alive.
TEST_F(PlatformServers, EntryPointsServeTheirOwnClassesAndCountLiveObjects) {
  const struct {
    const char* server;
    CLSID clsid;
    IID iid;
    bool unloads;  // WPD keeps its devices' threads for the process
  } cases[] = {
      {"zhost", CLSID_ZItem, IID_IZItem, true},
      {"msxml", CLSID_DOMDocument30, IID_IXMLDOMDocument2, true},
      {"wpd", CLSID_PortableDeviceValues, IID_IPortableDeviceValues, false},
  };
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT (*)();
  for (const auto& c : cases) {
    HMODULE module = LoadLibraryW(kp::Utf8ToUtf16Lossy(PlatformModulePath(c.server)).c_str());
    ASSERT_TRUE(module) << c.server;
    auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_TRUE(get && canUnload) << c.server;
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(get(kp::com::MakeGuid("6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D13"), IID_IClassFactory, &other),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(other, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(get(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK) << c.server;
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, c.iid, reinterpret_cast<void**>(&object)), S_OK) << c.server;
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE) << c.server;
    object->Release();
    EXPECT_EQ(canUnload(), c.unloads ? S_OK : S_FALSE) << c.server;
    FreeLibrary(module);
  }
}

// A listener whose OnEvent runs `action` on the dispatcher's delivery thread.
class ActionListener final : public kp::com::Object<_IZEvents> {
 public:
  explicit ActionListener(std::function<void()> action) : action_(std::move(action)) {}
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return OnEvent(params->rgvarg[0]);
  }
  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT) override {
    action_();
    return S_OK;
  }

 private:
  void* InterfaceFor(REFIID riid) override {
    if (riid == IID_IDispatch) return static_cast<IDispatch*>(this);
    return Object::InterfaceFor(riid);
  }
  std::function<void()> action_;
};

using PlatformServersThreads = PlatformServers;

// The last reference to a dispatcher goes on its own delivery thread, which then runs on
// alone: the library must not unload under it, and does once it has ended.
TEST_F(PlatformServersThreads, ADeliveryThreadKeepsTheHostLibraryLoadedUntilItEnds) {
  CoFreeUnusedLibraries();  // what earlier tests of the process left loaded and unused
  if (GetModuleHandleW(u"kp_zhost")) GTEST_SKIP() << "kp_zhost is held by this process already";
  ASSERT_EQ(RegisterPlatformModules({"zhost"}), S_OK);
  IZEventDispatcher* dispatcher = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ZEventDispatcher, nullptr, CLSCTX_INPROC_SERVER, IID_IZEventDispatcher,
                             reinterpret_cast<void**>(&dispatcher)),
            S_OK);
  HMODULE zhost = GetModuleHandleW(u"kp_zhost");
  ASSERT_NE(zhost, nullptr);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(zhost, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);

  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  kp::com::Ref<ActionListener> listener(new ActionListener([&] {
    dispatcher->Release();  // the last reference: the dispatcher goes, its thread runs on
    inside.set_value();
    released.wait();
  }));
  ASSERT_EQ(dispatcher->AddListener(listener.get(), 1), S_OK);
  // An event of our own (not an item, which the dispatcher would copy into one of its objects):
  // while it is delivered, nothing of the library is alive but its thread.
  ASSERT_EQ(dispatcher->DispatchEvent(_variant_t(static_cast<IUnknown*>(listener.get()))), S_OK);
  inside.get_future().wait();
  EXPECT_EQ(canUnload(), S_FALSE) << "no object is left, but a thread runs the library's code";
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleW(u"kp_zhost"), zhost);
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (canUnload() != S_OK && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(canUnload(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleW(u"kp_zhost"), nullptr) << "the library stayed loaded";
}

}  // namespace
