// Fails a run that hangs: when the time is up, or one watched call takes too long, every
// thread's stack is printed (by gdb when it is there, else by each thread itself on a signal)
// and the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kpstress {

// Prints the stacks of all threads of this process to stderr.
void PrintAllStacks();

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // The whole run must end within total; each watched call within perCall.
  Watchdog(std::chrono::seconds total, std::chrono::seconds perCall, size_t slots);
  ~Watchdog();  // the run ended
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Slot i (one per watched thread) is in the call `what` from now on, or in none.
  void Enter(size_t slot, std::string what);
  void Leave(size_t slot);

 private:
  void Run();
  struct Slot {
    std::string what;
    Clock::time_point since;
    bool inCall = false;
  };
  const Clock::time_point deadline_;
  const std::chrono::seconds perCall_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  bool done_ = false;
  std::thread thread_;
};

// Watches one call of a slot for the length of a scope.
class WatchedCall {
 public:
  WatchedCall(Watchdog& dog, size_t slot, std::string what) : dog_(dog), slot_(slot) { dog_.Enter(slot_, std::move(what)); }
  ~WatchedCall() { dog_.Leave(slot_); }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;

 private:
  Watchdog& dog_;
  size_t slot_;
};

}  // namespace kpstress
