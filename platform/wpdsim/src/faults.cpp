#include <chrono>
#include <unordered_map>

#include <platform/win32/winerror.h>
#include <wpdsim/simfaults.h>

namespace kp::wpdsim {

namespace {
std::mutex g_registryMu;
std::map<std::string, std::shared_ptr<Faults>, std::less<>>& Registry() {
  static auto* r = new std::map<std::string, std::shared_ptr<Faults>, std::less<>>;  // lives to exit
  return *r;
}
}  // namespace

std::shared_ptr<Faults> Faults::For(std::string_view phoneName) {
  std::lock_guard lock(g_registryMu);
  auto& r = Registry();
  auto it = r.find(phoneName);
  if (it == r.end()) it = r.emplace(std::string(phoneName), std::make_shared<Faults>()).first;
  return it->second;
}

void Faults::ResetAll() {
  std::lock_guard lock(g_registryMu);
  for (auto& [name, f] : Registry()) f->Reset();
}

void Faults::Reset() {
  std::lock_guard lock(mu_);
  forced_.clear();
  disconnectAt_.reset();
  disconnected_ = removalPending_ = false;
  latchFreed_ = latchArmed_;  // lets a call still blocked go
  latch_.reset();
  latchCv_.notify_all();
  diskFull_ = DiskFullAt::Never;
  shortWrites_ = 0;
  readLimits_.clear();
  attributeRules_.clear();
  propertyRules_.clear();
  propertyFaults_ = false;
  commandRules_.clear();
  clientInfos_.clear();
  optimalSize_ = 256 * 1024;
  reuseIds_ = strictKeys_ = trace_ = speedOn_ = false;
  noDuplicateFolders_.clear();
  readOnlyStorages_.clear();
  vendorReplies_.clear();
  traceLog_.clear();
  counts_.clear();
  allocations_ = 0;
  speed_ = {};
}

void Faults::Force(ForcedResult rule) {
  std::lock_guard lock(mu_);
  forced_.push_back(std::move(rule));
}

void Faults::DisconnectAt(std::string_view method, uint64_t nth, bool removalEvent) {
  std::lock_guard lock(mu_);
  disconnectAt_ = Disconnect{std::string(method), nth, removalEvent};
}

void Faults::DisconnectNow(bool removalEvent) {
  std::lock_guard lock(mu_);
  disconnected_ = true;
  removalPending_ = removalPending_ || removalEvent;
}

void Faults::Reconnect() {
  std::lock_guard lock(mu_);
  disconnected_ = removalPending_ = false;
  disconnectAt_.reset();
}

bool Faults::Disconnected() const {
  std::lock_guard lock(mu_);
  return disconnected_;
}

bool Faults::TakeRemovalEvent() {
  std::lock_guard lock(mu_);
  bool r = removalPending_;
  removalPending_ = false;
  return r;
}

void Faults::ArmLatch(std::string_view method, std::u16string_view objectId) {
  std::lock_guard lock(mu_);
  latch_.emplace(std::string(method), std::u16string(objectId));
  ++latchArmed_;
  latchBlocked_ = false;
}

bool Faults::WaitLatched(uint32_t timeoutMs) {
  std::unique_lock lock(mu_);
  return latchCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return latchBlocked_; });
}

void Faults::ReleaseLatch() {
  std::lock_guard lock(mu_);
  latchFreed_ = latchArmed_;
  latch_.reset();
  latchCv_.notify_all();
}

#define KP_FAULT_FIELD(Setter, Getter, Type, field) \
  void Faults::Setter(Type v) {                     \
    std::lock_guard lock(mu_);                      \
    field = v;                                      \
  }                                                 \
  Type Faults::Getter() const {                     \
    std::lock_guard lock(mu_);                      \
    return field;                                   \
  }
