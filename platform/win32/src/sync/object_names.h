// Names of events and mutexes: parsing, and the process's table of named objects.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <platform/win32/basetypes.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

#include "handles.h"

namespace kp::win32 {

struct ObjectName {
  bool global = false;
  std::u16string name;  // without its namespace prefix
  std::string utf8;     // the same, for file names
  std::u16string key;   // namespace and name: the table's key
};

// False with the last error set for a name that cannot name an object.  raw is not empty.
bool ParseObjectName(const char16_t* raw, ObjectName& out);

// The table maps keys to live objects; entries of destroyed objects are dropped on the way.
std::mutex& NamedObjectsMutex();
std::shared_ptr<KernelObject> FindNamedLocked(const std::u16string& key);
void AddNamedLocked(const std::u16string& key, const std::shared_ptr<KernelObject>& object);
// A forked child starts with no named objects of its own: the ones it copied share their
// lock files' descriptions with the parent, so a name opened there again gets a fresh one.
void ForgetNamedObjectsInChild();

// A new handle to an object found by name; an object of another type under that name:
// ERROR_INVALID_HANDLE.
template <class T>
HANDLE HandleForExisting(std::shared_ptr<KernelObject> existing) {
  auto typed = std::dynamic_pointer_cast<T>(std::move(existing));
  if (!typed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return InsertHandle(std::move(typed));
}

// Opens the object of that name when this process has one, else calls make(existedElsewhere),
// which returns the new object or nullptr with the last error set.  The last error ends as
// ERROR_ALREADY_EXISTS when the object existed, else ERROR_SUCCESS.  An object of another
// type under that name: ERROR_INVALID_HANDLE.
template <class T, class Make>
HANDLE CreateOrOpenNamed(const ObjectName& name, Make&& make) {
  std::lock_guard lock(NamedObjectsMutex());
  if (auto existing = FindNamedLocked(name.key)) {
    HANDLE h = HandleForExisting<T>(std::move(existing));
    if (h) SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  bool existedElsewhere = false;
  std::shared_ptr<T> created = make(existedElsewhere);
  if (!created) return nullptr;
  AddNamedLocked(name.key, created);
  HANDLE h = InsertHandle(std::move(created));
  SetLastError(existedElsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Opens the object of that name in this process, else asks openElsewhere() (nullptr with the
// last error set when there is none).
template <class T, class OpenElsewhere>
HANDLE OpenNamed(const char16_t* raw, OpenElsewhere&& openElsewhere) {
  if (!raw || !*raw) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ObjectName name;
  if (!ParseObjectName(raw, name)) return nullptr;
  std::lock_guard lock(NamedObjectsMutex());
  if (auto existing = FindNamedLocked(name.key)) return HandleForExisting<T>(std::move(existing));
  std::shared_ptr<T> opened = openElsewhere(name);
  if (!opened) return nullptr;
  AddNamedLocked(name.key, opened);
  return InsertHandle(std::move(opened));
}

}  // namespace kp::win32
