// Opening a phone, loading its model, and the calls that read or change existing objects.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "guidtext.h"
#include "keytable.h"
#include "phonestate.h"
#include "phonefs.h"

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

Phone::State::~State() {
  for (auto& [n, u] : uploads) {
    if (u->fd >= 0) close(u->fd);
    unlink(u->path.c_str());
  }
  if (lockFd >= 0) close(lockFd);  // releases the flock
}

Obj* Phone::State::Find(std::u16string_view id) const {
  auto it = byId.find(std::u16string(id));
  return it == byId.end() ? nullptr : it->second.get();
}

std::string Phone::State::DataPath(std::u16string_view id) const { return dir + "/data/" + ToUtf8(id); }

bool Phone::State::SaveObject(const Obj& o, bool insert) {
  Statement& st = insert ? insObj : updObj;
  st.Bind(1, static_cast<int64_t>(o.ord)).Bind(2, EncodeProperties(o.props));
  st.Bind(3, int64_t{o.hasData}).Bind(4, static_cast<int64_t>(o.dataSize));
  if (insert) st.Bind(5, ToUtf8(o.id)).Bind(6, int64_t{static_cast<uint8_t>(o.origin)});
  return st.Run();
}

bool Phone::State::SaveCounters() {
  const Counters& c = counters;
  updCounters.Bind(1, static_cast<int64_t>(c.nextOrd)).Bind(2, static_cast<int64_t>(c.nextObject));
  updCounters.Bind(3, static_cast<int64_t>(c.nextPuoid)).Bind(4, int64_t{c.head});
  return updCounters.Run();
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

void Phone::State::LinkObject(std::unique_ptr<Obj> o) {
  if (Obj* p = Find(o->parent)) {
    p->children.emplace(o->ord, o.get());
    if (const Value* n = FindProperty(o->props, WPD_OBJECT_NAME)) ++p->childNames[n->AsString()];
  }
  if (o->hasData) usedBytes[o->storage] += o->dataSize;
  byPuoid[o->puoid] = o.get();
  std::u16string id = o->id;
  byId[id] = std::move(o);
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
  return s.insObj.ok() && s.updObj.ok() && s.delObj.ok() && s.insJournal.ok() && s.updCounters.ok() && s.insRes.ok() &&
         s.delRes.ok();
}

namespace {

GUID GuidFromBlob(const std::vector<uint8_t>& b) {
  GUID g{};
  if (b.size() != 16) return g;
  g.Data1 = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  g.Data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  g.Data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

// Reads the whole store into memory; false when anything in it is unreadable.
bool Load(Phone::State& s) {
  sqlite3* db = s.store.db();
  Statement c(db, "SELECT next_ord, next_object, next_puoid, seed, head FROM counters WHERE one = 1");
  if (!c.ok() || c.Step() != SQLITE_ROW) return false;
  s.counters = {static_cast<uint64_t>(c.Int(0)), static_cast<uint64_t>(c.Int(1)), static_cast<uint64_t>(c.Int(2)),
                static_cast<uint64_t>(c.Int(3)), static_cast<uint32_t>(c.Int(4))};

  std::unordered_map<uint64_t, Obj*> byOrd;
  std::vector<std::unique_ptr<Obj>> all;
  Statement q(db, "SELECT ord, id, origin, has_data, data_size, props FROM objects ORDER BY ord");
  if (!q.ok()) return false;
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    auto o = std::make_unique<Obj>();
    o->ord = static_cast<uint64_t>(q.Int(0));
    o->id = ToUtf16(q.Text(1));
    o->origin = static_cast<Origin>(q.Int(2));
    o->hasData = q.Int(3) != 0;
    o->dataSize = static_cast<uint64_t>(q.Int(4));
    auto blob = q.Blob(5);
    if (!DecodeProperties(blob.data(), blob.size(), o->props)) return false;
    if (const Value* v = FindProperty(o->props, WPD_OBJECT_PARENT_ID)) o->parent = v->AsString();
    if (const Value* v = FindProperty(o->props, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID)) o->storage = v->AsString();
    const Value* p = FindProperty(o->props, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
    if (!p || !TextToGuid(p->AsString(), o->puoid)) return false;
    byOrd[o->ord] = o.get();
    all.push_back(std::move(o));
  }
  if (rc != SQLITE_DONE) return false;
  Statement r(db, "SELECT ord, fmtid, pid, data FROM resources");
  while ((rc = r.Step()) == SQLITE_ROW) {
    auto it = byOrd.find(static_cast<uint64_t>(r.Int(0)));
    if (it == byOrd.end()) continue;
    it->second->resources.emplace_back(PROPERTYKEY{GuidFromBlob(r.Blob(1)), static_cast<DWORD>(r.Int(2))}, r.Blob(3));
  }
  if (rc != SQLITE_DONE) return false;
  for (auto& o : all) s.LinkObject(std::move(o));  // parents come first: lower ord

  Statement j(db, "SELECT seq, puoid, kind, origin FROM journal ORDER BY seq");
  while ((rc = j.Step()) == SQLITE_ROW)
    s.journal.push_back({static_cast<uint32_t>(j.Int(0)), GuidFromBlob(j.Blob(1)), static_cast<JournalKind>(j.Int(2)),
                         static_cast<Origin>(j.Int(3))});
  return rc == SQLITE_DONE && s.Find(WPD_DEVICE_OBJECT_ID) != nullptr;
}

// Removes what a crash can leave: staged uploads, and data files of no object.
void CleanUp(Phone::State& s) {
  RemoveFolderContents(s.dir + "/staging");
  if (DIR* d = opendir((s.dir + "/data").c_str())) {
    std::vector<std::string> orphans;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      Obj* o = s.Find(ToUtf16(n));
      if (!o || !o->hasData) orphans.push_back(n);
    }
    closedir(d);
    for (const auto& n : orphans) unlink((s.dir + "/data/" + n).c_str());
  }
}

}  // namespace

Phone::Phone(std::unique_ptr<State> s) : s_(std::move(s)) {}
Phone::~Phone() = default;

HRESULT Phone::Open(std::string_view name, std::unique_ptr<Phone>& out) {
  out.reset();
  std::string dir;
  if (!PhoneDir(name, dir)) return kNoPhoneResult;
  auto s = std::make_unique<State>();
  s->name = std::string(name);
  s->dir = dir;
  HRESULT hr = LockPhone(dir, s->lockFd);
  if (FAILED(hr)) return hr;
  struct stat st;
  if (stat((dir + "/phone.db").c_str(), &st) != 0) return kNoPhoneResult;
  if (!s->store.Open(dir + "/phone.db", false)) return kCorruptStoreResult;
  // The flock already keeps every other opener out, so SQLite need not lock per transaction.
  if (!s->store.Exec("PRAGMA locking_mode = EXCLUSIVE")) return kCorruptStoreResult;
  // Reading first: a file that is not a database fails here, before anything is written.
  if (!Load(*s)) return kCorruptStoreResult;
  if (!s->store.Exec("PRAGMA journal_mode = WAL") || !s->store.Exec("PRAGMA synchronous = NORMAL") || !PrepareStatements(*s))
    return kCorruptStoreResult;
  mkdir((dir + "/staging").c_str(), 0700);
  mkdir((dir + "/data").c_str(), 0700);
  CleanUp(*s);
  s->faults = Faults::For(name);
  out.reset(new Phone(std::move(s)));
  return S_OK;
}

const std::string& Phone::Name() const { return s_->name; }
Faults& Phone::Faults() const { return *s_->faults; }

HRESULT Phone::Enter(std::string_view method, std::u16string_view objectId, std::span<const PROPERTYKEY> keys) const {
  return s_->faults->Enter(method, objectId, keys);
}

bool Phone::Exists(std::u16string_view id) const {
  std::shared_lock lock(s_->mu);
  return s_->Find(id) != nullptr;
}

size_t Phone::ObjectCount() const {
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

}  // namespace

HRESULT Phone::GetProperties(std::u16string_view id, const std::vector<PROPERTYKEY>* keys, PropertyList& out) const {
  out.clear();
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (!keys) {
    out.reserve(o->props.size());
    for (const auto& [k, v] : o->props) out.emplace_back(k, Current(*s_, *o, k, v));
    return S_OK;
  }
  HRESULT hr = S_OK;
  out.reserve(keys->size());
  for (const auto& k : *keys) {
    if (const Value* v = FindProperty(o->props, k)) {
      out.emplace_back(k, Current(*s_, *o, k, *v));
    } else {
      out.emplace_back(k, Value::Error(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)));
      hr = S_FALSE;
    }
  }
  return hr;
}