KP_FAULT_FIELD(SetDiskFull, DiskFull, DiskFullAt, diskFull_)
KP_FAULT_FIELD(SetShortWrites, ShortWrites, uint32_t, shortWrites_)
KP_FAULT_FIELD(SetOptimalTransferSize, OptimalTransferSize, uint32_t, optimalSize_)
KP_FAULT_FIELD(SetReuseObjectIds, ReuseObjectIds, bool, reuseIds_)
KP_FAULT_FIELD(SetStrictCreateKeys, StrictCreateKeys, bool, strictKeys_)
#undef KP_FAULT_FIELD

void Faults::SetReadLimit(std::optional<uint64_t> bytes, HRESULT failHr, const PROPERTYKEY& resource) {
  std::lock_guard lock(mu_);
  std::erase_if(readLimits_, [&](const ReadLimitRule& r) { return r.resource == resource; });
  if (bytes) readLimits_.push_back({resource, *bytes, failHr});
}

std::optional<uint64_t> Faults::ReadLimit(const PROPERTYKEY& resource, HRESULT& failHr) const {
  std::lock_guard lock(mu_);
  failHr = 0;
  for (const auto& r : readLimits_)
    if (r.resource == resource) {
      failHr = r.fail;
      return r.bytes;
    }
  return std::nullopt;
}

void Faults::OverrideResourceAttributes(std::u16string_view objectId, const PROPERTYKEY& resource,
                                        ResourceAttributeOverride attributes) {
  std::lock_guard lock(mu_);
  std::erase_if(attributeRules_, [&](const AttributeRule& r) { return r.objectId == objectId && r.resource == resource; });
  attributeRules_.push_back({std::u16string(objectId), resource, attributes});
}

std::optional<ResourceAttributeOverride> Faults::ResourceAttributes(std::u16string_view objectId,
                                                                    const PROPERTYKEY& resource) const {
  std::lock_guard lock(mu_);
  for (const auto& r : attributeRules_)
    if (r.objectId == objectId && r.resource == resource) return r.attributes;
  return std::nullopt;
}

void Faults::HideProperty(std::u16string_view objectId, const PROPERTYKEY& key) { BreakProperty(objectId, key, S_OK); }

void Faults::BreakProperty(std::u16string_view objectId, const PROPERTYKEY& key, HRESULT hr) {
  std::lock_guard lock(mu_);
  std::erase_if(propertyRules_, [&](const PropertyRule& r) { return r.objectId == objectId && r.key == key; });
  propertyRules_.push_back({std::u16string(objectId), key, hr});
  propertyFaults_ = true;
}

std::optional<HRESULT> Faults::PropertyFault(std::u16string_view objectId, const PROPERTYKEY& key) const {
  if (!AnyPropertyFault()) return std::nullopt;
  std::lock_guard lock(mu_);
  for (const auto& r : propertyRules_)
    if (r.key == key && r.objectId == objectId) return r.hr;
  return std::nullopt;
}

namespace {
void SetMember(std::set<std::u16string, std::less<>>& s, std::u16string_view id, bool in) {
  if (in)
    s.emplace(id);
  else if (auto it = s.find(id); it != s.end())
    s.erase(it);
}
}  // namespace

void Faults::SetDuplicateNamesAllowed(std::u16string_view folderId, bool allowed) {
  std::lock_guard lock(mu_);
  SetMember(noDuplicateFolders_, folderId, !allowed);
}

bool Faults::DuplicateNamesAllowed(std::u16string_view folderId) const {
  std::lock_guard lock(mu_);
  return noDuplicateFolders_.find(folderId) == noDuplicateFolders_.end();
}

void Faults::SetStorageReadOnly(std::u16string_view storageId, bool readOnly) {
  std::lock_guard lock(mu_);
  SetMember(readOnlyStorages_, storageId, readOnly);
}

bool Faults::StorageReadOnly(std::u16string_view storageId) const {
  std::lock_guard lock(mu_);
  return readOnlyStorages_.find(storageId) != readOnlyStorages_.end();
}

void Faults::ScriptVendorReply(uint16_t operation, ScriptedVendorReply reply) {
  std::lock_guard lock(mu_);
  vendorReplies_[operation].push_back(std::move(reply));
}

