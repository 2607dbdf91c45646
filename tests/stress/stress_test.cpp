// The whole system under load, as a host drives it: the component registered and its
// enumerator created by class id, two simulated phones, several host threads calling Send,
// Enum, Fetch, Delete and Abort at random on their transfer objects, synchronously and
// asynchronously, listeners connecting and disconnecting, while another thread unplugs and
// plugs the phones.  Afterwards: every operation ended with exactly one end, error or aborted
// event (or one outcome), nothing is left of the component, and each phone's store is sound.
//
// KP_STRESS_SEED (printed) repeats the random choices of a run; KP_STRESS_SECONDS (20) and
// KP_STRESS_THREADS (4) set its length and the number of host threads.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/atl/atlbase.h>
#include <platform/com/errorinfo.h>
#include <platform/com/objbase.h>
#include <platform/com/taskmem.h>
#include <platform/win32/module.h>
#include <platform/win32/registry.h>
#include <platform/win32/textutil.h>
#include <platform/win32/thread.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdtesting.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zeventtesting.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/znamespaces.h>
#include <platform/zhost/ztransfer.h>
#include <wpdsim/simfaults.h>
#include <wpdsim/simulator.h>

#include "comobject.h"
#include "platformservers.h"
#include "storecheck.h"
#include "tempstateroot.h"
#include "watchdog.h"

namespace kpstress {
namespace {

using Clock = std::chrono::steady_clock;
using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferEvent;
using kp::zhost::kNsTransferMtp;

constexpr LONG kAsync = kp::zhost::kTransferAsynchronous;
constexpr LONG kAbortedCode = static_cast<LONG>(0x80004004u);  // E_ABORT in an error document
constexpr LONG kStackCode = 1005;
constexpr int kMethods = 5;                                     // operation codes 1 to 4
const char* const kMethodNames[kMethods] = {"?", "Send", "Enum", "Fetch", "Delete"};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::u16string U16(const std::string& s) { return kp::Utf8ToUtf16Lossy(s); }
std::string U8(const std::u16string& s) { return kp::Utf16ToUtf8Lossy(s); }

// ---- the files the host sends: each says what it holds, so any copy of it can be checked ----

std::string Content(int k, size_t size) {
  std::string s = "KPSTRESS " + std::to_string(k) + " " + std::to_string(size) + "\n";
  s.resize(size, '\0');
  for (size_t i = s.find('\n') + 1; i < size; ++i) s[i] = static_cast<char>('a' + (k * 31 + i * 7 + i / 251) % 26);
  return s;
}

// What is wrong with a copy of one of those files ("" for data of another kind).
std::string CheckContent(const std::u16string& /*name*/, const std::string& data) {
  if (data.rfind("KPSTRESS ", 0) != 0) return {};
  int k = 0;
  size_t size = 0;
  std::istringstream head(data.substr(9, 40));
  if (!(head >> k >> size)) return "no readable header";
  if (data.size() != size) return "holds " + std::to_string(data.size()) + " of " + std::to_string(size) + " bytes";
  return data == Content(k, size) ? std::string() : "bytes differ from the file sent";
}

// ---- outcomes of host calls ----

// The error codes of the document the last failed call left on this thread, without the
// stack entries.
std::vector<LONG> ErrorCodes() {
  std::vector<LONG> out;
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return out;
  CComBSTR description;
  info->GetDescription(&description);
  static const std::regex code("<errorcode>(-?[0-9]+)</errorcode>");
  const std::string text = U8(std::u16string(description.View()));
  for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) {
    const LONG c = static_cast<LONG>(std::stol((*it)[1].str()));
    if (c != kStackCode) out.push_back(c);
  }
  return out;
}

// Counts of what the calls of a run did, for the closing figures.
class Tally {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(mu_);
    ++counts_[what];
  }
  std::map<std::string, uint64_t> Counts() {
    std::lock_guard<std::mutex> hold(mu_);
    return counts_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, uint64_t> counts_;
};

// ---- listeners ----

CComVariant EventProperty(IZItem* item, const char16_t* name, const char16_t* ns) {
  try {
    return CComVariant(kp::zhost::GetValue(kp::zhost::Properties(item), name, ns));
  } catch (const _com_error&) {
    return CComVariant();
  }
}

// A host listener: each event item goes to Take.
class ATL_NO_VTABLE CListener : public CComObjectRootEx<CComMultiThreadModel>,
                                public IDispatchImpl<_IZEvents, &IID__IZEvents, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CListener)
  COM_INTERFACE_ENTRY(_IZEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override {
    CComPtr<IZItem> item;
    if ((event.vt == VT_UNKNOWN || event.vt == VT_DISPATCH) && event.punkVal) event.punkVal->QueryInterface(&item);
    if (!item) return E_INVALIDARG;
    Take(item);
    return S_OK;
  }

 protected:
  virtual void Take(IZItem* item) = 0;
};

