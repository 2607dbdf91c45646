#include <platform/com/objbase.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>

#include "atl_fixture.h"
#include "registry_helpers.h"
#include "sample/sample.h"

namespace {

// The test's event sink: a dispinterface whose OnEvent is bound in the class's own table.
class CEventSink : public CComObjectRootEx<CComMultiThreadModel>,
                   public IDispatchImpl<_ISampleEvents, &IID__ISampleEvents, &GUID_NULL, 0, 0> {
 public:
  BEGIN_COM_MAP(CEventSink)
  COM_INTERFACE_ENTRY(_ISampleEvents)
  COM_INTERFACE_ENTRY2(IDispatch, _ISampleEvents)
  END_COM_MAP()
  KP_BEGIN_CLASS_DISPATCH_MAP(CEventSink)
  KP_DISPATCH_METHOD(1, OnEvent)
  KP_END_CLASS_DISPATCH_MAP()

  HRESULT STDMETHODCALLTYPE OnEvent(LONG value) {
    received.push_back(value);
    return S_OK;
  }
  std::vector<LONG> received;
};

constexpr char16_t kClsidKey[] = u"CLSID\\{8d0e2f4a-61b3-4c5d-9e7f-102132435410}";
constexpr char16_t kTypeLibKey[] = u"TypeLib\\{8D0E2F4A-61B3-4C5D-9E7F-102132435420}";
constexpr char16_t kInterfaceKey[] = u"Interface\\{8D0E2F4A-61B3-4C5D-9E7F-102132435401}";

class SampleServerTest : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    path_ = kp::Utf8ToUtf16Lossy(KP_TEST_ATL_SAMPLE);
    lib_ = LoadLibraryW(path_.c_str());
    ASSERT_NE(lib_, nullptr);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    CoUninitialize();
    if (lib_) FreeLibrary(lib_);
    TempRootTest::TearDown();
  }
  HRESULT Export(const char* name) {
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib_, name));
    return fn ? fn() : E_FAIL;
  }
  std::u16string path_;
  HMODULE lib_ = nullptr;
};

TEST_F(SampleServerTest, RegistersCreatesFiresAndUnregisters) {
  ASSERT_EQ(Export("DllRegisterServer"), S_OK);
  std::u16string inproc = std::u16string(kClsidKey) + u"\\InprocServer32";
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, inproc.c_str(), u""), path_);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, inproc.c_str(), u"ThreadingModel"), u"Free");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kClsidKey, u"AppID"), u"{8d0e2f4a-61b3-4c5d-9e7f-102132435430}");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, u"AppID\\KpAtlSample.DLL", u"AppID"),
            u"{8d0e2f4a-61b3-4c5d-9e7f-102132435430}");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kInterfaceKey));

  {
    CComPtr<ISample> sample;
    ASSERT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_ISample,
                               reinterpret_cast<void**>(&sample)),
              S_OK);
    EXPECT_EQ(Export("DllCanUnloadNow"), S_FALSE);

    // Names and ids through the registered type library.
    UINT count = 0;
    sample->GetTypeInfoCount(&count);
    EXPECT_EQ(count, 1u);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"fire"), const_cast<LPOLESTR>(u"value")};
    DISPID ids[2] = {};
    EXPECT_EQ(sample->GetIDsOfNames(GUID_NULL, names, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 1);

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(sample->QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID__ISampleEvents, &point), S_OK);
    CComObject<CEventSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
    sink->AddRef();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<_ISampleEvents*>(sink), &cookie), S_OK);

    EXPECT_EQ(sample->Fire(5), S_OK);
    CComVariant arg(LONG{6});
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXPECT_EQ(sample->Invoke(ids[0], GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(sink->received, (std::vector<LONG>{5, 6}));
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink->Release(), 0u);

    // Errors carry the class's ProgID and the interface.
    EXPECT_EQ(sample->Fail(), E_ACCESSDENIED);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR source;
    info->GetSource(&source);
    EXPECT_EQ(source.View(), u"KpAtlSample.Sample.1");
    CComQIPtr<ISupportErrorInfo> support(sample);
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISample), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  }
  EXPECT_EQ(Export("DllCanUnloadNow"), S_OK);

  ASSERT_EQ(Export("DllUnregisterServer"), S_OK);
  for (const char16_t* key : {kClsidKey, u"KpAtlSample.Sample", u"KpAtlSample.Sample.1", kTypeLibKey, kInterfaceKey,
                              u"AppID\\KpAtlSample.DLL", u"AppID\\{8d0e2f4a-61b3-4c5d-9e7f-102132435430}"})
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << std::string(key, key + std::u16string_view(key).size());
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"AppID"));
}

using SampleServerThreads = SampleServerTest;

TEST_F(SampleServerThreads, ALiveThreadOfTheModuleKeepsItLoaded) {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto start = reinterpret_cast<HANDLE (*)(HANDLE)>(GetProcAddress(lib_, "SampleStartThread"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(Export("DllCanUnloadNow"), S_OK);
  HANDLE thread = start(stop);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Export("DllCanUnloadNow"), S_FALSE);  // no object, but its code is running
  SetEvent(stop);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(Export("DllCanUnloadNow"), S_OK);
  CloseHandle(thread);
  CloseHandle(stop);
}

}  // namespace
