// Creating, listing, removing and plugging phones.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "guidtext.h"
#include "phonefs.h"
#include "phonestate.h"
#include "samples.h"

namespace kp::wpdsim {

const char* const kSchema =
    "CREATE TABLE counters(one INTEGER PRIMARY KEY CHECK(one = 1), next_ord INTEGER NOT NULL,"
    "  next_object INTEGER NOT NULL, next_puoid INTEGER NOT NULL, seed INTEGER NOT NULL, head INTEGER NOT NULL);"
    "CREATE TABLE objects(ord INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, origin INTEGER NOT NULL,"
    "  has_data INTEGER NOT NULL, data_size INTEGER NOT NULL, props BLOB NOT NULL);"
    "CREATE TABLE resources(ord INTEGER NOT NULL, fmtid BLOB NOT NULL, pid INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY(ord, fmtid, pid));"
    "CREATE TABLE journal(seq INTEGER PRIMARY KEY, puoid BLOB NOT NULL, kind INTEGER NOT NULL,"
    "  origin INTEGER NOT NULL);"
    "CREATE TABLE formats(pos INTEGER PRIMARY KEY, content_type BLOB NOT NULL, format BLOB NOT NULL);";

namespace {

uint64_t Fnv(std::string_view a, std::u16string_view b) {
  uint64_t h = 1469598103934665603ull;
  for (char c : a) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  for (char16_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::unique_ptr<Obj> NewFixed(Phone::State& s, std::u16string id, std::u16string parent, std::u16string storage) {
  auto o = std::make_unique<Obj>();
  o->id = std::move(id);
  o->parent = std::move(parent);
  o->storage = std::move(storage);
  o->puoid = NewPuoid(s);
  o->origin = Origin::Phone;
  o->props = {{WPD_OBJECT_ID, Value::Str(o->id)},
              {WPD_OBJECT_PERSISTENT_UNIQUE_ID, Value::Str(GuidToText(o->puoid))},
              {WPD_OBJECT_PARENT_ID, Value::Str(o->parent)},
              {WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, Value::Str(o->storage)},
              {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT)},
              {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_PROPERTIES_ONLY)}};
  return o;
}

std::u16string Hex(uint32_t v) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string s;
  for (; v; v >>= 4) s.insert(s.begin(), kHex[v & 0xF]);
  return s.empty() ? u"0" : s;
}

std::vector<uint8_t> GuidBlob(const GUID& g) {
  uint8_t b[16];
  GuidToBytes(g, b);
  return {b, b + 16};
}

HRESULT Add(Phone::State& s, std::unique_ptr<Obj> o) {
  StoreWrite w(s);
  return FAILED(w.hr()) ? w.hr() : AddObject(s, w, std::move(o), nullptr);
}

HRESULT Build(Phone::State& s, const PhoneSpec& phoneSpec) {
  if (!s.store.Exec("PRAGMA journal_mode = WAL") || !s.store.Exec(kSchema)) return StoreResult(s.store);
  s.counters.seed = Fnv(phoneSpec.name, phoneSpec.serial);
  Statement c(s.store.db(), "INSERT INTO counters VALUES(1, 1, 1, 1, ?1, 0)");
  if (!c.Bind(1, static_cast<int64_t>(s.counters.seed)).Run()) return StoreResult(s.store);
  // A content type without formats keeps a row of its own (an empty format), so that it is
  // still listed.
  Statement f(s.store.db(), "INSERT INTO formats(content_type, format) VALUES(?1, ?2)");
  for (const auto& row : phoneSpec.formats) {
    if (row.formats.empty() && !f.Bind(1, GuidBlob(row.contentType)).Bind(2, std::vector<uint8_t>{}).Run())
      return StoreResult(s.store);
    for (const auto& format : row.formats)
      if (!f.Bind(1, GuidBlob(row.contentType)).Bind(2, GuidBlob(format)).Run()) return StoreResult(s.store);
  }
  s.formats = phoneSpec.formats;
  if (!PrepareStatements(s) || s.dataVersion.Step() != SQLITE_ROW) return StoreResult(s.store);
  s.seenVersion = s.dataVersion.Int(0);  // nobody else writes here: the model is the store
  s.dataVersion.Reset();
  auto dev = NewFixed(s, WPD_DEVICE_OBJECT_ID, u"", u"");
  std::u16string friendly = phoneSpec.friendlyName.empty() ? ToUtf16(phoneSpec.name) : phoneSpec.friendlyName;
  PropertyList more = {{WPD_OBJECT_NAME, Value::Str(friendly)},
                       {WPD_DEVICE_FRIENDLY_NAME, Value::Str(friendly)},
                       {WPD_DEVICE_MANUFACTURER, Value::Str(phoneSpec.manufacturer)},
                       {WPD_DEVICE_MODEL, Value::Str(phoneSpec.model)},
                       {WPD_DEVICE_SERIAL_NUMBER, Value::Str(phoneSpec.serial)},
                       {WPD_DEVICE_FIRMWARE_VERSION, Value::Str(phoneSpec.firmware)},
                       {WPD_DEVICE_PROTOCOL, Value::Str(phoneSpec.protocol)},
                       {WPD_DEVICE_POWER_LEVEL, Value::UI4(80)},
                       {WPD_DEVICE_POWER_SOURCE, Value::UI4(WPD_POWER_SOURCE_BATTERY)},
                       {WPD_DEVICE_TYPE, Value::UI4(WPD_DEVICE_TYPE_PHONE)},
                       {WPD_DEVICE_SYNC_PARTNER, Value::Str(u"")}};
  dev->props.insert(dev->props.end(), more.begin(), more.end());
  dev->resources = {{WPD_RESOURCE_ICON, SamplePng(32, 32, 0x3366CC)}, {WPD_RESOURCE_BRANDING_ART, SamplePng(64, 16, 0xCC6633)}};
  HRESULT hr = Add(s, std::move(dev));
  for (size_t i = 0; SUCCEEDED(hr) && i < phoneSpec.storages.size(); ++i) {
    const StorageSpec& st = phoneSpec.storages[i];
    std::u16string id = u"s" + Hex(static_cast<uint32_t>(0x10001 + 0x10000 * i));
    auto o = NewFixed(s, id, WPD_DEVICE_OBJECT_ID, id);
    PropertyList props = {{WPD_OBJECT_NAME, Value::Str(st.description)},
                          {WPD_FUNCTIONAL_OBJECT_CATEGORY, Value::Guid(WPD_FUNCTIONAL_CATEGORY_STORAGE)},
                          {WPD_STORAGE_TYPE, Value::UI4(st.type)},
                          {WPD_STORAGE_FILE_SYSTEM_TYPE, Value::Str(st.fileSystem)},
                          {WPD_STORAGE_CAPACITY, Value::UI8(st.capacity)},
                          {WPD_STORAGE_FREE_SPACE_IN_BYTES, Value::UI8(st.capacity)},
                          {WPD_STORAGE_DESCRIPTION, Value::Str(st.description)},
                          {WPD_STORAGE_SERIAL_NUMBER, Value::Str(st.serial.empty() ? phoneSpec.serial + u"-" + Hex(static_cast<uint32_t>(i + 1)) : st.serial)},
                          {WPD_STORAGE_ACCESS_CAPABILITY, Value::UI4(WPD_STORAGE_ACCESS_CAPABILITY_READWRITE)}};
    o->props.insert(o->props.end(), props.begin(), props.end());
    hr = Add(s, std::move(o));
  }
  return hr;
}

}  // namespace

