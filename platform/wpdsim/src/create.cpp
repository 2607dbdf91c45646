// Creating objects: property-only in one call, with data through a staged upload, and raw.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "guidtext.h"
#include "keytable.h"
#include "phonefs.h"
#include "phonestate.h"

namespace kp::wpdsim {

namespace {
uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::u16string IdOf(uint64_t n) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string digits;
  for (; n; n >>= 4) digits.insert(digits.begin(), kHex[n & 0xF]);
  return u"o" + digits;
}
}  // namespace

double OleDateNow() { return static_cast<double>(time(nullptr)) / 86400.0 + 25569.0; }

GUID NewPuoid(Phone::State& s) {
  // SplitMix is a bijection of the counter, so PUOIDs of one phone never collide; the seed
  // keeps those of different phones apart.  One in use (a store written by hand) is skipped.
  for (;;) {
    uint64_t n = s.counters.nextPuoid++;
    uint64_t a = SplitMix(n ^ s.counters.seed), b = s.counters.seed;
    GUID g;
    g.Data1 = static_cast<uint32_t>(a >> 32);
    g.Data2 = static_cast<uint16_t>(a >> 16);
    g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (8 * i));
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    g.Data4[7] = static_cast<uint8_t>(g.Data4[7] ^ (a >> 12));  // the 12 bits the variant fields hide
    g.Data4[6] = static_cast<uint8_t>(g.Data4[6] ^ (a >> 20));
    if (!s.byPuoid.count(g)) return g;
  }
}

std::u16string NewObjectId(Phone::State& s) {
  while (s.faults->ReuseObjectIds() && !s.freedIds.empty()) {
    std::u16string id = s.freedIds.back();
    s.freedIds.pop_back();
    if (!s.Find(id)) return id;
  }
  for (;;) {
    std::u16string id = IdOf(s.counters.nextObject++);
    if (!s.Find(id)) return id;
  }
}

HRESULT AddObject(Phone::State& s, StoreWrite& w, std::unique_ptr<Obj> o, const std::string* staged,
                  std::u16string* newId) {
  Counters saved = s.counters;
  size_t journalSize = s.journal.size();
  o->ord = s.counters.nextOrd++;
  std::string placed;
  if (staged) {
    for (int tries = 0;; ++tries) {
      const std::string name = DataName(o->id);
      const int err = name.empty() ? EINVAL : MoveNoReplace(s.dirFd, *staged, name);
      if (err == 0) {
        placed = name;
        break;
      }
      if (err != EEXIST || tries == 16) {
        s.counters = saved;
        return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(err));
      }
      // A file of no object holds the id (a process died between moving it and committing):
      // it stays, and this object takes the next id.
      o->id = NewObjectId(s);
      SetProperty(o->props, WPD_OBJECT_ID, Value::Str(o->id));
    }
  }
  bool ok = s.SaveObject(*o, true);
  for (const auto& [key, data] : o->resources) ok = ok && s.SaveResource(*o, key, data);
  ok = ok && s.AppendJournal(*o, JournalKind::Created) && s.SaveCounters();
  HRESULT hr = ok ? w.Commit() : StoreResult(s.store);
  if (FAILED(hr)) {
    s.counters = saved;
    s.journal.resize(journalSize);
    if (!placed.empty()) unlinkat(s.dirFd, placed.c_str(), 0);
    return hr;
  }
  if (s.batch && !placed.empty()) s.batchFiles.push_back(placed);
  if (newId) *newId = o->id;
  s.LinkObject(std::move(o));
  return S_OK;
}

