#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <platform/win32/debugoutput.h>
#include <platform/win32/registry.h>
#include <platform/win32/winerror.h>
#include <platform/win32/testing/captures.h>
#include <platform/win32/testing/registrytesting.h>

#include "tempstateroot.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes Utf16Bytes(std::u16string_view s, bool terminator = true) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(BYTE(c & 0xFF));
    b.push_back(BYTE(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

class Registry : public TempStateRoot {
 protected:
  HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &h, disposition), ERROR_SUCCESS);
    return h;
  }
  void Set(HKEY h, const char16_t* name, DWORD type, const Bytes& data) {
    EXPECT_EQ(RegSetValueExW(h, name, 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
  }
  LONG Get(HKEY h, const char16_t* name, DWORD& type, Bytes& data) {
    DWORD size = 0;
    LONG e = RegQueryValueExW(h, name, nullptr, &type, nullptr, &size);
    if (e) return e;
    data.assign(size, 0xCC);
    return RegQueryValueExW(h, name, nullptr, &type, data.data(), &size);
  }
  // How many values HKCU\path holds, read anew from the file.
  DWORD ValueCount(const char16_t* path) {
    kp::testing::ResetRegistryCache();
    HKEY h = nullptr;
    DWORD values = 0;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &h), ERROR_SUCCESS);
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(h);
    return values;
  }
  std::string Hive(const char* stem) { return FileText(root_ + "/registry/" + stem + ".hive"); }
};

