#include "user_state.h"

#include <unistd.h>

namespace kp::win32::user {
namespace {

// Ends the thread's queue with the thread: queued messages are dropped, senders waiting on
// it get 0, and the thread's windows go away.
struct QueueOwner {
  std::shared_ptr<Queue> queue;

  ~QueueOwner() {
    if (!queue) return;
    std::deque<Posted> dropped;
    std::vector<Retrieved> retrieved;
    std::vector<std::shared_ptr<Window>> windows;
    {
      State& s = TheState();
      std::lock_guard lock(s.mutex);
      s.queues.erase(queue->threadId);
      dropped.swap(queue->posted);
      retrieved.swap(queue->retrieved);
      for (auto& sent : queue->sent) {
        sent->done = true;
        sent->sender->cv.notify_all();
      }
      queue->sent.clear();
      for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (it->second->threadId == queue->threadId) {
          --it->second->cls->windows;
          windows.push_back(std::move(it->second));
          it = s.windows.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
};

thread_local QueueOwner t_queue;

}  // namespace

State& TheState() {
  static State* state = new State;  // never destroyed: queues end with their threads at exit
  return *state;
}

DWORD CurrentThreadId() { return static_cast<DWORD>(gettid()); }

Window* FindWindowLocked(HWND h) {
  auto& s = TheState();
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(h));
  return it == s.windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<Queue> QueueOfLocked(DWORD threadId) {
  auto& s = TheState();
  auto it = s.queues.find(threadId);
  return it == s.queues.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> CurrentQueueLocked() {
  if (!t_queue.queue) {
    auto q = std::make_shared<Queue>();
    q->threadId = CurrentThreadId();
    TheState().queues[q->threadId] = q;
    t_queue.queue = std::move(q);
  }
  return t_queue.queue;
}

void PostLocked(Queue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, Payload payload) {
  Posted p{};
  p.msg.hwnd = hwnd;
  p.msg.message = message;
  p.msg.wParam = wParam;
  p.msg.lParam = lParam;
  p.msg.time = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
  p.payload = std::move(payload);
  q.posted.push_back(std::move(p));
  q.cv.notify_all();
}

std::vector<Posted> TakeMessagesOfLocked(HWND h) {
  std::vector<Posted> out;
  Window* w = FindWindowLocked(h);
  if (!w) return out;
  auto q = QueueOfLocked(w->threadId);
  if (!q) return out;
  for (auto it = q->posted.begin(); it != q->posted.end();) {
    if (it->msg.hwnd == h) {
      out.push_back(std::move(*it));
      it = q->posted.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace kp::win32::user
