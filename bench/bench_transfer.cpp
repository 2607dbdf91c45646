// The component as the host drives it, against the limits of the same machine measured side
// by side in the same run.  The platform's modules and the component are registered into a
// private registry and everything is created by class id: the enumerator from the transfer
// plug-in key, the transfer object it hands out for a simulated phone, host items and lists.
// The limits are a plain file copy on the same disk and the WPD calls the phone needs without
// the component (raw creation, walk, deletion).
//
// Each benchmark repeats its pairs --kp_repeat times (component and limit back to back, their
// order swapped every other time) and adds its figures to one table, printed at the end with
// the median, the spread of the ratio over the repetitions and the goal.  --kp_out=DIR also
// writes the data of the scaling picture there.  The simulator's speed model runs throughout
// (it only counts), so every figure has the modelled device time of a USB 2.0 phone beside it.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include <platform/atl/atlbase.h>
#include <platform/com/guidtext.h>
#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/registry.h>
#include <platform/win32/testing/registrytesting.h>
#include <platform/win32/testing/timehooks.h>
#include <platform/win32/textutil.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/znamespaces.h>
#include <platform/zhost/ztransfer.h>
#include <wpdsim/simulator.h>

#include "benchcommon.h"
#include "benchwpd.h"
#include "platformservers.h"

_COM_SMARTPTR_TYPEDEF(IStream, __uuidof(IStream));
_COM_SMARTPTR_TYPEDEF(IConnectionPointContainer, __uuidof(IConnectionPointContainer));
_COM_SMARTPTR_TYPEDEF(IConnectionPoint, __uuidof(IConnectionPoint));
_COM_SMARTPTR_TYPEDEF(IErrorInfo, __uuidof(IErrorInfo));
_COM_SMARTPTR_TYPEDEF(IClassFactory, __uuidof(IClassFactory));
_COM_SMARTPTR_TYPEDEF(IEnumVARIANT, __uuidof(IEnumVARIANT));

namespace {

using namespace kpbench;
using kp::wpdsim::Faults;

constexpr size_t kMiB = 1u << 20;
constexpr size_t kLargeFile = 256 * kMiB;
constexpr size_t kSmallFile = 16 * 1024;
constexpr DWORD kChunk = 256 * 1024;  // the phone's optimal transfer size, the plain copy's chunk
constexpr LONG kAsynchronous = kp::zhost::kTransferAsynchronous;
// A library as a host holds one: ten tracks an album, ten albums an artist.
constexpr size_t kTracksPerAlbum = 10, kAlbumsPerArtist = 10;

int g_repeat = 5;
std::string g_outDir;

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------------------------------
// The table of figures.  A row has a value per repetition and, when it is compared with a
// limit, the limit measured beside it; the ratio is value / limit (or limit / value for a
// cost read as a speed), its goal "at least" ('>') or "at most" ('<').  A row without a
// limit puts its goal on the value.

struct Row {
  std::string what, unit, against;
  char op = 0;
  double goal = 0;
  bool invert = false;
  std::vector<double> value, limit;

  bool HasLimit() const { return !limit.empty(); }
  std::vector<double> Ratios() const {
    std::vector<double> r;
    for (size_t i = 0; i < std::min(value.size(), limit.size()); ++i)
      r.push_back(invert ? limit[i] / value[i] : value[i] / limit[i]);
    return r;
  }
  double Judged() const { return HasLimit() ? Median(Ratios()) : Median(value); }
  bool Met() const { return op == '>' ? Judged() >= goal : op == '<' ? Judged() <= goal : true; }
};

class Table {
 public:
  Row& Get(const std::string& what, const std::string& unit, const std::string& against = "", char op = 0,
           double goal = 0, bool invert = false) {
    for (Row& r : rows_)
      if (r.what == what && r.unit == unit) return r;
    rows_.push_back(Row{what, unit, against, op, goal, invert, {}, {}});
    return rows_.back();
  }
  void Add(Row& r, double value) { r.value.push_back(value); }
  void Add(Row& r, double value, double limit) {
    r.value.push_back(value);
    r.limit.push_back(limit);
  }
  // A row of one value: the median of row `over` divided by that of row `under`, where both
  // were measured.
  void Quotient(const std::string& what, const std::string& over, const std::string& under, char op = 0,
                double goal = 0) {
    const Row *a = nullptr, *b = nullptr;
    for (const Row& r : rows_) {
      if (r.what == over) a = &r;
      if (r.what == under) b = &r;
    }
    if (!a || !b || a->value.empty() || b->value.empty()) return;
    Add(Get(what, "ratio", "", op, goal), Median(a->value) / Median(b->value));
  }
  // A point of the scaling picture: series -> N -> samples.
  void Point(const std::string& series, size_t n, double y) { series_[series][n].push_back(y); }

  void Print(FILE* out) const {
    std::fprintf(out, "\n%-46s %12s %12s %-16s %-22s %-9s %s\n", "figure", "value", "limit", "against",
                 "ratio [min-max]", "goal", "met");
    for (const Row& r : rows_) {
      std::string ratio = "-";
      if (r.HasLimit()) {
        const auto rs = r.Ratios();
        ratio = Fmt(Median(rs)) + " [" + Fmt(*std::min_element(rs.begin(), rs.end())) + "-" +
                Fmt(*std::max_element(rs.begin(), rs.end())) + "]";
      } else if (r.value.size() > 1) {
        ratio = "(" + Fmt(*std::min_element(r.value.begin(), r.value.end())) + "-" +
                Fmt(*std::max_element(r.value.begin(), r.value.end())) + ")";
      }
      const std::string goal = r.op ? std::string(r.op == '>' ? ">= " : "<= ") + Fmt(r.goal) : "-";
      std::fprintf(out, "%-46s %12s %12s %-16s %-22s %-9s %s\n", (r.what + " (" + r.unit + ")").c_str(),
                   Fmt(Median(r.value)).c_str(), r.HasLimit() ? Fmt(Median(r.limit)).c_str() : "-",
                   r.against.empty() ? "-" : r.against.c_str(), ratio.c_str(), goal.c_str(),
                   r.op ? (r.Met() ? "yes" : "NO") : "");
    }
  }

  // scaling.dat: N and the median of every series (NaN where a series has no point).
  void WriteSeries(const std::string& path) const {
    std::ofstream out(path);
    std::vector<size_t> ns;
    for (const auto& [name, points] : series_)
      for (const auto& [n, samples] : points) ns.push_back(n);
    std::sort(ns.begin(), ns.end());
    ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
    out << "N";
    for (const auto& [name, points] : series_) out << " " << name;
    out << "\n";
    for (size_t n : ns) {
      out << n;
      for (const auto& [name, points] : series_) {
        auto it = points.find(n);
        out << " " << (it == points.end() ? std::string("NaN") : std::to_string(Median(it->second)));
      }
      out << "\n";
    }
  }
  // speed.dat: one line per named row: label, value and limit medians.
  void WriteSpeeds(const std::string& path, const std::vector<std::pair<std::string, std::string>>& rows) const {
    std::ofstream out(path);
    for (const auto& [label, what] : rows)
      for (const Row& r : rows_)
        if (r.what == what && r.HasLimit())
          out << '"' << label << "\" " << Median(r.value) << " " << Median(r.limit) << "\n";
  }