// Kept on a transfer object for its whole life: the end events per operation and mode, and
// the device events.
class CLedger : public CListener {
 public:
  void Take(IZItem* item) override {
    const CComVariant device = EventProperty(item, u"DeviceEvent", kNsTransferEvent);
    const CComVariant type = EventProperty(item, u"EventType", kNsTransferEvent);
    const CComVariant method = EventProperty(item, u"Method", kNsTransferEvent);
    const CComVariant async = EventProperty(item, u"AsynchronousOperation", kNsTransferMtp);
    std::lock_guard<std::mutex> hold(mu_);
    if (device.vt == VT_I4) {
      ++devices_[device.lVal & 3];
    } else if (type.vt == VT_I4 && (type.lVal == 1 || type.lVal == 3 || type.lVal == 4)) {
      const int m = method.vt == VT_I4 && method.lVal > 0 && method.lVal < kMethods ? method.lVal : 0;
      ++ends_[m][async.vt == VT_BOOL && async.boolVal != VARIANT_FALSE][type.lVal];
    }
  }
  // ends[method][asynchronous][event type 1, 3 or 4]
  using Ends = std::array<std::array<std::array<int, 5>, 2>, kMethods>;
  Ends EndsSeen() {
    std::lock_guard<std::mutex> hold(mu_);
    return ends_;
  }
  int DeviceEvents(int type) {
    std::lock_guard<std::mutex> hold(mu_);
    return devices_[type];
  }

 private:
  std::mutex mu_;
  Ends ends_{};
  std::array<int, 4> devices_{};
};

// A listener that comes and goes; it only counts.
class CCounter : public CListener {
 public:
  void Take(IZItem*) override { ++events_; }
  std::atomic<uint64_t> events_{0};
};

// The enumerator's device events: (DeviceEvent, PnP id) in the order they came.
class CDeviceLog : public CListener {
 public:
  void Take(IZItem* item) override {
    const CComVariant type = EventProperty(item, u"DeviceEvent", kNsTransferEvent);
    const CComVariant pnp = EventProperty(item, u"PnPID", kNsTransferEvent);
    {
      std::lock_guard<std::mutex> hold(mu_);
      events_.emplace_back(type.vt == VT_I4 ? type.lVal : 0,
                           pnp.vt == VT_BSTR ? std::u16string(pnp.bstrVal, SysStringLen(pnp.bstrVal)) : u"");
    }
    cv_.notify_all();
  }
  size_t Count(LONG type, const std::u16string& pnp) {
    std::lock_guard<std::mutex> hold(mu_);
    size_t n = 0;
    for (const auto& [t, p] : events_) n += t == type && p == pnp;
    return n;
  }
  // True once more than `seen` events of that type came for the phone (within 20 s).
  bool WaitFor(LONG type, const std::u16string& pnp, size_t seen) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, std::chrono::seconds(20), [&] {
      size_t n = 0;
      for (const auto& [t, p] : events_) n += t == type && p == pnp;
      return n > seen;
    });
  }
  std::vector<LONG> TypesFor(const std::u16string& pnp) {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<LONG> out;
    for (const auto& [t, p] : events_)
      if (p == pnp) out.push_back(t);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<LONG, std::u16string>> events_;
};

template <class Sink>
HRESULT Advise(IUnknown* source, Sink* sink, DWORD& cookie) {
  CComPtr<IConnectionPointContainer> container;
  CComPtr<IConnectionPoint> point;
  HRESULT hr = source->QueryInterface(&container);
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID__IZEvents, &point);
  if (SUCCEEDED(hr)) hr = point->Advise(static_cast<_IZEvents*>(sink), &cookie);
  return hr;
}

HRESULT Unadvise(IUnknown* source, DWORD cookie) {
  CComPtr<IConnectionPointContainer> container;
  CComPtr<IConnectionPoint> point;
  HRESULT hr = source->QueryInterface(&container);
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID__IZEvents, &point);
  if (SUCCEEDED(hr)) hr = point->Unadvise(cookie);
  return hr;
}

// ---- what the host holds ----

// One transfer object the host was given, and what its calls lead it to expect.
struct Record {
  int phone = -1;
  bool hasDevice = false;
  // Unplugs of its phone begun before a synchronous enumeration that found objects: its
  // connection to the phone worked after that (-1: never seen working).  A connection that
  // the phone left before the object registered for its events (between open and register)
  // is never told.
  std::atomic<int64_t> aliveEpoch{-1};
  CComPtr<IZTransfer> ops;
  CComPtr<CComObject<CLedger>> ledger;
  DWORD ledgerCookie = 0;
  std::mutex mu;
  std::vector<std::pair<DWORD, CComPtr<CComObject<CCounter>>>> listeners;
  // Per operation code: asynchronous calls started, synchronous calls that succeeded, and
  // synchronous calls that ended aborted.
  std::array<std::atomic<int>, kMethods> startedAsync{}, doneSync{}, abortedSync{};
};

