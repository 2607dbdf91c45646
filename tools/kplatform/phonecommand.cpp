// kplatform phone create | list | show | remove | fill | plug | unplug
#include <cinttypes>
#include <cstdio>
#include <memory>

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

constexpr char kHelp[] =
    "usage: kplatform phone create NAME [--manufacturer M] [--model M] [--serial S] [--firmware F]\n"
    "                              [--protocol P] [--storage \"LABEL:CAPACITY\"]... [--no-storage]\n"
    "       kplatform phone list\n"
    "       kplatform phone show NAME [--props]\n"
    "       kplatform phone remove NAME [--force]\n"
    "       kplatform phone fill NAME\n"
    "       kplatform phone plug NAME | unplug NAME\n"
    "  Simulated phones live in $KPLATFORM_ROOT/devices/NAME (letters, digits, '-', '_', '.').\n"
    "  create makes an empty phone: CAPACITY is a whole number of bytes with an optional K, M, G\n"
    "  or T suffix; without --storage it has one storage \"Phone\" of 16G; the first storage is\n"
    "  fixed, later ones removable; --no-storage makes a phone without any; the serial number\n"
    "  defaults to one derived from NAME; --protocol sets the protocol text (\"MTP: 1.00\"), so\n"
    "  that a device that is not MTP can be present.\n"
    "  list prints each phone with its plugged state, model, serial number and object count.\n"
    "  show prints the device, its storages and the object tree (folders end in \"/\");\n"
    "  --props adds every property of each object.\n"
    "  remove refuses a phone that a process has open; --force removes it even then, like a\n"
    "  phone pulled out in use.\n"
    "  fill adds the sample content (music with album art, pictures, a video, a playlist).\n"
    "  plug and unplug set whether the phone is attached (the device manager lists only\n"
    "  plugged phones).\n"
    "exit codes: 0 done, 1 not found or failed, 2 usage error\n";

int Usage(const std::string& message) { return Fail("phone", message + "\n" + kHelp, kUsage); }
int Failed(std::string_view name, HRESULT hr) { return Fail("phone", PhoneError(name, hr), kFailed); }

int Create(const std::string& name, const Args& rest) {
  PhoneSpec phoneSpec = DefaultPhoneSpec(name);
  const StorageSpec defaultStorage = phoneSpec.storages.front();
  phoneSpec.storages.clear();
  bool noStorage = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (a == "--no-storage") {
      noStorage = true;
      continue;
    }
    if (i + 1 >= rest.size()) return Usage("\"" + a + "\" is not understood");
    std::u16string value;
    if (!kp::Utf8ToUtf16(rest[++i], value) || value.empty()) return Usage(a + " needs a text");
    if (a == "--manufacturer") {
      phoneSpec.manufacturer = value;
    } else if (a == "--model") {
      phoneSpec.model = value;
    } else if (a == "--serial") {
      phoneSpec.serial = value;
    } else if (a == "--firmware") {
      phoneSpec.firmware = value;
    } else if (a == "--protocol") {
      phoneSpec.protocol = value;
    } else if (a == "--storage") {
      const size_t colon = rest[i].rfind(':');
      StorageSpec st;
      if (colon == 0 || colon == std::string::npos || !ParseCapacity(rest[i].substr(colon + 1), st.capacity))
        return Usage("--storage takes LABEL:CAPACITY, such as \"Card:32G\"");
      st.description = kp::Utf8ToUtf16Lossy(rest[i].substr(0, colon));
      if (!phoneSpec.storages.empty()) st.type = WPD_STORAGE_TYPE_REMOVABLE_RAM;
      phoneSpec.storages.push_back(st);
    } else {
      return Usage("\"" + a + "\" is not understood");
    }
  }
  if (noStorage && !phoneSpec.storages.empty()) return Usage("--no-storage and --storage do not go together");
  if (phoneSpec.storages.empty() && !noStorage) phoneSpec.storages.push_back(defaultStorage);
  const HRESULT hr = CreatePhone(phoneSpec);
  if (hr == E_INVALIDARG)
    return Usage("\"" + name + "\" is not a phone name (letters, digits, '-', '_' and '.', not first)");
  return FAILED(hr) ? Failed(name, hr) : kOk;
}

