// The simulated phone's cost per object (create, enumerate with every property, delete) at
// growing sizes, and its data path against a plain file copy on the same disk.
#include <memory>
#include <string>
#include <vector>

#include <platform/win32/winerror.h>
#include <wpdsim/simulator.h>
#include <platform/wpd/wpdconstants.h>

#include "benchcommon.h"

namespace {

using namespace kp::wpdsim;
using namespace kpbench;

constexpr size_t kChunk = 1 << 20;
constexpr size_t kBigObject = 256u << 20;

// A phone "bench" in a fresh temporary root, removed with it.
class BenchPhone {
 public:
  explicit BenchPhone(benchmark::State& state) : root_(state) {
    if (!root_.ok()) return;
    PhoneSpec phoneSpec;
    phoneSpec.name = "bench";
    phoneSpec.storages[0].capacity = 1ull << 40;
    if (FAILED(CreatePhone(phoneSpec)) || FAILED(Phone::Open("bench", phone_))) {
      state.SkipWithError("no phone");
      return;
    }
    storage_ = phone_->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).at(0);
  }
  ~BenchPhone() { phone_.reset(); }
  bool ok() const { return phone_ != nullptr; }
  Phone& phone() { return *phone_; }
  const std::u16string& storage() const { return storage_; }
  const std::string& root() const { return root_.path(); }

 private:
  TempRoot root_;
  std::unique_ptr<Phone> phone_;
  std::u16string storage_;
};

PropertyList Props(const std::u16string& parent, std::u16string name, const GUID& type) {
  return {{WPD_OBJECT_PARENT_ID, Value::Str(parent)},
          {WPD_OBJECT_NAME, Value::Str(std::move(name))},
          {WPD_OBJECT_CONTENT_TYPE, Value::Guid(type)}};
}

HRESULT Upload(Phone& phone, PropertyList props, const uint8_t* data, size_t size, size_t chunk, std::u16string& id) {
  props.emplace_back(WPD_OBJECT_SIZE, Value::UI8(size));
  uint64_t up = 0;
  HRESULT hr = phone.BeginCreate(props, up);
  for (size_t at = 0; SUCCEEDED(hr) && at < size;) {
    size_t written = 0;
    hr = phone.Write(up, data + at, std::min(chunk, size - at), written);
    at += written;
  }
  if (FAILED(hr)) {
    phone.Abort(up);
    return hr;
  }
  return phone.Commit(up, id);
}

