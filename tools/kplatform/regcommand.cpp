// kplatform reg query | add | delete | export
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <platform/win32/regtext.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "command.h"
#include "regkeys.h"

namespace kptool {
namespace {

constexpr char kHelp[] =
    "usage: kplatform reg query KEY [/v NAME | /ve]\n"
    "       kplatform reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "       kplatform reg delete KEY [/v NAME | /ve] [/f]\n"
    "       kplatform reg export [KEY]\n"
    "  KEY is a path like HKCU\\Software\\X or HKEY_LOCAL_MACHINE\\Software\\X (roots HKLM, HKCU,\n"
    "  HKCR, HKU, HKCC).  /v names a value, /ve the default value.  TYPE is REG_SZ (default),\n"
    "  REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \\0), REG_DWORD, REG_QWORD (decimal or 0x\n"
    "  hex) or REG_BINARY (hex digits).  add overwrites an existing value only with /f; delete of\n"
    "  a whole key (with everything below it) needs /f.  export with no KEY prints HKLM and HKCU.\n"
    "  HKU and HKCC live only in one process's memory: add and delete refuse them.\n"
    "exit codes: 0 done, 1 not found or failed, 2 usage error\n";

struct Options {
  std::string command;
  std::optional<KeyPath> key;
  std::optional<std::u16string> value;
  std::string type = "REG_SZ";
  std::optional<std::string> data;
  bool force = false;
};

int Usage(const std::string& message) { return Fail("reg", message + "\n" + kHelp, kUsage); }

// Parses the words after "reg"; returns a usage error's exit code, or -1 when they are fine.
int ParseOptions(const Args& args, Options& o) {
  if (args.empty()) return Usage("a subcommand is needed");
  o.command = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string word;
    if (kp::EqualsNoCase(kp::Utf8ToUtf16Lossy(a), u"/v")) {
      std::u16string name;
      if (!next(word) || !kp::Utf8ToUtf16(word, name)) return Usage("/v needs a value name");
      o.value = name;
    } else if (kp::EqualsNoCase(kp::Utf8ToUtf16Lossy(a), u"/ve")) {
      o.value = u"";
    } else if (kp::EqualsNoCase(kp::Utf8ToUtf16Lossy(a), u"/t")) {
      if (!next(o.type)) return Usage("/t needs a type");
    } else if (kp::EqualsNoCase(kp::Utf8ToUtf16Lossy(a), u"/d")) {
      if (!next(word)) return Usage("/d needs data");
      o.data = word;
    } else if (kp::EqualsNoCase(kp::Utf8ToUtf16Lossy(a), u"/f")) {
      o.force = true;
    } else if (!o.key && a[0] != '/') {
      KeyPath key;
      if (!ParseKeyPath(a, key)) return Usage("\"" + a + "\" is not a key path (it starts with HKLM, HKCU, ...)");
      o.key = key;
    } else {
      return Usage("\"" + a + "\" is not understood");
    }
  }
  return -1;
}

void AppendUnits(std::vector<BYTE>& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(BYTE(c & 0xFF));
    out.push_back(BYTE(c >> 8));
  }
  out.insert(out.end(), {0, 0});
}

bool ParseNumber(const std::string& text, unsigned long long max, std::vector<BYTE>& out, size_t width) {
  // Decimal, or hexadecimal after 0x; never octal, and no sign or space strtoull would take.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  if (!(hex ? std::isxdigit(static_cast<unsigned char>(*digits)) : std::isdigit(static_cast<unsigned char>(*digits))))
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (*end || errno || v > max) return false;
  for (size_t i = 0; i < width; ++i) out.push_back(BYTE(v >> (8 * i)));
  return true;
}

// The bytes of DATA for TYPE, as people write them on a command line.
bool EncodeData(DWORD type, const std::string& text, std::vector<BYTE>& out) {
  std::u16string wide;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (!kp::Utf8ToUtf16(text, wide)) return false;
      AppendUnits(out, wide);
      return true;
    case REG_MULTI_SZ:
      if (!kp::Utf8ToUtf16(text, wide)) return false;
      for (size_t start = 0; !wide.empty();) {
        const size_t sep = wide.find(u"\\0", start);
        AppendUnits(out, std::u16string_view(wide).substr(start, sep - start));
        if (sep == std::u16string::npos) break;
        start = sep + 2;
      }
      out.insert(out.end(), {0, 0});
      return true;
    case REG_DWORD: return ParseNumber(text, 0xFFFFFFFFull, out, 4);
    case REG_QWORD: return ParseNumber(text, ~0ull, out, 8);
    case REG_BINARY:
      if (text.size() % 2) return false;
      for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long long b = std::strtoull(pair.c_str(), &end, 16);
        const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (*end || !hex(pair[0]) || !hex(pair[1])) return false;
        out.push_back(BYTE(b));
      }
      return true;
    default: return false;
  }
}

