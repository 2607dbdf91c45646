// The log as a person turns it on: registry values through `kplatform reg add`, then a line
// written by `kplatform log`, read back from the file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "../kutilitylib/kstatefixture.h"
#include "toolrun.h"

namespace {

class KplatformLog : public KStateFixture {};

TEST_F(KplatformLog, RegistrySettingsTurnOnTheFileLog) {
  const std::string key = "\"HKCU\\Software\\Ostrel\\Logging\\Ostrel Z Platform\"";
  std::string out;
  ASSERT_EQ(RunKplatform("reg add " + key + " /v FileLogLevel /t REG_DWORD /d 4 /f", out), 0);
  ASSERT_EQ(RunKplatform("reg add " + key + " /v File /t REG_SZ /d \"T:\\logs\\z.log\" /f", out), 0);
  ASSERT_EQ(RunKplatform("log --level 3 hello from the shell", out), 0);
  ASSERT_EQ(RunKplatform("log --level 5 too detailed for level 4", out), 0);
  EXPECT_EQ(RunKplatform("log --level 0 x", out), 2);

  std::ifstream file(Local("logs/z.log"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xff\xfe", 2));
  std::string text;  // the UTF-16LE text, narrowed (it is ASCII here)
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
  const std::regex line(R"(^\d{4}-\d\d-\d\d\t\d\d:\d\d:\d\d\.\d{4}\tINFO\t\d+\thello from the shell\r\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
