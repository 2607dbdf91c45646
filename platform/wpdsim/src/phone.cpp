// Opening a phone, keeping its model in step with the store, and the calls that read or
// change existing objects.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "guidtext.h"
#include "keytable.h"
#include "phonefs.h"
#include "phonestate.h"

namespace kp::wpdsim {

std::string ToUtf8(std::u16string_view s) { return kp::Utf16ToUtf8Lossy(s); }
std::u16string ToUtf16(std::string_view s) { return kp::Utf8ToUtf16Lossy(s); }

uint64_t StorageCapacity(const Obj& storage) {
  const Value* v = FindProperty(storage.props, WPD_STORAGE_CAPACITY);
  return v ? v->AsUnsigned() : 0;
}

uint64_t FreeBytes(const Phone::State& s, std::u16string_view storageId) {
  const Obj* storage = s.Find(storageId);
  if (!storage) return 0;
  auto it = s.usedBytes.find(std::u16string(storageId));
  uint64_t used = it == s.usedBytes.end() ? 0 : it->second, cap = StorageCapacity(*storage);
  return cap > used ? cap - used : 0;
}

std::vector<ContentTypeFormats> DefaultFormats() {
  return {{WPD_CONTENT_TYPE_FOLDER, {WPD_OBJECT_FORMAT_PROPERTIES_ONLY}},
          {WPD_CONTENT_TYPE_IMAGE, {WPD_OBJECT_FORMAT_EXIF, WPD_OBJECT_FORMAT_PNG}},
          {WPD_CONTENT_TYPE_DOCUMENT, {WPD_OBJECT_FORMAT_TEXT}},
          {WPD_CONTENT_TYPE_AUDIO,
           {WPD_OBJECT_FORMAT_MP3, WPD_OBJECT_FORMAT_WMA, WPD_OBJECT_FORMAT_AAC, WPD_OBJECT_FORMAT_M4A,
            WPD_OBJECT_FORMAT_WAVE}},
          {WPD_CONTENT_TYPE_VIDEO, {WPD_OBJECT_FORMAT_MP4, WPD_OBJECT_FORMAT_WMV, WPD_OBJECT_FORMAT_AVI}},
          {WPD_CONTENT_TYPE_PLAYLIST,
           {WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST, WPD_OBJECT_FORMAT_WPLPLAYLIST, WPD_OBJECT_FORMAT_M3UPLAYLIST}},
          {WPD_CONTENT_TYPE_GENERIC_FILE, {WPD_OBJECT_FORMAT_UNSPECIFIED}},
          {WPD_CONTENT_TYPE_UNSPECIFIED, {WPD_OBJECT_FORMAT_UNSPECIFIED}}};
}

// ---- State ----
Phone::State::~State() {
  for (auto& [n, u] : uploads) {
    if (u->fd >= 0) close(u->fd);
    if (dirFd >= 0) unlinkat(dirFd, u->path.c_str(), 0);
  }
  UnmapSharedPage(shared);
  if (lockFd >= 0) close(lockFd);  // releases the flock
  if (dirFd >= 0) close(dirFd);
}

Obj* Phone::State::Find(std::u16string_view id) const {
  auto it = byId.find(std::u16string(id));
  return it == byId.end() ? nullptr : it->second.get();
}

namespace {
// A mark or lock file changed by hand, not through SetPlugged or RemovePhone, is seen within
// this time; those two tell every holder at once through the shared page.
constexpr int64_t kRecheckNs = 50'000'000;
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

bool Phone::State::Removed() const {
  if (shared && std::atomic_ref<uint64_t>(shared->removed).load(std::memory_order_acquire)) return true;
  if (lockFd < 0) return false;
  if (!shared) return LockFileRemoved(lockFd);
  // Every call asks this: the lock file itself only now and then.
  auto& self = const_cast<State&>(*this);
  const int64_t now = SteadyNs();
  if (now - self.lockCheckedAt.load(std::memory_order_relaxed) >= kRecheckNs) {
    self.lockGone.store(LockFileRemoved(lockFd), std::memory_order_relaxed);
    self.lockCheckedAt.store(now, std::memory_order_relaxed);
  }
  return self.lockGone.load(std::memory_order_relaxed);
}

void Phone::State::NoteCommit() {
  if (shared) std::atomic_ref<uint64_t>(shared->changes).fetch_add(1, std::memory_order_release);
}

HRESULT Phone::State::Sync() {
  // The shared page answers both questions of a call without a system call: whether the
  // phone was removed, and whether anybody committed since the store was last asked.
  if (shared) {
    if (std::atomic_ref<uint64_t>(shared->removed).load(std::memory_order_acquire)) return kDisconnectedResult;
  } else if (Removed()) {
    return kDisconnectedResult;
  }
  const uint64_t now = shared ? std::atomic_ref<uint64_t>(shared->changes).load(std::memory_order_acquire) : 0;
  if (shared && now == seenChanges.load(std::memory_order_acquire)) return broken;
  {
    std::lock_guard db(dbMu);
    if (FAILED(broken)) return broken;
    if (dataVersion.Step() != SQLITE_ROW) {
      HRESULT hr = StoreResult(store);
      dataVersion.Reset();
      return hr;
    }
    const int64_t v = dataVersion.Int(0);
    dataVersion.Reset();
    if (v == seenVersion) {
      seenChanges = now;
      return S_OK;
    }
  }
  std::unique_lock lock(mu);
  std::lock_guard db(dbMu);
  Store::Tx tx(store, false);
  if (!tx.ok()) return StoreResult(tx);
  HRESULT hr = Refresh(*this);
  tx.Commit();
  if (SUCCEEDED(hr)) seenChanges = now;
  return FAILED(hr) ? hr : broken.load();
}

bool Phone::State::SaveObject(const Obj& o, bool insert) {
  Statement& st = insert ? insObj : updObj;
  st.Bind(1, static_cast<int64_t>(o.ord)).Bind(2, EncodeProperties(o.props));
  st.Bind(3, int64_t{o.hasData}).Bind(4, static_cast<int64_t>(o.dataSize));
  if (insert) st.Bind(5, ToUtf8(o.id)).Bind(6, int64_t{static_cast<uint8_t>(o.origin)} | (o.raw ? 2 : 0));
  return st.Run();
}

bool Phone::State::SaveCounters() {
  const Counters& c = counters;
  updCounters.Bind(1, static_cast<int64_t>(c.nextOrd)).Bind(2, static_cast<int64_t>(c.nextObject));
  updCounters.Bind(3, static_cast<int64_t>(c.nextPuoid)).Bind(4, int64_t{c.head});
  return updCounters.Run();
}

bool Phone::State::SaveResource(const Obj& o, const PROPERTYKEY& key, const std::vector<uint8_t>& data) {
  uint8_t b[16];
  GuidToBytes(key.fmtid, b);
  return insRes.Bind(1, static_cast<int64_t>(o.ord)).Bind(2, std::vector<uint8_t>(b, b + 16))
      .Bind(3, int64_t{key.pid}).Bind(4, data).Run();
}

bool Phone::State::AppendJournal(const Obj& o, JournalKind kind) {
  uint8_t bytes[16];
  GuidToBytes(o.puoid, bytes);
  insJournal.Bind(1, int64_t{counters.head} + 1).Bind(2, std::vector<uint8_t>(bytes, bytes + 16));
  insJournal.Bind(3, int64_t{static_cast<uint8_t>(kind)}).Bind(4, int64_t{static_cast<uint8_t>(o.origin)});
  if (!insJournal.Run()) return false;
  ++counters.head;
  journal.push_back({counters.head, o.puoid, kind, o.origin});
  return true;
}

void Phone::State::NoteReferences(Obj& o) {
  if (FindProperty(o.props, WPD_OBJECT_REFERENCES))
    referrers.insert(&o);
  else
    referrers.erase(&o);
}

void Phone::State::LinkObject(std::unique_ptr<Obj> owned) {
  Obj* o = owned.get();
  NoteReferences(*o);
  byPuoid[o->puoid] = o;
  if (o->hasData) usedBytes[o->storage] += o->dataSize;
  byId[o->id] = std::move(owned);
  auto attach = [](Obj* child, Obj* parent) {
    parent->children.emplace(child->ord, child);
    ++parent->childNames[NameKey(OriginalName(child->props))];
  };
  if (Obj* p = Find(o->parent))
    attach(o, p);
  else if (!o->parent.empty())
    waiting.emplace(o->parent, o);
  auto [first, last] = waiting.equal_range(o->id);
  std::vector<Obj*> found;
  for (auto it = first; it != last; ++it) found.push_back(it->second);
  waiting.erase(first, last);
  for (Obj* c : found) attach(c, o);
}

void Phone::State::UnlinkObject(Obj& o) {
  {
    std::lock_guard lock(readMu);
    if (readFile && readOrd == o.ord) readFile.reset();
  }
  Obj* p = Find(o.parent);
  auto at = p ? p->children.find(o.ord) : std::map<uint64_t, Obj*>::iterator{};
  if (p && at != p->children.end() && at->second == &o) {
    p->children.erase(at);
    const std::u16string key = NameKey(OriginalName(o.props));
    if (auto n = p->childNames.find(key); n != p->childNames.end() && --n->second == 0) p->childNames.erase(n);
  } else {
    auto [first, last] = waiting.equal_range(o.parent);
    for (auto it = first; it != last; ++it)
      if (it->second == &o) {
        waiting.erase(it);
        break;
      }
  }
  for (auto& [ord, c] : o.children)
    if (c != &o) waiting.emplace(o.id, c);
  o.children.clear();
  if (o.hasData) usedBytes[o.storage] -= o.dataSize;
  if (auto it = byPuoid.find(o.puoid); it != byPuoid.end() && it->second == &o) byPuoid.erase(it);
  referrers.erase(&o);
  byId.erase(o.id);  // o is gone from here on
}

void Phone::State::Rename(Obj& o, const PropertyList& before) {
  NoteReferences(o);
  const std::u16string was = NameKey(OriginalName(before)), now = NameKey(OriginalName(o.props));
  Obj* p = Find(o.parent);
  if (was == now || !p) return;
  auto at = p->children.find(o.ord);
  if (at == p->children.end() || at->second != &o) return;
  if (auto n = p->childNames.find(was); n != p->childNames.end() && --n->second == 0) p->childNames.erase(n);
  ++p->childNames[now];
}

// ---- StoreWrite ----
StoreWrite::StoreWrite(Phone::State& s) : s_(s) {
  if (s.batch == 0) db_ = std::unique_lock(s.dbMu);
  if (s.Removed()) {
    hr_ = kDisconnectedResult;
    return;
  }
  if (FAILED(s.broken)) {
    hr_ = s.broken;
    return;
  }
  tx_ = std::make_unique<Store::Tx>(s.store, true);
  hr_ = tx_->ok() ? Refresh(s) : StoreResult(*tx_);
}

StoreWrite::~StoreWrite() { tx_.reset(); }

HRESULT StoreWrite::Commit() {
  if (FAILED(hr_)) return hr_;
  if (!tx_->Commit())
    hr_ = StoreResult(*tx_);
  else
    s_.NoteCommit();
  return hr_;
}

// ---- Open ----
namespace {

constexpr const char* kInsertObject =
    "INSERT INTO objects(ord, props, has_data, data_size, id, origin) VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kUpdateObject = "UPDATE objects SET props = ?2, has_data = ?3, data_size = ?4 WHERE ord = ?1";

}  // namespace

bool PrepareStatements(Phone::State& s) {
  sqlite3* db = s.store.db();
  s.insObj = Statement(db, kInsertObject);
  s.updObj = Statement(db, kUpdateObject);
  s.delObj = Statement(db, "DELETE FROM objects WHERE ord = ?1");
  s.insJournal = Statement(db, "INSERT INTO journal(seq, puoid, kind, origin) VALUES(?1, ?2, ?3, ?4)");
  s.updCounters = Statement(db,
      "UPDATE counters SET next_ord = ?1, next_object = ?2, next_puoid = ?3, head = ?4 WHERE one = 1");
  s.insRes = Statement(db, "INSERT OR REPLACE INTO resources(ord, fmtid, pid, data) VALUES(?1, ?2, ?3, ?4)");
  s.delRes = Statement(db, "DELETE FROM resources WHERE ord = ?1");
  s.dataVersion = Statement(db, "PRAGMA data_version");
  return s.insObj.ok() && s.updObj.ok() && s.delObj.ok() && s.insJournal.ok() && s.updCounters.ok() && s.insRes.ok() &&
         s.delRes.ok() && s.dataVersion.ok();
}

namespace {

// What a crash leaves while nobody holds the phone: staged uploads, and data files of no
// object (moved into place before their row committed).
void CleanUp(Phone::State& s) {
  RemoveStagedUploads(s.dirFd, true);
  int fd = openat(s.dirFd, "data", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  std::vector<std::string> orphans;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::u16string id;
    const Obj* o = kp::Utf8ToUtf16(n, id) ? s.Find(id) : nullptr;
    if (!o || !o->hasData || DataName(o->id) != "data/" + n) orphans.push_back(n);
  }
  for (const auto& n : orphans) unlinkat(dirfd(d), n.c_str(), 0);
  closedir(d);
}

}  // namespace

Phone::Phone(std::unique_ptr<State> s) : s_(std::move(s)) {}
Phone::~Phone() = default;

HRESULT Phone::Open(std::string_view name, std::unique_ptr<Phone>& out, std::string* why) {
  out.reset();
  if (why) why->clear();
  std::string dir;
  if (!PhoneDir(name, dir)) return kNoPhoneResult;
  RemoveLeftoverCreates(kp::StateDir("devices"));
  auto s = std::make_unique<State>();
  s->name = std::string(name);
  s->dir = dir;
  s->dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s->dirFd < 0) return kNoPhoneResult;
  bool alone = false;
  HRESULT hr = LockPhone(s->dirFd, s->lockFd, alone);
  if (FAILED(hr)) return hr;
  if (faccessat(s->dirFd, "phone.db", F_OK, 0) != 0) return kNoPhoneResult;
  if (!s->store.Open(dir + "/phone.db", false)) return StoreResult(s->store);
  if (s->Removed()) return kNoPhoneResult;  // removed (and perhaps made again) meanwhile
  {
    // Reading first, in one snapshot: a file that is not a phone's store fails here, before
    // anything is written.
    Store::Tx tx(s->store, false);
    if (!tx.ok()) return StoreResult(tx);
    std::string reason;
    hr = LoadModel(*s, reason);
    if (FAILED(hr)) {
      if (why) *why = reason;
      return hr;
    }
    Statement v(s->store.db(), "PRAGMA data_version");
    if (!v.ok() || v.Step() != SQLITE_ROW) return StoreResult(s->store);
    s->seenVersion = v.Int(0);
  }
  if ((alone && !s->store.Exec("PRAGMA journal_mode = WAL")) || !s->store.Exec("PRAGMA synchronous = NORMAL") ||
      !PrepareStatements(*s))
    return StoreResult(s->store);
  for (const char* sub : {"staging", "data"}) {
    // Real folders of the phone's own, not links that would lead its files elsewhere.
    struct stat st;
    if (mkdirat(s->dirFd, sub, 0700) != 0 &&
        (fstatat(s->dirFd, sub, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))) {
      if (why) *why = std::string(sub) + " is not a folder of the phone's";
      return kCorruptStoreResult;
    }
  }
  if (alone) {
    CleanUp(*s);
    ShareLock(s->lockFd);
  } else {
    RemoveStagedUploads(s->dirFd, false);
  }
  s->shared = MapSharedPage(s->lockFd);
  s->faults = Faults::For(name);
  out.reset(new Phone(std::move(s)));
  return S_OK;
}

const std::string& Phone::Name() const { return s_->name; }
Faults& Phone::Faults() const { return *s_->faults; }
bool Phone::Removed() const { return s_->Removed(); }

bool Phone::Plugged() const {
  State& s = *s_;
  const uint64_t plugs = s.shared ? std::atomic_ref<uint64_t>(s.shared->plugs).load(std::memory_order_acquire) : 0;
  const int64_t now = SteadyNs();
  if (s.shared && plugs == s.seenPlugs.load(std::memory_order_acquire) &&
      now - s.pluggedAt.load(std::memory_order_relaxed) < kRecheckNs)
    return s.plugged.load(std::memory_order_relaxed);
  struct stat st;
  const bool plugged = fstatat(s.dirFd, "unplugged", &st, AT_SYMLINK_NOFOLLOW) != 0;
  s.plugged.store(plugged, std::memory_order_relaxed);
  s.pluggedAt.store(now, std::memory_order_relaxed);
  s.seenPlugs.store(plugs, std::memory_order_release);
  return plugged;
}

HRESULT Phone::Enter(std::string_view method, std::u16string_view objectId, std::span<const PROPERTYKEY> keys) const {
  HRESULT hr = s_->faults->Enter(method, objectId, keys);
  return SUCCEEDED(hr) && s_->Removed() ? kDisconnectedResult : hr;
}

bool Phone::Exists(std::u16string_view id) const {
  s_->Sync();
  std::shared_lock lock(s_->mu);
  return s_->Find(id) != nullptr;
}

size_t Phone::ObjectCount() const {
  s_->Sync();
  std::shared_lock lock(s_->mu);
  return s_->byId.size();
}

// ---- Properties ----
namespace {

// Values the phone works out at the time of reading rather than storing.
Value Current(const Phone::State& s, const Obj& o, const PROPERTYKEY& key, const Value& stored) {
  if (key == WPD_STORAGE_FREE_SPACE_IN_BYTES) return Value::UI8(FreeBytes(s, o.id));
  if (key == WPD_STORAGE_ACCESS_CAPABILITY)
    return Value::UI4(s.faults->StorageReadOnly(o.id) ? WPD_STORAGE_ACCESS_CAPABILITY_READ_ONLY_WITHOUT_OBJECT_DELETION
                                                      : WPD_STORAGE_ACCESS_CAPABILITY_READWRITE);
  if (key == WPD_DEVICE_SERIAL_NUMBER && s.faults->Disconnected()) return Value::Str(u"");
  return stored;
}

bool IsContent(const Obj& o) { return o.storage != o.id && o.id != WPD_DEVICE_OBJECT_ID; }

}  // namespace

HRESULT Phone::GetProperties(std::u16string_view id, const std::vector<PROPERTYKEY>* keys, PropertyList& out) const {
  out.clear();
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  const kp::wpdsim::Faults& f = *s_->faults;
  const bool faulty = f.AnyPropertyFault();
  HRESULT hr = S_OK;
  if (!keys) {
    out.reserve(o->props.size());
    for (const auto& [k, v] : o->props) {
      std::optional<HRESULT> fault = faulty ? f.PropertyFault(o->id, k) : std::nullopt;
      if (!fault) {
        out.emplace_back(k, Current(*s_, *o, k, v));
      } else if (FAILED(*fault)) {
        out.emplace_back(k, Value::Error(*fault));
        hr = S_FALSE;
      }
    }
    return hr;
  }
  out.reserve(keys->size());
  for (const auto& k : *keys) {
    std::optional<HRESULT> fault = faulty ? f.PropertyFault(o->id, k) : std::nullopt;
    const Value* v = fault ? nullptr : FindProperty(o->props, k);
    if (v) {
      out.emplace_back(k, Current(*s_, *o, k, *v));
    } else {
      out.emplace_back(k, Value::Error(fault && FAILED(*fault) ? *fault : HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)));
      hr = S_FALSE;
    }
  }
  return hr;
}

