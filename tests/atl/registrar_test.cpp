#include <vector>

#include "atl_fixture.h"
#include "registry_helpers.h"

namespace {

using kp::atl::RegistryReplacement;
using kp::atl::RunRegistryScript;

// The shape of a class script, with a plug-in key under HKLM.
constexpr char16_t kClassScript[] = uR"(HKCR
{
	Test.Thing.1 = s 'Thing Class'
	{
		CLSID = s '{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30}'
	}
	NoRemove CLSID
	{
		ForceRemove {5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30} = s 'Thing Class'
		{
			val AppID = s '%APPID%'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Free'
			}
			val Flags = d '0x1F'
			val Count = d '42'
		}
	}
}
HKEY_LOCAL_MACHINE
{
	NoRemove SOFTWARE
	{
		NoRemove TestVendor
		{
			ForceRemove 'Plug-in' = s 'It''s here'
		}
	}
}
)";
constexpr char16_t kClsidKey[] = u"CLSID\\{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30}";
constexpr char16_t kInproc[] = u"CLSID\\{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30}\\InprocServer32";

class RegistrarTest : public TempRootTest {
 protected:
  HRESULT Run(std::u16string_view script, bool reg, std::u16string* error = nullptr) {
    return RunRegistryScript(script, reg, replacements_, error);
  }
  std::vector<RegistryReplacement> replacements_{
      {u"Module", kp::atl::DoubleQuotes(u"/opt/it's {50%}/libthing.so")},
      {u"APPID", u"{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e31}"},
  };
};

TEST_F(RegistrarTest, RegistersKeysValuesAndReplacements) {
  ASSERT_EQ(Run(kClassScript, true), S_OK);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, u"Test.Thing.1", u""), u"Thing Class");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, u"Test.Thing.1\\CLSID", u""), u"{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30}");
  // The path with a quote, a '%' and braces arrives as it is (the quote was doubled for the
  // script and undoubled by it; inserted text is not scanned for replacements again).
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kInproc, u""), u"/opt/it's {50%}/libthing.so");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kInproc, u"ThreadingModel"), u"Free");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kClsidKey, u"AppID"), u"{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e31}");
  EXPECT_EQ(DwordValue(HKEY_CLASSES_ROOT, kClsidKey, u"Flags"), 0x1Fu);
  EXPECT_EQ(DwordValue(HKEY_CLASSES_ROOT, kClsidKey, u"Count"), 42u);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30}\\Programmable"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Test.Thing.1"));  // HKCR is that view
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TestVendor\\Plug-in", u""), u"It's here");
}

TEST_F(RegistrarTest, RegisteringTwiceRewritesForceRemoveKeys) {
  ASSERT_EQ(Run(kClassScript, true), S_OK);
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30}\\Stale", 0, nullptr,
                            0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(h);
  ASSERT_EQ(Run(kClassScript, true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e30}\\Stale"));
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kInproc, u"ThreadingModel"), u"Free");
}

TEST_F(RegistrarTest, UnregisterRemovesWhatItWroteAndKeepsTheRest) {
  ASSERT_EQ(Run(kClassScript, true), S_OK);
  // Someone else's value in a plain key keeps the key (but not the script's values).
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Test.Thing.1", 0, KEY_WRITE, &h), ERROR_SUCCESS);
  const char16_t other[] = u"x";
  RegSetValueExW(h, u"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
  RegCloseKey(h);

  ASSERT_EQ(Run(kClassScript, false), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Test.Thing.1\\CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Test.Thing.1"));
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, u"Test.Thing.1", u""), std::nullopt);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, u"Test.Thing.1", u"Other"), u"x");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TestVendor\\Plug-in"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));  // NoRemove keys stay
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TestVendor"));
  // Unregistering again finds nothing to do.
  EXPECT_EQ(Run(kClassScript, false), S_OK);
}

TEST_F(RegistrarTest, DeleteKeysGoOnRegister) {
  ASSERT_EQ(Run(u"HKCU { Old { Inner = s 'x' } }", true), S_OK);
  ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Old\\Inner"));
  ASSERT_EQ(Run(u"HKCU { Delete Old New = s 'y' }", true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Old"));
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, u"New", u""), u"y");
}

TEST_F(RegistrarTest, ReplacementNamesIgnoreCaseAndPercentPercentIsPercent) {
  ASSERT_EQ(Run(u"HKCU\n{\n  K = s '%module%|%Module%|100%%'\n}\n", true), S_OK);
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, u"K", u""),
            u"/opt/it's {50%}/libthing.so|/opt/it's {50%}/libthing.so|100%");
}

TEST_F(RegistrarTest, BadScriptsNameTheLineAndWriteNothing) {
  using namespace std::literals;
  struct Case {
    std::u16string_view script;
    const char16_t* error;
  } cases[] = {
      {u"HKCU\n{\n  Good = s 'x'\n  Bad = q 'y'\n}\n", u"line 4: value type s, e, d or b expected"},
      {u"HKCU\n{\n  Good = s 'x'\n", u"line 3: '}' expected"},
      {u"HKCU\n{\n  Good = s 'x\n}\n", u"line 3: unterminated quoted text"},
      {u"HKXX\n{\n}\n", u"line 1: unknown root key 'HKXX'"},
      {u"HKCU\n{\n  Good = s 'x'\n  K = s '%NOPE%'\n}\n", u"line 4: unknown replacement %NOPE%"},
      {u"HKCU\n{\n  Good = s 'x'\n  K = s '50%\n}\n", u"line 4: '%' without its closing '%'"},
      {u"HKCU\n{\n  Good\n  {\n    val N = d '0x100000000'\n  }\n}\n", u"line 5: bad DWORD value '0x100000000'"},
      {u"HKCU\n{\n  Good = s 'x'\n}\nHKCU\n", u"line 5: '{' expected after the root key"},
      // A name cut short at its NUL would name another key: "\0" its parent, deleted whole.
      {u"HKCU\n{\n  Good = s 'x'\n  NoRemove Software { Delete '\0x' }\n}\n"sv, u"line 4: a name holds a NUL character"},
      {u"HKCU\n{\n  Good\n  {\n    val 'a\0b' = s 'y'\n  }\n}\n"sv, u"line 5: a name holds a NUL character"},
  };
  for (const Case& c : cases) {
    std::u16string error;
    EXPECT_EQ(Run(c.script, true, &error), DISP_E_EXCEPTION);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Good")) << std::string(error.begin(), error.end());
  }
}

}  // namespace