 private:
  static std::string Fmt(double v) {
    char b[32];
    if (std::isnan(v)) return "-";
    const double a = std::fabs(v);
    std::snprintf(b, sizeof b, a >= 1000 ? "%.0f" : a >= 100 ? "%.1f" : a >= 10 ? "%.2f" : "%.3f", v);
    return b;
  }
  std::deque<Row> rows_;  // rows handed out stay where they are
  std::map<std::string, std::map<size_t, std::vector<double>>> series_;
};

Table g_table;

// ---------------------------------------------------------------------------------------
// The host's side.

std::u16string U16(const std::string& s) { return kp::Utf8ToUtf16Lossy(s); }

// The description of the thread's COM error information (the component's error document).
std::string ComError(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = code;
  IErrorInfoPtr info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description) {
      const std::string xml = kp::Utf16ToUtf8Lossy(description);
      SysFreeString(description);
      // The newest entry's description and code.
      for (const char* tag : {"description", "errorcode"}) {
        const std::string open = std::string("<") + tag + ">";
        const size_t at = xml.rfind(open);
        if (at == std::string::npos) continue;
        const size_t end = xml.find('<', at + open.size());
        text += std::string(" ") + xml.substr(at + open.size(), end - at - open.size());
      }
    }
  }
  return text;
}

// What the host hears: counts of every event type, the end of an operation, progress.
class ATL_NO_VTABLE CSink : public CComObjectRootEx<CComMultiThreadModel>,
                            public IDispatchImpl<_IZEvents, &IID__IZEvents, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CSink)
  COM_INTERFACE_ENTRY(_IZEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override {
    IZItemPtr item;
    if ((event.vt == VT_UNKNOWN || event.vt == VT_DISPATCH) && event.punkVal)
      event.punkVal->QueryInterface(__uuidof(IZItem), reinterpret_cast<void**>(&item));
    if (!item) return S_OK;
    LONG t = 0, status = 0;
    LONGLONG done = -1;
    try {
      IZPropertiesPtr props = kp::zhost::Properties(item);
      auto number = [&](const char16_t* name) {
        const _variant_t v = kp::zhost::GetValueById(props, name, ZNS_TRANSFER_EVENT);
        return v.vt == VT_I4 ? v.lVal : v.vt == VT_I8 ? v.llVal : -1;
      };
      t = static_cast<LONG>(number(u"EventType"));
      status = static_cast<LONG>(number(u"ItemStatus"));
      if (t == 2 && watchProgress_) done = number(u"Done");
    } catch (const _com_error&) {
      return S_OK;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++counts_[t];
      if (t == 4) abortedAt_ = Clock::now();
      if (t == 6) lastItemEvent_ = item;
      if (status == 2) ++failed_;
      if (done > done_) done_ = done;
    }
    changed_.notify_all();
    return S_OK;
  }

  void Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    counts_.clear();
    failed_ = 0;
    done_ = -1;
  }
  uint64_t Count(LONG type) {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_[type];
  }
  // Waits up to 60 s for the first event of one of the types, or for progress to pass done.
  bool WaitFor(std::initializer_list<LONG> types, LONGLONG done = -1) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
      for (LONG t : types)
        if (counts_[t]) return true;
      return done >= 0 && done_ >= done;
    });
  }
  // The newest event that carried an enumerated or fetched item.
  IZItemPtr LastItemEvent() {
    std::lock_guard<std::mutex> hold(lock_);
    return lastItemEvent_;
  }
  // Items reported with ItemStatus 2.
  uint64_t Failed() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_;
  }
  Clock::time_point AbortedAt() {
    std::lock_guard<std::mutex> hold(lock_);
    return abortedAt_;
  }
  std::atomic<bool> watchProgress_{false};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<LONG, uint64_t> counts_;
  uint64_t failed_ = 0;
  IZItemPtr lastItemEvent_;
  LONGLONG done_ = -1;
  Clock::time_point abortedAt_{};
};

// The enumerator's class id, as the host finds it: the first key below its platform's
// transfer plug-in key.
bool EnumeratorClass(CLSID& clsid) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\KPlatform\\Transfers", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  char16_t name[KP_REG_MAX_KEY_NAME + 1];
  DWORD size = KP_REG_MAX_KEY_NAME + 1;
  const bool found = RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found && SUCCEEDED(CLSIDFromString(name, &clsid));
}

// The transfer object of the one plugged phone, from the registered component, with a
// listener on its events.
class Host {
 public:
  Host() {
    CLSID clsid;
    if (!EnumeratorClass(clsid)) {
      error_ = "no transfer plug-in registered";
      return;
    }
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IZTransferEnum),
                                  reinterpret_cast<void**>(&enum_));
    IZEnumPtr list;
    if (SUCCEEDED(hr)) hr = enum_->GetTransfers(kp::zhost::NewItem(), &list);
    if (FAILED(hr) || !list || kp::zhost::Count(list) < 1) {
      error_ = "no transfer object: " + ComError(hr);
      return;
    }
    _variant_t first = kp::zhost::Item(list, 0);
    if (first.vt == VT_DISPATCH && first.pdispVal)
      first.pdispVal->QueryInterface(__uuidof(IZTransfer), reinterpret_cast<void**>(&ops_));
    if (!ops_) {
      error_ = "the transfer object has no IZTransfer";
      return;
    }
    CComObject<CSink>* sink = nullptr;
    CComObject<CSink>::CreateInstance(&sink);
    sink_ = sink;
    IConnectionPointContainerPtr container = ops_;
    if (!container || FAILED(container->FindConnectionPoint(IID__IZEvents, &point_)) ||
        FAILED(point_->Advise(static_cast<_IZEvents*>(sink_.p), &cookie_)))
      error_ = "no connection point";
  }
  ~Host() {
    if (point_ && cookie_) point_->Unadvise(cookie_);
    point_ = nullptr;
    ops_ = nullptr;
    enum_ = nullptr;
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  IZTransfer* ops() const { return ops_; }
  CSink& sink() const { return *sink_; }
  // Every event raised so far delivered to the listener.
  bool Flush() const {
    IZEventControlPtr control = ops_;
    VARIANT_BOOL done = VARIANT_FALSE;
    return control && SUCCEEDED(control->FlushEvents(_variant_t(60000L), &done)) && done != VARIANT_FALSE;
  }

 private:
  std::string error_;
  IZTransferEnumPtr enum_;
  IZTransferPtr ops_;
  CComPtr<CComObject<CSink>> sink_;
  IConnectionPointPtr point_;
  DWORD cookie_ = 0;
};

// A host item for a music file on the PC.
IZItemPtr Track(const std::string& path, size_t i) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr p = kp::zhost::Properties(item);
  const size_t album = i / kTracksPerAlbum;
  const std::u16string file = U16(std::filesystem::path(path).filename().string());
  kp::zhost::SetValueById(p, u"URI", ZNS_METADATA, _variant_t(U16(path).c_str()));
  kp::zhost::SetValueById(p, u"ItemType", ZNS_METADATA, _variant_t(u"audio/mpeg"));
  kp::zhost::SetValueById(p, u"FileName", ZNS_DATASTORE, _variant_t(file.c_str()));
  kp::zhost::SetValueById(p, u"Title", ZNS_METADATA, _variant_t(Name(u"Track ", i).c_str()));
  kp::zhost::SetValueById(p, u"Artist", ZNS_METADATA, _variant_t(Name(u"Artist ", album / kAlbumsPerArtist).c_str()));
  kp::zhost::SetValueById(p, u"Album", ZNS_METADATA, _variant_t(Name(u"Album ", album).c_str()));
  return item;
}

