// Registration scripts: arbitrary text through the registrar's parser, and every script that
// parses run against a part of the registry of its own (each root key of the script moved
// below HKEY_USERS\Fuzz, which lives only in memory).  Nothing crashes, hangs or leaks; a
// failed parse names its line; registering twice leaves what registering once leaves, and
// unregistering again removes at most more.
#include <string>
#include <vector>

#include <platform/win32/registry.h>

#include "../common/regsnapshot.h"
#include "fuzzcommon.h"
#include "registrar_script.h"

namespace {

constexpr const char* kTarget = "registrar_fuzz";
constexpr const char16_t* kScratch = u"Fuzz";

using kpfuzz::Require;

const kp::atl::RegistryReplacement kReplacements[] = {
    {u"MODULE", u"/opt/it''s/libmodule.so"},
    {u"Module_Raw", u"/opt/it's/libmodule.so"},
    {u"CLSID", u"{00000000-1111-2222-3333-444444444444}"},
};

RegSnapshot Take(HKEY scratch) {
  RegSnapshot out;
  Require(CollectRegistry(scratch, u"", out), kTarget, "the registry cannot be read back");
  return out;
}

// Runs the script with its roots moved below the scratch key; the Win32 result.
LONG Apply(kp::atl::reg::Script script, HKEY scratch, bool bRegister) {
  std::vector<HKEY> opened;
  for (size_t i = 0; i < script.roots.size(); ++i) {
    HKEY root = nullptr;
    const std::u16string name = u"root" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    Require(RegCreateKeyExW(scratch, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr) ==
                ERROR_SUCCESS,
            kTarget, "a scratch root cannot be made");
    script.roots[i].hive = root;
    opened.push_back(root);
  }
  std::u16string error;
  const LONG rc = kp::atl::reg::ApplyScript(script, bRegister, error);
  Require(rc == ERROR_SUCCESS || !error.empty(), kTarget, "a failed run without its reason");
  for (HKEY key : opened) RegCloseKey(key);
  return rc;
}

void Check(std::u16string_view text) {
  kp::atl::reg::Script script;
  std::u16string error;
  if (!kp::atl::reg::ParseScript(text, kReplacements, script, error)) {
    Require(error.rfind(u"line ", 0) == 0, kTarget, "a parse error that does not name its line");
    return;
  }
  HKEY scratch = nullptr;
  Require(RegCreateKeyExW(HKEY_USERS, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch, nullptr) ==
              ERROR_SUCCESS,
          kTarget, "the scratch key cannot be made");
  const LONG registered = Apply(script, scratch, true);
  const RegSnapshot once = Take(scratch);
  Require(Apply(script, scratch, true) == registered, kTarget, "registering again ends otherwise");
  Require(Take(scratch) == once, kTarget, "registering twice differs from registering once");

  const LONG unregistered = Apply(script, scratch, false);
  const RegSnapshot gone = Take(scratch);
  // Again it only removes: a key the script names before the keys below it was not empty
  // the first time, and may be now.
  Require(Apply(script, scratch, false) == unregistered, kTarget, "unregistering again ends otherwise");
  for (const auto& entry : Take(scratch)) {
    const auto it = gone.find(entry.first);
    Require(it != gone.end() && it->second == entry.second, kTarget, "unregistering again wrote something");
  }
  RegCloseKey(scratch);
  Require(RegDeleteTreeW(HKEY_USERS, kScratch) == ERROR_SUCCESS, kTarget, "the scratch key cannot be removed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kpfuzz::UsePrivateStateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(kpfuzz::AsUtf8(data, size));
  Check(kpfuzz::AsUnits(data, size));
  return 0;
}
