// The hot-plug watcher: polls the devices folder a few times a second while a manager or
// an opened device exists.  Plugged and unplugged phones become WM_DEVICECHANGE messages;
// opened phones that went away (unplugged, deleted, or disconnected with a removal event)
// get WPD_EVENT_DEVICE_REMOVED.
#include <algorithm>
#include <chrono>

#include <platform/win32/winuser.h>
#include <platform/wpd/wpdtesting.h>

#include "session.h"

namespace kp::wpd {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

struct Watcher {
  std::mutex mu;  // users, thread
  std::condition_variable cv;
  int users = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;

  std::mutex pollMu;  // known
  bool primed = false;
  std::vector<std::string> known;
};

Watcher& W() {
  static auto* w = new Watcher;  // outlives static destructors
  return *w;
}

void Poll(bool announce) {
  Watcher& w = W();
  std::vector<std::string> now = wpdsim::ListPhones(true);  // sorted
  {
    std::lock_guard lock(w.pollMu);
    if (w.primed && announce) {
      std::vector<std::string> came, went;
      std::set_difference(now.begin(), now.end(), w.known.begin(), w.known.end(), std::back_inserter(came));
      std::set_difference(w.known.begin(), w.known.end(), now.begin(), now.end(), std::back_inserter(went));
      for (const auto& n : came) kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, PnpIdOf(n));
      for (const auto& n : went)
        kp::BroadcastDeviceInterfaceChange(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_WPD, PnpIdOf(n));
    }
    w.known = std::move(now);
    w.primed = true;
  }
  CheckOpenPhones();
}

void Run(std::shared_ptr<std::atomic<bool>> stop) {
  Watcher& w = W();
  for (;;) {
    {
      std::unique_lock lock(w.mu);
      if (w.cv.wait_for(lock, kPollInterval, [&] { return stop->load(); })) return;
    }
    Poll(true);
  }
}

}  // namespace

void WatcherAddUser() {
  Watcher& w = W();
  bool start = false;
  {
    std::lock_guard lock(w.mu);
    start = w.users++ == 0;
  }
  if (!start) return;
  Poll(false);  // the phones present now are not news
  std::lock_guard lock(w.mu);
  if (w.thread.joinable() || w.users == 0) return;
  w.stop = std::make_shared<std::atomic<bool>>(false);
  w.thread = std::thread(Run, w.stop);
}

void WatcherRemoveUser() {
  Watcher& w = W();
  std::thread t;
  {
    std::lock_guard lock(w.mu);
    if (--w.users > 0 || !w.thread.joinable()) return;
    w.stop->store(true);
    t = std::move(w.thread);
  }
  w.cv.notify_all();
  t.join();
}

void PollDevicesNow() { Poll(true); }

}  // namespace kp::wpd
