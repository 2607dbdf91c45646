// Reading the store into the model: at open (checking every rule a store must keep), and
// after other connections committed (following the journal).
#include <cerrno>
#include <unordered_set>

#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "guidtext.h"
#include "phonestate.h"

namespace kp::wpdsim {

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

// Ids as a person reads them in a message (the id is untrusted text).
std::string Quote(std::u16string_view id) {
  std::string out = "\"";
  for (char16_t c : id.substr(0, 64)) out += (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') ? static_cast<char>(c) : '?';
  return out + (id.size() > 64 ? "...\"" : "\"");
}

constexpr const char* kObjectColumns = "SELECT ord, id, origin, has_data, data_size, props FROM objects";

// One row of the objects table as an object; false with the reason when it breaks a rule of
// a single row.
bool ReadObject(const Statement& q, std::unique_ptr<Obj>& out, std::string& why) {
  auto o = std::make_unique<Obj>();
  o->ord = static_cast<uint64_t>(q.Int(0));
  const std::string id = q.Text(1);
  const int64_t origin = q.Int(2), hasData = q.Int(3), size = q.Int(4);
  if (q.Int(0) <= 0 || !kp::Utf8ToUtf16(id, o->id) || o->id.empty()) {
    why = "an object id is not valid text";
    return false;
  }
  if (origin < 0 || origin > 3 || hasData < 0 || hasData > 1 || size < 0) {
    why = "object " + Quote(o->id) + " has impossible values";
    return false;
  }
  o->origin = static_cast<Origin>(origin & 1);
  o->raw = (origin & 2) != 0;
  o->hasData = hasData != 0;
  o->dataSize = static_cast<uint64_t>(size);
  auto blob = q.Blob(5);
  if (!DecodeProperties(blob.data(), blob.size(), o->props)) {
    why = "the properties of object " + Quote(o->id) + " cannot be read";
    return false;
  }
  const Value* self = FindProperty(o->props, WPD_OBJECT_ID);
  if (!self || self->type() != Vt::LpWStr || self->AsString() != o->id) {
    why = "object " + Quote(o->id) + " names another id";
    return false;
  }
  if (const Value* v = FindProperty(o->props, WPD_OBJECT_PARENT_ID)) o->parent = v->AsString();
  if (const Value* v = FindProperty(o->props, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID)) o->storage = v->AsString();
  const Value* p = FindProperty(o->props, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
  if (!p || !TextToGuid(p->AsString(), o->puoid)) {
    why = "object " + Quote(o->id) + " has no PUOID";
    return false;
  }
  if (o->hasData && DataName(o->id).empty()) {
    why = "object " + Quote(o->id) + " has data but an id the phone did not make";
    return false;
  }
  out = std::move(o);
  return true;
}

bool ReadRecord(const Statement& j, JournalRec& rec) {
  const auto blob = j.Blob(1);
  const int64_t seq = j.Int(0), kind = j.Int(2), origin = j.Int(3);
  if (seq <= 0 || seq > UINT32_MAX || blob.size() != 16 || kind < 1 || kind > 3 || origin < 0 || origin > 1) return false;
  rec = {static_cast<uint32_t>(seq), GuidFromBlob(blob), static_cast<JournalKind>(kind), static_cast<Origin>(origin)};
  return true;
}

bool ReadCounters(Phone::State& s, Counters& c) {
  Statement q(s.store.db(), "SELECT next_ord, next_object, next_puoid, seed, head FROM counters WHERE one = 1");
  if (!q.ok() || q.Step() != SQLITE_ROW) return false;
  c = {static_cast<uint64_t>(q.Int(0)), static_cast<uint64_t>(q.Int(1)), static_cast<uint64_t>(q.Int(2)),
       static_cast<uint64_t>(q.Int(3)), static_cast<uint32_t>(q.Int(4))};
  return q.Int(0) > 0 && q.Int(1) > 0 && q.Int(2) > 0 && q.Int(4) >= 0 && q.Int(4) <= UINT32_MAX;
}

// Resources of the rows from ord on (all: 1) into the objects found by ord.
bool ReadResources(Phone::State& s, uint64_t fromOrd, const std::unordered_map<uint64_t, Obj*>& byOrd) {
  Statement r(s.store.db(), "SELECT ord, fmtid, pid, data FROM resources WHERE ord >= ?1 ORDER BY rowid");
  if (!r.ok()) return false;
  r.Bind(1, static_cast<int64_t>(fromOrd));
  int rc;
  while ((rc = r.Step()) == SQLITE_ROW) {
    auto it = byOrd.find(static_cast<uint64_t>(r.Int(0)));
    if (it == byOrd.end()) continue;  // of an object that is gone
    it->second->resources.emplace_back(PROPERTYKEY{GuidFromBlob(r.Blob(1)), static_cast<DWORD>(r.Int(2))}, r.Blob(3));
  }
  return rc == SQLITE_DONE;
}

bool ReadFormats(Phone::State& s) {
  Statement t(s.store.db(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'formats'");
  if (!t.ok() || t.Step() != SQLITE_ROW) return false;
  s.formats.clear();
  if (t.Int(0) == 0) {  // a store made before phones chose their formats
    s.formats = DefaultFormats();
    return true;
  }
  Statement q(s.store.db(), "SELECT content_type, format FROM formats ORDER BY pos");
  if (!q.ok()) return false;
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    const GUID type = GuidFromBlob(q.Blob(0));
    if (s.formats.empty() || !(s.formats.back().contentType == type)) s.formats.push_back({type, {}});
    if (!q.Blob(1).empty()) s.formats.back().formats.push_back(GuidFromBlob(q.Blob(1)));
  }
  return rc == SQLITE_DONE;
}

// The tree rules of a whole model: parents and storages present, no cycle.  Raw objects are
// exempt, and a walk up stops at them.
bool CheckTree(const Phone::State& s, std::string& why) {
  enum : uint8_t { kOpen = 1, kDone = 2 };
  std::unordered_map<const Obj*, uint8_t> mark;
  for (const auto& [id, o] : s.byId) {
    if (o->raw) continue;
    if (id == WPD_DEVICE_OBJECT_ID) {
      if (!o->parent.empty()) {
        why = "the device object has a parent";
        return false;
      }
      continue;
    }
    if (!s.Find(o->parent)) {
      why = "the parent of object " + Quote(id) + " does not exist";
      return false;
    }
    if (!s.Find(o->storage)) {
      why = "the storage of object " + Quote(id) + " does not exist";
      return false;
    }
    std::vector<const Obj*> path;
    for (const Obj* at = o.get(); at && !at->raw && at->id != WPD_DEVICE_OBJECT_ID;) {
      uint8_t& m = mark[at];
      if (m == kDone) break;
      if (m == kOpen) {
        why = "object " + Quote(at->id) + " is its own ancestor";
        return false;
      }
      m = kOpen;
      path.push_back(at);
      at = s.Find(at->parent);
    }
    for (const Obj* p : path) mark[p] = kDone;
  }
  return true;
}

void ClearModel(Phone::State& s) {
  s.byId.clear();
  s.byPuoid.clear();
  s.waiting.clear();
  s.usedBytes.clear();
  s.journal.clear();
  std::lock_guard lock(s.cursorsMu);
  s.cursors.clear();
}

}  // namespace

HRESULT LoadModel(Phone::State& s, std::string& why) {
  why.clear();
  sqlite3* db = s.store.db();
  Counters c;
  if (!ReadCounters(s, c)) {
    HRESULT hr = StoreResult(s.store);
    if (hr == kCorruptStoreResult) why = "its counters cannot be read";
    return hr;
  }
  s.counters = c;

  std::vector<std::unique_ptr<Obj>> all;
  std::unordered_map<uint64_t, Obj*> byOrd;
  Statement q(db, (std::string(kObjectColumns) + " ORDER BY ord").c_str());
  if (!q.ok()) return StoreResult(s.store);
  int rc;
  uint64_t maxOrd = 0, maxId = 0;
  while ((rc = q.Step()) == SQLITE_ROW) {
    std::unique_ptr<Obj> o;
    if (!ReadObject(q, o, why)) return kCorruptStoreResult;
    if (s.byId.count(o->id)) {
      why = "two objects have the id " + Quote(o->id);
      return kCorruptStoreResult;
    }
    if (s.byPuoid.count(o->puoid)) {
      why = "two objects have the PUOID " + ToUtf8(GuidToText(o->puoid));
      return kCorruptStoreResult;
    }
    maxOrd = std::max(maxOrd, o->ord);
    maxId = std::max(maxId, GeneratedIdNumber(o->id));
    byOrd[o->ord] = o.get();
    s.byPuoid[o->puoid] = o.get();
    s.byId.emplace(o->id, nullptr);  // the id is taken; the object moves in when it is linked
    all.push_back(std::move(o));
  }
  if (rc != SQLITE_DONE) return StoreResult(s.store);
  if (!ReadResources(s, 1, byOrd)) return StoreResult(s.store);

  Statement j(db, "SELECT seq, puoid, kind, origin FROM journal ORDER BY seq");
  if (!j.ok()) return StoreResult(s.store);
  while ((rc = j.Step()) == SQLITE_ROW) {
    JournalRec rec;
    if (!ReadRecord(j, rec)) {
      why = "a journal record cannot be read";
      return kCorruptStoreResult;
    }
    if (rec.seq > c.head) {
      why = "the journal goes past its head";
      return kCorruptStoreResult;
    }
    s.journal.push_back(rec);
  }
  if (rc != SQLITE_DONE) return StoreResult(s.store);
  if (!ReadFormats(s)) return StoreResult(s.store);
  if (maxOrd >= c.nextOrd || maxId >= c.nextObject) {
    why = "its counters are behind the objects it holds";
    return kCorruptStoreResult;
  }

  s.byId.clear();
  for (auto& o : all) s.LinkObject(std::move(o));  // by ord: parents mostly first, the rest wait
  const Obj* dev = s.Find(WPD_DEVICE_OBJECT_ID);
  if (!dev || dev->raw) {
    why = "it has no device object";
    return kCorruptStoreResult;
  }
  return CheckTree(s, why) ? S_OK : kCorruptStoreResult;
}

HRESULT ReloadModel(Phone::State& s) {
  ClearModel(s);
  std::string why;
  HRESULT hr = LoadModel(s, why);
  if (SUCCEEDED(hr)) {
    Statement v(s.store.db(), "PRAGMA data_version");
    if (v.ok() && v.Step() == SQLITE_ROW) s.seenVersion = v.Int(0);
    return S_OK;
  }
  ClearModel(s);
  s.broken = hr;
  return hr;
}

HRESULT Refresh(Phone::State& s) {
  if (s.dataVersion.Step() != SQLITE_ROW) {
    HRESULT hr = StoreResult(s.store);
    s.dataVersion.Reset();
    return hr;
  }
  const int64_t version = s.dataVersion.Int(0);
  s.dataVersion.Reset();
  if (version == s.seenVersion) return S_OK;

  Counters c;
  if (!ReadCounters(s, c)) return StoreResult(s.store);
  if (c.nextOrd < s.counters.nextOrd || c.head < s.counters.head || c.seed != s.counters.seed) return ReloadModel(s);

  // Rows made since, by PUOID, and the journal records since: applied in journal order, so
  // that a delete and an id drawn again come in the order they happened.
  std::unordered_map<GUID, std::unique_ptr<Obj>, kp::GuidHash> fresh;
  std::unordered_map<uint64_t, Obj*> freshByOrd;
  sqlite3* db = s.store.db();
  Statement q(db, (std::string(kObjectColumns) + " WHERE ord >= ?1 ORDER BY ord").c_str());
  if (!q.ok()) return StoreResult(s.store);
  q.Bind(1, static_cast<int64_t>(s.counters.nextOrd));
  int rc;
  std::string why;
  while ((rc = q.Step()) == SQLITE_ROW) {
    std::unique_ptr<Obj> o;
    if (!ReadObject(q, o, why) || fresh.count(o->puoid)) return ReloadModel(s);
    freshByOrd[o->ord] = o.get();
    fresh[o->puoid] = std::move(o);
  }
  if (rc != SQLITE_DONE || !ReadResources(s, s.counters.nextOrd, freshByOrd)) return StoreResult(s.store);

  Statement j(db, "SELECT seq, puoid, kind, origin FROM journal WHERE seq > ?1 ORDER BY seq");
  Statement one(db, "SELECT has_data, data_size, props FROM objects WHERE ord = ?1");
  Statement res(db, "SELECT fmtid, pid, data FROM resources WHERE ord = ?1 ORDER BY rowid");
  if (!j.ok() || !one.ok() || !res.ok()) return StoreResult(s.store);
  j.Bind(1, int64_t{s.counters.head});
  std::unordered_set<Obj*> reread;
  while ((rc = j.Step()) == SQLITE_ROW) {
    JournalRec rec;
    if (!ReadRecord(j, rec) || rec.seq > c.head) return ReloadModel(s);
    s.journal.push_back(rec);
    auto known = s.byPuoid.find(rec.puoid);
    Obj* o = known == s.byPuoid.end() ? nullptr : known->second;
    if (rec.kind == JournalKind::Created) {
      auto it = fresh.find(rec.puoid);
      if (it == fresh.end()) continue;  // deleted again since
      if (o || s.Find(it->second->id)) return ReloadModel(s);
      s.LinkObject(std::move(it->second));
      fresh.erase(it);
    } else if (rec.kind == JournalKind::Changed) {
      if (!o || reread.count(o)) continue;
      one.Bind(1, static_cast<int64_t>(o->ord));
      if (one.Step() != SQLITE_ROW) {  // deleted since: its own record follows
        one.Reset();
        continue;
      }
      PropertyList props;
      auto blob = one.Blob(2);
      const bool decoded = DecodeProperties(blob.data(), blob.size(), props);
      one.Reset();
      if (!decoded) return ReloadModel(s);
      PropertyList before = std::move(o->props);
      o->props = std::move(props);
      s.Rename(*o, before);
      o->resources.clear();
      res.Bind(1, static_cast<int64_t>(o->ord));
      while (res.Step() == SQLITE_ROW)
        o->resources.emplace_back(PROPERTYKEY{GuidFromBlob(res.Blob(0)), static_cast<DWORD>(res.Int(1))}, res.Blob(2));
      res.Reset();
      reread.insert(o);
    } else if (o) {
      reread.erase(o);
      s.UnlinkObject(*o);
    }
  }
  if (rc != SQLITE_DONE) return StoreResult(s.store);
  for (auto& [puoid, o] : fresh)  // rows without their record: a peer that did not journal
    if (!s.byPuoid.count(puoid) && !s.Find(o->id)) s.LinkObject(std::move(o));
  s.counters = c;
  s.seenVersion = version;
  return S_OK;
}

// ---- Helpers shared by the simulator's files ----
std::u16string NameKey(std::u16string_view name) { return kp::ToLowerAscii(name); }

std::u16string OriginalName(const PropertyList& props) {
  const Value* v = FindProperty(props, WPD_OBJECT_ORIGINAL_FILE_NAME);
  if (!v || v->type() != Vt::LpWStr) v = FindProperty(props, WPD_OBJECT_NAME);
  return v && v->type() == Vt::LpWStr ? v->AsString() : std::u16string();
}

uint64_t GeneratedIdNumber(std::u16string_view id) {
  if (id.size() < 2 || id.size() > 17 || id[0] != u'o' || id[1] == u'0') return 0;
  uint64_t n = 0;
  for (char16_t c : id.substr(1)) {
    int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
    if (d < 0) return 0;
    n = (n << 4) | static_cast<uint64_t>(d);
  }
  return n;
}

std::string DataName(std::u16string_view id) {
  uint64_t n = GeneratedIdNumber(id);
  if (n == 0) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (; n; n >>= 4) digits.insert(digits.begin(), kHex[n & 0xF]);
  return "data/o" + digits;
}

HRESULT StoreResult(const Store& store) {
  return StoreResult(store.db() ? sqlite3_errcode(store.db()) : store.error(), store.systemError());
}

HRESULT StoreResult(const Store::Tx& failed) { return StoreResult(failed.failure(), failed.systemFailure()); }

HRESULT StoreResult(int sqliteCode, int sys) {
  const int rc = sqliteCode & 0xFF;
  const bool noSpace = sys == ENOSPC || sys == EDQUOT;
  switch (rc) {
    case SQLITE_FULL: return kDiskFullResult;
    case SQLITE_IOERR: return noSpace ? kDiskFullResult : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    case SQLITE_CANTOPEN:
      if (noSpace) return kDiskFullResult;
      if (sys == EACCES || sys == EPERM) return E_ACCESSDENIED;
      return sys == ENOENT ? kNoPhoneResult : HRESULT_FROM_WIN32(ERROR_CANTOPEN);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return HRESULT_FROM_WIN32(ERROR_BUSY);
    case SQLITE_READONLY:
    case SQLITE_PERM: return E_ACCESSDENIED;
    case SQLITE_NOMEM: return E_OUTOFMEMORY;
    case SQLITE_ERROR:  // "no such table" and the like: not a phone's store
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
    case SQLITE_MISMATCH: return kCorruptStoreResult;
    default: return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
}

}  // namespace kp::wpdsim
