#include "dispatcher_hooks.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <platform/atl/atlerror.h>
#include <platform/win32/module.h>
#include <platform/win32/thread.h>

namespace kp::zhost {
namespace {

struct Failure {
  HRESULT hr;
  std::u16string description;
};

struct Hooks {
  std::mutex lock;
  bool recording = false;
  std::vector<testing::DispatcherCall> calls;
  std::map<testing::DispatcherMethod, Failure> failures;
  HRESULT creation = S_OK;
  bool hidden = false;
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

}  // namespace

namespace detail {

HRESULT NoteDispatcherCall(testing::DispatcherMethod method, const void* dispatcher, const void* sink, DWORD cookie,
                           const VARIANT* argument) {
  Hooks& h = TheHooks();
  Failure failure{S_OK, {}};
  {
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.recording) {
      testing::DispatcherCall call{method, dispatcher, sink, cookie, {}};
      if (argument) call.argument = *argument;
      h.calls.push_back(std::move(call));
    }
    auto it = h.failures.find(method);
    if (it == h.failures.end()) return S_OK;
    failure = it->second;
  }
  if (!failure.description.empty())
    return AtlReportError(CLSID_ZEventDispatcher, failure.description.c_str(), IID_IZEventDispatcher, failure.hr);
  return failure.hr;
}

HRESULT DispatcherCreationResult() {
  Hooks& h = TheHooks();
  std::lock_guard<std::mutex> hold(h.lock);
  return h.creation;
}

bool DispatcherInterfaceHidden() {
  Hooks& h = TheHooks();
  std::lock_guard<std::mutex> hold(h.lock);
  return h.hidden;
}



}  // namespace detail

namespace testing {

void StartRecordingDispatcherCalls() {
  Hooks& h = TheHooks();
  std::vector<DispatcherCall> old;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.recording = true;
    old.swap(h.calls);
  }
}

std::vector<DispatcherCall> RecordedDispatcherCalls() {
  Hooks& h = TheHooks();
  std::lock_guard<std::mutex> hold(h.lock);
  return h.calls;
}

void FailDispatcherMethod(DispatcherMethod method, HRESULT hr, std::u16string description) {
  Hooks& h = TheHooks();
  std::lock_guard<std::mutex> hold(h.lock);
  h.failures[method] = Failure{hr, std::move(description)};
}

void RefuseDispatcherCreation(HRESULT hr) {
  Hooks& h = TheHooks();
  std::lock_guard<std::mutex> hold(h.lock);
  h.creation = hr;
}

void HideDispatcherInterface(bool hide) {
  Hooks& h = TheHooks();
  std::lock_guard<std::mutex> hold(h.lock);
  h.hidden = hide;
}

bool WaitForDeliveryThreads(DWORD milliseconds) {
  // The delivery threads are the only threads of this library, and each counts against it
  // until its very end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (kp::ModuleThreadCount(kp_this_module()) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ResetDispatcherHooks() {
  Hooks& h = TheHooks();
  std::vector<DispatcherCall> old;  // released outside the lock: an item's release may call out
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.recording = false;
    old.swap(h.calls);
    h.failures.clear();
    h.creation = S_OK;
    h.hidden = false;
  }
}

}  // namespace testing
}  // namespace kp::zhost
