// kplatform phone show: the phone as a person reads it.
#include <cstdio>
#include <memory>
#include <utility>

#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <wpdsim/simulator.h>
#include <platform/wpd/wpdconstants.h>

#include "command.h"
#include "phonecommand.h"
#include "phonetext.h"

namespace kptool {
namespace {

using namespace kp::wpdsim;

class Printer {
 public:
  Printer(const Phone& phone, bool allProperties) : phone_(phone), all_(allProperties) {}

  void Device() {
    PropertyList p = Props(WPD_DEVICE_OBJECT_ID);
    std::printf("%s: %s %s\n", phone_.Name().c_str(), Str(p, WPD_DEVICE_MANUFACTURER).c_str(),
                Str(p, WPD_DEVICE_MODEL).c_str());
    std::printf("  serial %s, firmware %s, %s, battery %llu%%\n", Str(p, WPD_DEVICE_SERIAL_NUMBER).c_str(),
                Str(p, WPD_DEVICE_FIRMWARE_VERSION).c_str(), Str(p, WPD_DEVICE_PROTOCOL).c_str(),
                static_cast<unsigned long long>(Num(p, WPD_DEVICE_POWER_LEVEL)));
    std::printf("  %s, %zu objects\n", IsPlugged(phone_.Name()) ? "plugged in" : "unplugged", phone_.ObjectCount());
    Details(p, WPD_DEVICE_OBJECT_ID, 2);
  }

  void Storages() {
    for (const std::u16string& id : phone_.FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE)) {
      PropertyList p = Props(id);
      const Value* type = FindProperty(p, WPD_STORAGE_TYPE);
      std::printf("\nStorage \"%s\": %s, %s free (%s, %s)\n", Str(p, WPD_STORAGE_DESCRIPTION).c_str(),
                  HumanSize(Num(p, WPD_STORAGE_CAPACITY)).c_str(),
                  HumanSize(Num(p, WPD_STORAGE_FREE_SPACE_IN_BYTES)).c_str(), Str(p, WPD_STORAGE_FILE_SYSTEM_TYPE).c_str(),
                  type && type->AsUnsigned() == WPD_STORAGE_TYPE_REMOVABLE_RAM ? "removable" : "fixed");
      Details(p, id, 2);
      Tree(id);
    }
  }

 private:
  PropertyList Props(const std::u16string& id) const {
    PropertyList p;
    phone_.GetProperties(id, nullptr, p);
    return p;
  }
  static std::string Str(const PropertyList& p, const PROPERTYKEY& key) {
    const Value* v = FindProperty(p, key);
    return v && v->type() == Vt::LpWStr ? Printable(v->AsString()) : std::string();
  }
  static uint64_t Num(const PropertyList& p, const PROPERTYKEY& key) {
    const Value* v = FindProperty(p, key);
    return v && v->IsInteger() ? v->AsUnsigned() : 0;
  }
  static bool Is(const PropertyList& p, const GUID& contentType) {
    const Value* v = FindProperty(p, WPD_OBJECT_CONTENT_TYPE);
    return v && v->type() == Vt::Clsid && v->AsGuid() == contentType;
  }

  // The object's path below its storage, for playlist entries.
  std::string Path(const std::u16string& id) const {
    std::string path;
    std::u16string at = id;
    for (int depth = 0; depth < 256; ++depth) {
      PropertyList p;
      const std::vector<PROPERTYKEY> keys{WPD_OBJECT_NAME, WPD_OBJECT_PARENT_ID, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID};
      if (FAILED(phone_.GetProperties(at, &keys, p))) return Printable(id) + " (missing)";
      if (at == p[2].second.AsString()) break;  // the storage itself
      path = Str(p, WPD_OBJECT_NAME) + (path.empty() ? "" : "/" + path);
      at = p[1].second.AsString();
    }
    return path;
  }

  // With --props: every property and the resources, below the object's line.
  void Details(const PropertyList& p, const std::u16string& id, size_t indent) const {
    if (!all_) return;
    const std::string pad(indent + 2, ' ');
    for (const auto& [k, v] : p) std::printf("%s%s = %s\n", pad.c_str(), KeyName(k).c_str(), ValueText(v).c_str());
    std::vector<PROPERTYKEY> res;
    phone_.Resources(id, res);
    for (const auto& k : res) {
      uint64_t size = 0;
      phone_.ResourceSize(id, k, size);
      std::printf("%sresource %s: %s\n", pad.c_str(), KeyName(k).c_str(), HumanSize(size).c_str());
    }
  }

