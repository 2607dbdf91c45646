#include <platform/com/taskmem.h>
#include <platform/com/testing/taskmemtesting.h>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};
}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  void* p = std::malloc(cb == 0 ? 1 : cb);
  if (p) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);  // the block stays counted once, moved or not
}

void CoTaskMemFree(LPVOID pv) {
  if (!pv) return;
  std::free(pv);
  g_frees.fetch_add(1, std::memory_order_relaxed);
}

namespace kp::testing {
TaskMemCounts TaskMemTotals() {
  return {g_allocations.load(std::memory_order_relaxed), g_frees.load(std::memory_order_relaxed)};
}
uint64_t TaskMemOutstanding() {
  const TaskMemCounts c = TaskMemTotals();
  return c.allocations - c.frees;
}
}  // namespace kp::testing