namespace {

// The given properties as the phone keeps them (each known key's value converted to its
// type); a key whose value cannot be converted is left out, or fails the whole creation
// under strict keys.
HRESULT Converted(const Phone::State& s, const PropertyList& given, PropertyList& out) {
  const bool strict = s.faults->StrictCreateKeys();
  out.clear();
  out.reserve(given.size());
  for (const auto& [k, v] : given) {
    const KeyInfo* info = FindKey(k);
    if (strict && info && !info->givenAtCreation) return E_ACCESSDENIED;
    Value kept;
    if (FAILED(ValueForKey(k, v, kept))) {
      if (strict) return E_INVALIDARG;
      continue;
    }
    out.emplace_back(k, std::move(kept));
  }
  return S_OK;
}

// Checks a new object's (converted) properties against the phone and the fault rules,
// drawing nothing from the counters.  Caller holds the lock.
HRESULT Check(Phone::State& s, const PropertyList& given, bool withData, Obj*& parentOut, uint64_t& sizeOut) {
  const Value* parentV = FindProperty(given, WPD_OBJECT_PARENT_ID);
  const Value* nameV = FindProperty(given, WPD_OBJECT_NAME);
  if (!parentV || parentV->type() != Vt::LpWStr || !nameV || nameV->type() != Vt::LpWStr || nameV->AsString().empty())
    return E_INVALIDARG;
  Obj* parent = s.Find(parentV->AsString());
  if (!parent) return E_ELEMENT_NOT_FOUND;
  bool parentIsStorage = parent->storage == parent->id && parent->id != WPD_DEVICE_OBJECT_ID;
  const Value* parentType = FindProperty(parent->props, WPD_OBJECT_CONTENT_TYPE);
  if (!parentIsStorage && !(parentType && parentType->AsGuid() == WPD_CONTENT_TYPE_FOLDER)) return E_INVALIDARG;
  const Faults& f = *s.faults;
  if (f.StorageReadOnly(parent->storage)) return E_ACCESSDENIED;
  if (!f.DuplicateNamesAllowed(parent->id) && parent->childNames.count(NameKey(OriginalName(given))))
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  if (f.DiskFull() == DiskFullAt::Create) return kDiskFullResult;

  uint64_t size = 0;
  if (const Value* sz = FindProperty(given, WPD_OBJECT_SIZE); sz && sz->IsInteger()) size = sz->AsUnsigned();
  if (withData && size > FreeBytes(s, parent->storage)) return kDiskFullResult;
  parentOut = parent;
  sizeOut = size;
  return S_OK;
}

// Checks a new object's properties and builds it (without ord).  Caller holds the lock.
HRESULT Prepare(Phone::State& s, const PropertyList& asGiven, bool withData, Origin origin, std::unique_ptr<Obj>& out) {
  PropertyList given;
  HRESULT hr = Converted(s, asGiven, given);
  if (FAILED(hr)) return hr;
  Obj* parent = nullptr;
  uint64_t size = 0;
  hr = Check(s, given, withData, parent, size);
  if (FAILED(hr)) return hr;

  auto o = std::make_unique<Obj>();
  o->id = NewObjectId(s);
  o->parent = parent->id;
  o->storage = parent->storage;
  o->puoid = NewPuoid(s);
  o->origin = origin;
  o->hasData = withData;
  o->dataSize = size;
  PropertyList& p = o->props;
  p.emplace_back(WPD_OBJECT_ID, Value::Str(o->id));
  p.emplace_back(WPD_OBJECT_PERSISTENT_UNIQUE_ID, Value::Str(GuidToText(o->puoid)));
  p.emplace_back(WPD_OBJECT_PARENT_ID, Value::Str(o->parent));
  p.emplace_back(WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, Value::Str(o->storage));
  p.emplace_back(WPD_OBJECT_CAN_DELETE, Value::Bool(true));
  for (const auto& [k, v] : given) {
    const KeyInfo* info = FindKey(k);
    if (info && !info->givenAtCreation) continue;  // the phone sets these itself
    if (k == WPD_OBJECT_PARENT_ID || k == WPD_OBJECT_SIZE) continue;
    SetProperty(p, k, v);
  }
  const Value* nameV = FindProperty(given, WPD_OBJECT_NAME);
  if (!FindProperty(p, WPD_OBJECT_ORIGINAL_FILE_NAME)) SetProperty(p, WPD_OBJECT_ORIGINAL_FILE_NAME, *nameV);
  if (!FindProperty(p, WPD_OBJECT_CONTENT_TYPE))
    SetProperty(p, WPD_OBJECT_CONTENT_TYPE, Value::Guid(withData ? WPD_CONTENT_TYPE_GENERIC_FILE : WPD_CONTENT_TYPE_UNSPECIFIED));
  if (!FindProperty(p, WPD_OBJECT_FORMAT))
    SetProperty(p, WPD_OBJECT_FORMAT, Value::Guid(withData ? WPD_OBJECT_FORMAT_UNSPECIFIED : WPD_OBJECT_FORMAT_PROPERTIES_ONLY));
  SetProperty(p, WPD_OBJECT_SIZE, Value::UI8(size));
  double now = OleDateNow();
  if (!FindProperty(p, WPD_OBJECT_DATE_CREATED)) SetProperty(p, WPD_OBJECT_DATE_CREATED, Value::Date(now));
  if (!FindProperty(p, WPD_OBJECT_DATE_MODIFIED)) SetProperty(p, WPD_OBJECT_DATE_MODIFIED, Value::Date(now));
  out = std::move(o);
  return S_OK;
}

}  // namespace