  // What a person wants to know of an object beside its name.
  std::string Summary(const PropertyList& p, const std::u16string& id, bool folder) const {
    std::string s;
    auto add = [&s](const std::string& part) {
      if (!part.empty()) s += (s.empty() ? "" : ", ") + part;
    };
    uint64_t art = 0;
    if (SUCCEEDED(phone_.ResourceSize(id, WPD_RESOURCE_ALBUM_ART, art))) add("album art " + HumanSize(art));
    if (folder) return s;
    if (Is(p, WPD_CONTENT_TYPE_PLAYLIST)) {
      const Value* refs = FindProperty(p, WPD_OBJECT_REFERENCES);
      const size_t n = refs ? refs->AsIds().size() : 0;
      add("playlist, " + std::to_string(n) + (n == 1 ? " entry" : " entries"));
      return s;
    }
    std::vector<PROPERTYKEY> res;
    phone_.Resources(id, res);
    if (!res.empty() && res[0] == WPD_RESOURCE_DEFAULT) add(HumanSize(Num(p, WPD_OBJECT_SIZE)));
    if (Is(p, WPD_CONTENT_TYPE_AUDIO)) {
      std::string tags;
      for (const auto& key : {WPD_MEDIA_ARTIST, WPD_MUSIC_ALBUM, WPD_MEDIA_TITLE}) {
        const std::string t = Str(p, key);
        if (!t.empty()) tags += (tags.empty() ? "" : " / ") + t;
      }
      add(tags);
      if (uint64_t track = Num(p, WPD_MUSIC_TRACK)) add("track " + std::to_string(track));
    }
    if (uint64_t w = Num(p, WPD_MEDIA_WIDTH), h = Num(p, WPD_MEDIA_HEIGHT); w && h)
      add(std::to_string(w) + "x" + std::to_string(h));
    if (uint64_t ms = Num(p, WPD_MEDIA_DURATION)) add(Duration(ms));
    return s;
  }

  // Depth first, children in the phone's order, without recursion (trees may be deep).
  void Tree(const std::u16string& storage) const {
    std::vector<std::pair<std::u16string, size_t>> stack;
    auto pushChildren = [&](const std::u16string& parent, size_t depth) {
      std::vector<std::u16string> kids;
      phone_.Children(parent, kids);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth);
      return !kids.empty();
    };
    pushChildren(storage, 1);
    while (!stack.empty()) {
      auto [id, depth] = stack.back();
      stack.pop_back();
      const PropertyList p = Props(id);
      std::vector<std::u16string> kids;
      phone_.Children(id, kids);
      const bool folder = Is(p, WPD_CONTENT_TYPE_FOLDER) || !kids.empty();
      std::string name = Str(p, WPD_OBJECT_NAME);
      if (name.empty()) name = "(" + Printable(id) + ")";
      const std::string summary = Summary(p, id, folder);
      const std::string pad(2 * depth, ' ');
      std::printf("%s%s%s%s%s\n", pad.c_str(), name.c_str(), folder ? "/" : "", summary.empty() ? "" : "  ",
                  summary.c_str());
      Details(p, id, 2 * depth);
      if (const Value* refs = FindProperty(p, WPD_OBJECT_REFERENCES); refs && !folder)
        for (const auto& r : refs->AsIds()) std::printf("%s  -> %s\n", pad.c_str(), Path(r).c_str());
      pushChildren(id, depth + 1);
    }
  }

  const Phone& phone_;
  bool all_;
};

}  // namespace

int ShowPhone(const std::string& name, bool allProperties) {
  std::unique_ptr<Phone> phone;
  std::string why;
  if (HRESULT hr = Phone::Open(name, phone, &why); FAILED(hr)) return Fail("phone", PhoneError(name, hr, why), kFailed);
  Printer printer(*phone, allProperties);
  printer.Device();
  printer.Storages();
  return kOk;
}

}  // namespace kptool