TEST_F(Registry, EveryValueTypeSurvivesTheFileByteForByte) {
  struct Case {
    const char16_t* name;
    DWORD type;
    Bytes data;
  };
  const Case cases[] = {
      {u"", REG_SZ, Utf16Bytes(u"default")},
      {u"Text", REG_SZ, Utf16Bytes(u"line\n\"quoted\" \\ tab\t\u00e9\U0001F3B5")},
      {u"Odd", REG_SZ, {0x41, 0x00, 0x42}},
      {u"NoTerminator", REG_SZ, Utf16Bytes(u"abc", false)},
      {u"EmbeddedNul", REG_SZ, Utf16Bytes(std::u16string(u"a\0b", 3))},
      {u"LoneSurrogate", REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%\xD800x")},
      {u"Empty", REG_SZ, {}},
      {u"Binary", REG_BINARY, {0x00, 0xFF, 0x10}},
      {u"NoBytes", REG_BINARY, {}},
      {u"Dword", REG_DWORD, {0x07, 0x00, 0x00, 0x80}},
      {u"ShortDword", REG_DWORD, {0x01, 0x02, 0x03}},
      {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"List", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"one\0two\0", 8))},
      {u"EmptyList", REG_MULTI_SZ, {0, 0}},
      {u"BadList", REG_MULTI_SZ, Utf16Bytes(u"one")},  // a single terminator only
      {u"None", REG_NONE, {0x05}},
      {u"Strange \"name\"\n=", 0x1234, {0xAB}},
  };
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Types");
  for (const auto& c : cases) Set(h, c.name, c.type, c.data);
  RegCloseKey(h);

  kp::testing::ResetRegistryCache();  // read everything back from the file
  h = Create(HKEY_CURRENT_USER, u"Software\\Types", KEY_READ);
  for (const auto& c : cases) {
    DWORD type = 0;
    Bytes data;
    ASSERT_EQ(Get(h, c.name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  RegCloseKey(h);

  const std::string text = Hive("HKCU");
  for (const char* line : {"[Software\\Types]\n", "\"\" = REG_SZ: \"default\"\n",
                           "\"Odd\" = REG_SZ hex: 41 00 42\n", "\"Dword\" = REG_DWORD: 0x80000007\n",
                           "\"List\" = REG_MULTI_SZ: \"one\", \"two\"\n", "\"Binary\" = REG_BINARY: 00 ff 10\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(Registry, QueryTellsSizesAndMissingValues) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Q");
  Set(h, u"Name", REG_SZ, Utf16Bytes(u"abcdef"));
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 14u);
  BYTE small[4];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(h, u"NAME", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(RegQueryValueExW(h, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(h, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(h, u"Name", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteValueW(h, u"NAME"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(h, u"Name"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(h);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  DWORD disposition = 0;
  HKEY a = Create(HKEY_CURRENT_USER, u"Software\\MixedCase", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY b = Create(HKEY_CURRENT_USER, u"SOFTWARE\\\\mixedcase\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  Set(a, u"Value", REG_DWORD, {1, 0, 0, 0});
  Set(b, u"VALUE", REG_DWORD, {2, 0, 0, 0});
  HKEY sw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software", 0, KEY_READ, &sw), ERROR_SUCCESS);
  char16_t name[32];
  DWORD cch = 32;
  ASSERT_EQ(RegEnumKeyExW(sw, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"MixedCase");
  cch = 32;
  DWORD type;
  BYTE data[4];
  DWORD size = 4;
  ASSERT_EQ(RegEnumValueW(a, 0, name, &cch, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Value");
  EXPECT_EQ(data[0], 2);
  for (HKEY h : {a, b, sw}) RegCloseKey(h);
}

TEST_F(Registry, EnumerationAndKeyInformation) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Enum");
  for (const char16_t* sub : {u"b", u"A", u"LongerName"}) RegCloseKey(Create(h, sub));
  Set(h, u"second", REG_BINARY, Bytes(10));
  Set(h, u"first-long", REG_DWORD, Bytes(4));

  std::vector<std::u16string> keys;
  char16_t name[64];
  DWORD cch;
  for (DWORD i = 0;; ++i) {
    cch = 64;
    const LONG e = RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    EXPECT_EQ(cch, std::u16string(name).size());
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"A", u"b", u"LongerName"}));
  cch = 10;  // "LongerName" needs 11 with its terminator
  EXPECT_EQ(RegEnumKeyExW(h, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 10u);

  cch = 64;
  DWORD size = 2;
  BYTE data[16];
  EXPECT_EQ(RegEnumValueW(h, 0, name, &cch, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  cch = 5;
  EXPECT_EQ(RegEnumValueW(h, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 64;
  EXPECT_EQ(RegEnumValueW(h, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subkeys, maxSub, values, maxName, maxData;
  ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(maxSub, 10u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 10u);
  EXPECT_EQ(maxData, 10u);
  RegCloseKey(h);
}

TEST_F(Registry, DeletingKeysAndTrees) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Del");
  RegCloseKey(Create(parent, u"Child\\Grandchild"));
  HKEY child = Create(parent, u"Child");
  Set(child, u"v", REG_DWORD, Bytes(4));

  EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_ACCESS_DENIED);  // it still has a subkey
  EXPECT_EQ(RegDeleteKeyW(parent, u"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(parent, u"child\\grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_SUCCESS);

  // A handle to a deleted key stays a handle, but to nothing; a new key of that name is another key.
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(Create(parent, u"Child"));
  EXPECT_EQ(RegSetValueExW(child, u"v", 0, REG_NONE, nullptr, 0), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

  RegCloseKey(Create(parent, u"Tree\\a\\b\\c"));
  Set(parent, u"kept?", REG_NONE, {});
  EXPECT_EQ(RegDeleteTreeW(parent, u"Tree"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(parent, u"Tree"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(parent, nullptr), ERROR_SUCCESS);  // empties the key itself
  DWORD subkeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
  RegCloseKey(parent);
}

TEST_F(Registry, HandlesAndAccessRights) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Access"));
  HKEY reader = nullptr, writer = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Access", 0, KEY_READ | KEY_WOW64_64KEY, &reader),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Access", 0, KEY_WRITE, &writer), ERROR_SUCCESS);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(reader, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(reader, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(writer, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(writer, u"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(reader, u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);

  // Creating below a key opened for reading works, as the usual walk down a path needs.
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(reader, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);

  EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(reader, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nowhere", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sub, nullptr);
  RegCloseKey(writer);
}

TEST_F(Registry, PathRules) {
  HKEY h = nullptr;
  const std::u16string longest(255, u'k'), tooLong(256, u'k');
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
            ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, longest.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(h);
  HKEY k = Create(HKEY_CURRENT_USER, u"Software");
  const std::u16string longName(16384, u'v');
  EXPECT_EQ(RegSetValueExW(k, longName.c_str(), 0, REG_NONE, nullptr, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(k, longName.substr(1).c_str(), 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(Registry, AKeyThatCannotBeStoredGetsNoHandle) {
  // A file size limit makes the hive's write fail once the key exists in the new tree.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{64, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::u16string name(200, u'k');
  HKEY h = reinterpret_cast<HKEY>(1);
  const LONG e = RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(e, ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ClassesRootIsTheMachineClassesKey) {
  HKEY h = Create(HKEY_CLASSES_ROOT, u"CLSID\\{1}");
  Set(h, u"", REG_SZ, Utf16Bytes(u"A class"));
  RegCloseKey(h);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\clsid\\{1}", 0, KEY_READ, &h), ERROR_SUCCESS);
  DWORD type;
  Bytes data;
  EXPECT_EQ(Get(h, nullptr, type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, Utf16Bytes(u"A class"));
  RegCloseKey(h);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes"), ERROR_SUCCESS);
  char16_t name[8];
  DWORD cch = 8;
  EXPECT_EQ(RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_NE(Hive("HKLM").find("[Software]"), std::string::npos);
}

TEST_F(Registry, ReadOnlyMachineRefusesEveryWrite) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\Ro");
  Set(h, u"v", REG_DWORD, {1, 0, 0, 0});
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Existing"));
  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);

  EXPECT_EQ(RegSetValueExW(h, u"v", 0, REG_NONE, nullptr, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(h, u"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_NONE, nullptr, 0), ERROR_ACCESS_DENIED);
  HKEY k = nullptr;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
    EXPECT_EQ(RegCreateKeyExW(root, u"New", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(root, u"Existing"), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ro", 0, KEY_WRITE, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Existing"), ERROR_ACCESS_DENIED);

  // Reading still works, and so does writing the user's own hive.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ro", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD type;
  Bytes data;
  EXPECT_EQ(Get(k, u"v", type, data), ERROR_SUCCESS);
  RegCloseKey(k);
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Fine"));
  RegCloseKey(h);
}

TEST_F(Registry, UnparsableHiveIsMovedAsideOnceAndReported) {
  std::filesystem::create_directories(root_ + "/registry");
  const std::string junk = "not a hive\n[unterminated\n";
  std::ofstream(root_ + "/registry/HKCU.hive") << junk;
  kp::testing::ClearDebugOutputCapture();

  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Fresh"));

  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(root_ + "/registry"))
    if (e.path().filename().string().rfind("HKCU.hive.corrupt-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(FileText(aside[0]), junk);
  EXPECT_NE(Hive("HKCU").find("[Software\\Fresh]"), std::string::npos);
  const auto lines = kp::testing::DebugOutputCapture();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"HKCU.hive"), std::u16string::npos);
}

TEST_F(Registry, KeysNestNoDeeperThanTheLimit) {
  // A hive file nesting keys far past the limit is refused whole instead of recursed into.
  std::filesystem::create_directories(root_ + "/registry");
  std::string deep = "KPLATFORM REGISTRY HIVE 1\n[k";
  for (int i = 0; i < 200000; ++i) deep += "\\k";
  std::ofstream(root_ + "/registry/HKCU.hive") << deep << "]\n";
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"k", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);

  std::u16string path = u"k";
  for (int i = 1; i < 512; ++i) path += u"\\k";
  RegCloseKey(Create(HKEY_CURRENT_USER, path.c_str()));
  path += u"\\k";
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(h, nullptr);
}

TEST_F(Registry, GetValueRestrictsTypesAndTerminatesTexts) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Get");
  Set(h, u"Text", REG_SZ, Utf16Bytes(u"abc", false));
  Set(h, u"Number", REG_DWORD, {5, 0, 0, 0});
  Set(h, u"Short", REG_DWORD, {5, 0});
  char16_t text[8];
  DWORD size = sizeof text, type = 0;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"Text", RRF_RT_REG_SZ, &type, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(text), u"abc");
  DWORD number = 0;
  size = 4;
  EXPECT_EQ(RegGetValueW(h, nullptr, u"Number", RRF_RT_DWORD, nullptr, &number, &size), ERROR_SUCCESS);
  EXPECT_EQ(number, 5u);
  EXPECT_EQ(RegGetValueW(h, nullptr, u"Text", RRF_RT_DWORD, nullptr, &number, &size), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(RegGetValueW(h, nullptr, u"Short", RRF_RT_DWORD, nullptr, &number, &size), ERROR_DATATYPE_MISMATCH);
  RegCloseKey(h);
}

// Runs fn in a child process and returns its exit status.
template <class F>
pid_t Spawn(F fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Shared"));
  auto writer = [](char16_t tag) {
    return [tag] {
      HKEY h = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_SET_VALUE, &h)) return 1;
      for (int i = 0; i < 40; ++i) {
        const std::u16string name = std::u16string(1, tag) + char16_t(u'0' + i / 10) + char16_t(u'0' + i % 10);
        const DWORD v = DWORD(i);
        if (RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4)) return 2;
      }
      return 0;
    };
  };
  const pid_t a = Spawn(writer(u'x'));
  const pid_t b = Spawn(writer(u'y'));
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  EXPECT_EQ(ValueCount(u"Software\\Shared"), 80u);
}

TEST_F(Registry, AnotherProcessesChangeIsSeenAtTheNextCall) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Seen");
  Set(h, u"v", REG_DWORD, {1, 0, 0, 0});
  DWORD type;
  Bytes data;
  ASSERT_EQ(Get(h, u"v", type, data), ERROR_SUCCESS);  // now cached
  const pid_t child = Spawn([] {
    HKEY k = nullptr;
    const DWORD two = 2;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Seen", 0, KEY_SET_VALUE, &k)) return 1;
    if (RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4)) return 2;
    // The parent makes the key while this runs: it is deleted, or it is not there yet.
    const LSTATUS deleted = RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Gone");
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND ? 0 : 3;
  });
  HKEY gone = Create(HKEY_CURRENT_USER, u"Software\\Gone");  // before the child runs, or not: both fine
  (void)gone;
  EXPECT_EQ(Wait(child), 0);
  ASSERT_EQ(Get(h, u"v", type, data), ERROR_SUCCESS);  // the same handle still works after the reload
  EXPECT_EQ(data, (Bytes{2, 0, 0, 0}));
  RegCloseKey(h);
  RegCloseKey(gone);
}

// A pipe or a link to a device in a hive's place is refused like a corrupt hive: moved aside,
// reported, and the hive starts empty.  In a child process, which an alarm ends if it hangs.
TEST_F(Registry, HiveThatIsNoPlainFileIsMovedAside) {
  const struct {
    const char* what;
    int (*make)(const char* path);
  } cases[] = {
      {"a FIFO", [](const char* path) { return mkfifo(path, 0600); }},
      {"a link to /dev/zero", [](const char* path) { return symlink("/dev/zero", path); }},
  };
  std::filesystem::create_directories(root_ + "/registry");
  const std::string hive = root_ + "/registry/HKCU.hive";
  for (const auto& c : cases) {
    std::filesystem::remove(hive);
    ASSERT_EQ(c.make(hive.c_str()), 0) << c.what;
    const pid_t child = Spawn([] {
      alarm(20);
      kp::testing::ResetRegistryCache();
      HKEY h = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &h) != ERROR_FILE_NOT_FOUND) return 1;
      const DWORD one = 1;
      return RegSetKeyValueW(HKEY_CURRENT_USER, u"Software", u"v", REG_DWORD, &one, 4) == ERROR_SUCCESS ? 0 : 2;
    });
    EXPECT_EQ(Wait(child), 0) << c.what;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(hive))) << c.what;
    EXPECT_NE(Hive("HKCU").find("[Software]"), std::string::npos) << c.what;
  }
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(root_ + "/registry"))
    aside += e.path().filename().string().rfind("HKCU.hive.corrupt-", 0) == 0;
  EXPECT_EQ(aside, 2);
}

// Temporary files that killed writers left behind are removed when the hive is next opened;
// other files are not touched.
TEST_F(Registry, TemporaryFilesOfDeadWritersAreRemovedAtTheNextOpen) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Kept"));
  const std::string dir = root_ + "/registry/";
  for (const char* name : {".HKCU.hive.a1B2c3", ".HKLM.hive.zzzzzz", ".HKCU.hive.longer1", "HKCU.hive.x"})
    std::ofstream(dir + name) << "partial";
  kp::testing::ResetRegistryCache();
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kept", 0, KEY_READ, &h), ERROR_SUCCESS);
  RegCloseKey(h);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(dir + ".HKCU.hive.a1B2c3"));
  EXPECT_FALSE(std::filesystem::exists(dir + ".HKLM.hive.zzzzzz"));
  EXPECT_TRUE(std::filesystem::exists(dir + ".HKCU.hive.longer1"));
  EXPECT_TRUE(std::filesystem::exists(dir + "HKCU.hive.x"));
}

// The read-only switch takes the usual words, and any other value keeps HKLM read-only.
TEST_F(Registry, ReadOnlySwitchTakesTrueAndFalseWordsAndFailsClosed) {
  const struct {
    const char* value;
    bool readOnly;
  } cases[] = {{"1", true},     {"true", true}, {"YES", true}, {"On", true},  {"0", false},
               {"false", false}, {"No", false},  {"off", false}, {"", false}, {"maybe", true}};
  const DWORD one = 1;
  kp::testing::ClearDebugOutputCapture();
  for (const auto& c : cases) {
    setenv("KPLATFORM_REGISTRY_READONLY_HKLM", c.value, 1);
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software", u"v", REG_DWORD, &one, 4),
              c.readOnly ? ERROR_ACCESS_DENIED : ERROR_SUCCESS)
        << c.value;
    EXPECT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"Software\\none"), c.readOnly ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND) << c.value;
  }
  const auto lines = kp::testing::DebugOutputCapture();
  ASSERT_EQ(lines.size(), 1u);  // once for the unknown word
  EXPECT_NE(lines[0].find(u"\"maybe\""), std::u16string::npos);
}

TEST_F(Registry, InMemoryRootsWork) {
  for (HKEY root : {HKEY_USERS, HKEY_CURRENT_CONFIG}) {
    HKEY h = Create(root, u"Temp\\Key");
    Set(h, u"v", REG_BINARY, {1});
    DWORD type;
    Bytes data;
    EXPECT_EQ(Get(h, u"v", type, data), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegDeleteTreeW(root, u"Temp"), ERROR_SUCCESS);
  }
}

TEST_F(Registry, SetKeyValueCreatesTheKeyAndAValueSetAgainStoresNothing) {
  const Bytes text = Utf16Bytes(u"x");
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\New\\Deep", u"v", REG_SZ, text.data(), DWORD(text.size())),
            ERROR_SUCCESS);
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\New\\Deep", 0, KEY_READ, &h), ERROR_SUCCESS);
  DWORD type;
  Bytes data;
  ASSERT_EQ(Get(h, u"v", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, text);
  RegCloseKey(h);

  // The same value again leaves the file as it is; another value replaces it.
  struct stat before {}, after {};
  ASSERT_EQ(stat((root_ + "/registry/HKCU.hive").c_str(), &before), 0);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\New\\Deep", u"v", REG_SZ, text.data(), DWORD(text.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"Top", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(stat((root_ + "/registry/HKCU.hive").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  ASSERT_EQ(stat((root_ + "/registry/HKCU.hive").c_str(), &before), 0);
  ASSERT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"Top", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\New\\Deep", u"v", REG_SZ, text.data(), DWORD(text.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(stat((root_ + "/registry/HKCU.hive").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);
  EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, u"CLSID\\{x}", nullptr, REG_SZ, text.data(), DWORD(text.size())),
            ERROR_ACCESS_DENIED);
}

TEST_F(Registry, SnapshotCopiesAKeyWithEverythingBelowIt) {
  const Bytes one = {1};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Snap\\a", u"x", REG_BINARY, one.data(), 1), ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Snap\\B\\c", nullptr, REG_BINARY, one.data(), 1),
            ERROR_SUCCESS);
  kp::RegKeySnapshot snap;
  ASSERT_EQ(kp::RegSnapshotKey(HKEY_CURRENT_USER, u"software\\snap", snap), ERROR_SUCCESS);
  EXPECT_EQ(snap.name, u"Snap");
  ASSERT_EQ(snap.subkeys.size(), 2u);
  EXPECT_EQ(snap.subkeys[0].name, u"a");
  ASSERT_EQ(snap.subkeys[0].values.size(), 1u);
  EXPECT_EQ(snap.subkeys[0].values[0].name, u"x");
  EXPECT_EQ(snap.subkeys[0].values[0].data, one);
  ASSERT_EQ(snap.subkeys[1].subkeys.size(), 1u);
  EXPECT_EQ(snap.subkeys[1].subkeys[0].values[0].name, u"");
  EXPECT_EQ(kp::RegSnapshotKey(HKEY_CURRENT_USER, u"Software\\Missing", snap), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(kp::RegSnapshotKey(HKEY_CLASSES_ROOT, nullptr, snap), ERROR_SUCCESS);  // empty, but there
  EXPECT_TRUE(snap.subkeys.empty());
}

class RegistryThreads : public Registry {};

// A tree that another thread deletes and builds again is either missing from a snapshot or
// in it whole.
TEST_F(RegistryThreads, SnapshotsStayWholeWhileTheTreeIsRebuilt) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software"));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const Bytes one = {1};
    while (!stop) {
      RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Busy");
      RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Busy\\A\\B", u"v", REG_BINARY, one.data(), 1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    kp::RegKeySnapshot snap;
    EXPECT_EQ(kp::RegSnapshotKey(HKEY_CURRENT_USER, u"Software", snap), ERROR_SUCCESS);
    for (const auto& busy : snap.subkeys) {
      const bool whole = busy.subkeys.size() == 1 && busy.subkeys[0].subkeys.size() == 1 &&
                         busy.subkeys[0].subkeys[0].values.size() == 1;
      EXPECT_TRUE(whole);
    }
  }
  stop = true;
  writer.join();
}

TEST_F(RegistryThreads, ConcurrentWritersLoseNothing) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([h, t] {
      for (int i = 0; i < 20; ++i) {
        const std::u16string name = u"t" + std::u16string(1, char16_t(u'0' + t)) + char16_t(u'a' + i);
        RegSetValueExW(h, name.c_str(), 0, REG_BINARY, nullptr, 0);
        DWORD size = 0;
        RegQueryValueExW(h, name.c_str(), nullptr, nullptr, nullptr, &size);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ValueCount(u"Software\\Threads"), 80u);
  RegCloseKey(h);
}

}  // namespace