HRESULT Phone::SupportedProperties(std::u16string_view id, std::vector<PROPERTYKEY>& out) const {
  out.clear();
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  const kp::wpdsim::Faults& f = *s_->faults;
  auto hidden = [&](const PROPERTYKEY& k) {
    auto fault = f.AnyPropertyFault() ? f.PropertyFault(o->id, k) : std::nullopt;
    return fault && *fault == S_OK;
  };
  for (const auto& [k, v] : o->props)
    if (!hidden(k)) out.push_back(k);
  if (IsContent(*o))  // content objects may gain any object key
    for (const auto& k : {WPD_OBJECT_REFERENCES, WPD_MEDIA_ARTIST, WPD_MUSIC_ALBUM, WPD_MEDIA_GENRE})
      if (!FindProperty(o->props, k) && !hidden(k)) out.push_back(k);
  return S_OK;
}

HRESULT Phone::SetProperties(std::u16string_view id, const PropertyList& values, PropertyList& results) {
  results.clear();
  std::unique_lock lock(s_->mu);
  StoreWrite w(*s_);
  if (FAILED(w.hr())) return w.hr();
  Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  const bool isContent = IsContent(*o);
  if (isContent && s_->faults->StorageReadOnly(o->storage)) return E_ACCESSDENIED;
  PropertyList props = o->props;
  HRESULT hr = S_OK;
  bool changed = false;
  // A folder that refuses duplicate names refuses an original file name it holds already.
  const Obj* parent = s_->Find(o->parent);
  const std::u16string ownName = NameKey(OriginalName(o->props));
  auto nameTaken = [&](const PropertyList& after) {
    const std::u16string name = NameKey(OriginalName(after));
    return parent && name != ownName && parent->children.count(o->ord) &&
           !s_->faults->DuplicateNamesAllowed(parent->id) && parent->childNames.count(name);
  };
  for (const auto& [k, given] : values) {
    const KeyInfo* info = FindKey(k);
    Value v;
    HRESULT r = S_OK;
    if (info && !info->writable)
      r = E_ACCESSDENIED;
    else if (!info && !(isContent && IsObjectKey(k)))
      r = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    else
      r = ValueForKey(k, given, v);
    if (r == S_OK && k == WPD_OBJECT_NAME && v.AsString().empty()) r = E_INVALIDARG;
    if (r == S_OK && (k == WPD_OBJECT_NAME || k == WPD_OBJECT_ORIGINAL_FILE_NAME)) {
      PropertyList after = props;
      SetProperty(after, k, v);
      if (nameTaken(after)) r = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
    if (r == S_OK) {
      SetProperty(props, k, std::move(v));
      changed = true;
    } else {
      hr = S_FALSE;
    }
    results.emplace_back(k, Value::Error(r));
  }
  if (!changed) return hr;
  Counters saved = s_->counters;
  size_t journalSize = s_->journal.size();
  std::swap(o->props, props);
  HRESULT stored = S_OK;
  if (!s_->SaveObject(*o, false) || !s_->AppendJournal(*o, JournalKind::Changed) || !s_->SaveCounters())
    stored = StoreResult(s_->store);
  if (SUCCEEDED(stored)) stored = w.Commit();
  if (FAILED(stored)) {
    std::swap(o->props, props);
    s_->counters = saved;
    s_->journal.resize(journalSize);
    results.clear();
    return stored;
  }
  s_->Rename(*o, props);
  return hr;
}

// ---- Delete ----
HRESULT Phone::Delete(std::u16string_view id, bool noRecursion) {
  std::unique_lock lock(s_->mu);
  StoreWrite w(*s_);
  if (FAILED(w.hr())) return w.hr();
  Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (!IsContent(*o)) return E_ACCESSDENIED;
  if (s_->faults->StorageReadOnly(o->storage)) return E_ACCESSDENIED;
  if (noRecursion && !o->children.empty()) return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
  // The subtree, parents before children; each once, whatever a raw object's parents are.
  std::vector<Obj*> doomed{o};
  std::unordered_set<Obj*> seen{o};
  for (size_t i = 0; i < doomed.size(); ++i)
    for (auto& [ord, c] : doomed[i]->children)
      if (seen.insert(c).second) doomed.push_back(c);

  Counters saved = s_->counters;
  size_t journalSize = s_->journal.size();
  bool ok = true;
  for (auto it = doomed.rbegin(); ok && it != doomed.rend(); ++it) {
    ok = s_->delObj.Bind(1, static_cast<int64_t>((*it)->ord)).Run() &&
         s_->delRes.Bind(1, static_cast<int64_t>((*it)->ord)).Run() && s_->AppendJournal(**it, JournalKind::Deleted);
  }
  // As a phone does, the playlists that name a deleted object drop it, in the same step.
  std::unordered_set<std::u16string> gone;
  for (const Obj* d : doomed) gone.insert(d->id);
  std::vector<std::pair<Obj*, PropertyList>> dropped;  // each playlist changed, with its properties before
  for (Obj* r : s_->referrers) {
    if (!ok) break;
    if (seen.count(r)) continue;
    std::vector<std::u16string> refs = FindProperty(r->props, WPD_OBJECT_REFERENCES)->AsIds();
    if (std::erase_if(refs, [&](const std::u16string& ref) { return gone.count(ref) != 0; }) == 0) continue;
    dropped.emplace_back(r, r->props);
    SetProperty(r->props, WPD_OBJECT_REFERENCES, Value::Ids(std::move(refs)));
    ok = s_->SaveObject(*r, false) && s_->AppendJournal(*r, JournalKind::Changed);
  }
  HRESULT hr = ok && s_->SaveCounters() ? w.Commit() : StoreResult(s_->store);
  if (FAILED(hr)) {
    for (auto& [r, before] : dropped) r->props = std::move(before);
    s_->counters = saved;
    s_->journal.resize(journalSize);
    return hr;
  }
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    Obj* d = *it;
    if (d->hasData) {
      std::string name = DataName(d->id);
      if (!name.empty()) unlinkat(s_->dirFd, name.c_str(), 0);
    }
    s_->freedIds.push_back(d->id);
    s_->UnlinkObject(*d);  // d is gone from here on
  }
  return S_OK;
}

