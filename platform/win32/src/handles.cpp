#include "handles.h"

#include <mutex>
#include <unordered_map>

#include <platform/win32/callguard.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

namespace kp::win32 {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be closed during exit
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  const uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.objects.end()) return nullptr;
  return it->second;
}

bool RemoveHandle(HANDLE h) {
  std::shared_ptr<KernelObject> object;
  {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    object = std::move(it->second);
    t.objects.erase(it);
  }
  object->OnHandleClosed();  // outside the table lock: it may take locks of its own
  return true;
}

}  // namespace kp::win32

BOOL CloseHandle(HANDLE hObject) try {
  return kp::win32::RemoveHandle(hObject) ? TRUE : FALSE;
} KP_WIN32_CATCH_RETURN(FALSE)
