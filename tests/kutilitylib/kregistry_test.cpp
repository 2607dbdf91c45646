#include <kutilitylib/kregistry.h>
#include <kutilitylib/ksystem.h>

#include "kstatefixture.h"

#include <platform/win32/registry.h>
#include <platform/win32/testing/registrytesting.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr char16_t kKey[] = u"HKEY_CURRENT_USER\\Software\\KTest";

class KRegistry : public KStateFixture {
 protected:
  // Writes raw bytes of any type below HKCU\Software\KTest.
  static void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\KTest", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(KRegistry, WriteCreatesTheChainAndReadsBack) {
  CKRegistry::SetValue(u"HKEY_CURRENT_USER\\Software\\A\\B\\C", u"Text", u"hello");
  CKRegistry::SetValue(u"HKEY_CURRENT_USER\\Software\\A\\B\\C", u"Number", DWORD{42});
  EXPECT_EQ(CKRegistry::GetStringValue(u"HKEY_CURRENT_USER\\Software\\A\\B\\C", u"Text"), u"hello");
  EXPECT_EQ(CKRegistry::GetDWORDValue(7, u"HKEY_CURRENT_USER\\Software\\A\\B\\C", u"Number"), 42u);
  // Doubled, leading and trailing separators address the same key.
  EXPECT_EQ(CKRegistry::GetDWORDValue(7, u"\\HKEY_CURRENT_USER\\\\Software\\A\\\\B\\C\\", u"Number"), 42u);
  // The text is stored with its terminating zero.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);
  RegCloseKey(key);
}

TEST_F(KRegistry, ReadsGiveDefaults) {
  const DWORD dword = 5;
  const uint16_t shortDword = 5;
  const uint64_t longDword = 5;
  SetRaw(u"Dword", REG_DWORD, &dword, 4);
  SetRaw(u"Short", REG_DWORD, &shortDword, 2);
  SetRaw(u"Long", REG_DWORD, &longDword, 8);
  SetRaw(u"Text", REG_SZ, u"x", 4);
  SetRaw(u"Expand", REG_EXPAND_SZ, u"%HOME%\\x", 18);
  SetRaw(u"NoZero", REG_SZ, u"ab", 4);
  SetRaw(u"Odd", REG_SZ, u"ab", 5);
  SetRaw(u"Embedded", REG_SZ, u"a\0b", 8);
  SetRaw(u"Binary", REG_BINARY, u"x", 4);

  struct {
    const char16_t* name;
    DWORD dword;
    const char16_t* text;
  } const cases[] = {
      {u"Dword", 5, u""},   {u"Short", 9, u""},  {u"Long", 9, u""},   {u"Text", 9, u"x"},
      {u"Expand", 9, u"%HOME%\\x"}, {u"NoZero", 9, u""}, {u"Odd", 9, u""}, {u"Embedded", 9, u"a"},
      {u"Binary", 9, u""},  {u"Missing", 9, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CKRegistry::GetDWORDValue(9, kKey, c.name), c.dword) << Narrow(c.name);
    EXPECT_EQ(CKRegistry::GetStringValue(kKey, c.name), CStringW(c.text)) << Narrow(c.name);
  }
  EXPECT_EQ(CKRegistry::GetDWORDValue(9, u"HKEY_CURRENT_USER\\Software\\Missing", u"x"), 9u);
  EXPECT_EQ(CKRegistry::GetStringValue(u"HKEY_CURRENT_USER\\Software\\Missing", u"x"), u"");
}

TEST_F(KRegistry, OpenKey) {
  LONG err = -1;
  CKRegKey root = CKRegistry::RegOpenRegKey(u"HKEY_CURRENT_USER", 0, &err);
  EXPECT_EQ(root.Get(), HKEY_CURRENT_USER);
  EXPECT_EQ(err, ERROR_SUCCESS);
  CKRegKey missing = CKRegistry::RegOpenRegKey(u"HKEY_CURRENT_USER\\Software\\Missing", 0, &err);
  EXPECT_FALSE(missing);
  EXPECT_EQ(err, static_cast<LONG>(ERROR_FILE_NOT_FOUND));

  const CKException e =
      CatchK([] { CKRegistry::RegOpenRegKey(u"HKEY_CURRENT_USER\\Software\\Missing", CKRegistry::REGKEY_THROW); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070002), 2004, 1005}));
  EXPECT_EQ(EntryChild(e, 2004, u"Registrykey"), u"HKEY_CURRENT_USER\\Software\\Missing");
  EXPECT_EQ(EntryChild(e, 2004, u"description"), u"Failed to open registry key.");
}

TEST_F(KRegistry, RootNamesAreExact) {
  for (const char16_t* path : {u"hkey_current_user\\Software", u"HKCU\\Software", u"", u"\\\\"}) {
    CKException e = CatchK([&] { CKRegistry::GetDWORDValue(1, path, u"x"); });
    EXPECT_TRUE(e.HasErrorCode(1010)) << Narrow(path);
    e = CatchK([&] { CKRegistry::SetValue(path, u"x", DWORD{1}); });
    EXPECT_TRUE(e.HasErrorCode(1010)) << Narrow(path);
  }
  for (const char16_t* root :
       {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER", u"HKEY_CURRENT_CONFIG", u"HKEY_USERS", u"HKEY_CLASSES_ROOT"}) {
    CStringW path = CStringW(root) + u"\\KTestRoot";
    CKRegistry::SetValue(path, u"v", DWORD{3});
    EXPECT_EQ(CKRegistry::GetDWORDValue(0, path, u"v"), 3u) << Narrow(root);
  }
}

TEST_F(KRegistry, DeniedMachineHive) {
  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);
  kp::testing::ResetRegistryCache();
  const CStringW path = u"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\EventLog\\Application\\KTest";
  const CKException e = CatchK([&] { CKRegistry::SetValue(path, u"TypesSupported", DWORD{7}); });
  ASSERT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070005), 2004, 1005, 1005}));
  EXPECT_EQ(EntryChild(e, KP_HR(0x80070005), u"description"), CKSystem::FormatErrorMessage(ERROR_ACCESS_DENIED));
  EXPECT_EQ(EntryChild(e, 2004, u"Registrykey"), path);
  EXPECT_EQ(EntryChild(e, 1005, u"sourcefunction"), u"CKRegistry::RegOpenRegKey");
  // Reads still answer.
  EXPECT_EQ(CKRegistry::GetDWORDValue(4, path, u"TypesSupported"), 4u);
}

TEST_F(KRegistry, FailedWrite) {
  const CKException e = CatchK([] { CKRegistry::SetValue(kKey, u"Null", static_cast<LPCWSTR>(nullptr)); });
  ASSERT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x8007000D), 2015, 1005}));
  EXPECT_EQ(EntryChild(e, 2015, u"Registrykey"), CStringW(kKey) + u"\\Null");
  EXPECT_EQ(EntryChild(e, 2015, u"sourcefunction"), u"CKRegistry::SetValue");
  const CKException tooLong = CatchK([] { CKRegistry::SetValue(kKey, CStringW(u'n', 16384), DWORD{1}); });
  EXPECT_EQ(EntryCodes(tooLong), (std::vector<LONG>{KP_HR(0x80070057), 2015, 1005}));
}

}  // namespace
