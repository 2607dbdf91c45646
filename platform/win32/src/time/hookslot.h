// A process-wide replaceable function for test hooks: set rarely, read on every call, and
// called outside the lock so a hook may call back into the stand-in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace kp::win32 {

template <class Signature>
class HookSlot {
 public:
  using Function = std::function<Signature>;

  void Set(Function f) {
    auto p = f ? std::make_shared<const Function>(std::move(f)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(p);
  }
  // The hook, or null when none is set.
  std::shared_ptr<const Function> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hook_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Function> hook_;
};

}  // namespace kp::win32
