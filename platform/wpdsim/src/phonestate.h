// The in-memory model of an open phone, shared by the files of the simulator.
//
// Locks, in the order they are taken: mu (the model: shared for reading, exclusive for
// changing it), dbMu (the SQLite connection and its statements), then uploadsMu or a
// Upload's own mu, cursorsMu.  Every store write runs in a StoreWrite (below) under mu held
// exclusively, so that the model and the store change together.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wpdsim/simulator.h>

#include <platform/win32/winerror.h>

#include "phonefs.h"
#include "store.h"

namespace kp::wpdsim {

struct Obj {
  uint64_t ord = 0;  // creation order, the store's row key
  std::u16string id, parent, storage;
  GUID puoid{};
  Origin origin = Origin::Pc;
  bool raw = false;  // made by CreateRawObject: exempt from the tree rules
  PropertyList props;
  bool hasData = false;
  uint64_t dataSize = 0;
  std::map<uint64_t, Obj*> children;  // by creation order
  // Original file names of the children, folded as "ignoring case" does -> how many bear it.
  std::unordered_map<std::u16string, uint32_t> childNames;
  std::vector<std::pair<PROPERTYKEY, std::vector<uint8_t>>> resources;
};

enum class JournalKind : uint8_t { Created = 1, Changed = 2, Deleted = 3 };

struct JournalRec {
  uint32_t seq;
  GUID puoid;
  JournalKind kind;
  Origin origin;
};

struct Upload {
  std::mutex mu;
  PropertyList props;
  std::string path;  // relative to the phone's folder
  int fd = -1;
  uint64_t written = 0;
  uint64_t declared = 0;
  std::u16string storage;
  Origin origin = Origin::Pc;
};

struct Counters {
  uint64_t nextOrd = 1, nextObject = 1, nextPuoid = 1, seed = 0;
  uint32_t head = 0;
};

// The entries of one vendor operation since one anchor, built when a pass starts (offset 0)
// and extended by later pages, so that paging costs the page and the records new since.
struct JournalCursor {
  uint16_t operation = 0;
  uint32_t anchor = 0;
  size_t scanned = 0;  // journal records looked at
  std::vector<GUID> entries;
  std::unordered_set<GUID, kp::GuidHash> seen;
  uint64_t used = 0;
};

struct Phone::State {
  std::string name, dir;
  int dirFd = -1;   // the phone's folder as it was opened: files are reached through it only
  int lockFd = -1;  // holds the shared lock of the phone's lock file
  std::shared_ptr<kp::wpdsim::Faults> faults;
  Store store;
  Statement insObj, updObj, delObj, insJournal, updCounters, insRes, delRes, dataVersion;
  std::mutex dbMu;
  int64_t seenVersion = -1;  // PRAGMA data_version the model was read at
  SharedPage* shared = nullptr;  // the phone's shared page (MapSharedPage)
  std::atomic<uint64_t> seenChanges{~0ull};  // its value when the store was last asked
  void NoteCommit();
  int batch = 0;             // > 0 inside Fill: writes nest as savepoints
  std::vector<std::string> batchFiles;  // data files placed by the batch
  std::atomic<HRESULT> broken{S_OK};  // set when the store could no longer be read

  mutable std::shared_mutex mu;
  std::unordered_map<std::u16string, std::unique_ptr<Obj>> byId;
  std::unordered_map<GUID, Obj*, kp::GuidHash> byPuoid;
  std::unordered_multimap<std::u16string, Obj*> waiting;  // raw objects whose parent is not here (yet)
  std::unordered_map<std::u16string, uint64_t> usedBytes;  // per storage
  std::vector<JournalRec> journal;                          // rising seq
  Counters counters;
  std::vector<std::u16string> freedIds;
  std::vector<ContentTypeFormats> formats;

  std::mutex uploadsMu;
  std::map<uint64_t, std::shared_ptr<Upload>> uploads;
  uint64_t nextUpload = 1;

  mutable std::mutex cursorsMu;
  mutable std::vector<JournalCursor> cursors;
  mutable uint64_t cursorClock = 0;