IZEnumPtr List(const std::vector<IZItemPtr>& items) {
  IZEnumPtr list = kp::zhost::NewEnum();
  for (const auto& item : items) kp::zhost::Add(list, item);
  return list;
}

// ---------------------------------------------------------------------------------------
// The phone and the raw WPD side.

std::string g_root;

// A plugged phone of its own name, removed with this object; the speed model counts.
class Phone {
 public:
  explicit Phone(const std::string& name) : name_(name) {
    kp::wpdsim::PhoneSpec phoneSpec;
    phoneSpec.name = name;
    phoneSpec.storages[0].capacity = 1ull << 42;
    ok_ = SUCCEEDED(kp::wpdsim::CreatePhone(phoneSpec));
    faults_ = Faults::For(name);
    faults_->Reset();
    faults_->SetSpeedModel(true);
  }
  ~Phone() { kp::wpdsim::RemovePhone(name_, true); }
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;
  bool ok() const { return ok_; }
  Faults& faults() const { return *faults_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool ok_ = false;
  std::shared_ptr<Faults> faults_;
};

// Device calls so far: all of them, and those of child walks.
uint64_t AllCalls(const Faults& f) {
  uint64_t n = 0;
  for (const auto& [method, count] : f.CallCounts()) n += count;
  return n;
}
uint64_t WalkCalls(const Faults& f) { return f.CallCount("EnumObjects") + f.CallCount("Next"); }

// What one measured step cost: wall seconds, device calls and modelled device seconds.
struct Cost {
  double seconds = 0, cpu = 0, calls = 0, walks = 0, modelled = 0;
};

// CPU seconds of every thread of this process.
double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
class Meter {
 public:
  explicit Meter(const Faults& f)
      : f_(f), calls_(AllCalls(f)), walks_(WalkCalls(f)), modelled_(f.Speed().modelledNanoseconds),
        cpu_(ProcessCpu()), start_(Clock::now()) {}
  Cost Stop() const {
    Cost c;
    c.seconds = Seconds(start_);
    c.cpu = ProcessCpu() - cpu_;
    c.calls = static_cast<double>(AllCalls(f_) - calls_);
    c.walks = static_cast<double>(WalkCalls(f_) - walks_);
    c.modelled = static_cast<double>(f_.Speed().modelledNanoseconds - modelled_) / 1e9;
    return c;
  }

 private:
  const Faults& f_;
  uint64_t calls_, walks_, modelled_;
  double cpu_;
  Clock::time_point start_;
};

// The phone opened through WPD directly, as the component opens it, for the limits.
class Raw : public OpenedDevice {
 public:
  HRESULT Folder(const std::u16string& parent, const std::u16string& name, std::u16string& id) {
    auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    v->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    v->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
    v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
    v->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_PROPERTIES_ONLY);
    LPWSTR s = nullptr;
    const HRESULT hr = content()->CreateObjectWithPropertiesOnly(v, &s);
    id = Take(s);
    return hr;
  }
  // A music object with the bytes of a PC file, read as the component reads it.
  HRESULT Upload(const std::u16string& parent, const std::string& path, size_t i, std::vector<uint8_t>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return E_FAIL;
    const ssize_t size = ::read(fd, buffer.data(), buffer.size());
    close(fd);
    if (size < 0) return E_FAIL;
    const std::u16string file = U16(std::filesystem::path(path).filename().string());
    const size_t album = i / kTracksPerAlbum;
    auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    v->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    v->SetStringValue(WPD_OBJECT_NAME, Name(u"Track ", i).c_str());
    v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, file.c_str());
    v->SetStringValue(WPD_MEDIA_ARTIST, Name(u"Artist ", album / kAlbumsPerArtist).c_str());
    v->SetStringValue(WPD_MUSIC_ALBUM, Name(u"Album ", album).c_str());
    v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_AUDIO);
    v->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_MP3);
    v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, static_cast<ULONGLONG>(size));
    IStreamPtr stream;
    DWORD optimal = 0;
    HRESULT hr = content()->CreateObjectWithPropertiesAndData(v, &stream, &optimal, nullptr);
    if (FAILED(hr)) return hr;
    for (size_t at = 0; at < static_cast<size_t>(size);) {
      ULONG written = 0;
      hr = stream->Write(buffer.data() + at, static_cast<ULONG>(std::min<size_t>(optimal, size - at)), &written);
      if (FAILED(hr) || written == 0) return FAILED(hr) ? hr : E_FAIL;
      at += written;
    }
    if (FAILED(hr = stream->Commit(STGC_DEFAULT))) return hr;
    IPortableDeviceDataStreamPtr data = stream;
    LPWSTR s = nullptr;
    hr = data ? data->GetObjectID(&s) : E_NOINTERFACE;
    ids_.push_back(Take(s));
    return hr;
  }
  // Every object below the device in batches of ten with all its properties, entering only
  // the objects that hold others: the number of objects seen, or -1.
  int64_t Walk(const std::u16string& parent) {
    IEnumPortableDeviceObjectIDsPtr e;
    if (FAILED(content()->EnumObjects(0, parent.c_str(), nullptr, &e))) return -1;
    int64_t seen = 0;
    for (HRESULT hr = S_OK; hr == S_OK;) {
      LPWSTR ids[10];
      ULONG got = 0;
      hr = e->Next(10, ids, &got);
      if (FAILED(hr)) return -1;
      for (ULONG i = 0; i < got; ++i) {
        const std::u16string id = Take(ids[i]);
        IPortableDeviceValuesPtr v;
        GUID type = GUID_NULL;
        if (FAILED(props()->GetValues(id.c_str(), nullptr, &v))) return -1;
        v->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type);
        ++seen;
        if (type == WPD_CONTENT_TYPE_FOLDER || type == WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT) {
          const int64_t below = Walk(id);
          if (below < 0) return -1;
          seen += below;
        }
      }
    }
    return seen;
  }
  // Each uploaded object in turn, as the component deletes: one id, no recursion.
  HRESULT DeleteUploads() {
    for (const auto& id : ids_) {
      auto ids = Create<IPortableDevicePropVariantCollectionPtr>(CLSID_PortableDevicePropVariantCollection);
      PROPVARIANT pv{};
      pv.vt = VT_LPWSTR;
      pv.pwszVal = const_cast<LPWSTR>(id.c_str());
      HRESULT hr = ids->Add(&pv);
      if (SUCCEEDED(hr)) hr = content()->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids, nullptr);
      if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    }
    ids_.clear();
    return S_OK;
  }
  // N music files created the way the phone allows, into Raw/<artist>/<album> folders made
  // as they are first needed.
  HRESULT Send(const std::vector<std::string>& paths) {
    std::vector<uint8_t> buffer(kSmallFile);
    std::u16string top, artist, album;
    HRESULT hr = Folder(storage(), u"Raw", top);
    for (size_t i = 0; SUCCEEDED(hr) && i < paths.size(); ++i) {
      const size_t a = i / kTracksPerAlbum;
      if (a % kAlbumsPerArtist == 0 && i % kTracksPerAlbum == 0) hr = Folder(top, Name(u"Artist ", a / kAlbumsPerArtist), artist);
      if (SUCCEEDED(hr) && i % kTracksPerAlbum == 0) hr = Folder(artist, Name(u"Album ", a), album);
      if (SUCCEEDED(hr)) hr = Upload(album, paths[i], i, buffer);
    }
    return hr;
  }

 private:
  std::vector<std::u16string> ids_;
};

