// The simulated phone as the component sees it: every step through the WPD classes (device
// manager, device, content, properties, resources, data streams), with the phone's own call
// counts and speed model next to wall time.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/portabledeviceapi.h>
#include <wpdsim/simulator.h>
#include <platform/wpd/wpdclasses.h>

#include "benchcommon.h"

_COM_SMARTPTR_TYPEDEF(IStream, __uuidof(IStream));

namespace {

using kp::wpdsim::Faults;
using namespace kpbench;

constexpr size_t kBigObject = 256u << 20;
constexpr ULONG kBatch = 10;  // the component's enumeration batch
constexpr char kPhone[] = "bench";

template <class Ptr>
Ptr Create(const CLSID& clsid) {
  Ptr p;
  if (FAILED(p.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER))) p = nullptr;
  return p;
}

std::u16string Take(LPWSTR s) {
  std::u16string out = s ? s : u"";
  CoTaskMemFree(s);
  return out;
}

// A phone in a fresh temporary root, found through the device manager and opened through a
// device object; the root goes with it.
class BenchDevice {
 public:
  explicit BenchDevice(benchmark::State& state) : root_(state) {
    if (!root_.ok()) return;
    kp::wpd::RegisterClasses();  // nothing else here keeps the library linked in
    Faults::ResetAll();
    kp::wpdsim::PhoneSpec phoneSpec;
    phoneSpec.name = kPhone;
    phoneSpec.storages[0].capacity = 1ull << 40;
    if (FAILED(kp::wpdsim::CreatePhone(phoneSpec)) || !OpenFirstDevice()) {
      state.SkipWithError("no device");
      device_ = nullptr;
    }
  }
  ~BenchDevice() {
    props_ = nullptr;
    content_ = nullptr;
    if (device_) device_->Close();
    device_ = nullptr;
    Faults::ResetAll();
  }
  bool ok() const { return device_ != nullptr; }
  IPortableDeviceContent* content() const { return content_; }
  IPortableDeviceProperties* props() const { return props_; }
  const std::u16string& storage() const { return storage_; }
  const std::string& root() const { return root_.path(); }
  Faults& faults() const { return *Faults::For(kPhone); }

 private:
  bool OpenFirstDevice() {
    auto manager = Create<IPortableDeviceManagerPtr>(CLSID_PortableDeviceManager);
    DWORD count = 1;
    LPWSTR id = nullptr;
    if (!manager || FAILED(manager->RefreshDeviceList()) || manager->GetDevices(&id, &count) != S_OK || count != 1)
      return false;
    const std::u16string pnpId = Take(id);
    device_ = Create<IPortableDevicePtr>(CLSID_PortableDevice);
    auto info = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    if (!device_ || !info || FAILED(device_->Open(pnpId.c_str(), info))) return false;
    IPortableDeviceCapabilitiesPtr caps;
    IPortableDevicePropVariantCollectionPtr storages;
    if (FAILED(device_->Content(&content_)) || FAILED(content_->Properties(&props_)) ||
        FAILED(device_->Capabilities(&caps)) ||
        FAILED(caps->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages)))
      return false;
    PROPVARIANT pv;
    PropVariantInit(&pv);
    if (SUCCEEDED(storages->GetAt(0, &pv)) && pv.vt == VT_LPWSTR) storage_ = pv.pwszVal;
    PropVariantClear(&pv);
    return !storage_.empty();
  }

  TempRoot root_;
  IPortableDevicePtr device_;
  IPortableDeviceContentPtr content_;
  IPortableDevicePropertiesPtr props_;
  std::u16string storage_;
};

IPortableDeviceValuesPtr NewProps(const std::u16string& parent, const std::u16string& name, const GUID& type) {
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  if (!v) return v;
  v->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
  v->SetStringValue(WPD_OBJECT_NAME, name.c_str());
  v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
  v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, type);
  return v;
}

HRESULT CreatePropsOnly(IPortableDeviceContent* content, IPortableDeviceValues* values, std::u16string& id) {
  LPWSTR s = nullptr;
  HRESULT hr = content->CreateObjectWithPropertiesOnly(values, &s);
  id = Take(s);
  return hr;
}