// N property-only objects and N small files in one folder: create, enumerate every child
// with all its properties, delete each.  Counters are microseconds per object.
void BM_ObjectsPerObject(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> small(512, 0x5A);
  for (auto _ : state) {
    BenchPhone b(state);
    if (!b.ok()) return;
    Phone& phone = b.phone();
    std::u16string folder;
    if (FAILED(phone.CreateObject(Props(b.storage(), u"Bench", WPD_CONTENT_TYPE_FOLDER), folder))) {
      state.SkipWithError("folder");
      return;
    }
    std::vector<std::u16string> ids;
    ids.reserve(2 * n);
    auto t = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      std::u16string id;
      if (FAILED(phone.CreateObject(Props(folder, Name(u"item", i), WPD_CONTENT_TYPE_UNSPECIFIED), id))) {
        state.SkipWithError("create");
        return;
      }
      ids.push_back(id);
    }
    const double createProps = Seconds(t);
    t = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      std::u16string id;
      if (FAILED(Upload(phone, Props(folder, Name(u"file", i), WPD_CONTENT_TYPE_DOCUMENT), small.data(), small.size(),
                        small.size(), id))) {
        state.SkipWithError("upload");
        return;
      }
      ids.push_back(id);
    }
    const double createFiles = Seconds(t);
    t = Clock::now();
    std::vector<std::u16string> kids;
    phone.Children(folder, kids);
    size_t props = 0;
    for (const auto& id : kids) {
      PropertyList p;
      phone.GetProperties(id, nullptr, p);
      props += p.size();
    }
    benchmark::DoNotOptimize(props);
    const double enumerate = Seconds(t);
    if (kids.size() != 2 * n) state.SkipWithError("enumeration lost objects");
    double remove[2] = {};  // property-only objects, then files
    for (int half = 0; half < 2; ++half) {
      t = Clock::now();
      for (size_t i = 0; i < n; ++i)
        if (FAILED(phone.Delete(ids[half * n + i], true))) {
          state.SkipWithError("delete");
          return;
        }
      remove[half] = Seconds(t);
    }
    const double us = 1e6;
    state.counters["create_props_us"] = createProps * us / double(n);
    state.counters["create_file_us"] = createFiles * us / double(n);
    state.counters["enumerate_us"] = enumerate * us / double(2 * n);
    state.counters["delete_props_us"] = remove[0] * us / double(n);
    state.counters["delete_file_us"] = remove[1] * us / double(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(n));
}
BENCHMARK(BM_ObjectsPerObject)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The changes since an anchor read through vendor operation 0x9201 in small pages (16
// entries), as a client pages a long journal: the cost per page must not grow with it.
void BM_JournalPaging(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    BenchPhone b(state);
    if (!b.ok()) return;
    Phone& phone = b.phone();
    const uint32_t anchor = phone.JournalHead();
    for (size_t i = 0; i < n; ++i) {
      std::u16string id;
      if (FAILED(phone.CreateObject(Props(b.storage(), Name(u"item", i), WPD_CONTENT_TYPE_FOLDER), id))) {
        state.SkipWithError("create");
        return;
      }
    }
    constexpr uint32_t kPage = 8 + 16 * 16;
    auto t = Clock::now();
    size_t pages = 0, entries = 0;
    for (bool more = true; more; ++pages) {
      VendorReply r = phone.VendorOperation(kOpChangedObjects, anchor, static_cast<uint32_t>(entries), kPage);
      entries += (r.data.size() - 8) / 16;
      more = r.more;
    }
    const double read = Seconds(t);
    if (entries != n) state.SkipWithError("paging lost entries");
    state.counters["page_us"] = read * 1e6 / double(pages);
  }
}
BENCHMARK(BM_JournalPaging)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 256 MiB object through the staged upload and ReadResource in 1 MiB chunks, next to a
// plain file copy.  The ratios are the phone's speed over the file's: 1 is all the disk allows.
void BM_LargeObjectTransfer(benchmark::State& state) {
  const std::vector<uint8_t> data = Pattern(kBigObject);
  std::vector<uint8_t> back(kBigObject);
  for (auto _ : state) {
    BenchPhone b(state);
    if (!b.ok()) return;
    Phone& phone = b.phone();
    double fileWrite = 0, fileRead = 0;
    if (!PlainCopy(b.root() + "/plain.bin", data, back, kChunk, kChunk, fileWrite, fileRead)) {
      state.SkipWithError("plain copy");
      return;
    }
    auto t = Clock::now();
    std::u16string id;
    if (FAILED(Upload(phone, Props(b.storage(), u"big.bin", WPD_CONTENT_TYPE_VIDEO), data.data(), data.size(), kChunk,
                      id))) {
      state.SkipWithError("upload");
      return;
    }
    const double phoneWrite = Seconds(t);
    t = Clock::now();
    size_t at = 0;
    for (size_t got = 1; got && at < back.size(); at += got)
      if (FAILED(phone.ReadResource(id, WPD_RESOURCE_DEFAULT, at, back.data() + at, std::min(kChunk, back.size() - at),
                                    got))) {
        state.SkipWithError("read");
        return;
      }
    const double phoneRead = Seconds(t);
    if (at != data.size() || back != data) state.SkipWithError("read back other bytes");
    ReportTransfer(state, kBigObject, phoneWrite, phoneRead, fileWrite, fileRead);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kBigObject));
}
BENCHMARK(BM_LargeObjectTransfer)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
