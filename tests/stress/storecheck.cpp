#include "storecheck.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>

#include <platform/win32/kpstate.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>
#include <wpdsim/simulator.h>

namespace kpstress {
namespace {

std::string U8(std::u16string_view s) { return kp::Utf16ToUtf8Lossy(std::u16string(s)); }

// The names of the plain files in a folder (none when it does not exist).
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) out.insert(e.path().filename().string());
  return out;
}

std::u16string Text(const kp::wpdsim::PropertyList& props, const PROPERTYKEY& key) {
  const kp::wpdsim::Value* v = kp::wpdsim::FindProperty(props, key);
  return v && v->type() == kp::wpdsim::Vt::LpWStr ? v->AsString() : std::u16string();
}

}  // namespace

std::vector<std::string> CheckPhoneStore(const std::string& phoneName, const DataCheck& dataCheck) {
  std::vector<std::string> problems;
  const std::string dir = kp::StateDir("devices") + "/" + phoneName;
  // Seen before the phone is opened: an open by the only holder clears them.
  const std::set<std::string> dataFiles = FilesIn(dir + "/data");
  for (const std::string& staged : FilesIn(dir + "/staging")) problems.push_back("staged upload left: " + staged);

  std::unique_ptr<kp::wpdsim::Phone> phone;
  std::string why;
  if (HRESULT hr = kp::wpdsim::Phone::Open(phoneName, phone, &why); FAILED(hr)) {
    problems.push_back("the store cannot be opened: " + why);
    return problems;
  }

  // The tree from the device object, each object once.
  std::vector<std::u16string> ids{u"DEVICE"};
  std::set<std::u16string> seen{u"DEVICE"};
  for (size_t i = 0; i < ids.size(); ++i) {
    std::vector<std::u16string> children;
    if (FAILED(phone->Children(ids[i], children))) problems.push_back("children unreadable: " + U8(ids[i]));
    for (std::u16string& child : children)
      if (seen.insert(child).second) ids.push_back(std::move(child));
  }
  if (ids.size() != phone->ObjectCount())
    problems.push_back(std::to_string(phone->ObjectCount() - ids.size()) + " object(s) not reachable from DEVICE");

  std::set<std::string> owned;
  for (const std::u16string& id : ids) {
    std::vector<PROPERTYKEY> resources;
    phone->Resources(id, resources);
    bool hasData = false;
    for (const PROPERTYKEY& key : resources) hasData = hasData || IsEqualPropertyKey(key, WPD_RESOURCE_DEFAULT);
    if (hasData) {
      const std::string file = U8(id);
      owned.insert(file);
      uint64_t recorded = 0;
      phone->ResourceSize(id, WPD_RESOURCE_DEFAULT, recorded);
      struct stat st{};
      if (stat((dir + "/data/" + file).c_str(), &st) != 0) {
        problems.push_back("object " + file + " has no data file");
      } else if (static_cast<uint64_t>(st.st_size) != recorded) {
        problems.push_back("object " + file + " holds " + std::to_string(st.st_size) + " of " +
                           std::to_string(recorded) + " bytes");
      } else if (dataCheck) {
        kp::wpdsim::PropertyList props;
        const std::vector<PROPERTYKEY> keys{WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_NAME};
        phone->GetProperties(id, &keys, props);
        std::u16string name = Text(props, WPD_OBJECT_ORIGINAL_FILE_NAME);
        if (name.empty()) name = Text(props, WPD_OBJECT_NAME);
        std::string data(static_cast<size_t>(recorded), '\0');
        size_t got = 0;
        if (FAILED(phone->ReadResource(id, WPD_RESOURCE_DEFAULT, 0, data.data(), data.size(), got)) ||
            got != data.size()) {
          problems.push_back("object " + file + " cannot be read whole");
        } else if (std::string wrong = dataCheck(name, data); !wrong.empty()) {
          problems.push_back("object " + file + " (" + U8(name) + "): " + wrong);
        }
      }
    }
    std::vector<std::u16string> refs;
    if (SUCCEEDED(phone->GetReferences(id, refs)))
      for (const std::u16string& ref : refs)
        if (!phone->Exists(ref)) problems.push_back("object " + U8(id) + " refers to missing " + U8(ref));
  }
  for (const std::string& file : dataFiles)
    if (!owned.count(file)) problems.push_back("data file of no object: " + file);
  return problems;
}

}  // namespace kpstress
