// The process's kernel-object handle table.  Handles are never reused, so a stale handle
// fails with ERROR_INVALID_HANDLE instead of reaching another object.
#pragma once

#include <memory>

#include <platform/win32/basetypes.h>

namespace kp::win32 {

struct KernelObject {
  virtual ~KernelObject() = default;
  virtual const char* TypeName() const = 0;
  // Called by CloseHandle for each handle closed, before the table drops its reference.
  virtual void OnHandleClosed() {}
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
// Removes the handle; false (and ERROR_INVALID_HANDLE) for an unknown one.
bool RemoveHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

}  // namespace kp::win32
