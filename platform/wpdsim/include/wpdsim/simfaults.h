// Fault injection and instrumentation of a simulated phone, shared by every Phone object of
// one process that opens the same phone name (tests set rules; the WPD layer applies them
// through Phone::Enter).  Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <platform/win32/basetypes.h>
#include <platform/wpd/propkey.h>
#include <platform/wpd/wpdconstants.h>
#include <wpdsim/simvalue.h>

namespace kp::wpdsim {

// What a disconnected phone answers to every call.
inline constexpr HRESULT kDisconnectedResult = static_cast<HRESULT>(0x8007048Fu);  // ERROR_DEVICE_NOT_CONNECTED
inline constexpr HRESULT kDiskFullResult = static_cast<HRESULT>(0x80070070u);      // ERROR_DISK_FULL

struct ForcedResult {
  std::string method;           // empty: any method
  std::u16string objectId;      // empty: any object
  std::optional<PROPERTYKEY> key;  // set: only calls whose key list holds this key
  HRESULT result = 0;
  bool once = true;
};

enum class DiskFullAt { Never, Write, Create, Commit };

// A scripted raw reply of a vendor operation, given out instead of the journal's.
struct ScriptedVendorReply {
  uint32_t responseCode = 0x2001;
  std::vector<uint8_t> data;
  uint32_t newAnchor = 0;
  bool more = false;
  bool always = false;  // stays in place after use (e.g. an endless "more")
};

struct TraceEntry {
  std::string method;
  std::u16string objectId;
  std::vector<PROPERTYKEY> keys;
};

// Resource attributes answered instead of the resource's own (each field when set).
struct ResourceAttributeOverride {
  std::optional<bool> canRead;
  std::optional<uint64_t> totalSize;
};

struct SpeedCounters {
  uint64_t transactions = 0;
  uint64_t bytes = 0;
  uint64_t modelledNanoseconds = 0;
};

class Faults {
 public:
  // The fault state of a phone name in this process (created on first use).
  static std::shared_ptr<Faults> For(std::string_view phoneName);
  // Forgets every rule, counter and trace of every phone (between tests).
  static void ResetAll();
  void Reset();

  // ---- Rules applied by Enter ----
  void Force(ForcedResult rule);
  // The nth call (1-based) of method, counted from now, and everything after it fail with
  // kDisconnectedResult; removalEvent says whether the WPD layer should raise the event.
  void DisconnectAt(std::string_view method, uint64_t nth, bool removalEvent);
  void DisconnectNow(bool removalEvent);
  void Reconnect();
  bool Disconnected() const;
  // True once for each disconnection that asked for a removal event.
  bool TakeRemovalEvent();

  // Blocks the next call of method (optionally on one object) inside Enter until Release.
  void ArmLatch(std::string_view method, std::u16string_view objectId = {});
  // Waits until a call is blocked on the latch (true) or the time-out passes (false).
  bool WaitLatched(uint32_t timeoutMs);
  void ReleaseLatch();

  // ---- Data-path faults applied by the phone itself ----
  void SetDiskFull(DiskFullAt at);
  DiskFullAt DiskFull() const;
  // Every write stores at most this many bytes and still reports S_OK (0: no limit).
  void SetShortWrites(uint32_t maxBytesPerWrite);
  uint32_t ShortWrites() const;
  // Reads of a resource (of every object) stop after this many bytes in all: with failHr 0
  // the stream just ends, otherwise the read crossing the limit fails with failHr.  nullopt
  // lifts the limit of that resource.
  void SetReadLimit(std::optional<uint64_t> bytes, HRESULT failHr = 0, const PROPERTYKEY& resource = WPD_RESOURCE_DEFAULT);
  std::optional<uint64_t> ReadLimit(const PROPERTYKEY& resource, HRESULT& failHr) const;
  // GetResourceAttributes of one object's resource answers these CAN_READ and TOTAL_SIZE
  // (reads of the resource are not changed).
  void OverrideResourceAttributes(std::u16string_view objectId, const PROPERTYKEY& resource,
                                  ResourceAttributeOverride attributes);
  std::optional<ResourceAttributeOverride> ResourceAttributes(std::u16string_view objectId,
                                                              const PROPERTYKEY& resource) const;
  // A key of one object that is missing (left out of every read and of the supported keys)
  // or unreadable (read as VT_ERROR carrying hr, which must be a failure).
  void HideProperty(std::u16string_view objectId, const PROPERTYKEY& key);
  void BreakProperty(std::u16string_view objectId, const PROPERTYKEY& key, HRESULT hr);
  // nullopt: the key reads normally; S_OK: hidden; a failure: unreadable with it.
  std::optional<HRESULT> PropertyFault(std::u16string_view objectId, const PROPERTYKEY& key) const;
  bool AnyPropertyFault() const { return propertyFaults_.load(std::memory_order_relaxed); }
  void SetOptimalTransferSize(uint32_t bytes);
  uint32_t OptimalTransferSize() const;
  void SetReuseObjectIds(bool on);
  bool ReuseObjectIds() const;
  // A folder that allows no duplicates refuses a new child, or a change of a child's
  // WPD_OBJECT_ORIGINAL_FILE_NAME, whose original file name (its name when it has none)
  // another child bears, ignoring case; object names alone do not count.
  void SetDuplicateNamesAllowed(std::u16string_view folderId, bool allowed);
  bool DuplicateNamesAllowed(std::u16string_view folderId) const;
  void SetStorageReadOnly(std::u16string_view storageId, bool readOnly);
  bool StorageReadOnly(std::u16string_view storageId) const;
  // Creation refuses read-only keys (E_ACCESSDENIED) and known keys whose value cannot be
  // converted to the key's type (E_INVALIDARG) instead of leaving them out.
  void SetStrictCreateKeys(bool on);
  bool StrictCreateKeys() const;
  void ScriptVendorReply(uint16_t operation, ScriptedVendorReply reply);
  std::optional<ScriptedVendorReply> TakeVendorReply(uint16_t operation);
  // The next MTP extension command of that phase (WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_
  // DATA_TO_READ, _READ_DATA or _END_DATA_TRANSFER) reports hr in WPD_PROPERTY_COMMON_HRESULT
  // and does nothing else; always: every one of them.  (To fail SendCommand itself in a
  // phase, Force a result of "SendCommand" with the command as its key.)
  void ScriptCommandResult(const PROPERTYKEY& command, HRESULT hr, bool always = false);
  std::optional<HRESULT> TakeCommandResult(const PROPERTYKEY& command);

