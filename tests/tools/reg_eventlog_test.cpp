#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <platform/win32/eventlog.h>
#include <platform/win32/registry.h>

#include "toolrun.h"
#include "tempstateroot.h"

namespace {

class KplatformTool : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
  }
  // Runs the tool with `args` (shell words); returns the exit code and fills `out` with stdout.
  int Run(const std::string& args, std::string& out) { return RunKplatform(args, out); }
};

TEST_F(KplatformTool, AddQueryExportDelete) {
  std::string out;
  EXPECT_EQ(Run("reg add 'HKCU\\Software\\Tool' /v Name /d 'two words'", out), 0);
  EXPECT_EQ(Run("reg add 'HKCU\\Software\\Tool\\Sub' /v N /t REG_DWORD /d 10", out), 0);
  EXPECT_EQ(Run("reg add 'HKCU\\Software\\Tool\\Sub' /v N /t REG_DWORD /d 11", out), 1);  // no /f
  EXPECT_EQ(Run("reg add 'HKCU\\Software\\Tool' /v B /t REG_BINARY /d 0g", out), 2);

  EXPECT_EQ(Run("reg query 'HKEY_CURRENT_USER\\Software\\Tool'", out), 0);
  EXPECT_EQ(out,
            "HKEY_CURRENT_USER\\Software\\Tool\n    \"Name\" = REG_SZ: \"two words\"\n"
            "HKEY_CURRENT_USER\\Software\\Tool\\Sub\n");
  EXPECT_EQ(Run("reg export 'HKCU\\Software\\Tool'", out), 0);
  EXPECT_EQ(out,
            "[HKEY_CURRENT_USER\\Software\\Tool]\n\"Name\" = REG_SZ: \"two words\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Tool\\Sub]\n\"N\" = REG_DWORD: 0x0000000a\n\n");

  // Numbers are decimal unless written with 0x: a leading zero does not make octal.
  EXPECT_EQ(Run("reg add 'HKCU\\Software\\Tool\\Sub' /v Z /t REG_QWORD /d 010", out), 0);
  EXPECT_EQ(Run("reg add 'HKCU\\Software\\Tool\\Sub' /v X /t REG_DWORD /d 0x-1", out), 2);
  EXPECT_EQ(Run("reg query 'HKCU\\Software\\Tool\\Sub' /v Z", out), 0);
  EXPECT_EQ(out, "HKEY_CURRENT_USER\\Software\\Tool\\Sub\n    \"Z\" = REG_QWORD: 0x000000000000000a\n");

  EXPECT_EQ(Run("reg query 'HKCU\\Software\\Tool' /v Missing", out), 1);
  EXPECT_EQ(Run("reg delete 'HKCU\\Software\\Tool'", out), 2);  // a whole key needs /f
  EXPECT_EQ(Run("reg delete 'HKCU\\Software\\Tool' /f", out), 0);
  EXPECT_EQ(Run("reg query 'HKCU\\Software\\Tool'", out), 1);
  EXPECT_EQ(Run("reg query 'NOPE\\Software'", out), 2);
  EXPECT_EQ(Run("reg --help", out), 0);
}

TEST_F(KplatformTool, EventLogTail) {
  HANDLE h = RegisterEventSourceW(nullptr, u"ToolTest");
  for (LPCWSTR s : {u"one", u"two", u"three"}) ReportEventW(h, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, &s, nullptr);
  DeregisterEventSource(h);
  std::string out;
  EXPECT_EQ(Run("eventlog --tail 2", out), 0);
  EXPECT_EQ(out.find("one"), std::string::npos);
  EXPECT_NE(out.find("\tWARNING\tToolTest\t0\t1\t-\ttwo\n"), std::string::npos) << out;
  EXPECT_EQ(Run("eventlog --log Missing", out), 1);
  EXPECT_EQ(Run("eventlog --tail", out), 2);
}

// Roots that live only in one process are refused; errors are told in words.
TEST_F(KplatformTool, UnkeptRootsAreRefusedAndErrorsAreToldInWords) {
  std::string out;
  EXPECT_EQ(RunKplatform("reg add 'HKU\\Software\\X' /v a /d b", out, true), 1);
  EXPECT_NE(out.find("HKEY_USERS is not kept"), std::string::npos) << out;
  EXPECT_EQ(RunKplatform("reg delete 'HKEY_CURRENT_CONFIG\\System' /f", out, true), 1);
  EXPECT_NE(out.find("HKEY_CURRENT_CONFIG is not kept"), std::string::npos) << out;
  EXPECT_EQ(RunKplatform("reg query 'HKCU\\Software\\Missing'", out, true), 1);
  EXPECT_NE(out.find("HKEY_CURRENT_USER\\Software\\Missing: not found"), std::string::npos) << out;

  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "yes", 1);
  EXPECT_EQ(RunKplatform("reg add 'HKLM\\Software\\X' /v a /d b", out, true), 1);
  EXPECT_NE(out.find("HKEY_LOCAL_MACHINE\\Software\\X: access denied"), std::string::npos) << out;
  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "sometimes", 1);
  EXPECT_EQ(RunKplatform("reg add 'HKLM\\Software\\X' /v a /d b", out, true), 1);
  EXPECT_NE(out.find("\"sometimes\" is neither"), std::string::npos) << out;
  EXPECT_EQ(out.find("error "), std::string::npos) << out;
  unsetenv("KPLATFORM_REGISTRY_READONLY_HKLM");
  EXPECT_EQ(Run("reg add 'HKLM\\Software\\X' /v a /d b", out), 0);

  EXPECT_EQ(Run("log --level", out), 2);
  EXPECT_EQ(Run("log --level x hello", out), 2);
}

// Records that hold control characters, as a foreign writer may leave them, reach the
// terminal escaped.
TEST_F(KplatformTool, EventLogEscapesControlCharacters) {
  std::filesystem::create_directories(root_ + "/eventlog");
  std::ofstream(root_ + "/eventlog/Application.log", std::ios::binary)
      << "2026-01-01 00:00:00.000 +0000\tERROR\tEvil\t0\t1\t-\tclear\x1b[2J\rforged\x9b\n";
  std::string out;
  ASSERT_EQ(Run("eventlog", out), 0);
  EXPECT_EQ(out, "2026-01-01 00:00:00.000 +0000\tERROR\tEvil\t0\t1\t-\tclear\\x1b[2J\\x0dforged\\x9b\n");
}

class KplatformToolThreads : public KplatformTool {};

// Exports taken while another process deletes and creates keys see whole snapshots.
TEST_F(KplatformToolThreads, ExportWhileKeysComeAndGo) {
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    const DWORD one = 1;
    while (!stop) {
      RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Churn");
      for (char16_t k = u'a'; k <= u'z' && !stop; ++k) {
        const std::u16string key = u"Software\\Churn\\K" + std::u16string(1, k) + u"\\Sub";
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), u"v", REG_DWORD, &one, 4);
      }
    }
  });
  std::string out;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(RunKplatform("reg export", out, true), 0) << out;
  stop = true;
  churn.join();
}

}  // namespace
