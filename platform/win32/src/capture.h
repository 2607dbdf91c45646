// The latest items of an in-process capture that tests read, thread-safe and bounded.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace kp::win32 {

template <class T>
class BoundedCapture {
 public:
  explicit BoundedCapture(size_t limit) : limit_(limit) {}
  void Add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (items_.size() > limit_) items_.pop_front();
  }
  std::vector<T> Snapshot() {
    std::lock_guard lock(mutex_);
    return {items_.begin(), items_.end()};
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace kp::win32
