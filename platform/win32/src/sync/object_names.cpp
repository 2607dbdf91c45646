#include "object_names.h"

#include <string_view>
#include <unordered_map>

#include <platform/win32/textutil.h>

namespace kp::win32 {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::u16string, std::weak_ptr<KernelObject>> objects;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be closed during exit
  return *table;
}

bool StripPrefix(std::u16string_view& rest, std::u16string_view prefix) {
  if (rest.size() < prefix.size() || !EqualsNoCase(rest.substr(0, prefix.size()), prefix)) return false;
  rest.remove_prefix(prefix.size());
  return true;
}

}  // namespace

bool ParseObjectName(const char16_t* raw, ObjectName& out) {
  std::u16string_view rest(raw, Utf16Length(raw));
  if (rest.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  out.global = StripPrefix(rest, u"Global\\");
  if (!out.global) StripPrefix(rest, u"Local\\");
  if (rest.find(u'\\') != std::u16string_view::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // no such object folder
    return false;
  }
  if (rest.empty() || !Utf16ToUtf8(rest, out.utf8)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  out.name.assign(rest);
  out.key = (out.global ? u"G\\" : u"L\\") + out.name;
  return true;
}

std::mutex& NamedObjectsMutex() { return TheTable().mutex; }

void ForgetNamedObjectsInChild() { TheTable().objects.clear(); }

std::shared_ptr<KernelObject> FindNamedLocked(const std::u16string& key) {
  auto& objects = TheTable().objects;
  auto it = objects.find(key);
  if (it == objects.end()) return nullptr;
  auto object = it->second.lock();
  if (!object) objects.erase(it);
  return object;
}

void AddNamedLocked(const std::u16string& key, const std::shared_ptr<KernelObject>& object) {
  auto& objects = TheTable().objects;
  for (auto it = objects.begin(); it != objects.end();) {
    it = it->second.expired() ? objects.erase(it) : std::next(it);
  }
  objects[key] = object;
}

}  // namespace kp::win32
