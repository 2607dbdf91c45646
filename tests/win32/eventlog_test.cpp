#include <gtest/gtest.h>

#include <platform/win32/eventlog.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/registry.h>
#include <platform/win32/winerror.h>
#include <platform/win32/testing/captures.h>

#include "tempstateroot.h"

namespace {

class EventLog : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    kp::testing::ClearEventLogCapture();
    kp::testing::SetEventLogFailure(0);
  }
  void TearDown() override {
    kp::testing::SetEventLogFailure(0);
    TempStateRoot::TearDown();
  }
};

TEST_F(EventLog, EachRecordIsOneLineAndCaptured) {
  HANDLE h = RegisterEventSourceW(nullptr, u"My Source");
  ASSERT_NE(h, nullptr);
  LPCWSTR strings[] = {u"first\nline\ttab\r\\", u"second\x1b[2J"};
  BYTE data[] = {0x01, 0xAB};
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 3, 1001, nullptr, 2, 2, strings, data));
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings + 1, nullptr));
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_SUCCESS, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(DeregisterEventSource(h));

  const std::string text = FileText(root_ + "/eventlog/Application.log");
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("\tERROR\tMy Source\t3\t1001\t01ab\tfirst\\nline\\ttab\\r\\\\\tsecond\\x1b[2J"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\tWARNING\tMy Source\t0\t1\t-"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\tINFORMATION\t"), std::string::npos);
  EXPECT_NE(lines[3].find("\tSUCCESS\t"), std::string::npos);

  const auto records = kp::testing::EventLogCapture();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].log, u"Application");
  EXPECT_EQ(records[0].source, u"My Source");
  EXPECT_EQ(records[0].category, 3);
  EXPECT_EQ(records[0].eventId, 1001u);
  EXPECT_EQ(records[0].strings, (std::vector<std::u16string>{strings[0], strings[1]}));
  EXPECT_EQ(records[0].data, (std::vector<BYTE>{0x01, 0xAB}));
  kp::testing::ClearEventLogCapture();
  EXPECT_TRUE(kp::testing::EventLogCapture().empty());
}

TEST_F(EventLog, ASourceRegisteredUnderAnotherLogWritesThere) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\EventLog\\Setup\\Installer",
                            0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  HANDLE h = RegisterEventSourceW(u"", u"installer");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(h);
  EXPECT_NE(FileText(root_ + "/eventlog/Setup.log").find("\tinstaller\t0\t7\t"), std::string::npos);
}

TEST_F(EventLog, FailuresAndTheFailureHook) {
  LPCWSTR missing[] = {nullptr};
  HANDLE h = RegisterEventSourceW(nullptr, u"Src");
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, missing, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 4, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegisterEventSourceW(u"\\\\server", u"Src"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);

  kp::testing::SetEventLogFailure(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u"Other"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  kp::testing::SetEventLogFailure(0);
  EXPECT_TRUE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(kp::testing::EventLogCapture().size(), 1u);

  EXPECT_TRUE(DeregisterEventSource(h));
  EXPECT_FALSE(DeregisterEventSource(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