HRESULT Phone::SupportedProperties(std::u16string_view id, std::vector<PROPERTYKEY>& out) const {
  out.clear();
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  for (const auto& [k, v] : o->props) out.push_back(k);
  if (o->storage != o->id && o->id != WPD_DEVICE_OBJECT_ID)  // content objects may gain any object key
    for (const auto& k : {WPD_OBJECT_REFERENCES, WPD_MEDIA_ARTIST, WPD_MUSIC_ALBUM, WPD_MEDIA_GENRE})
      if (!FindProperty(o->props, k)) out.push_back(k);
  return S_OK;
}

HRESULT Phone::SetProperties(std::u16string_view id, const PropertyList& values, PropertyList& results) {
  results.clear();
  std::unique_lock lock(s_->mu);
  Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  bool isContent = o->storage != o->id && o->id != WPD_DEVICE_OBJECT_ID;
  if (isContent && s_->faults->StorageReadOnly(o->storage)) return E_ACCESSDENIED;
  PropertyList props = o->props;
  HRESULT hr = S_OK;
  bool changed = false;
  // A folder that refuses duplicate names refuses a rename onto a name it holds.
  const Obj* parent = s_->Find(o->parent);
  auto nameTaken = [&](const std::u16string& name) {
    const Value* now = FindProperty(props, WPD_OBJECT_NAME);
    return parent && !(now && now->AsString() == name) && !s_->faults->DuplicateNamesAllowed(parent->id) &&
           parent->childNames.count(name);
  };
  for (const auto& [k, v] : values) {
    const KeyInfo* info = FindKey(k);
    HRESULT r = S_OK;
    if (info && !info->writable)
      r = E_ACCESSDENIED;
    else if (!info && !(isContent && IsObjectKey(k)))
      r = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    else if (info && info->type != v.type())
      r = E_INVALIDARG;
    else if (k == WPD_OBJECT_NAME && v.AsString().empty())
      r = E_INVALIDARG;
    else if (k == WPD_OBJECT_NAME && nameTaken(v.AsString()))
      r = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    if (r == S_OK) {
      SetProperty(props, k, v);
      changed = true;
    } else {
      hr = S_FALSE;
    }
    results.emplace_back(k, Value::Error(r));
  }
  if (!changed) return hr;
  Counters saved = s_->counters;
  size_t journalSize = s_->journal.size();
  Store::Tx tx(s_->store);
  std::swap(o->props, props);
  if (!tx.ok() || !s_->SaveObject(*o, false) || !s_->AppendJournal(*o, JournalKind::Changed) || !s_->SaveCounters() ||
      !tx.Commit()) {
    std::swap(o->props, props);
    s_->counters = saved;
    s_->journal.resize(journalSize);
    results.clear();
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  // Keep the parent's name counts in step with a rename.
  const Value* before = FindProperty(props, WPD_OBJECT_NAME);
  const Value* after = FindProperty(o->props, WPD_OBJECT_NAME);
  if (Obj* p = s_->Find(o->parent); p && before && after && !(*before == *after)) {
    if (--p->childNames[before->AsString()] == 0) p->childNames.erase(before->AsString());
    ++p->childNames[after->AsString()];
  }
  return hr;
}

// ---- Delete ----
HRESULT Phone::Delete(std::u16string_view id, bool noRecursion) {
  std::unique_lock lock(s_->mu);
  Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (o->id == WPD_DEVICE_OBJECT_ID || o->storage == o->id) return E_ACCESSDENIED;
  if (s_->faults->StorageReadOnly(o->storage)) return E_ACCESSDENIED;
  if (noRecursion && !o->children.empty()) return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
  // The subtree, parents before children.
  std::vector<Obj*> doomed{o};
  for (size_t i = 0; i < doomed.size(); ++i)
    for (auto& [ord, c] : doomed[i]->children) doomed.push_back(c);

  Counters saved = s_->counters;
  size_t journalSize = s_->journal.size();
  Store::Tx tx(s_->store);
  bool ok = tx.ok();
  for (auto it = doomed.rbegin(); ok && it != doomed.rend(); ++it) {
    ok = s_->delObj.Bind(1, static_cast<int64_t>((*it)->ord)).Run() &&
         s_->delRes.Bind(1, static_cast<int64_t>((*it)->ord)).Run() && s_->AppendJournal(**it, JournalKind::Deleted);
  }
  ok = ok && s_->SaveCounters() && tx.Commit();
  if (!ok) {
    s_->counters = saved;
    s_->journal.resize(journalSize);
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  if (Obj* p = s_->Find(o->parent)) {
    p->children.erase(o->ord);
    if (const Value* n = FindProperty(o->props, WPD_OBJECT_NAME))
      if (--p->childNames[n->AsString()] == 0) p->childNames.erase(n->AsString());
  }
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    Obj* d = *it;
    if (d->hasData) {
      s_->usedBytes[d->storage] -= d->dataSize;
      unlink(s_->DataPath(d->id).c_str());
    }
    s_->byPuoid.erase(d->puoid);
    s_->freedIds.push_back(d->id);
    s_->byId.erase(d->id);  // d is gone from here on
  }
  return S_OK;
}

// ---- Navigation ----
HRESULT Phone::Children(std::u16string_view parentId, std::vector<std::u16string>& out) const {
  out.clear();
  std::shared_lock lock(s_->mu);
  const Obj* p = s_->Find(parentId);
  if (!p) return E_ELEMENT_NOT_FOUND;
  out.reserve(p->children.size());
  for (const auto& [ord, c] : p->children) out.push_back(c->id);
  return S_OK;
}

HRESULT Phone::FindByPuoid(std::u16string_view puoid, std::u16string& id) const {
  id.clear();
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
  std::shared_lock lock(s_->mu);
  const Obj* dev = s_->Find(WPD_DEVICE_OBJECT_ID);
  for (const auto& [ord, c] : dev->children) {
    const Value* v = FindProperty(c->props, WPD_FUNCTIONAL_OBJECT_CATEGORY);
    if (v && (category == GUID_NULL || v->AsGuid() == category)) out.push_back(c->id);
  }
  return out;
}

std::vector<GUID> Phone::SupportedFormats() const {
  return {WPD_OBJECT_FORMAT_MP3, WPD_OBJECT_FORMAT_WMA, WPD_OBJECT_FORMAT_AAC, WPD_OBJECT_FORMAT_M4A,
          WPD_OBJECT_FORMAT_WAVE, WPD_OBJECT_FORMAT_MP4, WPD_OBJECT_FORMAT_WMV, WPD_OBJECT_FORMAT_AVI,
          WPD_OBJECT_FORMAT_EXIF, WPD_OBJECT_FORMAT_PNG, WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST,
          WPD_OBJECT_FORMAT_WPLPLAYLIST, WPD_OBJECT_FORMAT_M3UPLAYLIST, WPD_OBJECT_FORMAT_PROPERTIES_ONLY,
          WPD_OBJECT_FORMAT_TEXT, WPD_OBJECT_FORMAT_UNSPECIFIED};
}

std::vector<GUID> Phone::SupportedContentTypes() const {
  return {WPD_CONTENT_TYPE_FOLDER, WPD_CONTENT_TYPE_IMAGE, WPD_CONTENT_TYPE_DOCUMENT, WPD_CONTENT_TYPE_AUDIO,
          WPD_CONTENT_TYPE_VIDEO, WPD_CONTENT_TYPE_PLAYLIST, WPD_CONTENT_TYPE_GENERIC_FILE,
          WPD_CONTENT_TYPE_UNSPECIFIED};
}

// ---- References ----
HRESULT Phone::GetReferences(std::u16string_view id, std::vector<std::u16string>& out) const {
  out.clear();
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (const Value* v = FindProperty(o->props, WPD_OBJECT_REFERENCES)) out = v->AsIds();
  return S_OK;
}

HRESULT Phone::SetReferences(std::u16string_view id, const std::vector<std::u16string>& refs) {
  {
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