struct PhoneSlot {
  std::string name;
  std::u16string pnpId;
  std::mutex mu;
  std::shared_ptr<Record> current;
  bool plugged = true;
  std::atomic<uint64_t> epoch{0};  // unplugs begun
  std::atomic<int> plugs{0}, unplugs{0};
  std::mutex poolMu;
  std::vector<std::u16string> pool;  // PUOIDs that enumerations found
};

class SystemStress : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    seed_ = EnvNumber("KP_STRESS_SEED", std::random_device{}());
    seconds_ = static_cast<int>(EnvNumber("KP_STRESS_SECONDS", 20));
    hosts_ = static_cast<int>(EnvNumber("KP_STRESS_THREADS", 4));
    printf("stress: seed %llu (KP_STRESS_SEED), %d s, %d host threads\n", static_cast<unsigned long long>(seed_),
           seconds_, hosts_);
    fflush(stdout);
    kp::wpdsim::Faults::ResetAll();
    // The pauses of the failure rules and of Abort, shortened: a run is about interleavings.
    kp::SetSleepHook([](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 2))); });
    tmp_ = root_ + "/tmp";
    pc_ = root_ + "/pc";
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(pc_);
    chmod(tmp_.c_str(), 0700);
    setenv("TMP", tmp_.c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(RegisterPlatformModules({"zhost", "msxml", "wpd"}), S_OK);
    ASSERT_EQ(CallServerEntry(ZMTPTRANSFER_MODULE, "DllRegisterServer"), S_OK);
    for (int i = 0; i < 2; ++i) {
      kp::wpdsim::PhoneSpec spec;
      spec.name = "stress" + std::to_string(i + 1);
      spec.serial = U16("SN-" + spec.name);
      ASSERT_EQ(kp::wpdsim::CreatePhone(spec), S_OK);
      std::unique_ptr<kp::wpdsim::Phone> phone;
      ASSERT_EQ(kp::wpdsim::Phone::Open(spec.name, phone), S_OK);
      ASSERT_EQ(phone->Fill(), S_OK);
      slots_[i].name = spec.name;
    }
    const size_t sizes[] = {0, 64, 700, 4096, 70000, 300001};
    for (int k = 0; k < kFiles; ++k) {
      const std::string path = FilePath(k);
      std::ofstream(path, std::ios::binary) << Content(k, sizes[k % 6]);
    }
  }
  void TearDown() override {
    kp::SetSleepHook({});
    kp::zhost::testing::WaitForDeliveryThreads(10000);
    kp::wpdsim::Faults::ResetAll();
    CoUninitialize();
    unsetenv("TMP");
    TempStateRoot::TearDown();
  }

  static constexpr int kFiles = 12;
  std::string FilePath(int k) const { return pc_ + "/t" + std::to_string(k) + ".mp3"; }

  // The enumerator's class, as a host finds it under the transfer plug-in key.
  static CLSID FindEnumerator() {
    HKEY key = nullptr;
    CLSID clsid{};
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\KPlatform\\Transfers", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return clsid;
    char16_t name[KP_REG_MAX_KEY_NAME + 1];
    DWORD size = KP_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      CLSIDFromString(name, &clsid);
    RegCloseKey(key);
    return clsid;
  }

  // Asks the enumerator for transfer objects (of one phone, or of all) and takes them on.
  void Obtain(const std::u16string& pnpId, bool withoutDevice) {
    try {
      IZItemPtr config = kp::zhost::NewItem();
      if (!pnpId.empty())
        kp::zhost::SetValueById(kp::zhost::Properties(config), u"PnPID", ZNS_TRANSFER_CONFIG,
                                _variant_t(pnpId.c_str()));
      CComPtr<IZEnum> list;
      if (FAILED(enum2_->GetTransfers2(config, CComVariant(withoutDevice ? 2 : 0), &list)) || !list) {
        tally_.Add("GetTransfers failed");
        return;
      }
      for (LONG i = 0, n = kp::zhost::Count(list); i < n; ++i) {
        _variant_t v = kp::zhost::Item(list, i);
        auto record = std::make_shared<Record>();
        if ((v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) || !v.punkVal ||
            FAILED(v.punkVal->QueryInterface(&record->ops)))
          continue;
        if (!pnpId.empty()) {
          record->phone = SlotOf(pnpId);
        } else {
          CComQIPtr<IZTransferInfo> info(record->ops);
          CComBSTR uid;
          if (info && SUCCEEDED(info->get_UID(&uid)))
            for (int s = 0; s < 2; ++s)
              if (uid.View() == U16("SN-" + slots_[s].name + "-mtp")) record->phone = s;
        }
        if (record->phone < 0) continue;
        record->hasDevice = !withoutDevice;
        record->ledger = MakeComObject<CLedger>();
        EXPECT_EQ(Advise(record->ops, record->ledger.p, record->ledgerCookie), S_OK);
        PhoneSlot& slot = slots_[record->phone];
        {
          std::lock_guard<std::mutex> hold(recordsMu_);
          records_.push_back(record);
        }
        if (record->hasDevice) {
          std::lock_guard<std::mutex> hold(slot.mu);
          slot.current = record;
        }
        tally_.Add("transfer objects");
      }
    } catch (const _com_error& e) {
      ADD_FAILURE() << "host item call failed: 0x" << std::hex << e.Error();
    }
  }
  // The PnP id WPD lists for a phone (its friendly name is its name).
  static std::u16string PnpIdOf(const std::string& name) {
    CComPtr<IPortableDeviceManager> manager;
    if (FAILED(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceManager,
                                reinterpret_cast<void**>(&manager))))
      return {};
    DWORD n = 0;
    manager->RefreshDeviceList();
    manager->GetDevices(nullptr, &n);
    std::vector<LPWSTR> ids(n);
    if (n) manager->GetDevices(ids.data(), &n);
    std::u16string found;
    for (DWORD i = 0; i < n; ++i) {
      char16_t friendly[256];
      DWORD size = 256;
      if (SUCCEEDED(manager->GetDeviceFriendlyName(ids[i], friendly, &size)) && U16(name) == friendly) found = ids[i];
      CoTaskMemFree(ids[i]);
    }
    return found;
  }
  // The transfer objects a run keeps at most (the host holds on to every one it got).
  static constexpr size_t kMaxRecords = 64;
  size_t RecordCount() {
    std::lock_guard<std::mutex> hold(recordsMu_);
    return records_.size();
  }
  int SlotOf(const std::u16string& pnpId) const {
    for (int s = 0; s < 2; ++s)
      if (slots_[s].pnpId == pnpId) return s;
    return -1;
  }

  // Mostly the current transfer object of a phone, at times an older one.
  std::shared_ptr<Record> Pick(std::mt19937_64& rng) {
    if (rng() % 8 == 0) {
      std::lock_guard<std::mutex> hold(recordsMu_);
      if (!records_.empty()) return records_[rng() % records_.size()];
    }
    const int first = static_cast<int>(rng() % 2);
    for (int i = 0; i < 2; ++i) {
      PhoneSlot& slot = slots_[(first + i) % 2];
      std::lock_guard<std::mutex> hold(slot.mu);
      // A phone that is away is still tried now and then: its calls must fail cleanly.
      if (slot.current && (slot.plugged || rng() % 4 == 0)) return slot.current;
    }
    return nullptr;
  }

  // The outcome of one operation entry, and what it leads the host to expect.
  void Account(Record& r, int method, bool async, HRESULT hr) {
    const std::string what = std::string(kMethodNames[method]) + (async ? " async" : " sync");
    if (SUCCEEDED(hr)) {
      (async ? r.startedAsync : r.doneSync)[method]++;
      tally_.Add(what + " ok");
      return;
    }
    const std::vector<LONG> codes = ErrorCodes();
    const bool aborted = std::find(codes.begin(), codes.end(), kAbortedCode) != codes.end();
    if (!async && aborted) r.abortedSync[method]++;
    tally_.Add(what + " failed " + (codes.empty() ? std::to_string(hr) : std::to_string(codes.front())));
  }

  CComPtr<IZItem> NewItem(std::initializer_list<std::tuple<const char16_t*, const char16_t*, CComVariant>> props) {
    IZItemPtr item = kp::zhost::NewItem();
    IZPropertiesPtr p = kp::zhost::Properties(item);
    for (const auto& [name, ns, value] : props) kp::zhost::SetValue(p, name, ns, _variant_t(value));
    return CComPtr<IZItem>(item.GetInterfacePtr());
  }
  CComPtr<IZItem> Song(int k) {
    const std::u16string path = U16(k < 0 ? pc_ + "/missing.mp3" : FilePath(k));
    const std::u16string name = U16(k < 0 ? "missing.mp3" : "t" + std::to_string(k) + ".mp3");
    const std::u16string title = U16("Track " + std::to_string(k));
    const std::u16string artist = U16("Artist " + std::to_string((k + 3) % 3));
    return NewItem({{u"URI", kNsMetadata, CComVariant(path.c_str())},
                    {u"ItemType", kNsMetadata, CComVariant(u"audio/mpeg")},
                    {u"FileName", kp::zhost::kNsDatastore, CComVariant(name.c_str())},
                    {u"Title", kNsMetadata, CComVariant(title.c_str())},
                    {u"Artist", kNsMetadata, CComVariant(artist.c_str())},
                    {u"Album", kNsMetadata, CComVariant(u"Stress")}});
  }
  static void Add(IZEnum* list, IZItem* item) { kp::zhost::Add(list, CComQIPtr<IDispatch>(item)); }

  IZEnumPtr SendItems(std::mt19937_64& rng) {
    IZEnumPtr list = kp::zhost::NewEnum();
    for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
      const int roll = static_cast<int>(rng() % 100);
      if (roll < 80) {
        Add(list, Song(static_cast<int>(rng() % kFiles)));
      } else if (roll < 88) {
        Add(list, Song(-1));  // a file the PC does not have: only its item fails
      } else {
        IZEnumPtr tracks = kp::zhost::NewEnum();
        for (int j = 0, m = 1 + static_cast<int>(rng() % 3); j < m; ++j)
          Add(tracks, Song(static_cast<int>(rng() % kFiles)));
        const std::u16string title = U16("Mix " + std::to_string(rng() % 3));
        CComPtr<IZItem> playlist = NewItem({{u"ItemType", kNsMetadata, CComVariant(u"<Abstract Audio Video Playlist>")},
                                            {u"Title", kNsMetadata, CComVariant(title.c_str())}});
        kp::zhost::SetValue(kp::zhost::Properties(playlist), u"ListItems", kNsTransferMtp,
                            _variant_t(static_cast<IDispatch*>(CComQIPtr<IDispatch>(tracks.GetInterfacePtr()))));
        Add(list, playlist);
      }
    }
    return list;
  }
  // Items naming objects that enumerations found; taken out of the pool when `take`.
  IZEnumPtr ObjectItems(PhoneSlot& slot, std::mt19937_64& rng, bool take) {
    IZEnumPtr list = kp::zhost::NewEnum();
    std::lock_guard<std::mutex> hold(slot.poolMu);
    for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n && !slot.pool.empty(); ++i) {
      const size_t at = rng() % slot.pool.size();
      Add(list, NewItem({{u"PUOID", kNsTransferMtp, CComVariant(slot.pool[at].c_str())}}));
      if (take) {
        slot.pool[at] = slot.pool.back();
        slot.pool.pop_back();
      }
    }
    return list;
  }
  void Harvest(PhoneSlot& slot, IZEnum* result, std::mt19937_64& rng) {
    for (LONG i = 0, n = kp::zhost::Count(result); i < n; ++i) {
      _variant_t v = kp::zhost::Item(result, i);
      CComQIPtr<IZItem> item(v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN ? v.punkVal : nullptr);
      if (!item) continue;
      const CComVariant puoid = EventProperty(item, u"PUOID", kNsTransferMtp);
      if (puoid.vt != VT_BSTR) continue;
      std::lock_guard<std::mutex> hold(slot.poolMu);
      if (slot.pool.size() < 300)
        slot.pool.emplace_back(puoid.bstrVal);
      else
        slot.pool[rng() % slot.pool.size()] = puoid.bstrVal;
    }
  }
  // The local copies a synchronous fetch made: whole and right, then removed.
  void CheckFetched(IZEnum* result) {
    for (LONG i = 0, n = kp::zhost::Count(result); i < n; ++i) {
      _variant_t v = kp::zhost::Item(result, i);
      CComQIPtr<IZItem> item(v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN ? v.punkVal : nullptr);
      const CComVariant uri = item ? EventProperty(item, u"URI", kNsMetadata) : CComVariant();
      if (uri.vt != VT_BSTR) continue;
      std::string path = U8(std::u16string(uri.bstrVal, SysStringLen(uri.bstrVal)));
      if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
      std::replace(path.begin(), path.end(), '\\', '/');
      const std::string data = TempStateRoot::ReadFile(path);
      const std::string wrong = CheckContent(u"", data);
      EXPECT_EQ(wrong, "") << "fetched file " << path;
      std::filesystem::remove(path);
      tally_.Add("fetched files checked");
    }
  }

  // One random call of a host thread.
  void HostStep(size_t slotIndex, std::mt19937_64& rng) {
    std::shared_ptr<Record> r = Pick(rng);
    if (!r) {
      tally_.Add("no transfer object at hand");
      std::this_thread::yield();
      return;
    }
    PhoneSlot& slot = slots_[r->phone];
    ++calls_;
    const bool async = rng() % 2 == 0;
    const LONG mode = async ? kAsync : 0;
    const int roll = static_cast<int>(rng() % 100);
    try {
      if (roll < 22) {
        IZEnumPtr items = SendItems(rng);
        const LONG flags = mode | (rng() % 5 == 0 ? 0x4 : 0);
        WatchedCall call(*dog_, slotIndex, "Send");
        Account(*r, 1, async, r->ops->Send(items, CComVariant(flags)));
      } else if (roll < 40) {
        static const LONG kEnumFlags[] = {0, 0, 0x40, 0x10, 0x2 | 0x4 | 0x8, 0x20};
        CComPtr<IZEnum> result;
        HRESULT hr;
        const int64_t epoch = static_cast<int64_t>(slot.epoch.load());
        {
          WatchedCall call(*dog_, slotIndex, "Enum");
          hr = r->ops->Enum(CComVariant(mode | kEnumFlags[rng() % 6]), CComVariant(), &result);
        }
        Account(*r, 2, async, hr);
        if (!async && SUCCEEDED(hr) && result && kp::zhost::Count(result) > 0) {
          Harvest(slot, result, rng);
          int64_t seen = r->aliveEpoch.load();
          while (seen < epoch && !r->aliveEpoch.compare_exchange_weak(seen, epoch)) {
          }
        }
        EXPECT_TRUE(!async || result == nullptr) << "an asynchronous Enum wrote its result";
      } else if (roll < 55) {
        IZEnumPtr items = ObjectItems(slot, rng, false);
        CComPtr<IZEnum> result;
        HRESULT hr;
        {
          WatchedCall call(*dog_, slotIndex, "Fetch");
          hr = r->ops->Fetch(items, CComVariant(mode | (rng() % 4 == 0 ? 0x1 : 0)), &result);
        }
        Account(*r, 3, async, hr);
        if (!async && SUCCEEDED(hr) && result) CheckFetched(result);
      } else if (roll < 65) {
        IZEnumPtr items = ObjectItems(slot, rng, true);
        WatchedCall call(*dog_, slotIndex, "Delete");
        Account(*r, 4, async, r->ops->Delete(items, CComVariant(mode)));
      } else if (roll < 75) {
        WatchedCall call(*dog_, slotIndex, "Abort");
        const HRESULT hr = r->ops->Abort(CComVariant());
        tally_.Add(SUCCEEDED(hr) ? "Abort ok" : "Abort failed " + std::to_string(hr));
      } else if (roll < 83) {
        auto sink = MakeComObject<CCounter>();
        DWORD cookie = 0;
        WatchedCall call(*dog_, slotIndex, "Advise");
        if (rng() % 4 == 0) {
          EXPECT_EQ(Advise(enum_, sink.p, cookie), S_OK);
          std::lock_guard<std::mutex> hold(enumListenersMu_);
          enumListeners_.emplace_back(cookie, sink);
        } else {
          EXPECT_EQ(Advise(r->ops, sink.p, cookie), S_OK);
          std::lock_guard<std::mutex> hold(r->mu);
          r->listeners.emplace_back(cookie, sink);
        }
        tally_.Add("listener connected");
      } else if (roll < 91) {
        WatchedCall call(*dog_, slotIndex, "Unadvise");
        if (rng() % 4 == 0) {
          std::unique_lock<std::mutex> hold(enumListenersMu_);
          if (enumListeners_.empty()) return;
          const size_t at = rng() % enumListeners_.size();
          const DWORD cookie = enumListeners_[at].first;
          enumListeners_.erase(enumListeners_.begin() + static_cast<ptrdiff_t>(at));
          hold.unlock();
          EXPECT_EQ(Unadvise(enum_, cookie), S_OK);
        } else {
          std::unique_lock<std::mutex> hold(r->mu);
          if (r->listeners.empty()) return;
          const size_t at = rng() % r->listeners.size();
          const DWORD cookie = r->listeners[at].first;
          r->listeners.erase(r->listeners.begin() + static_cast<ptrdiff_t>(at));
          hold.unlock();
          EXPECT_EQ(Unadvise(r->ops, cookie), S_OK);
        }
        tally_.Add("listener disconnected");
      } else if (roll < 99) {
        CComQIPtr<IZEventControl> control(r->ops);
        VARIANT_BOOL done = VARIANT_FALSE;
        WatchedCall call(*dog_, slotIndex, "FlushEvents");
        EXPECT_EQ(control->FlushEvents(CComVariant(50), &done), S_OK);
        tally_.Add("FlushEvents");
      } else if (rng() % 4 == 0 && RecordCount() < kMaxRecords) {
        WatchedCall call(*dog_, slotIndex, "GetTransfers2");
        Obtain(rng() % 2 ? slot.pnpId : std::u16string(), rng() % 10 == 0);
      }
    } catch (const _com_error& e) {
      ADD_FAILURE() << "host item call failed: 0x" << std::hex << e.Error();
    }
  }

  // Pulls a phone out or plugs it in; the enumerator must tell of each change.
  void PlugStep(size_t slotIndex, std::mt19937_64& rng) {
    PhoneSlot& slot = slots_[rng() % 2];
    bool plugged;
    {
      std::lock_guard<std::mutex> hold(slot.mu);
      plugged = slot.plugged;
      if (plugged) slot.plugged = false;
    }
    WatchedCall call(*dog_, slotIndex, plugged ? "unplug" : "plug");
    const LONG type = plugged ? 2 : 1;
    const size_t seen = deviceLog_->Count(type, slot.pnpId);
    if (plugged) {
      slot.epoch++;
      ASSERT_EQ(kp::wpdsim::SetPlugged(slot.name, false), S_OK);
      slot.unplugs++;
    } else {
      ASSERT_EQ(kp::wpdsim::SetPlugged(slot.name, true), S_OK);
      slot.plugs++;
    }
    kp::wpd::PollDevicesNow();
    EXPECT_TRUE(deviceLog_->WaitFor(type, slot.pnpId, seen))
        << "the enumerator told nothing of " << slot.name << (plugged ? " going" : " coming");
    if (!plugged) {
      Obtain(slot.pnpId, false);
      std::lock_guard<std::mutex> hold(slot.mu);
      slot.plugged = true;
    }
  }

  uint64_t seed_ = 0;
  int seconds_ = 20;
  int hosts_ = 4;
  std::string tmp_, pc_;
  PhoneSlot slots_[2];
  std::mutex recordsMu_;
  std::vector<std::shared_ptr<Record>> records_;
  CComPtr<IZTransferEnum> enum_;
  CComPtr<IZTransferEnum2> enum2_;
  CComPtr<CComObject<CDeviceLog>> deviceLog_;
  DWORD deviceLogCookie_ = 0;
  std::mutex enumListenersMu_;
  std::vector<std::pair<DWORD, CComPtr<CComObject<CCounter>>>> enumListeners_;
  Tally tally_;
  std::atomic<uint64_t> calls_{0};
  std::unique_ptr<Watchdog> dog_;
};

