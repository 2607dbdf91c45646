// The stand-ins' one event pump and its policies: order, removal during a call, throwing
// listeners, the two ways to stop, stopping from inside a callback, the module's thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <platform/com/comobject.h>
#include <platform/com/eventpump.h>
#include <platform/win32/module.h>
#include <platform/win32/thread.h>

namespace {

using kp::com::EventPump;
using kp::com::Ref;

// A listener that records what it got and runs `action` (set before it is registered).
class Recorder final : public kp::com::Object<IUnknown> {
 public:
  explicit Recorder(std::string name, std::vector<std::string>* log, std::mutex* lock)
      : name_(std::move(name)), log_(log), lock_(lock) {}
  void Got(int value) {
    {
      std::lock_guard<std::mutex> guard(*lock_);
      log_->push_back(name_ + std::to_string(value));
    }
    if (action) action(value);
  }
  std::function<void(int)> action;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::mutex* lock_;
};

class IntEvent final : public EventPump::Event {
 public:
  explicit IntEvent(int v) : v_(v) {}
  void Deliver(IUnknown* listener) override { static_cast<Recorder*>(listener)->Got(v_); }

 private:
  int v_;
};

// Delivers nothing: tells by its Post result whether the pump is stopping yet.
class Probe final : public EventPump::Event {
 public:
  void Deliver(IUnknown*) override {}
};

class EventPumpThreads : public ::testing::Test {
 protected:
  Ref<Recorder> Listener(const std::string& name) { return Ref<Recorder>(new Recorder(name, &log_, &lock_)); }
  static HRESULT Post(EventPump& pump, int v) { return pump.Post(std::make_unique<IntEvent>(v)); }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }
  std::mutex lock_;
  std::vector<std::string> log_;
};

TEST_F(EventPumpThreads, EventsInOrderToListenersInRegistrationOrder) {
  EventPump pump(kp_this_module(), EventPump::StopMode::Deliver);
  ASSERT_EQ(pump.Start(), S_OK);
  auto a = Listener("a"), b = Listener("b");
  ASSERT_EQ(pump.Add(1, a.get()), S_OK);
  ASSERT_EQ(pump.Add(2, b.get()), S_OK);
  Post(pump, 1);
  ASSERT_TRUE(pump.Flush(10000));
  ASSERT_EQ(pump.Add(1, a.get()), S_OK);  // added again: now after b
  Post(pump, 2);
  Post(pump, 3);
  ASSERT_TRUE(pump.Flush(10000));
  EXPECT_EQ(Log(), (std::vector<std::string>{"a1", "b1", "b2", "a2", "b3", "a3"}));
  EXPECT_TRUE(pump.Remove(2));
  EXPECT_FALSE(pump.Remove(2));
}

TEST_F(EventPumpThreads, RemoveWaitsForTheCallInProgressButNotFromInside) {
  EventPump pump(kp_this_module(), EventPump::StopMode::Deliver);
  ASSERT_EQ(pump.Start(), S_OK);
  auto slow = Listener("slow"), self = Listener("self");
  std::promise<void> inside, removing;
  std::atomic<bool> finished{false};
  slow->action = [&](int) {
    inside.set_value();
    removing.get_future().wait();  // the remover is on its way
    std::this_thread::yield();
    finished = true;
  };
  self->action = [&](int) { EXPECT_TRUE(pump.Remove(2)); };  // from inside: returns at once
  pump.Add(1, slow.get());
  pump.Add(2, self.get());
  Post(pump, 1);
  inside.get_future().wait();
  std::thread remover([&] {
    removing.set_value();
    EXPECT_TRUE(pump.Remove(1));
    EXPECT_TRUE(finished) << "Remove returned while its listener was still being called";
  });
  remover.join();
  ASSERT_TRUE(pump.Flush(10000));
  Post(pump, 2);  // both are gone now
  ASSERT_TRUE(pump.Flush(10000));
  EXPECT_EQ(Log(), (std::vector<std::string>{"slow1", "self1"}));
}

TEST_F(EventPumpThreads, ThrowingListenerStaysAndTheOthersStillGetTheEvent) {
  EventPump pump(kp_this_module(), EventPump::StopMode::Deliver);
  ASSERT_EQ(pump.Start(), S_OK);
  auto thrower = Listener("t"), next = Listener("n");
  thrower->action = [](int v) {
    if (v == 1) throw std::runtime_error("listener broke");
    throw 7;
  };
  pump.Add(1, thrower.get());
  pump.Add(2, next.get());
  Post(pump, 1);
  Post(pump, 2);
  ASSERT_TRUE(pump.Flush(10000));
  EXPECT_EQ(Log(), (std::vector<std::string>{"t1", "n1", "t2", "n2"}));
}

TEST_F(EventPumpThreads, StopDeliversOrDropsWhatIsQueued) {
  for (auto mode : {EventPump::StopMode::Deliver, EventPump::StopMode::Discard}) {
    log_.clear();
    EventPump pump(kp_this_module(), mode);
    ASSERT_EQ(pump.Start(), S_OK);
    auto gate = Listener("g");
    std::promise<void> inside, open;
    std::shared_future<void> opened = open.get_future().share();
    gate->action = [&](int v) {
      if (v == 1) {
        inside.set_value();
        opened.wait();
      }
    };
    pump.Add(1, gate.get());
    Post(pump, 1);
    inside.get_future().wait();
    Post(pump, 2);  // queued behind the call in progress
    Post(pump, 3);
    std::thread stopper([&] { pump.Stop(); });
    while (pump.Post(std::make_unique<Probe>()) == S_OK) std::this_thread::yield();  // refused once stopping
    open.set_value();
    stopper.join();
    const auto expected = mode == EventPump::StopMode::Deliver ? std::vector<std::string>{"g1", "g2", "g3"}
                                                                : std::vector<std::string>{"g1"};
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(Post(pump, 5), S_FALSE);
    EXPECT_EQ(Log(), expected) << "a callback started after Stop returned";
  }
}

TEST_F(EventPumpThreads, StopFromInsideACallbackEndsTheThreadAfterIt) {
  const ULONG before = kp::ModuleThreadCount(kp_this_module());
  auto pump = std::make_unique<EventPump>(kp_this_module(), EventPump::StopMode::Discard);
  ASSERT_EQ(pump->Start(), S_OK);
  EXPECT_EQ(kp::ModuleThreadCount(kp_this_module()), before + 1);  // the pump's thread counts for this module
  auto owner = Listener("o");
  std::promise<void> done;
  owner->action = [&](int) {
    pump.reset();  // the owner goes away on the pump's thread: no deadlock, no wait for itself
    done.set_value();
  };
  pump->Add(1, owner.get());
  Post(*pump, 1);
  done.get_future().wait();
  while (kp::ModuleThreadCount(kp_this_module()) != before) std::this_thread::yield();  // it ended by itself
  EXPECT_EQ(Log(), (std::vector<std::string>{"o1"}));
}

}  // namespace
