#include <platform/win32/format.h>

#include "registrar_script.h"

namespace kp::atl::reg {
namespace {

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (h_) RegCloseKey(h_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY* put() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

class Applier {
 public:
  explicit Applier(std::u16string& error) : error_(error) {}

  LONG Register(HKEY parent, const std::u16string& path, const Key& key) {
    std::u16string full = path + u"\\" + key.name;
    if (key.flag == KeyFlag::Delete || key.flag == KeyFlag::ForceRemove) {
      LONG rc = RegDeleteTreeW(parent, key.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(rc, u"cannot delete", full);
      if (key.flag == KeyFlag::Delete) return ERROR_SUCCESS;
    }
    KeyHandle h;
    LONG rc = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, h.put(), nullptr);
    if (rc != ERROR_SUCCESS) return Fail(rc, u"cannot create", full);
    for (const Value& v : key.values) {
      rc = RegSetValueExW(h.get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
      if (rc != ERROR_SUCCESS) return Fail(rc, u"cannot write a value of", full);
    }
    for (const Key& sub : key.subkeys) {
      rc = Register(h.get(), full, sub);
      if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
  }

  LONG Unregister(HKEY parent, const std::u16string& path, const Key& key) {
    std::u16string full = path + u"\\" + key.name;
    if (key.flag == KeyFlag::Delete || key.flag == KeyFlag::ForceRemove) {
      LONG rc = RegDeleteTreeW(parent, key.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(rc, u"cannot delete", full);
      return ERROR_SUCCESS;
    }
    DWORD subkeys = 0, values = 0;
    {
      KeyHandle h;
      LONG rc = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, h.put());
      if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // nothing of ours is there
      if (rc != ERROR_SUCCESS) return Fail(rc, u"cannot open", full);
      for (const Key& sub : key.subkeys) {
        rc = Unregister(h.get(), full, sub);
        if (rc != ERROR_SUCCESS) return rc;
      }
      if (key.flag == KeyFlag::NoRemove) return ERROR_SUCCESS;
      for (const Value& v : key.values) {
        rc = RegDeleteValueW(h.get(), v.name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(rc, u"cannot delete a value of", full);
      }
      rc = RegQueryInfoKeyW(h.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr);
      if (rc != ERROR_SUCCESS) return Fail(rc, u"cannot read", full);
    }
    if (subkeys != 0 || values != 0) return ERROR_SUCCESS;  // someone else's content stays
    LONG rc = RegDeleteKeyW(parent, key.name.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(rc, u"cannot delete", full);
    return ERROR_SUCCESS;
  }

 private:
  LONG Fail(LONG rc, const char16_t* what, const std::u16string& key) {
    error_ = kp::Format(u"registry: %s key %s (error %u)", what, key, static_cast<DWORD>(rc));
    return rc;
  }

  std::u16string& error_;
};

}  // namespace

LONG ApplyScript(const Script& script, bool bRegister, std::u16string& error) {
  Applier applier(error);
  for (const Root& root : script.roots) {
    for (const Key& key : root.keys) {
      LONG rc = bRegister ? applier.Register(root.hive, root.name, key) : applier.Unregister(root.hive, root.name, key);
      if (rc != ERROR_SUCCESS) return rc;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace kp::atl::reg