// ---- Navigation ----
HRESULT Phone::Children(std::u16string_view parentId, std::vector<std::u16string>& out) const {
  out.clear();
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  std::shared_lock lock(s_->mu);
  const Obj* p = s_->Find(parentId);
  if (!p) return E_ELEMENT_NOT_FOUND;
  out.reserve(p->children.size());
  for (const auto& [ord, c] : p->children) out.push_back(c->id);
  return S_OK;
}

HRESULT Phone::FindByPuoid(std::u16string_view puoid, std::u16string& id) const {
  id.clear();
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  GUID g;
  if (!TextToGuid(puoid, g)) return S_FALSE;
  std::shared_lock lock(s_->mu);
  auto it = s_->byPuoid.find(g);
  if (it == s_->byPuoid.end()) return S_FALSE;
  id = it->second->id;
  return S_OK;
}

std::vector<std::u16string> Phone::FunctionalObjects(const GUID& category) const {
  std::vector<std::u16string> out;
  s_->Sync();
  std::shared_lock lock(s_->mu);
  const Obj* dev = s_->Find(WPD_DEVICE_OBJECT_ID);
  if (!dev) return out;
  for (const auto& [ord, c] : dev->children) {
    const Value* v = FindProperty(c->props, WPD_FUNCTIONAL_OBJECT_CATEGORY);
    if (v && (category == GUID_NULL || v->AsGuid() == category)) out.push_back(c->id);
  }
  return out;
}