  ~State();
  Obj* Find(std::u16string_view id) const;
  // The phone's lock file was deleted (the phone removed, perhaps by force).
  bool Removed() const;
  // First step of every call: brings the model up to date with what other connections
  // committed.  Takes mu itself; S_OK, kDisconnectedResult or the store's failure.
  HRESULT Sync();
  // Store writes, each inside the caller's StoreWrite.
  bool SaveObject(const Obj& o, bool insert);
  bool SaveCounters();
  bool SaveResource(const Obj& o, const PROPERTYKEY& key, const std::vector<uint8_t>& data);
  bool AppendJournal(const Obj& o, JournalKind kind);
  // The model's side of adding and removing an object (after its transaction).
  void LinkObject(std::unique_ptr<Obj> o);
  void UnlinkObject(Obj& o);  // the object is destroyed
  void Rename(Obj& o, const PropertyList& before);  // keeps the parent's name counts in step
};

// A transaction of the store with the model brought up to date inside it (another process
// may have written since the last call).  Caller holds mu exclusively.  Rolls back unless
// committed; the caller restores the model's counters and journal when it fails.
class StoreWrite {
 public:
  explicit StoreWrite(Phone::State& s);
  ~StoreWrite();
  StoreWrite(const StoreWrite&) = delete;
  StoreWrite& operator=(const StoreWrite&) = delete;
  HRESULT hr() const { return hr_; }
  HRESULT Commit();

 private:
  Phone::State& s_;
  std::unique_lock<std::mutex> db_;
  std::unique_ptr<Store::Tx> tx_;
  HRESULT hr_ = S_OK;
};

std::string ToUtf8(std::u16string_view s);
std::u16string ToUtf16(std::string_view s);
uint64_t StorageCapacity(const Obj& storage);
// Capacity less the data stored, for a storage id.  Caller holds the lock.
uint64_t FreeBytes(const Phone::State& s, std::u16string_view storageId);
// The key under which a folder counts a child's original file name.
std::u16string NameKey(std::u16string_view name);
// The original file name a folder's duplicate policy compares (the name when there is none).
std::u16string OriginalName(const PropertyList& props);

// Data files: "data/<id>" for an object id of the phone's own form ("o" and upper-case hex
// digits without a leading zero), written anew from its number; empty for any other id.
std::string DataName(std::u16string_view id);
// The number of an id of that form, 0 for any other id.
uint64_t GeneratedIdNumber(std::u16string_view id);

// What the last failing SQLite call means to a caller: disk full, busy, no access, a corrupt
// store or a write fault.
HRESULT StoreResult(const Store& store);
HRESULT StoreResult(int sqliteCode, int systemError);
HRESULT StoreResult(const Store::Tx& failed);

// Identity of a new object: never-reused PUOID and object id (ids are reused only under the
// reuse fault); both skip values in use.  Advance the counters; the caller's StoreWrite saves them.
GUID NewPuoid(Phone::State& s);
std::u16string NewObjectId(Phone::State& s);
// Adds o and commits w (row, resources, journal, counters); a staged data file is moved into
// place without replacing anything there (the object takes the next id past a taken one).
// Caller holds the lock; on failure nothing of it is left on disk or in the model.
HRESULT AddObject(Phone::State& s, StoreWrite& w, std::unique_ptr<Obj> o, const std::string* staged,
                  std::u16string* newId = nullptr);
// Checks and creates an object in a StoreWrite of its own.  Caller holds the lock.
HRESULT MakeObject(Phone::State& s, const PropertyList& props, bool withData, Origin origin, const std::string* staged,
                   std::u16string& newId);
// Writes data to a new staged file; path is relative to the phone's folder.
HRESULT StageData(Phone::State& s, const void* data, size_t size, std::string& path);
double OleDateNow();

bool PrepareStatements(Phone::State& s);
extern const char* const kSchema;
// Reads the whole store into the model and checks it; kCorruptStoreResult with the reason
// when it breaks a rule.  Inside a read transaction of the caller.
HRESULT LoadModel(Phone::State& s, std::string& why);
// Reloads the model from scratch (after a batch rolled back, or when a refresh met something
// it could not follow).  Caller holds mu exclusively and dbMu.
HRESULT ReloadModel(Phone::State& s);
// Brings the model up to what the store holds now.  Caller holds mu exclusively and dbMu,
// inside a transaction.
HRESULT Refresh(Phone::State& s);

}  // namespace kp::wpdsim