// An object with data, written in the stream's optimal size, committed, its id read back.
HRESULT Upload(IPortableDeviceContent* content, IPortableDeviceValues* values, const uint8_t* data, size_t size,
               std::u16string& id, DWORD* chunkUsed = nullptr) {
  values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size);
  IStreamPtr stream;
  DWORD optimal = 0;
  HRESULT hr = content->CreateObjectWithPropertiesAndData(values, &stream, &optimal, nullptr);
  if (FAILED(hr)) return hr;
  if (optimal == 0) optimal = 64 * 1024;
  if (chunkUsed) *chunkUsed = optimal;
  for (size_t at = 0; at < size;) {
    ULONG written = 0;
    hr = stream->Write(data + at, static_cast<ULONG>(std::min<size_t>(optimal, size - at)), &written);
    if (FAILED(hr)) return hr;
    if (written == 0) return E_FAIL;
    at += written;
  }
  if (FAILED(hr = stream->Commit(STGC_DEFAULT))) return hr;
  IPortableDeviceDataStreamPtr dataStream = stream;
  LPWSTR s = nullptr;
  hr = dataStream ? dataStream->GetObjectID(&s) : E_NOINTERFACE;
  id = Take(s);
  return hr;
}

// The children of a folder in batches, each with all its properties; the number of
// properties read, or -1 on a failure.
int64_t EnumerateAll(IPortableDeviceContent* content, IPortableDeviceProperties* props, const std::u16string& parent,
                     size_t& objects) {
  objects = 0;
  IEnumPortableDeviceObjectIDsPtr e;
  if (FAILED(content->EnumObjects(0, parent.c_str(), nullptr, &e))) return -1;
  int64_t values = 0;
  bool failed = false;
  for (HRESULT hr = S_OK; hr == S_OK && !failed;) {
    LPWSTR ids[kBatch];
    ULONG got = 0;
    hr = e->Next(kBatch, ids, &got);
    if (FAILED(hr)) return -1;
    for (ULONG i = 0; i < got; ++i) {
      IPortableDeviceValuesPtr v;
      DWORD n = 0;
      failed = failed || FAILED(props->GetValues(ids[i], nullptr, &v)) || FAILED(v->GetCount(&n));
      values += n;
      CoTaskMemFree(ids[i]);
    }
    objects += got;
  }
  return failed ? -1 : values;
}

// One object a call, as the component deletes: a one-id collection, no recursion.
HRESULT DeleteOne(IPortableDeviceContent* content, const std::u16string& id) {
  auto ids = Create<IPortableDevicePropVariantCollectionPtr>(CLSID_PortableDevicePropVariantCollection);
  if (!ids) return E_OUTOFMEMORY;
  PROPVARIANT pv{};
  pv.vt = VT_LPWSTR;
  pv.pwszVal = const_cast<LPWSTR>(id.c_str());
  HRESULT hr = ids->Add(&pv);  // copies
  return SUCCEEDED(hr) ? content->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids, nullptr) : hr;
}

// The device calls made so far through the methods of a phase.
uint64_t Calls(const Faults& f, const std::vector<const char*>& methods) {
  uint64_t n = 0;
  for (const char* m : methods) n += f.CallCount(m);
  return n;
}

// One phase's counters: microseconds, device calls and (with the speed model) modelled
// microseconds, all per object.
class Phase {
 public:
  Phase(benchmark::State& state, Faults& f, const char* name, std::vector<const char*> methods, size_t n)
      : state_(state), f_(f), name_(name), methods_(std::move(methods)), n_(static_cast<double>(n)),
        calls_(Calls(f, methods_)), modelled_(f.Speed().modelledNanoseconds), start_(Clock::now()) {}
  ~Phase() {
    const double wall = Seconds(start_);
    state_.counters[name_ + "_us"] = wall * 1e6 / n_;
    state_.counters[name_ + "_calls"] = static_cast<double>(Calls(f_, methods_) - calls_) / n_;
    const uint64_t modelled = f_.Speed().modelledNanoseconds - modelled_;
    if (modelled) state_.counters[name_ + "_model_us"] = static_cast<double>(modelled) / 1e3 / n_;
  }
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;

 private:
  benchmark::State& state_;
  Faults& f_;
  std::string name_;
  std::vector<const char*> methods_;
  double n_;
  uint64_t calls_, modelled_;
  Clock::time_point start_;
};