// Builds and adds an object; a freed id it drew goes back to the pool when the store refused it
// (a fresh id or PUOID is never given back: never reused).  Caller holds the lock.
HRESULT MakeObject(Phone::State& s, const PropertyList& props, bool withData, Origin origin, const std::string* staged,
                   std::u16string& newId) {
  StoreWrite w(s);
  if (FAILED(w.hr())) return w.hr();
  std::unique_ptr<Obj> o;
  HRESULT hr = Prepare(s, props, withData, origin, o);
  if (FAILED(hr)) return hr;
  std::u16string id = o->id;
  uint64_t nextObject = s.counters.nextObject;
  hr = AddObject(s, w, std::move(o), staged, &newId);
  if (FAILED(hr) && s.faults->ReuseObjectIds() && s.counters.nextObject == nextObject) s.freedIds.push_back(id);
  return hr;
}

HRESULT StageData(Phone::State& s, const void* data, size_t size, std::string& path) {
  static std::atomic<uint64_t> next{1};
  path = "staging/" + std::to_string(getpid()) + "-" + std::to_string(next++) + ".part";
  int fd = openat(s.dirFd, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  bool ok = WriteAll(fd, data, size);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) return S_OK;
  unlinkat(s.dirFd, path.c_str(), 0);
  return err == ENOSPC ? kDiskFullResult : HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(err));
}

HRESULT Phone::CreateObject(const PropertyList& props, std::u16string& newId, Origin origin) {
  newId.clear();
  std::unique_lock lock(s_->mu);
  return MakeObject(*s_, props, false, origin, nullptr, newId);
}