// ---------------------------------------------------------------------------------------
// PC files.

std::string PcDir(const std::string& sub) {
  const std::string dir = g_root + "/pc/" + sub;
  std::filesystem::create_directories(dir);
  return dir;
}
std::string FetchDir() { return g_root + "/tmp/MTPTemp"; }
void EmptyFetchDir() {
  std::error_code ec;
  std::filesystem::remove_all(FetchDir(), ec);
}

// A file of `size` patterned bytes, written a MiB at a time (a child's memory stays small).
bool WriteFile(const std::string& path, size_t size) {
  static const std::vector<uint8_t> block = Pattern(kMiB);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < size; at += kMiB) {
    const size_t n = std::min(kMiB, size - at);
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
  }
  return close(fd) == 0 && ok;
}

// N small files of their own folder, made once per process.
const std::vector<std::string>& SmallFiles(size_t n) {
  static std::map<size_t, std::vector<std::string>> made;
  auto& paths = made[n];
  if (paths.empty()) {
    const std::string dir = PcDir("small" + std::to_string(n));
    const std::vector<uint8_t> data = Pattern(kSmallFile);
    for (size_t i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "t%06zu.mp3", i);
      const std::string path = dir + "/" + name;
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
      paths.push_back(path);
    }
  }
  return paths;
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(kMiB), by(kMiB);
  while (x && y) {
    x.read(bx.data(), kMiB);
    y.read(by.data(), kMiB);
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
  return x.eof() && y.eof();
}