// N property-only objects and N small files in one folder: created, enumerated in batches
// with every property, deleted one by one.  Argument 1 turns the speed model on.
void BM_WpdObjectsPerObject(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool model = state.range(1) != 0;
  const std::vector<uint8_t> small(512, 0x5A);
  for (auto _ : state) {
    BenchDevice b(state);
    if (!b.ok()) return;
    IPortableDeviceContent* content = b.content();
    Faults& f = b.faults();
    f.SetSpeedModel(model);
    std::u16string folder;
    if (FAILED(CreatePropsOnly(content, NewProps(b.storage(), u"Bench", WPD_CONTENT_TYPE_FOLDER), folder))) {
      state.SkipWithError("folder");
      return;
    }
    const uint64_t modelledBefore = f.Speed().modelledNanoseconds;
    const auto start = Clock::now();
    std::vector<std::u16string> ids;
    ids.reserve(2 * n);
    {
      Phase p(state, f, "create_props", {"CreateObjectWithPropertiesOnly"}, n);
      for (size_t i = 0; i < n; ++i) {
        std::u16string id;
        if (FAILED(CreatePropsOnly(content, NewProps(folder, Name(u"item", i), WPD_CONTENT_TYPE_UNSPECIFIED), id))) {
          state.SkipWithError("create");
          return;
        }
        ids.push_back(std::move(id));
      }
    }
    {
      Phase p(state, f, "create_file", {"CreateObjectWithPropertiesAndData", "Write", "Commit", "GetObjectID"}, n);
      for (size_t i = 0; i < n; ++i) {
        std::u16string id;
        if (FAILED(Upload(content, NewProps(folder, Name(u"file", i), WPD_CONTENT_TYPE_DOCUMENT), small.data(),
                          small.size(), id))) {
          state.SkipWithError("upload");
          return;
        }
        ids.push_back(std::move(id));
      }
    }
    {
      Phase p(state, f, "enumerate", {"EnumObjects", "Next", "GetValues"}, 2 * n);
      size_t seen = 0;
      const int64_t values = EnumerateAll(content, b.props(), folder, seen);
      benchmark::DoNotOptimize(values);
      if (values < 0 || seen != 2 * n) {
        state.SkipWithError("enumeration lost objects");
        return;
      }
    }
    {
      Phase p(state, f, "delete", {"Delete"}, 2 * n);
      for (const auto& id : ids)
        if (DeleteOne(content, id) != S_OK) {
          state.SkipWithError("delete");
          return;
        }
    }
    state.counters["wall_s"] = Seconds(start);
    if (model) state.counters["modelled_s"] = static_cast<double>(f.Speed().modelledNanoseconds - modelledBefore) / 1e9;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(n));
}
BENCHMARK(BM_WpdObjectsPerObject)
    ->ArgNames({"n", "model"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A 256 MiB object written through the upload stream and read through the resource stream,
// each in its optimal size, next to a plain file copy in that size.  The ratios are the
// phone's speed over the file's: 1 is all the disk allows.
void BM_WpdLargeObjectTransfer(benchmark::State& state) {
  const std::vector<uint8_t> data = Pattern(kBigObject);
  std::vector<uint8_t> back(kBigObject);
  for (auto _ : state) {
    BenchDevice b(state);
    if (!b.ok()) return;
    auto t = Clock::now();
    std::u16string id;
    DWORD writeChunk = 0;
    if (FAILED(Upload(b.content(), NewProps(b.storage(), u"big.bin", WPD_CONTENT_TYPE_VIDEO), data.data(),
                      data.size(), id, &writeChunk))) {
      state.SkipWithError("upload");
      return;
    }
    const double phoneWrite = Seconds(t);
    t = Clock::now();
    IPortableDeviceResourcesPtr resources;
    IStreamPtr stream;
    DWORD readChunk = 0;
    if (FAILED(b.content()->Transfer(&resources)) ||
        FAILED(resources->GetStream(id.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &readChunk, &stream))) {
      state.SkipWithError("stream");
      return;
    }
    if (readChunk == 0) readChunk = 64 * 1024;
    size_t at = 0;
    for (HRESULT hr = S_OK; hr == S_OK && at < back.size();) {
      ULONG got = 0;
      hr = stream->Read(back.data() + at, static_cast<ULONG>(std::min<size_t>(readChunk, back.size() - at)), &got);
      if (FAILED(hr)) {
        state.SkipWithError("read");
        return;
      }
      at += got;
    }
    stream = nullptr;
    const double phoneRead = Seconds(t);
    if (at != data.size() || back != data) {
      state.SkipWithError("read back other bytes");
      return;
    }
    double fileWrite = 0, fileRead = 0;
    if (!PlainCopy(b.root() + "/plain.bin", data, back, writeChunk, readChunk, fileWrite, fileRead)) {
      state.SkipWithError("plain copy");
      return;
    }
    state.counters["chunk_KiB"] = writeChunk / 1024.0;
    ReportTransfer(state, kBigObject, phoneWrite, phoneRead, fileWrite, fileRead);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kBigObject));
}
BENCHMARK(BM_WpdLargeObjectTransfer)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
