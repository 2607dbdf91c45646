#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <platform/win32/eventlog.h>

#include "../toolrun.h"
#include "tempstateroot.h"

namespace {

class KplatformTool : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    if (!std::filesystem::exists(KplatformPath())) GTEST_SKIP() << "kplatform not built";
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

}  // namespace