std::optional<ScriptedVendorReply> Faults::TakeVendorReply(uint16_t operation) {
  std::lock_guard lock(mu_);
  auto it = vendorReplies_.find(operation);
  if (it == vendorReplies_.end() || it->second.empty()) return std::nullopt;
  ScriptedVendorReply r = it->second.front();
  if (!r.always) it->second.erase(it->second.begin());
  return r;
}

void Faults::ScriptCommandResult(const PROPERTYKEY& command, HRESULT hr, bool always) {
  std::lock_guard lock(mu_);
  commandRules_.push_back({command, hr, always});
}

std::optional<HRESULT> Faults::TakeCommandResult(const PROPERTYKEY& command) {
  std::lock_guard lock(mu_);
  for (auto it = commandRules_.begin(); it != commandRules_.end(); ++it) {
    if (!(it->command == command)) continue;
    HRESULT hr = it->hr;
    if (!it->always) commandRules_.erase(it);
    return hr;
  }
  return std::nullopt;
}

void Faults::NoteClientInfo(PropertyList info) {
  std::lock_guard lock(mu_);
  clientInfos_.push_back(std::move(info));
}

std::vector<PropertyList> Faults::ClientInfos() const {
  std::lock_guard lock(mu_);
  return clientInfos_;
}

void Faults::EnableTrace(bool on) {
  std::lock_guard lock(mu_);
  trace_ = on;
}

std::vector<TraceEntry> Faults::Trace() const {
  std::lock_guard lock(mu_);
  return traceLog_;
}

uint64_t Faults::CallCount(std::string_view method) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(method);
  return it == counts_.end() ? 0 : it->second;
}

void Faults::NoteAllocation() {
  std::lock_guard lock(mu_);
  ++allocations_;
}

void Faults::NoteFree() {
  std::lock_guard lock(mu_);
  --allocations_;
}

int64_t Faults::OutstandingAllocations() const {
  std::lock_guard lock(mu_);
  return allocations_;
}

void Faults::SetSpeedModel(bool on, uint64_t latencyNanoseconds, uint64_t bytesPerSecond) {
  std::lock_guard lock(mu_);
  speedOn_ = on;
  latencyNs_ = latencyNanoseconds;
  bytesPerSec_ = bytesPerSecond ? bytesPerSecond : 1;
}

void Faults::ModelTransfer(uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (!speedOn_) return;
  speed_.bytes += bytes;
  speed_.modelledNanoseconds += static_cast<uint64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(bytesPerSec_));
}

SpeedCounters Faults::Speed() const {
  std::lock_guard lock(mu_);
  return speed_;
}

HRESULT Faults::Enter(std::string_view method, std::u16string_view objectId, std::span<const PROPERTYKEY> keys) {
  std::unique_lock lock(mu_);
  ++counts_[std::string(method)];
  if (trace_) traceLog_.push_back({std::string(method), std::u16string(objectId), {keys.begin(), keys.end()}});
  if (speedOn_) {
    ++speed_.transactions;
    speed_.modelledNanoseconds += latencyNs_;
  }
  if (disconnectAt_ && disconnectAt_->method == method && --disconnectAt_->remaining == 0) {
    disconnected_ = true;
    removalPending_ = removalPending_ || disconnectAt_->event;
    disconnectAt_.reset();
  }
  if (disconnected_) return kDisconnectedResult;
  if (latch_ && latch_->first == method && (latch_->second.empty() || latch_->second == objectId)) {
    latch_.reset();  // the next call only: later ones pass while it waits
    const uint64_t armed = latchArmed_;
    latchBlocked_ = true;
    latchCv_.notify_all();
    latchCv_.wait(lock, [this, armed] { return latchFreed_ >= armed; });
    latchBlocked_ = false;
  }
  for (auto it = forced_.begin(); it != forced_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!it->objectId.empty() && it->objectId != objectId) continue;
    if (it->key) {
      bool found = false;
      for (const auto& k : keys) found = found || k == *it->key;
      if (!found) continue;
    }
    HRESULT hr = it->result;
    if (it->once) forced_.erase(it);
    return hr;
  }
  return S_OK;
}

}  // namespace kp::wpdsim