std::string PhoneName(const char* what) {
  static int n = 0;
  return std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// ---------------------------------------------------------------------------------------
// 1. One 256 MiB file sent and fetched, each beside a plain copy of the same bytes.  The
// fetch commits its PC file, which flushes it to the disk as a file stream's Commit does, so
// its limit is the plain copy flushed the same way; the phone's commit flushes nothing.

// Writes back what earlier steps left dirty, so that no step pays for another's.
void Settle() {
  const int fd = open(g_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

void BM_LargeFile(benchmark::State& state) {
  const double mb = double(kLargeFile) / 1e6;
  Row& send = g_table.Get("send 256 MiB", "MB/s", "plain copy", '>', 0.9);
  Row& fetch = g_table.Get("fetch 256 MiB", "MB/s", "copy + flush", '>', 0.9);
  Row& fetchUnflushed = g_table.Get("fetch 256 MiB, against no flush", "MB/s", "plain copy");
  Row& modelSend = g_table.Get("modelled: send 256 MiB", "s");
  Row& modelFetch = g_table.Get("modelled: fetch 256 MiB", "s");
  const std::string source = PcDir("large") + "/big.mp3";
  const std::string copy = PcDir("large") + "/copy.bin";
  for (auto _ : state) {
    if (!std::filesystem::exists(source) || std::filesystem::file_size(source) != kLargeFile)
      WriteFile(source, kLargeFile);
    for (int rep = 0; rep < g_repeat; ++rep) {
      Phone phone(PhoneName("large"));
      Host host;
      if (!phone.ok() || !host.ok()) {
        state.SkipWithError(("no transfer: " + host.error()).c_str());
        return;
      }
      IZEnumPtr items = List({Track(source, 0)});
      Cost cSend, cFetch;
      double plain = -1, flushed = -1;
      auto copyPlain = [&](bool flush) {
        Settle();
        const double t = TimedFileCopy(source, copy, kChunk, flush);
        unlink(copy.c_str());
        (flush ? flushed : plain) = t;
        if (t <= 0) state.SkipWithError("plain copy");
        return t > 0;
      };
      auto sendIt = [&] {
        Settle();
        Meter m(phone.faults());
        const HRESULT hr = host.ops()->Send(items, _variant_t(0L));
        cSend = m.Stop();
        if (SUCCEEDED(hr) && host.Flush()) return true;
        state.SkipWithError(("send: " + ComError(hr)).c_str());
        return false;
      };
      auto fetchIt = [&] {
        EmptyFetchDir();
        Settle();
        Meter m(phone.faults());
        IZEnumPtr fetched;
        const HRESULT hr = host.ops()->Fetch(items, _variant_t(0L), &fetched);
        cFetch = m.Stop();
        const bool same = SUCCEEDED(hr) && host.Flush() && SameBytes(source, FetchDir() + "/big.mp3");
        EmptyFetchDir();
        if (!same) state.SkipWithError(("fetch: " + ComError(hr)).c_str());
        return same;
      };
      // Each transfer next to its limit, the order turned round every other time.
      const bool ok = rep % 2 == 0 ? copyPlain(false) && sendIt() && copyPlain(true) && fetchIt()
                                   : sendIt() && copyPlain(false) && fetchIt() && copyPlain(true);
      if (!ok) return;
      g_table.Add(send, mb / cSend.seconds, mb / plain);
      g_table.Add(fetch, mb / cFetch.seconds, mb / flushed);
      g_table.Add(fetchUnflushed, mb / cFetch.seconds, mb / plain);
      g_table.Add(modelSend, cSend.modelled);
      g_table.Add(modelFetch, cFetch.modelled);
      state.counters["send_MBps"] = mb / cSend.seconds;
      state.counters["fetch_MBps"] = mb / cFetch.seconds;
      state.counters["plain_MBps"] = mb / plain;
    }
  }
}
BENCHMARK(BM_LargeFile)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// 2 and 4. N files of 16 KiB: sent, fetched and deleted through the component, and created
// and deleted through WPD directly, on one phone, side by side.

void BM_SmallFiles(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string at = " " + std::to_string(n) + " x 16 KiB";
  Row& send = g_table.Get("send" + at, "us/item", "raw creation", '<', 2.0);
  Row& del = g_table.Get("delete" + at, "us/item", "raw deletion");
  Row& fetch = g_table.Get("fetch" + at, "us/item");
  Row& modelSend = g_table.Get("modelled: send" + at, "s", "raw creation");
  const std::vector<std::string>& paths = SmallFiles(n);
  const int reps = n >= 10000 ? std::max(1, g_repeat / 2) : g_repeat;
  for (auto _ : state) {
    for (int rep = 0; rep < reps; ++rep) {
      Phone phone(PhoneName("small"));
      Host host;
      Raw raw;
      if (!phone.ok() || !host.ok() || !raw.ok()) {
        state.SkipWithError(("no transfer: " + host.error()).c_str());
        return;
      }
      std::vector<IZItemPtr> tracks;
      for (size_t i = 0; i < n; ++i) tracks.push_back(Track(paths[i], i));
      IZEnumPtr items = List(tracks);
      Cost cSend, cRaw;
      auto component = [&] {
        Settle();
        Meter m(phone.faults());
        const HRESULT hr = host.ops()->Send(items, _variant_t(0L));
        if (FAILED(hr) || !host.Flush()) state.SkipWithError(("send: " + ComError(hr)).c_str());
        cSend = m.Stop();
        return SUCCEEDED(hr);
      };
      auto direct = [&] {
        Settle();
        Meter m(phone.faults());
        const HRESULT hr = raw.Send(paths);
        if (FAILED(hr)) state.SkipWithError("raw creation");
        cRaw = m.Stop();
        return SUCCEEDED(hr);
      };
      if (rep % 2 == 0 ? !(component() && direct()) : !(direct() && component())) return;
      if (host.sink().Count(5) != n || host.sink().Failed() != 0) {
        state.SkipWithError(("sent " + std::to_string(host.sink().Count(5)) + " items, " +
                             std::to_string(host.sink().Failed()) + " failed").c_str());
        return;
      }
      g_table.Add(send, cSend.seconds * 1e6 / n, cRaw.seconds * 1e6 / n);
      g_table.Add(modelSend, cSend.modelled, cRaw.modelled);
      g_table.Add(g_table.Get("cpu: send" + at, "us/item", "raw creation"), cSend.cpu * 1e6 / n, cRaw.cpu * 1e6 / n);
      g_table.Point("send", n, cSend.seconds * 1e6 / n);
      g_table.Point("send_raw", n, cRaw.seconds * 1e6 / n);
      g_table.Add(g_table.Get("calls: send" + at, "calls/item"), cSend.calls / n);
      g_table.Add(g_table.Get("calls: send child walks" + at, "calls/item"), cSend.walks / n);
      g_table.Add(g_table.Get("calls: raw creation" + at, "calls/item"), cRaw.calls / n);

      EmptyFetchDir();
      IZEnumPtr fetched;
      {
        Settle();
        Meter m(phone.faults());
        const HRESULT hr = host.ops()->Fetch(items, _variant_t(0L), &fetched);
        if (FAILED(hr) || !host.Flush() || kp::zhost::Count(fetched) != static_cast<LONG>(n)) {
          state.SkipWithError(("fetch: " + ComError(hr)).c_str());
          return;
        }
        const Cost c = m.Stop();
        g_table.Add(fetch, c.seconds * 1e6 / n);
        g_table.Add(g_table.Get("calls: fetch" + at, "calls/item"), c.calls / n);
        g_table.Add(g_table.Get("calls: fetch child walks" + at, "calls/item"), c.walks / n);
      }
      EmptyFetchDir();

      Cost cDel, cRawDel;
      auto componentDelete = [&] {
        host.sink().Reset();
        Settle();
        Meter m(phone.faults());
        const HRESULT hr = host.ops()->Delete(items, _variant_t(0L));
        if (FAILED(hr) || !host.Flush() || host.sink().Count(7) != n)
          state.SkipWithError(("delete: " + ComError(hr)).c_str());
        cDel = m.Stop();
        return SUCCEEDED(hr);
      };
      auto directDelete = [&] {
        Settle();
        Meter m(phone.faults());
        const HRESULT hr = raw.DeleteUploads();
        if (FAILED(hr)) state.SkipWithError("raw deletion");
        cRawDel = m.Stop();
        return SUCCEEDED(hr);
      };
      if (rep % 2 == 0 ? !(componentDelete() && directDelete()) : !(directDelete() && componentDelete())) return;
      g_table.Add(del, cDel.seconds * 1e6 / n, cRawDel.seconds * 1e6 / n);
      g_table.Point("delete", n, cDel.seconds * 1e6 / n);
      g_table.Point("delete_raw", n, cRawDel.seconds * 1e6 / n);
      g_table.Add(g_table.Get("calls: delete" + at, "calls/item"), cDel.calls / n);
      g_table.Add(g_table.Get("calls: delete child walks" + at, "calls/item"), cDel.walks / n);
      state.counters["send_us"] = cSend.seconds * 1e6 / n;
      state.counters["raw_us"] = cRaw.seconds * 1e6 / n;
    }
  }
}
BENCHMARK(BM_SmallFiles)->ArgName("n")->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// What an item that fails costs: its status event, the flush of the event queue with its
// one-second limit and the half-second pause that follow, measured on items whose PC file is
// missing; once as it runs, once with the pause taken out, which leaves the flush and the
// report.
void BM_FailedItems(benchmark::State& state) {
  constexpr size_t kItems = 4;
  Row& whole = g_table.Get("failed item, as it runs", "ms/item");
  Row& flush = g_table.Get("failed item without the pause (flush)", "ms/item");
  for (auto _ : state) {
    for (int rep = 0; rep < std::min(g_repeat, 3); ++rep) {
      Phone phone(PhoneName("failed"));
      Host host;
      if (!phone.ok() || !host.ok()) {
        state.SkipWithError(("no transfer: " + host.error()).c_str());
        return;
      }
      std::vector<IZItemPtr> tracks;
      for (size_t i = 0; i < kItems; ++i) tracks.push_back(Track(g_root + "/pc/missing/m" + std::to_string(i) + ".mp3", i));
      for (bool pause : {true, false}) {
        if (!pause) kp::testing::SetSleepHook([](DWORD ms) { if (ms != 500) std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        host.sink().Reset();
        for (auto& t : tracks) kp::zhost::Properties(t)->RemoveValueById(_bstr_t(u"StoragePath"), ZNS_TRANSFER_ITEM);
        const auto t = Clock::now();
        const HRESULT hr = host.ops()->Send(List(tracks), _variant_t(0L));
        const bool flushed = host.Flush();
        const double ms = Seconds(t) * 1e3 / kItems;
        kp::testing::SetSleepHook({});
        if (FAILED(hr) || !flushed || host.sink().Count(5) != kItems) {
          state.SkipWithError(("failed items: " + ComError(hr)).c_str());
          return;
        }
        g_table.Add(pause ? whole : flush, ms);
      }
    }
  }
}
BENCHMARK(BM_FailedItems)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// 3. Enumeration with full metadata against a raw walk with every property, on a phone of
// N music objects (Music/<artist>/<album>/<track>), made once per N.

struct Library {
  explicit Library(size_t n);
  Phone phone{PhoneName("library")};
  size_t objects = 0;  // below the device, folders and storage included
  bool ok = false;
};

Library::Library(size_t n) {
  std::unique_ptr<kp::wpdsim::Phone> p;
  if (!phone.ok() || FAILED(kp::wpdsim::Phone::Open(phone.name(), p))) return;
  using kp::wpdsim::Value;
  const std::u16string storage = p->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).at(0);
  auto folder = [&](const std::u16string& parent, std::u16string name) {
    std::u16string id;
    p->CreateObject({{WPD_OBJECT_PARENT_ID, Value::Str(parent)},
                     {WPD_OBJECT_NAME, Value::Str(name)},
                     {WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(name)},
                     {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_FOLDER)},
                     {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_PROPERTIES_ONLY)}},
                    id, kp::wpdsim::Origin::Phone);
    ++objects;
    return id;
  };
  const std::u16string music = folder(storage, u"Music");
  std::u16string artist, album;
  objects += 1;  // the storage
  for (size_t i = 0; i < n; ++i) {
    const size_t a = i / kTracksPerAlbum;
    if (i % (kTracksPerAlbum * kAlbumsPerArtist) == 0) artist = folder(music, Name(u"Artist ", a / kAlbumsPerArtist));
    if (i % kTracksPerAlbum == 0) album = folder(artist, Name(u"Album ", a));
    std::u16string id;
    char file[32];
    std::snprintf(file, sizeof file, "t%06zu.mp3", i);
    p->CreateObject({{WPD_OBJECT_PARENT_ID, Value::Str(album)},
                     {WPD_OBJECT_NAME, Value::Str(Name(u"Track ", i))},
                     {WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(U16(file))},
                     {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_AUDIO)},
                     {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_MP3)},
                     {WPD_MEDIA_ARTIST, Value::Str(Name(u"Artist ", a / kAlbumsPerArtist))},
                     {WPD_MUSIC_ALBUM, Value::Str(Name(u"Album ", a))},
                     {WPD_MUSIC_TRACK, Value::UI4(static_cast<uint32_t>(i % kTracksPerAlbum + 1))},
                     {WPD_MEDIA_DURATION, Value::UI8(180000 + i)},
                     {WPD_MEDIA_GENRE, Value::Str(u"Genre")},
                     {WPD_AUDIO_BITRATE, Value::UI4(256000)},
                     {WPD_OBJECT_DATE_MODIFIED, Value::Date(45000.5 + double(i) / 86400)},
                     {WPD_OBJECT_SIZE, Value::UI8(4000000 + i)}},
                    id, kp::wpdsim::Origin::Phone);
    ++objects;
  }
  ok = true;
}

