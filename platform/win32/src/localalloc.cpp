#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/message.h>
#include <platform/win32/winerror.h>

namespace {

// The live blocks, so that a stray or repeated LocalFree fails instead of corrupting the heap.
struct Blocks {
  std::mutex mutex;
  std::unordered_set<void*> live;
};

Blocks& TheBlocks() {
  static Blocks* blocks = new Blocks;  // never destroyed: frees may come during exit
  return *blocks;
}

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) try {
  if (uFlags & ~LMEM_ZEROINIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = std::malloc(uBytes ? uBytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (uFlags & LMEM_ZEROINIT) std::memset(p, 0, uBytes);
  try {
    Blocks& b = TheBlocks();
    std::lock_guard lock(b.mutex);
    b.live.insert(p);
  } catch (...) {
    std::free(p);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return p;
} KP_WIN32_CATCH_RETURN(nullptr)

HLOCAL LocalFree(HLOCAL hMem) {
  if (!hMem) return nullptr;
  Blocks& b = TheBlocks();
  {
    std::lock_guard lock(b.mutex);
    if (b.live.erase(hMem) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
  }
  std::free(hMem);
  return nullptr;
}