PhoneSpec DefaultPhoneSpec(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%012llX", static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
  PhoneSpec spec;
  spec.name = name;
  spec.serial = kp::Utf8ToUtf16Lossy(buf);
  spec.storages.front().description = u"Phone";
  spec.storages.front().capacity = 16ull << 30;
  return spec;
}

HRESULT CreatePhone(const PhoneSpec& phoneSpec) {
  if (!ValidPhoneName(phoneSpec.name) || phoneSpec.storages.size() > 0xFFFF) return E_INVALIDARG;
  std::string root = kp::StateDir("devices");
  if (root.empty()) return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  RemoveLeftoverCreates(root);
  std::string final = root + "/" + phoneSpec.name;
  struct stat st;
  if (stat(final.c_str(), &st) == 0) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  // Built aside and renamed into place, so a phone is either whole or absent.
  std::string tmp = root + "/.new-" + phoneSpec.name + "-" + std::to_string(getpid());
  RemoveFolderContents(tmp);
  rmdir(tmp.c_str());
  if (mkdir(tmp.c_str(), 0700) != 0)
    return errno == ENOSPC ? kDiskFullResult : HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  HRESULT hr = S_OK;
  {
    Phone::State s;
    s.name = phoneSpec.name;
    s.dir = tmp;
    s.faults = std::make_shared<Faults>();
    s.dirFd = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* sub : {"staging", "data"})
      if (SUCCEEDED(hr) && mkdirat(s.dirFd, sub, 0700) != 0) hr = HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
    int lock = SUCCEEDED(hr) ? openat(s.dirFd, "lock", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    if (SUCCEEDED(hr) && lock < 0) hr = HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
    if (lock >= 0) close(lock);
    if (SUCCEEDED(hr)) hr = s.store.Open(tmp + "/phone.db", true) ? Build(s, phoneSpec) : StoreResult(s.store);
    if (hr == HRESULT_FROM_WIN32(ERROR_WRITE_FAULT) || hr == HRESULT_FROM_WIN32(ERROR_CANTOPEN)) {
      if (int sys = s.store.systemError(); sys == ENOSPC || sys == EDQUOT) hr = kDiskFullResult;
    }
  }
  if (SUCCEEDED(hr) && rename(tmp.c_str(), final.c_str()) != 0)
    hr = HRESULT_FROM_WIN32(errno == ENOTEMPTY || errno == EEXIST ? ERROR_ALREADY_EXISTS : kp::Win32ErrorFromErrno(errno));
  if (FAILED(hr)) {
    RemoveFolderContents(tmp);
    rmdir(tmp.c_str());
  }
  return hr;
}