int Query(const Options& o) {
  HKEY key = nullptr;
  if (LONG e = RegOpenKeyExW(o.key->root, o.key->sub.c_str(), 0, KEY_READ, &key))
    return Fail("reg", Utf8(o.key->Full()) + ": " + ErrorText(e), kFailed);
  std::vector<ValueEntry> values;
  std::vector<std::u16string> subkeys;
  LONG e = ReadValues(key, values);
  if (!e && !o.value) e = ReadSubkeys(key, subkeys);
  RegCloseKey(key);
  if (e) return Fail("reg", Utf8(o.key->Full()) + ": " + ErrorText(e), kFailed);
  bool found = !o.value;
  std::printf("%s\n", Utf8(o.key->Full()).c_str());
  for (const auto& v : values) {
    if (o.value && !kp::EqualsNoCase(v.name, *o.value)) continue;
    found = true;
    std::printf("    %s\n", kp::FormatRegValueLine(v.name, v.type, v.data.data(), v.data.size()).c_str());
  }
  if (!found) return Fail("reg", "value \"" + Utf8(*o.value) + "\" not found in " + Utf8(o.key->Full()), kFailed);
  for (const auto& name : subkeys) std::printf("%s\\%s\n", Utf8(o.key->Full()).c_str(), Utf8(name).c_str());
  return kOk;
}

// HKU and HKCC live in the memory of one process: a change there would be gone when the tool
// ends, so it is refused instead of reported as done.
int RefuseUnkeptRoot(const Options& o) {
  if (o.key->root != HKEY_USERS && o.key->root != HKEY_CURRENT_CONFIG) return -1;
  return Fail("reg",
              Utf8(o.key->rootName) + " is not kept between processes; only HKEY_LOCAL_MACHINE, " +
                  "HKEY_CURRENT_USER and HKEY_CLASSES_ROOT are",
              kFailed);
}

int Add(const Options& o) {
  if (int code = RefuseUnkeptRoot(o); code >= 0) return code;
  DWORD type;
  std::vector<BYTE> bytes;
  if (!kp::ParseRegTypeName(o.type, type) || o.type.rfind("REG_", 0) != 0) return Usage("unknown type " + o.type);
  if (!EncodeData(type, o.data.value_or(type == REG_DWORD || type == REG_QWORD ? "0" : ""), bytes))
    return Usage("\"" + o.data.value_or("") + "\" is not valid data for " + o.type);
  HKEY key = nullptr;
  if (LONG e = RegCreateKeyExW(o.key->root, o.key->sub.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                               nullptr))
    return Fail("reg", Utf8(o.key->Full()) + ": " + ErrorText(e), kFailed);
  LONG e = ERROR_SUCCESS;
  if (o.value) {
    DWORD size = 0;
    if (!o.force && RegQueryValueExW(key, o.value->c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      RegCloseKey(key);
      return Fail("reg", "value \"" + Utf8(*o.value) + "\" exists; /f overwrites it", kFailed);
    }
    e = RegSetValueExW(key, o.value->c_str(), 0, type, bytes.data(), DWORD(bytes.size()));
  }
  RegCloseKey(key);
  if (e) return Fail("reg", Utf8(o.key->Full()) + ": " + ErrorText(e), kFailed);
  return kOk;
}

int Delete(const Options& o) {
  if (int code = RefuseUnkeptRoot(o); code >= 0) return code;
  LONG e;
  if (o.value) {
    HKEY key = nullptr;
    e = RegOpenKeyExW(o.key->root, o.key->sub.c_str(), 0, KEY_SET_VALUE, &key);
    if (!e) {
      e = RegDeleteValueW(key, o.value->c_str());
      RegCloseKey(key);
    }
  } else {
    if (o.key->sub.empty()) return Usage("a root key cannot be deleted");
    if (!o.force) return Usage("deleting a key and everything below it needs /f");
    e = RegDeleteTreeW(o.key->root, o.key->sub.c_str());
  }
  if (e) return Fail("reg", Utf8(o.key->Full()) + ": " + ErrorText(e), kFailed);
  return kOk;
}

int Export(const Options& o) {
  std::vector<KeyPath> keys;
  if (o.key) {
    keys.push_back(*o.key);
  } else {
    for (const char* root : {"HKLM", "HKCU"}) {
      KeyPath k;
      ParseKeyPath(root, k);
      keys.push_back(k);
    }
  }
  std::string out;
  for (const auto& k : keys)
    if (LONG e = ExportTree(k, out)) return Fail("reg", Utf8(k.Full()) + ": " + ErrorText(e), kFailed);
  std::fputs(out.c_str(), stdout);
  return kOk;
}

}  // namespace

int RegCommand(const Args& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h" || a == "/?") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
  }
  Options o;
  if (int code = ParseOptions(args, o); code >= 0) return code;
  if (o.command == "export") return Export(o);
  if (!o.key) return Usage("a key path is needed");
  if (o.command == "query") return Query(o);
  if (o.command == "add") return Add(o);
  if (o.command == "delete") return Delete(o);
  return Usage("unknown subcommand \"" + o.command + "\"");
}

}  // namespace kptool