// The properties of an item: name, namespace id, value.
using Shape = std::vector<std::tuple<_bstr_t, LONG, _variant_t>>;
Shape ShapeOf(IZItem* item) {
  Shape shape;
  IUnknownPtr unknown;
  if (FAILED(kp::zhost::Properties(item)->get__NewEnum(&unknown))) return shape;
  IEnumVARIANTPtr e = unknown;
  for (VARIANT v; e && e->Next(1, &v, nullptr) == S_OK; VariantClear(&v)) {
    IZPropertyPtr p = v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
    BSTR name = nullptr;
    LONG ns = 0;
    VARIANT value;
    VariantInit(&value);
    if (p && SUCCEEDED(p->get_Name(&name)) && SUCCEEDED(p->get_NamespaceId(&ns)) && SUCCEEDED(p->get_Value(&value)))
      shape.emplace_back(_bstr_t(name, false), ns, _variant_t(value, false));
  }
  return shape;
}

// What the host's own library costs for each enumerated object, with nothing of the
// component: an item of the same properties, its status event of the same properties, the
// event dispatched to one listener, the item put in the result list.  Seconds per object.
double HostFloor(IZItem* sampleItem, IZItem* sampleEvent, size_t n) {
  const Shape item = ShapeOf(sampleItem), event = ShapeOf(sampleEvent);
  IClassFactoryPtr factory;
  if (FAILED(CoGetClassObject(CLSID_ZItem, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory))))
    return -1;
  IZEventDispatcherPtr dispatcher(CLSID_ZEventDispatcher);
  CComObject<CSink>* sink = nullptr;
  CComObject<CSink>::CreateInstance(&sink);
  CComPtr<CComObject<CSink>> hold(sink);
  IZEnumPtr list = kp::zhost::NewEnum();
  if (!dispatcher || FAILED(dispatcher->AddListener(static_cast<_IZEvents*>(sink), 1))) return -1;
  auto made = [&](const Shape& shape, IZItem* carried) {
    IZItemPtr out;
    factory->CreateInstance(nullptr, __uuidof(IZItem), reinterpret_cast<void**>(&out));
    IZPropertiesPtr props = kp::zhost::Properties(out);
    for (const auto& [name, ns, value] : shape)
      props->SetValueById(name, ns, carried && value.vt == VT_UNKNOWN ? _variant_t(static_cast<IUnknown*>(carried)) : value);
    return out;
  };
  const auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    IZItemPtr one = made(item, nullptr);
    dispatcher->DispatchEvent(_variant_t(static_cast<IUnknown*>(made(event, one))));
    kp::zhost::Add(list, one);
  }
  VARIANT_BOOL done = VARIANT_FALSE;
  dispatcher->FlushEvents(_variant_t(60000L), &done);
  const double seconds = Seconds(start);
  dispatcher->RemoveListener(1);
  return done != VARIANT_FALSE ? seconds / double(n) : -1;
}

void BM_Enumerate(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string at = " " + std::to_string(n);
  Row& row = g_table.Get("enumerate" + at, "us/object", "raw walk", '>', 0.5, true);
  Row& model = g_table.Get("modelled: enumerate" + at, "s", "raw walk");
  Row& calls = g_table.Get("calls: enumerate" + at, "calls/object");
  const int reps = n >= 100000 ? std::max(1, g_repeat / 2) : g_repeat;
  for (auto _ : state) {
    const Library lib(n);
    if (!lib.ok) {
      state.SkipWithError("no library");
      return;
    }
    Host host;
    Raw raw;
    if (!host.ok() || !raw.ok()) {
      state.SkipWithError(("no transfer: " + host.error()).c_str());
      return;
    }
    const Faults& f = lib.phone.faults();
    for (int rep = 0; rep < reps; ++rep) {
      Cost cEnum, cRaw;
      IZItemPtr sample;
      auto component = [&] {
        Meter m(f);
        IZEnumPtr result;
        VARIANT missing;
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;
        const HRESULT hr = host.ops()->Enum(_variant_t(0L), missing, &result);
        if (FAILED(hr) || !host.Flush() || !result || kp::zhost::Count(result) != static_cast<LONG>(n)) {
          state.SkipWithError(("enumerate: " + ComError(hr)).c_str());
          return false;
        }
        cEnum = m.Stop();
        const _variant_t first = kp::zhost::Item(result, 0);
        if (first.vt == VT_DISPATCH && first.pdispVal)
          first.pdispVal->QueryInterface(__uuidof(IZItem), reinterpret_cast<void**>(&sample));
        return true;
      };
      auto direct = [&] {
        Meter m(f);
        const int64_t seen = raw.Walk(WPD_DEVICE_OBJECT_ID);
        cRaw = m.Stop();
        if (seen != static_cast<int64_t>(lib.objects)) {
          state.SkipWithError("raw walk lost objects");
          return false;
        }
        return true;
      };
      if (rep % 2 == 0 ? !(component() && direct()) : !(direct() && component())) return;
      g_table.Add(row, cEnum.seconds * 1e6 / n, cRaw.seconds * 1e6 / n);
      // What bounds the ratio: the raw walk plus the host's own share of every object.
      const double floor = HostFloor(sample, host.sink().LastItemEvent(), n);
      if (floor > 0) {
        const double raw = cRaw.seconds / n;
        g_table.Add(g_table.Get("enumerate" + at + ": host item + event alone", "us/object"), floor * 1e6);
        g_table.Add(g_table.Get("enumerate" + at + ": ratio the host allows", "ratio"), raw / (raw + floor));
      }
      g_table.Add(model, cEnum.modelled, cRaw.modelled);
      g_table.Add(calls, cEnum.calls / n);
      g_table.Add(g_table.Get("cpu: enumerate" + at, "us/object", "raw walk"), cEnum.cpu * 1e6 / n, cRaw.cpu * 1e6 / n);
      g_table.Point("enumerate", n, cEnum.seconds * 1e6 / n);
      g_table.Point("enumerate_raw", n, cRaw.seconds * 1e6 / n);
      state.counters["enum_us"] = cEnum.seconds * 1e6 / n;
      state.counters["raw_us"] = cRaw.seconds * 1e6 / n;
    }
  }
}
BENCHMARK(BM_Enumerate)->ArgName("n")->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// 5. Peak memory of a send and of a fetch, each in a child process of its own.

