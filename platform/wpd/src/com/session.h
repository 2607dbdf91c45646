// What the device objects of one process share: each phone opened once (the phone's own
// lock allows one open per machine), the sessions of the device objects that opened it,
// their event threads, and the watcher that notices phones coming and going.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/wpd/portabledeviceapi.h>
#include <wpdsim/simulator.h>

#include "comobject.h"

namespace kp::wpd {

std::u16string PnpIdOf(std::string_view phoneName);
// The phone name inside a PnP id made by PnpIdOf; false for any other text.
bool PhoneNameOf(std::u16string_view pnpId, std::string& name);

class Session;

// One phone opened by this process.
struct OpenPhone {
  std::string name;
  std::unique_ptr<wpdsim::Phone> phone;
  int users = 0;  // guarded by the registry's lock
  std::mutex sessionsMu;
  std::vector<Session*> sessions;
  std::atomic<bool> removed{false};

  // Queues an event for every session of this phone.
  void Broadcast(const wpdsim::PropertyList& params);
  // The phone went away: every session fails from now on and gets WPD_EVENT_DEVICE_REMOVED once.
  void MarkRemoved();
};

// Opens the phone or shares the one already open here; Release closes it with its last user.
HRESULT AcquirePhone(const std::string& name, std::shared_ptr<OpenPhone>& out);
void ReleasePhone(std::shared_ptr<OpenPhone>& p);
// Marks removed every phone open here that was unplugged, deleted, or disconnected with a
// removal event (for the watcher).
void CheckOpenPhones();

// Delivers events to the callbacks registered with Advise, on a thread of its own, never
// while a lock is held; Unadvise never waits for a callback in flight.
class EventQueue : public std::enable_shared_from_this<EventQueue> {
 public:
  ~EventQueue();
  void Start();
  // Stops the thread; from the thread itself (a callback closing the device) it is let go.
  void Stop();
  void Post(wpdsim::PropertyList params);
  HRESULT Advise(IPortableDeviceEventCallback* cb, std::u16string& cookie);
  HRESULT Unadvise(std::u16string_view cookie);

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<wpdsim::PropertyList> queue_;  // taken from the front: a backlog drains in linear time
  std::vector<std::pair<std::u16string, Ref<IPortableDeviceEventCallback>>> sinks_;
  bool stop_ = false;
  std::thread thread_;
};

// The state of one opened device object; content, properties and the rest hold it.
class Session {
 public:
  Session(std::shared_ptr<OpenPhone> p, std::u16string pnpId, bool canWrite, wpdsim::PropertyList clientInfo);
  ~Session();
  void Close();

  // The first step of every COM method: S_OK, or what it must fail with.  On S_OK the
  // caller holds the session until it calls Leave (the Call guard below).
  HRESULT Enter(std::string_view method, std::u16string_view objectId = {}, std::span<const PROPERTYKEY> keys = {});
  void Leave() { mu_.unlock_shared(); }
  // Holds the session open without the fault rules (clean-up paths); false when closed.
  bool Hold();
  wpdsim::Phone& phone() { return *open_->phone; }
  bool canWrite() const { return canWrite_; }
  const std::u16string& pnpId() const { return pnpId_; }
  const wpdsim::PropertyList& clientInfo() const { return clientInfo_; }
  OpenPhone& open() { return *open_; }
  EventQueue& events() { return *events_; }
  void MarkRemoved();
  // Uploads begun through this session: Close drops those still staged, since the phone may
  // stay open for other sessions.
  void AddUpload(uint64_t upload);
  void RemoveUpload(uint64_t upload);

 private:
  std::shared_mutex mu_;  // shared: calls in flight; exclusive: Close
  std::mutex uploadsMu_;
  std::set<uint64_t> uploads_;
  std::shared_ptr<OpenPhone> open_;
  std::u16string pnpId_;
  bool canWrite_;
  wpdsim::PropertyList clientInfo_;
  std::shared_ptr<EventQueue> events_;
  std::atomic<bool> removed_{false};
  bool closed_ = false;
};

// Enters a session for the length of a method.
class Call {
 public:
  Call(Session& s, std::string_view method, std::u16string_view objectId = {}, std::span<const PROPERTYKEY> keys = {})
      : s_(s), hr_(s.Enter(method, objectId, keys)) {}
  ~Call() {
    if (SUCCEEDED(hr_)) s_.Leave();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  HRESULT hr() const { return hr_; }
  bool ok() const { return SUCCEEDED(hr_); }

 private:
  Session& s_;
  HRESULT hr_;
};

// Event parameters of an object event.
wpdsim::PropertyList ObjectEvent(const GUID& event, std::u16string_view objectId, const Session& s);

// The watcher thread runs while any manager or open phone needs it.
void WatcherAddUser();
void WatcherRemoveUser();

}  // namespace kp::wpd