TEST_F(SystemStress, HostThreadsOnTwoPhonesWhileThePhonesComeAndGo) {
  const auto started = Clock::now();
  const size_t slotsWatched = static_cast<size_t>(hosts_) + 2;  // hosts, the plugger, the test's own
  dog_ = std::make_unique<Watchdog>(std::chrono::seconds(seconds_ + 240), std::chrono::seconds(90), slotsWatched);
  const size_t mine = slotsWatched - 1;
  const uint64_t taskMemBefore = kp::com::TaskMemOutstanding();
  const std::u16string module = U16(ZMTPTRANSFER_MODULE);

  {
    WatchedCall call(*dog_, mine, "create the enumerator");
    const CLSID clsid = FindEnumerator();
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZTransferEnum,
                               reinterpret_cast<void**>(&enum_)),
              S_OK);
    ASSERT_EQ(enum_->QueryInterface(&enum2_), S_OK);
    deviceLog_ = MakeComObject<CDeviceLog>();
    ASSERT_EQ(Advise(enum_, deviceLog_.p, deviceLogCookie_), S_OK);
  }
  for (PhoneSlot& slot : slots_) {
    slot.pnpId = PnpIdOf(slot.name);
    ASSERT_FALSE(slot.pnpId.empty()) << slot.name;
    Obtain(slot.pnpId, false);
    ASSERT_TRUE(slot.current) << slot.name;
  }

  // ---- the run ----
  const auto deadline = Clock::now() + std::chrono::seconds(seconds_);
  std::vector<std::thread> threads;
  for (int t = 0; t < hosts_; ++t)
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      std::mt19937_64 rng(seed_ * 1000003u + static_cast<uint64_t>(t));
      while (Clock::now() < deadline) HostStep(static_cast<size_t>(t), rng);
      CoUninitialize();
    });
  threads.emplace_back([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::mt19937_64 rng(seed_ * 1000003u + 999u);
    for (;;) {
      // The phones stay as they are for a while between changes, so that operations run.
      std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(30 + rng() % 400)));
      if (Clock::now() >= deadline) break;
      PlugStep(static_cast<size_t>(hosts_), rng);
    }
    CoUninitialize();
  });
  for (std::thread& t : threads) t.join();
  const double runSeconds = std::chrono::duration<double>(Clock::now() - started).count();

  // ---- every operation ended with exactly one end, error or aborted event ----
  WatchedCall call(*dog_, mine, "the checks after the run");
  for (const auto& r : records_) {
    const auto expected = [&] {
      CLedger::Ends e{};
      for (int m = 1; m < kMethods; ++m) {
        e[m][0][1] = r->doneSync[m];
        e[m][0][4] = r->abortedSync[m];
      }
      return e;
    }();
    // Asynchronous operations may end as completed, failed or aborted.
    const auto matches = [&](const CLedger::Ends& seen) {
      for (int m = 1; m < kMethods; ++m) {
        if (seen[m][0][1] != expected[m][0][1] || seen[m][0][4] != expected[m][0][4] || seen[m][0][3] != 0) return false;
        if (seen[m][1][1] + seen[m][1][3] + seen[m][1][4] != r->startedAsync[m]) return false;
      }
      return true;
    };
    // A phone pulled out while the object's connection to it worked is told once.
    const bool removalDue =
        r->hasDevice && r->aliveEpoch >= 0 && static_cast<int64_t>(slots_[r->phone].epoch.load()) > r->aliveEpoch;
    CComQIPtr<IZEventControl> control(r->ops);
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (bool first = true;; first = false) {
      // Everything raised so far is delivered; a removal may still be on its way from WPD.
      VARIANT_BOOL done = VARIANT_FALSE;
      control->FlushEvents(CComVariant(1000), &done);
      if (!first && done != VARIANT_FALSE && matches(r->ledger->EndsSeen()) &&
          (!removalDue || r->ledger->DeviceEvents(2) > 0))
        break;
      if (Clock::now() > until) break;
    }
    const CLedger::Ends seen = r->ledger->EndsSeen();
    for (int m = 1; m < kMethods; ++m) {
      SCOPED_TRACE(std::string(kMethodNames[m]) + " of a transfer object of " + slots_[r->phone].name);
      EXPECT_EQ(seen[m][0][1], expected[m][0][1]) << "completed events of synchronous calls that succeeded";
      EXPECT_EQ(seen[m][0][4], expected[m][0][4]) << "aborted events of synchronous calls that were aborted";
      EXPECT_EQ(seen[m][0][3], 0) << "error events of synchronous calls";
      EXPECT_EQ(seen[m][1][1] + seen[m][1][3] + seen[m][1][4], r->startedAsync[m]) << "ends of asynchronous calls";
    }
    const int removals = r->ledger->DeviceEvents(2);
    if (removalDue) {
      EXPECT_EQ(removals, 1) << slots_[r->phone].name;
    } else {
      EXPECT_LE(removals, 1) << slots_[r->phone].name;
    }
    EXPECT_EQ(r->ledger->DeviceEvents(3), 0);
  }

  // ---- the enumerator told each change once, in turn ----
  for (PhoneSlot& slot : slots_) {
    SCOPED_TRACE(slot.name);
    const std::vector<LONG> types = deviceLog_->TypesFor(slot.pnpId);
    EXPECT_EQ(std::count(types.begin(), types.end(), 2), slot.unplugs.load());
    EXPECT_EQ(std::count(types.begin(), types.end(), 1), slot.plugs.load());
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(types[i], i % 2 == 0 ? 2 : 1) << "event " << i;
  }

  // ---- nothing is left once the host lets go ----
  uint64_t operations = 0;
  for (const auto& r : records_) {
    for (int m = 1; m < kMethods; ++m) operations += r->startedAsync[m] + r->doneSync[m] + r->abortedSync[m];
    for (const auto& [cookie, sink] : r->listeners) EXPECT_EQ(Unadvise(r->ops, cookie), S_OK);
    EXPECT_EQ(Unadvise(r->ops, r->ledgerCookie), S_OK);
  }
  for (const auto& [cookie, sink] : enumListeners_) EXPECT_EQ(Unadvise(enum_, cookie), S_OK);
  EXPECT_EQ(Unadvise(enum_, deviceLogCookie_), S_OK);
  const size_t transferObjects = records_.size();
  records_.clear();
  for (PhoneSlot& slot : slots_) slot.current.reset();
  enumListeners_.clear();
  enum2_.Release();
  enum_.Release();
  EXPECT_TRUE(kp::zhost::testing::WaitForDeliveryThreads(10000));
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleW(module.c_str()), nullptr) << "the component is still in use";
  EXPECT_EQ(kp::com::TaskMemOutstanding(), taskMemBefore) << "task memory blocks not freed";
  for (PhoneSlot& slot : slots_) {
    EXPECT_EQ(kp::wpdsim::Faults::For(slot.name)->OutstandingAllocations(), 0) << slot.name;
    const std::vector<std::string> problems = CheckPhoneStore(slot.name, CheckContent);
    for (const std::string& p : problems) ADD_FAILURE() << slot.name << ": " << p;
  }

  // ---- the figures ----
  printf("stress: seed %llu, %.1f s, %zu transfer objects, %llu host calls, %llu operations started\n",
         static_cast<unsigned long long>(seed_), runSeconds, transferObjects,
         static_cast<unsigned long long>(calls_.load()), static_cast<unsigned long long>(operations));
  for (PhoneSlot& slot : slots_)
    printf("stress: %s unplugged %d times, plugged %d times\n", slot.name.c_str(), slot.unplugs.load(),
           slot.plugs.load());
  for (const auto& [what, n] : tally_.Counts())
    printf("stress:   %-40s %llu\n", what.c_str(), static_cast<unsigned long long>(n));
  fflush(stdout);
  RecordProperty("seed", std::to_string(seed_));
  RecordProperty("operations", std::to_string(operations));
}

}  // namespace
}  // namespace kpstress