// Children are started by a small process forked from this one before it grew: a child's
// peak resident set (ru_maxrss) also counts the address space it was started from, so a child
// of this process, which holds whole enumerations by now, would report this one's size.
class Spawner {
 public:
  // In a process without threads yet: forks the spawner.
  bool Start() {
    int request[2], reply[2];
    if (pipe(request) != 0 || pipe(reply) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(request[1]);
      close(reply[0]);
      _exit(Serve(request[0], reply[1]));
    }
    close(request[0]);
    close(reply[1]);
    request_ = request[1];
    reply_ = reply[0];
    return true;
  }
  void Stop() {
    if (request_ < 0) return;
    close(request_);
    close(reply_);
    request_ = reply_ = -1;
    waitpid(pid_, nullptr, 0);
  }
  // This program as a child with one argument: its peak resident set in MiB, or -1.
  double Run(const std::string& arg) {
    const std::string line = arg + "\n";
    if (request_ < 0 || ::write(request_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    std::string answer;
    char c = 0;
    while (::read(reply_, &c, 1) == 1 && c != '\n') answer += c;
    const double kib = answer.empty() ? -1 : std::atof(answer.c_str());
    return kib < 0 ? -1 : kib / 1024.0;
  }

 private:
  static int Serve(int in, int out) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (;;) {
      std::string arg;
      char c = 0;
      ssize_t got = 0;
      while ((got = ::read(in, &c, 1)) == 1 && c != '\n') arg += c;
      if (got != 1) return 0;
      char* argv[] = {const_cast<char*>(self.c_str()), arg.data(), nullptr};
      pid_t pid = 0;
      long kib = -1;
      int status = 0;
      struct rusage usage {};
      if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0 &&
          wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        kib = usage.ru_maxrss;  // KiB on Linux
      const std::string answer = std::to_string(kib) + "\n";
      if (::write(out, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return 1;
    }
  }
  int request_ = -1, reply_ = -1;
  pid_t pid_ = 0;
};
Spawner g_spawner;

double ChildPeak(const std::string& what, size_t size) {
  return g_spawner.Run("--kp_child=" + what + ":" + std::to_string(size));
}

void BM_PeakMemory(benchmark::State& state) {
  constexpr size_t kSmall = 64 * kMiB, kLarge = 1024 * kMiB;
  for (auto _ : state) {
    for (int rep = 0; rep < std::min(g_repeat, 3); ++rep) {
      for (const char* what : {"send", "fetch"}) {
        const double small = ChildPeak(what, kSmall), large = ChildPeak(what, kLarge);
        if (small < 0 || large < 0) {
          state.SkipWithError((std::string("child ") + what).c_str());
          return;
        }
        g_table.Add(g_table.Get(std::string("peak memory: ") + what + " 1 GiB", "MiB", "at 64 MiB", '<', 1.05),
                    large, small);
      }
    }
  }
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The child's side: one send of a PC file of that size, or one fetch of an object of that
// size, which the simulator's control API makes first from a small buffer.
int RunChild(const std::string& what, size_t size) {
  using kp::wpdsim::Value;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  int rc = 0;
  {
    Phone phone(PhoneName(("mem-" + what).c_str()));
    const std::string dir = PcDir("child" + std::to_string(getpid()));
    const std::string source = dir + "/big.mp3";
    IZEnumPtr items;
    if (what == "send") {
      if (!WriteFile(source, size)) return 3;
      items = List({Track(source, 0)});
    } else {
      std::unique_ptr<kp::wpdsim::Phone> p;
      if (!phone.ok() || FAILED(kp::wpdsim::Phone::Open(phone.name(), p))) return 3;
      const std::u16string storage = p->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).at(0);
      uint64_t upload = 0;
      if (FAILED(p->BeginCreate({{WPD_OBJECT_PARENT_ID, Value::Str(storage)},
                                 {WPD_OBJECT_NAME, Value::Str(u"big")},
                                 {WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(u"big.mp3")},
                                 {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_AUDIO)},
                                 {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_MP3)},
                                 {WPD_OBJECT_SIZE, Value::UI8(size)}},
                                upload)))
        return 4;
      const std::vector<uint8_t> block = Pattern(kMiB);
      for (size_t at = 0; at < size; at += kMiB) {
        size_t written = 0;
        if (FAILED(p->Write(upload, block.data(), std::min(kMiB, size - at), written))) return 4;
      }
      std::u16string id;
      kp::wpdsim::PropertyList values;
      const std::vector<PROPERTYKEY> keys{WPD_OBJECT_PERSISTENT_UNIQUE_ID};
      if (FAILED(p->Commit(upload, id)) || FAILED(p->GetProperties(id, &keys, values)) || values.empty()) return 4;
      IZItemPtr item = kp::zhost::NewItem();
      IZPropertiesPtr props = kp::zhost::Properties(item);
      kp::zhost::SetValueById(props, u"PUOID", ZNS_TRANSFER_MTP, _variant_t(values[0].second.AsString().c_str()));
      kp::zhost::SetValueById(props, u"StorageID", ZNS_TRANSFER_MTP, _variant_t(storage.c_str()));
      items = List({item});
    }
    {
      Host host;
      if (!host.ok()) return 5;
      IZEnumPtr fetched;
      const HRESULT hr = what == "send" ? host.ops()->Send(items, _variant_t(0L))
                                        : host.ops()->Fetch(items, _variant_t(0L), &fetched);
      if (FAILED(hr) || !host.Flush() || (fetched && kp::zhost::Count(fetched) != 1)) {
        std::fprintf(stderr, "child %s: %s\n", what.c_str(), ComError(hr).c_str());
        rc = 6;
      }
    }
    std::filesystem::remove_all(dir);
    EmptyFetchDir();
  }
  CoUninitialize();
  return rc;
}

// ---------------------------------------------------------------------------------------
// 6. Abort during a large asynchronous send and fetch: from Abort to the aborted event.

void BM_Abort(benchmark::State& state) {
  for (auto _ : state) {
    for (int rep = 0; rep < g_repeat; ++rep) {
      const std::string source = PcDir("large") + "/big.mp3";
      if (!std::filesystem::exists(source) || std::filesystem::file_size(source) != kLargeFile)
        WriteFile(source, kLargeFile);
      Phone phone(PhoneName("abort"));
      Host host;
      if (!phone.ok() || !host.ok()) {
        state.SkipWithError(("no transfer: " + host.error()).c_str());
        return;
      }
      // The fetch reads an object sent before; the send makes one beside it, from a second
      // name of the same PC file.
      IZEnumPtr fetchItems = List({Track(source, 0)});
      if (FAILED(host.ops()->Send(fetchItems, _variant_t(0L))) || !host.Flush()) {
        state.SkipWithError("send before the fetch");
        return;
      }
      const std::string other = PcDir("large") + "/other.mp3";
      std::error_code ec;
      std::filesystem::remove(other, ec);
      std::filesystem::create_hard_link(source, other, ec);
      for (const char* what : {"send", "fetch"}) {
        const bool isSend = std::strcmp(what, "send") == 0;
        IZEnumPtr list = isSend ? List({Track(other, 0)}) : fetchItems;
        EmptyFetchDir();
        CSink& sink = host.sink();
        sink.Reset();
        sink.watchProgress_ = true;
        const char* method = isSend ? "Write" : "Read";
        const uint64_t callsBefore = phone.faults().CallCount(method);
        const uint64_t modelledBefore = phone.faults().Speed().modelledNanoseconds;
        const auto started = Clock::now();
        IZEnumPtr unused;
        const HRESULT hr = isSend ? host.ops()->Send(list, _variant_t(kAsynchronous))
                                  : host.ops()->Fetch(list, _variant_t(kAsynchronous), &unused);
        // A quarter of the file moved: the copy is well under way.
        if (FAILED(hr) || !sink.WaitFor({1, 3, 4}, kLargeFile / 4)) {
          state.SkipWithError((std::string(what) + ": " + ComError(hr)).c_str());
          return;
        }
        const uint64_t chunksBefore = phone.faults().CallCount(method);
        const double copySeconds = Seconds(started);
        const double modelledSeconds = double(phone.faults().Speed().modelledNanoseconds - modelledBefore) / 1e9;
        const auto aborting = Clock::now();
        host.ops()->Abort(_variant_t());
        const double abortReturned = Seconds(aborting);
        if (!sink.WaitFor({1, 3, 4}) || sink.Count(4) != 1) {
          state.SkipWithError((std::string(what) + ": no aborted event").c_str());
          return;
        }
        sink.watchProgress_ = false;
        const double latency = std::chrono::duration<double>(sink.AbortedAt() - aborting).count();
        const double chunks = double(std::max<uint64_t>(1, chunksBefore - callsBefore));
        const double chunkSeconds = copySeconds / chunks;
        const uint64_t chunksAfter = phone.faults().CallCount(method) - chunksBefore;
        const std::string name = std::string("abort during ") + what;
        g_table.Add(g_table.Get(name + ": chunks after Abort", "chunks", "", '<', 1.0), double(chunksAfter));
        g_table.Add(g_table.Get(name + ": to the aborted event", "chunk times"), latency / chunkSeconds);
        // On a USB 2.0 phone, where one chunk is a transaction and 256 KiB on the wire.
        g_table.Add(g_table.Get(name + ": to the aborted event", "modelled chunks"),
                    latency / (modelledSeconds / chunks));
        g_table.Add(g_table.Get(name + ": to the aborted event", "ms"), latency * 1e3);
        g_table.Add(g_table.Get(name + ": until Abort returns", "ms"), abortReturned * 1e3);
        // What the way out must do first: drop the partial copy (the staged upload, the PC
        // file).  A file of the bytes moved so far, written and removed the same way.
        const std::string partial = PcDir("large") + "/partial.bin";
        if (WriteFile(partial, static_cast<size_t>(chunks + double(chunksAfter)) * kChunk)) {
          const auto t = Clock::now();
          unlink(partial.c_str());
          g_table.Add(g_table.Get(name + ": removing a partial file alone", "ms"), Seconds(t) * 1e3);
        }
        host.Flush();
      }
      EmptyFetchDir();
    }
  }
}
BENCHMARK(BM_Abort)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------

// The private state root (KPLATFORM_ROOT, its lock folder, TMP below it), made by the
// benchmark and inherited by its children.
bool SetUpRoot(bool child) {
  if (child) {
    const char* root = getenv("KPLATFORM_ROOT");
    if (!root) return false;
    g_root = root;
  } else {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kpbench-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    g_root = pattern;
    setenv("KPLATFORM_ROOT", g_root.c_str(), 1);
    setenv("KPLATFORM_LOCK_DIR", g_root.c_str(), 1);
    mkdir((g_root + "/tmp").c_str(), 0700);
    setenv("TMP", (g_root + "/tmp").c_str(), 1);
  }
  kp::testing::ResetRegistryCache();
  return true;
}

// The platform's modules and the component in the root's registry, as an installer
// registers them; nothing here links their classes.
bool Register() {
  return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) &&
         SUCCEEDED(RegisterPlatformModules({"zhost", "msxml", "wpd"})) &&
         SUCCEEDED(CallServerEntry(ZMTPTRANSFER_MODULE, "DllRegisterServer"));
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  std::string child;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--kp_repeat=", 0) == 0) {
      g_repeat = std::max(1, std::atoi(a.c_str() + 12));
    } else if (a.rfind("--kp_out=", 0) == 0) {
      g_outDir = a.substr(9);
    } else if (a.rfind("--kp_child=", 0) == 0) {
      child = a.substr(11);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (!child.empty()) {
    const size_t colon = child.find(':');
    if (colon == std::string::npos || !SetUpRoot(true)) return 2;
    return RunChild(child.substr(0, colon), std::stoull(child.substr(colon + 1)));
  }
  if (!SetUpRoot(false) || !g_spawner.Start() || !Register()) {
    std::fprintf(stderr, "bench_transfer: cannot set up the state root and the registry\n");
    return 1;
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  const std::string loadBefore = LoadAverage();
  const auto started = Clock::now();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  char date[32];
  const time_t now = time(nullptr);
  strftime(date, sizeof date, "%Y-%m-%d %H:%M", localtime(&now));
  std::printf("\n%s, %u cores, %d repetitions, %.0f s; load average before %s, after %s\n", date,
              std::thread::hardware_concurrency(), g_repeat, Seconds(started), loadBefore.c_str(),
              LoadAverage().c_str());
  // Growth with N: linear costs and device calls that stay the same for every item.
  g_table.Quotient("enumerate: per object at 100000 over 1000", "enumerate 100000", "enumerate 1000", '<', 1.25);
  for (const char* op : {"send", "fetch", "delete"})
    g_table.Quotient(std::string("calls: ") + op + " per item at 10000 over 1000",
                     std::string("calls: ") + op + " 10000 x 16 KiB", std::string("calls: ") + op + " 1000 x 16 KiB",
                     '<', 1.05);
  g_table.Quotient("calls: enumerate per object at 100000 over 1000", "calls: enumerate 100000", "calls: enumerate 1000",
                   '<', 1.05);
  g_table.Print(stdout);
  if (!g_outDir.empty()) {
    g_table.WriteSeries(g_outDir + "/scaling.dat");
    g_table.WriteSpeeds(g_outDir + "/speed.dat", {{"send / plain copy", "send 256 MiB"}, {"fetch / copy + flush", "fetch 256 MiB"}});
  }
  g_spawner.Stop();
  CoUninitialize();
  std::filesystem::remove_all(g_root);
  return 0;
}