  // ---- Instrumentation ----
  // The client information of every IPortableDevice::Open of the phone, in order.
  void NoteClientInfo(PropertyList info);
  std::vector<PropertyList> ClientInfos() const;
  void EnableTrace(bool on);
  std::vector<TraceEntry> Trace() const;
  uint64_t CallCount(std::string_view method) const;
  void NoteAllocation();
  void NoteFree();
  int64_t OutstandingAllocations() const;
  // Speed model: off by default; per-transaction latency and bandwidth (bytes per second).
  void SetSpeedModel(bool on, uint64_t latencyNanoseconds = 1000000, uint64_t bytesPerSecond = 35000000);
  void ModelTransfer(uint64_t bytes);
  SpeedCounters Speed() const;

  // The hook: the result a call should fail with (0 for none), applying disconnection,
  // latch, forced results, counts, trace and speed model.
  HRESULT Enter(std::string_view method, std::u16string_view objectId, std::span<const PROPERTYKEY> keys);

 private:
  struct Disconnect {
    std::string method;
    uint64_t remaining = 0;
    bool event = false;
  };
  mutable std::mutex mu_;
  std::condition_variable latchCv_;
  std::vector<ForcedResult> forced_;
  std::optional<Disconnect> disconnectAt_;
  bool disconnected_ = false;
  bool removalPending_ = false;
  std::optional<std::pair<std::string, std::u16string>> latch_;
  bool latchBlocked_ = false;
  uint64_t latchArmed_ = 0, latchFreed_ = 0;  // a held call waits until its arming is released
  DiskFullAt diskFull_ = DiskFullAt::Never;
  uint32_t shortWrites_ = 0;
  struct ReadLimitRule {
    PROPERTYKEY resource;
    uint64_t bytes;
    HRESULT fail;
  };
  std::vector<ReadLimitRule> readLimits_;
  struct AttributeRule {
    std::u16string objectId;
    PROPERTYKEY resource;
    ResourceAttributeOverride attributes;
  };
  std::vector<AttributeRule> attributeRules_;
  struct PropertyRule {
    std::u16string objectId;
    PROPERTYKEY key;
    HRESULT hr;  // S_OK: hidden
  };
  std::vector<PropertyRule> propertyRules_;
  std::atomic<bool> propertyFaults_{false};
  struct CommandRule {
    PROPERTYKEY command;
    HRESULT hr;
    bool always;
  };
  std::vector<CommandRule> commandRules_;
  std::vector<PropertyList> clientInfos_;
  uint32_t optimalSize_ = 256 * 1024;
  bool reuseIds_ = false;
  std::set<std::u16string, std::less<>> noDuplicateFolders_;
  std::set<std::u16string, std::less<>> readOnlyStorages_;
  bool strictKeys_ = false;
  std::map<uint16_t, std::vector<ScriptedVendorReply>> vendorReplies_;
  bool trace_ = false;
  std::vector<TraceEntry> traceLog_;
  std::map<std::string, uint64_t, std::less<>> counts_;
  int64_t allocations_ = 0;
  bool speedOn_ = false;
  uint64_t latencyNs_ = 1000000;
  uint64_t bytesPerSec_ = 35000000;
  SpeedCounters speed_;
};

}  // namespace kp::wpdsim