HRESULT RemovePhone(std::string_view name, bool evenIfOpen) {
  std::string dir;
  if (!PhoneDir(name, dir)) return kNoPhoneResult;
  // Every holder keeps a shared lock: the exclusive one is had only when nobody holds it.
  int fd = open((dir + "/lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK || !evenIfOpen) {
      close(fd);
      return HRESULT_FROM_WIN32(err == EWOULDBLOCK ? ERROR_BUSY : kp::Win32ErrorFromErrno(err));
    }
  }
  // Holders fail from then on, like a phone pulled out in use: they find the mark in the
  // shared page at their next call (and their lock file gone).
  if (fd >= 0) {
    if (SharedPage* page = MapSharedPage(fd)) {
      std::atomic_ref<uint64_t>(page->removed).store(1, std::memory_order_release);
      UnmapSharedPage(page);
    }
  }
  RemoveFolderContents(dir);
  bool ok = rmdir(dir.c_str()) == 0;
  int err = errno;
  if (fd >= 0) close(fd);
  return ok ? S_OK : HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(err));
}

std::vector<std::string> ListPhones(bool pluggedOnly) {
  std::vector<std::string> out;
  std::string root = kp::StateDir("devices");
  DIR* d = root.empty() ? nullptr : opendir(root.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    struct stat st;
    if (!ValidPhoneName(n) || stat((root + "/" + n + "/phone.db").c_str(), &st) != 0) continue;
    if (pluggedOnly && !IsPlugged(n)) continue;
    out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

HRESULT SetPlugged(std::string_view name, bool plugged) {
  std::string dir;
  if (!PhoneDir(name, dir)) return kNoPhoneResult;
  std::string marker = dir + "/unplugged";
  if (plugged) {
    if (unlink(marker.c_str()) != 0 && errno != ENOENT) return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
    return S_OK;
  }
  FILE* f = fopen(marker.c_str(), "we");
  if (!f) return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  fclose(f);
  return S_OK;
}

bool IsPlugged(std::string_view name) {
  std::string dir;
  struct stat st;
  return PhoneDir(name, dir) && stat((dir + "/unplugged").c_str(), &st) != 0;
}

}  // namespace kp::wpdsim