HRESULT Phone::CreateRawObject(const PropertyList& props, std::u16string& newId, Origin origin) {
  newId.clear();
  std::unique_lock lock(s_->mu);
  StoreWrite w(*s_);
  if (FAILED(w.hr())) return w.hr();
  auto o = std::make_unique<Obj>();
  o->raw = true;
  o->origin = origin;
  o->props = props;
  const Value* id = FindProperty(props, WPD_OBJECT_ID);
  const Value* puoid = FindProperty(props, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
  if ((id && (id->type() != Vt::LpWStr || id->AsString().empty())) || (puoid && puoid->type() != Vt::LpWStr))
    return E_INVALIDARG;
  if (puoid && !TextToGuid(puoid->AsString(), o->puoid)) return E_INVALIDARG;
  if ((id && s_->Find(id->AsString())) || (puoid && s_->byPuoid.count(o->puoid)))
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  for (const auto& [k, v] : props)
    if (v.type() == Vt::Unsupported) return E_INVALIDARG;
  Counters saved = s_->counters;
  o->id = id ? id->AsString() : NewObjectId(*s_);
  // An id of the phone's own form keeps the counter above it, as the store requires.
  if (uint64_t n = GeneratedIdNumber(o->id); n >= s_->counters.nextObject) s_->counters.nextObject = n + 1;
  if (!puoid) {
    o->puoid = NewPuoid(*s_);
    SetProperty(o->props, WPD_OBJECT_PERSISTENT_UNIQUE_ID, Value::Str(GuidToText(o->puoid)));
  }
  SetProperty(o->props, WPD_OBJECT_ID, Value::Str(o->id));
  if (const Value* p = FindProperty(props, WPD_OBJECT_PARENT_ID)) o->parent = p->AsString();
  if (const Value* st = FindProperty(props, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID)) o->storage = st->AsString();
  HRESULT hr = AddObject(*s_, w, std::move(o), nullptr, &newId);
  if (FAILED(hr)) s_->counters = saved;
  return hr;
}

HRESULT Phone::BeginCreate(const PropertyList& props, uint64_t& upload, Origin origin) {
  upload = 0;
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  auto u = std::make_shared<Upload>();
  {
    // Checked now so that a bad request fails before any data is sent; the id is drawn at
    // commit, where everything is checked again.
    std::unique_lock lock(s_->mu);
    PropertyList given;
    HRESULT hr = Converted(*s_, props, given);
    Obj* parent = nullptr;
    if (SUCCEEDED(hr)) hr = Check(*s_, given, true, parent, u->declared);
    if (FAILED(hr)) return hr;
    u->storage = parent->storage;
  }
  u->props = props;
  u->origin = origin;
  std::lock_guard lock(s_->uploadsMu);
  uint64_t n = s_->nextUpload++;
  u->path = "staging/" + std::to_string(getpid()) + "-u" + std::to_string(n) + ".part";
  u->fd = openat(s_->dirFd, u->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (u->fd < 0) return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  s_->uploads[n] = u;
  upload = n;
  return S_OK;
}

namespace {
std::shared_ptr<Upload> FindUpload(Phone::State& s, uint64_t n) {
  std::lock_guard lock(s.uploadsMu);
  auto it = s.uploads.find(n);
  return it == s.uploads.end() ? nullptr : it->second;
}

std::shared_ptr<Upload> TakeUpload(Phone::State& s, uint64_t n) {
  std::lock_guard lock(s.uploadsMu);
  auto it = s.uploads.find(n);
  if (it == s.uploads.end()) return nullptr;
  auto u = it->second;
  s.uploads.erase(it);
  return u;
}

void Discard(Phone::State& s, Upload& u) {
  std::lock_guard lock(u.mu);
  if (u.fd >= 0) close(u.fd);
  u.fd = -1;
  unlinkat(s.dirFd, u.path.c_str(), 0);
}
}  // namespace

HRESULT Phone::Write(uint64_t upload, const void* data, size_t size, size_t& written) {
  written = 0;
  if (s_->Removed()) return kDisconnectedResult;
  auto u = FindUpload(*s_, upload);
  if (!u) return E_INVALIDARG;
  kp::wpdsim::Faults& f = *s_->faults;
  if (f.DiskFull() == DiskFullAt::Write) return kDiskFullResult;
  size_t n = size;
  if (uint32_t cap = f.ShortWrites(); cap && n > cap) n = cap;
  {
    std::shared_lock lock(s_->mu);
    uint64_t free = FreeBytes(*s_, u->storage);
    std::lock_guard ul(u->mu);
    if (u->written + n > free) return kDiskFullResult;
  }
  std::lock_guard ul(u->mu);
  if (u->fd < 0) return E_UNEXPECTED;
  if (!WriteAll(u->fd, data, n)) return errno == ENOSPC ? kDiskFullResult : HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  u->written += n;
  written = n;
  f.ModelTransfer(n);
  return S_OK;
}

HRESULT Phone::Commit(uint64_t upload, std::u16string& newId) {
  newId.clear();
  auto u = TakeUpload(*s_, upload);
  if (!u) return E_INVALIDARG;
  if (s_->faults->DiskFull() == DiskFullAt::Commit) {
    Discard(*s_, *u);
    return kDiskFullResult;
  }
  {
    std::lock_guard ul(u->mu);
    // No fsync: like the store (WAL, synchronous NORMAL) an object survives a crash of the
    // process, not necessarily of the machine; a sync per object made small files 100 times
    // dearer than the rest of their creation.
    if (close(u->fd) != 0) {
      u->fd = -1;
      unlinkat(s_->dirFd, u->path.c_str(), 0);
      return errno == ENOSPC ? kDiskFullResult : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    u->fd = -1;
  }
  // The size is what was written: a short upload makes a shorter object.
  PropertyList props = u->props;
  SetProperty(props, WPD_OBJECT_SIZE, Value::UI8(u->written));
  std::unique_lock lock(s_->mu);
  HRESULT hr = MakeObject(*s_, props, true, u->origin, &u->path, newId);
  if (FAILED(hr)) unlinkat(s_->dirFd, u->path.c_str(), 0);
  return hr;
}

bool Phone::Abort(uint64_t upload) {
  auto u = TakeUpload(*s_, upload);
  if (u) Discard(*s_, *u);
  return u != nullptr;
}

}  // namespace kp::wpdsim