std::vector<GUID> Phone::SupportedFormats() const { return SupportedFormats(GUID_NULL); }

std::vector<GUID> Phone::SupportedFormats(const GUID& contentType) const {
  std::vector<GUID> out;
  std::shared_lock lock(s_->mu);
  for (const auto& row : s_->formats) {
    if (!(contentType == GUID_NULL) && !(row.contentType == contentType)) continue;
    for (const auto& f : row.formats)
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

std::vector<GUID> Phone::SupportedContentTypes() const {
  std::vector<GUID> out;
  std::shared_lock lock(s_->mu);
  for (const auto& row : s_->formats) out.push_back(row.contentType);
  return out;
}

// ---- References ----
HRESULT Phone::GetReferences(std::u16string_view id, std::vector<std::u16string>& out) const {
  out.clear();
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (const Value* v = FindProperty(o->props, WPD_OBJECT_REFERENCES)) out = v->AsIds();
  return S_OK;
}

HRESULT Phone::SetReferences(std::u16string_view id, const std::vector<std::u16string>& refs) {
  {
    if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
    std::shared_lock lock(s_->mu);
    for (const auto& r : refs)
      if (!s_->Find(r)) return E_ELEMENT_NOT_FOUND;
  }
  PropertyList results;
  HRESULT hr = SetProperties(id, {{WPD_OBJECT_REFERENCES, Value::Ids(refs)}}, results);
  if (hr == S_FALSE && !results.empty()) return results.front().second.AsError();
  return hr;
}

}  // namespace kp::wpdsim
