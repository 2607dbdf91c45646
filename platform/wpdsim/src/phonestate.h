// The in-memory model of an open phone, shared by the files of the simulator.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <wpdsim/simulator.h>

#include "store.h"

namespace kp::wpdsim {

struct Obj {
  uint64_t ord = 0;  // creation order, the store's row key
  std::u16string id, parent, storage;
  GUID puoid{};
  Origin origin = Origin::Pc;
  PropertyList props;
  bool hasData = false;
  uint64_t dataSize = 0;
  std::map<uint64_t, Obj*> children;  // by creation order
  std::unordered_map<std::u16string, uint32_t> childNames;  // name -> how many children bear it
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
  std::string path;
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

struct Phone::State {
  std::string name, dir;
  int lockFd = -1;
  std::shared_ptr<kp::wpdsim::Faults> faults;
  Store store;
  Statement insObj, updObj, delObj, insJournal, updCounters, insRes, delRes;

  mutable std::shared_mutex mu;
  std::unordered_map<std::u16string, std::unique_ptr<Obj>> byId;
  std::unordered_map<GUID, Obj*, kp::GuidHash> byPuoid;
  std::unordered_map<std::u16string, uint64_t> usedBytes;  // per storage
  std::vector<JournalRec> journal;                          // rising seq
  Counters counters;
  std::vector<std::u16string> freedIds;

  std::mutex uploadsMu;
  std::map<uint64_t, std::shared_ptr<Upload>> uploads;
  uint64_t nextUpload = 1;

  ~State();
  Obj* Find(std::u16string_view id) const;
  std::string DataPath(std::u16string_view id) const;
  // Store writes, each inside the caller's transaction.
  bool SaveObject(const Obj& o, bool insert);
  bool SaveCounters();
  bool AppendJournal(const Obj& o, JournalKind kind);
  // After a committed transaction.
  void LinkObject(std::unique_ptr<Obj> o);
};

std::string ToUtf8(std::u16string_view s);
std::u16string ToUtf16(std::string_view s);
uint64_t StorageCapacity(const Obj& storage);
// Capacity less the data stored, for a storage id.  Caller holds the lock.
uint64_t FreeBytes(const Phone::State& s, std::u16string_view storageId);

}  // namespace kp::wpdsim

namespace kp::wpdsim {
// Identity of a new object: never-reused PUOID and object id (ids are reused only under the
// reuse fault).  Advance the counters; the caller's transaction saves them.
GUID NewPuoid(Phone::State& s);
std::u16string NewObjectId(Phone::State& s);
// Adds o in one transaction (row, journal, counters); a staged data file is renamed into
// place first and removed again when the transaction fails.  Caller holds the lock.
HRESULT AddObject(Phone::State& s, std::unique_ptr<Obj> o, const std::string* staged);
double OleDateNow();
}  // namespace kp::wpdsim

namespace kp::wpdsim {
bool PrepareStatements(Phone::State& s);
extern const char* const kSchema;
}  // namespace kp::wpdsim