std::string DeviceText(const Phone& phone, const PROPERTYKEY& key) {
  PropertyList props;
  const std::vector<PROPERTYKEY> keys{key};
  if (phone.GetProperties(WPD_DEVICE_OBJECT_ID, &keys, props) != S_OK) return "?";
  return Printable(props[0].second.AsString());
}

int List() {
  struct Row {
    std::string name, state, model, serial, objects;
  };
  std::vector<Row> rows{{"NAME", "STATE", "MODEL", "SERIAL", "OBJECTS"}};
  for (const std::string& name : ListPhones(false)) {
    Row r{name, IsPlugged(name) ? "plugged" : "unplugged", "", "", ""};
    std::unique_ptr<Phone> phone;
    const HRESULT hr = Phone::Open(name, phone);
    if (SUCCEEDED(hr)) {
      r.model = DeviceText(*phone, WPD_DEVICE_MODEL);
      r.serial = DeviceText(*phone, WPD_DEVICE_SERIAL_NUMBER);
      r.objects = std::to_string(phone->ObjectCount());
    } else {
      r.model = hr == kCorruptStoreResult ? "(corrupt store)"
                : hr == kDiskFullResult   ? "(disk full)"
                                          : "(cannot be read)";
    }
    rows.push_back(r);
  }
  if (rows.size() == 1) {
    std::puts("no phones");
    return kOk;
  }
  size_t w[4] = {};
  for (const Row& r : rows) {
    const std::string* cells[] = {&r.name, &r.state, &r.model, &r.serial};
    for (int i = 0; i < 4; ++i) w[i] = std::max(w[i], cells[i]->size());
  }
  for (const Row& r : rows)
    std::printf("%-*s  %-*s  %-*s  %-*s  %s\n", int(w[0]), r.name.c_str(), int(w[1]), r.state.c_str(), int(w[2]),
                r.model.c_str(), int(w[3]), r.serial.c_str(), r.objects.c_str());
  return kOk;
}

int Fill(const std::string& name) {
  std::unique_ptr<Phone> phone;
  std::string why;
  HRESULT hr = Phone::Open(name, phone, &why);
  if (FAILED(hr)) return Fail("phone", PhoneError(name, hr, why), kFailed);
  hr = phone->Fill();
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS))
    return Fail("phone", "phone \"" + name + "\" already has a Music, Pictures, Videos or Playlists folder", kFailed);
  if (hr == E_UNEXPECTED) return Fail("phone", "phone \"" + name + "\" has no storage to fill", kFailed);
  return FAILED(hr) ? Failed(name, hr) : kOk;
}

}  // namespace

int PhoneCommand(const Args& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
  }
  if (args.empty()) return Usage("a subcommand is needed");
  const std::string& sub = args[0];
  if (sub == "list") return args.size() == 1 ? List() : Usage("list takes no arguments");
  if (sub != "create" && sub != "show" && sub != "remove" && sub != "fill" && sub != "plug" && sub != "unplug")
    return Usage("unknown subcommand \"" + sub + "\"");
  if (args.size() < 2 || args[1].rfind("--", 0) == 0) return Usage(sub + " needs a phone name");
  const std::string& name = args[1];
  const Args rest(args.begin() + 2, args.end());
  if (sub == "create") return Create(name, rest);
  bool flag = false;  // --props for show, --force for remove
  for (const auto& a : rest) {
    if ((sub == "show" && a == "--props") || (sub == "remove" && a == "--force"))
      flag = true;
    else
      return Usage("\"" + a + "\" is not understood");
  }
  if (sub == "show") return ShowPhone(name, flag);
  if (sub == "fill") return Fill(name);
  HRESULT hr;
  if (sub == "remove")
    hr = RemovePhone(name, flag);
  else
    hr = SetPlugged(name, sub == "plug");
  return FAILED(hr) ? Failed(name, hr) : kOk;
}

}  // namespace kptool
