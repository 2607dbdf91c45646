// The phones this process opened, and the sessions of the device objects on them.
#include "session.h"

#include <platform/wpd/wpdtesting.h>
#include <platform/wpd/wpdconstants.h>

namespace kp::wpd {
namespace {

constexpr std::u16string_view kPnpPrefix = u"\\\\?\\kpwpd#";
constexpr std::u16string_view kPnpSuffix = u"#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

std::mutex& RegistryMu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::shared_ptr<OpenPhone>>& Registry() {
  static auto* m = new std::map<std::string, std::shared_ptr<OpenPhone>>;  // outlives every user
  return *m;
}

}  // namespace

std::u16string PnpIdOf(std::string_view phoneName) {
  std::u16string id(kPnpPrefix);
  for (char c : phoneName) id.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return id.append(kPnpSuffix);
}

bool PhoneNameOf(std::u16string_view pnpId, std::string& name) {
  name.clear();
  if (!pnpId.starts_with(kPnpPrefix) || !pnpId.ends_with(kPnpSuffix)) return false;
  pnpId = pnpId.substr(kPnpPrefix.size(), pnpId.size() - kPnpPrefix.size() - kPnpSuffix.size());
  for (char16_t c : pnpId) {
    if (c == 0 || c > 0x7E) return false;
    name.push_back(static_cast<char>(c));
  }
  return !name.empty();
}

HRESULT AcquirePhone(const std::string& name, std::shared_ptr<OpenPhone>& out) {
  std::lock_guard lock(RegistryMu());
  auto& reg = Registry();
  auto it = reg.find(name);
  // A phone removed under its holders is not shared: a new open meets the phone (if any)
  // now under that name.
  if (it == reg.end() || it->second->phone->Removed()) {
    auto p = std::make_shared<OpenPhone>();
    p->name = name;
    HRESULT hr = wpdsim::Phone::Open(name, p->phone);
    if (FAILED(hr)) return hr;
    if (it == reg.end())
      it = reg.emplace(name, std::move(p)).first;
    else
      it->second = std::move(p);  // the old one lives on with its users
  }
  ++it->second->users;
  out = it->second;
  return S_OK;
}

void ReleasePhone(std::shared_ptr<OpenPhone>& p) {
  if (!p) return;
  std::unique_ptr<wpdsim::Phone> closing;
  {
    std::lock_guard lock(RegistryMu());
    if (--p->users == 0) {
      if (auto it = Registry().find(p->name); it != Registry().end() && it->second == p) Registry().erase(it);
      closing = std::move(p->phone);
    }
  }
  closing.reset();
  p.reset();
}

void CheckOpenPhones() {
  std::lock_guard lock(RegistryMu());
  for (auto& [n, p] : Registry()) {
    if (p->removed) continue;
    if (!wpdsim::IsPlugged(n) || p->phone->Removed() || p->phone->Faults().TakeRemovalEvent()) p->MarkRemoved();
  }
}

bool WithOpenPhone(std::string_view phoneName, const std::function<void(wpdsim::Phone&)>& fn) {
  std::shared_ptr<OpenPhone> p;
  {
    std::lock_guard lock(RegistryMu());
    auto it = Registry().find(std::string(phoneName));
    if (it == Registry().end()) return false;
    p = it->second;
    ++p->users;
  }
  fn(*p->phone);
  ReleasePhone(p);
  return true;
}

bool RaiseDeviceEvent(std::string_view phoneName, const GUID& event) {
  std::lock_guard lock(RegistryMu());
  auto it = Registry().find(std::string(phoneName));
  if (it == Registry().end()) return false;
  it->second->Broadcast({{WPD_EVENT_PARAMETER_EVENT_ID, wpdsim::Value::Guid(event)},
                         {WPD_EVENT_PARAMETER_PNP_DEVICE_ID, wpdsim::Value::Str(PnpIdOf(phoneName))}});
  return true;
}

void OpenPhone::Broadcast(const wpdsim::PropertyList& params) {
  std::lock_guard lock(sessionsMu);
  for (Session* s : sessions) s->events().Post(params);
}

void OpenPhone::MarkRemoved() {
  removed = true;
  std::lock_guard lock(sessionsMu);
  for (Session* s : sessions) s->MarkRemoved();
}

// ---- Session ----
Session::Session(std::shared_ptr<OpenPhone> p, std::u16string pnpId, bool canWrite, wpdsim::PropertyList clientInfo)
    : open_(std::move(p)),
      pnpId_(std::move(pnpId)),
      canWrite_(canWrite),
      clientInfo_(std::move(clientInfo)),
      events_(std::make_shared<EventQueue>()) {
  events_->Start();
  std::lock_guard lock(open_->sessionsMu);
  open_->sessions.push_back(this);
  if (open_->removed) removed_ = true;
}

Session::~Session() { Close(); }

// The lock only waits for the calls in flight: a callback may call into this session while
// its event thread is stopped, and calls that come after see the session closed.
void Session::Close() {
  {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  {
    std::lock_guard slock(open_->sessionsMu);
    std::erase(open_->sessions, this);
  }
  events_->Stop();
  std::set<uint64_t> uploads;
  {
    std::lock_guard ulock(uploadsMu_);
    uploads.swap(uploads_);
  }
  for (uint64_t u : uploads) open_->phone->Abort(u);
  ReleasePhone(open_);
}

void Session::AddUpload(uint64_t upload) {
  std::lock_guard lock(uploadsMu_);
  uploads_.insert(upload);
}

void Session::RemoveUpload(uint64_t upload) {
  std::lock_guard lock(uploadsMu_);
  uploads_.erase(upload);
}

void Session::MarkRemoved() {
  if (removed_.exchange(true)) return;
  events_->Post({{WPD_EVENT_PARAMETER_EVENT_ID, wpdsim::Value::Guid(WPD_EVENT_DEVICE_REMOVED)},
                 {WPD_EVENT_PARAMETER_PNP_DEVICE_ID, wpdsim::Value::Str(pnpId_)}});
}

HRESULT Session::Enter(std::string_view method, std::u16string_view objectId, std::span<const PROPERTYKEY> keys) {
  mu_.lock_shared();
  HRESULT hr = S_OK;
  if (closed_) {
    hr = E_WPD_DEVICE_NOT_OPEN;
  } else if (removed_ || !wpdsim::IsPlugged(open_->name)) {
    hr = wpdsim::kDisconnectedResult;
    if (!removed_) open_->MarkRemoved();
  } else {
    hr = open_->phone->Enter(method, objectId, keys);
    if (open_->phone->Faults().TakeRemovalEvent() || (hr == wpdsim::kDisconnectedResult && open_->phone->Removed()))
      open_->MarkRemoved();
  }
  if (FAILED(hr)) mu_.unlock_shared();
  return hr;
}

bool Session::Hold() {
  mu_.lock_shared();
  if (!closed_) return true;
  mu_.unlock_shared();
  return false;
}

wpdsim::PropertyList ObjectEvent(const GUID& event, std::u16string_view objectId, const Session& s) {
  return {{WPD_EVENT_PARAMETER_EVENT_ID, wpdsim::Value::Guid(event)},
          {WPD_EVENT_PARAMETER_PNP_DEVICE_ID, wpdsim::Value::Str(s.pnpId())},
          {WPD_OBJECT_ID, wpdsim::Value::Str(std::u16string(objectId))}};
}

}  // namespace kp::wpd
