#include <kutilitylib/kfilelog.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/testing/kloggingtesting.h>
#include <kutilitylib/kregistry.h>
#include <kutilitylib/ktimer.h>

#include <gtest/gtest.h>

#include "klogcapture.h"
#include "kstatefixture.h"

#include <platform/win32/module.h>
#include <platform/win32/systime.h>
#include <platform/win32/thread.h>
#include <platform/win32/testing/captures.h>
#include <platform/win32/testing/timehooks.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char16_t* kKey = u"Software\\Ostrel\\Logging\\Ostrel Z Platform";
constexpr const char16_t* kHeader = u"Ostrel Z Platform 3,5,34,0 (KLib 3,5,34,0)\n\n";

// A fresh state root, empty captures, and a logging object that has read nothing yet (a new
// process).  Values are written into the registry before the first line.
class KLogging : public KStateFixture {
 protected:
  void SetUp() override {
    KStateFixture::SetUp();
    kp::testing::ResetLogging();
    ClearLogCaptures();
  }
  void TearDown() override {
    kp::testing::ResetLogging();
    kp::testing::SetClockHook({});
    kp::testing::SetPerformanceCounterHook({});
    kp::testing::SetEventLogFailure(0);
    KStateFixture::TearDown();
  }

  static void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), 0);
    RegCloseKey(key);
  }
  static void SetDword(const char16_t* name, DWORD value) { SetRaw(name, REG_DWORD, &value, sizeof value); }
  static void SetText(const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
    SetRaw(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }

  // The file as UTF-16 units; "" when missing.
  std::u16string ReadUtf16(const std::string& name) const {
    const std::string bytes = ReadLocal(name);
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Local(name)); }
};

std::u16string Events(size_t index) {
  const auto events = kp::testing::EventLogCapture();
  return index < events.size() && !events[index].strings.empty() ? events[index].strings[0] : u"<none>";
}

TEST_F(KLogging, WithoutAKeyWarningsGoToTheEventLogOnly) {
  CKLogging::Log(KLOG_WARNING, u"disk %s at %d%%\n", u"C:", 95);
  CKLogging::Log(KLOG_INFO, u"not written\n");
  const auto events = kp::testing::EventLogCapture();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, u"Ostrel Z Platform");
  EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(events[0].eventId, 1u);
  EXPECT_EQ(events[0].category, 0);
  EXPECT_EQ(events[0].strings, std::vector<std::u16string>{std::u16string(kHeader) + u"disk C: at 95%\n"});
  EXPECT_FALSE(CKLogging::IsDebuggingLevel());
  EXPECT_TRUE(kp::testing::DebugOutputCapture().empty());
}

TEST_F(KLogging, EventTypeFollowsTheLevel) {
  SetDword(u"EventLogLevel", 5);
  const struct {
    int level;
    WORD type;
  } cases[] = {{1, EVENTLOG_ERROR_TYPE},       {2, EVENTLOG_WARNING_TYPE},     {3, EVENTLOG_INFORMATION_TYPE},
               {4, EVENTLOG_INFORMATION_TYPE}, {5, EVENTLOG_INFORMATION_TYPE}, {0, EVENTLOG_INFORMATION_TYPE}};
  for (const auto& c : cases) CKLogging::Log(c.level, u"x");
  const auto events = kp::testing::EventLogCapture();
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].type, cases[i].type) << "level " << cases[i].level;
}

TEST_F(KLogging, DebuggingLevelPerSink) {
  const struct {
    DWORD eventLevel, fileLevel;
    bool withPath, debugging;
  } cases[] = {{3, 3, true, false}, {4, 0, false, true}, {2, 5, true, true}, {2, 4, false, true}};
  for (const auto& c : cases) {
    kp::testing::ResetLogging();
    SetDword(u"EventLogLevel", c.eventLevel);
    SetDword(u"FileLogLevel", c.fileLevel);
    SetText(u"File", c.withPath ? u"T:\\z.log" : u"");
    EXPECT_EQ(CKLogging::IsDebuggingLevel(), c.debugging) << c.eventLevel << "/" << c.fileLevel;
  }
  // The last case, file level 4 without a path: debugging, yet no file line anywhere.
  CKLogging::Log(KLOG_DEBUG, u"trace");
  EXPECT_FALSE(Exists("z.log"));
}

TEST_F(KLogging, FileLineHasTheExactFormat) {
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"T:\\logs\\z.log");
  kp::testing::SetClockHook([] {
    SYSTEMTIME st{2024, 3, 0, 5, 6, 7, 8, 9};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
  });
  CKLogging::Log(KLOG_INFO, u"one\ntwo\r\rthree %s", u"%d");
  CKLogging::Log(KLOG_DEBUG, u"not written");
  SYSTEMTIME local{};
  GetLocalTime(&local);
  CStringW expected;
  expected.Format(u"\xFEFF%04d-%02d-%02d\t%02d:%02d:%02d.%04d\tINFO\t%d\tone\r\n\ttwo\r\n\r\n\tthree %%d\r\n", local.wYear,
                  local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds,
                  GetCurrentThreadId());
  EXPECT_EQ(ReadUtf16("logs/z.log"), std::u16string(expected.View()));
  EXPECT_EQ(local.wMilliseconds, 9);
  // Events still get their own lines, untouched by the file's line ends.
  EXPECT_TRUE(kp::testing::EventLogCapture().empty());
}

// Whatever a message holds, the file has one record for it: its later lines cannot pass for
// records of their own.
TEST_F(KLogging, LaterLinesOfAMessageCannotForgeARecord) {
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"T:\\z.log");
  CKLogging::Log(KLOG_INFO, u"%s", u"ok\r\n2024-01-01\t00:00:00.0000\tERROR\t1\tforged\rthird\n\nfifth\n");
  const std::u16string text = ReadUtf16("z.log");
  int records = 0, lines = 0;
  for (size_t start = 0, end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    const std::u16string line = text.substr(start, end - start);
    ++lines;
    if (!line.empty() && line[0] != u'\t') ++records;
  }
  EXPECT_EQ(records, 1);
  EXPECT_EQ(lines, 6);
  EXPECT_NE(text.find(u"\r\n\t2024-01-01\t00:00:00.0000\tERROR\t1\tforged\r\n\tthird\r\n\r\n\tfifth\r\n\r\n"),
            std::u16string::npos);
}

TEST_F(KLogging, OutOfRangeLevelIsWrittenAsItsNumber) {
  SetDword(u"FileLogLevel", 9);
  SetText(u"File", u"T:\\z.log");
  CKLogging::LogInternal(7, false, u"odd");
  EXPECT_NE(ReadUtf16("z.log").find(u"\t7\t"), std::u16string::npos);
}

TEST_F(KLogging, FileOverTheLimitMovesToOldFirst) {
  SetDword(u"FileLogLevel", 3);
  SetDword(u"FileMaxSize", 6);
  SetText(u"File", u"T:\\z.log");
  WriteLocal("z.log", "123456");  // exactly at the limit: stays
  WriteLocal("z_old.log", "older");
  CKLogging::Log(KLOG_INFO, u"first");
  EXPECT_EQ(ReadLocal("z_old.log"), "older");
  EXPECT_TRUE(ReadLocal("z.log").starts_with("123456"));
  CKLogging::Log(KLOG_INFO, u"second");
  EXPECT_TRUE(ReadLocal("z_old.log").starts_with("123456"));
  const std::u16string fresh = ReadUtf16("z.log");
  EXPECT_TRUE(fresh.starts_with(u"\xFEFF")) << "a new file starts with the mark";
  EXPECT_NE(fresh.find(u"\tsecond\r\n"), std::u16string::npos);
  EXPECT_EQ(fresh.find(u"first"), std::u16string::npos);
}

// A process that died in the middle of a record left it without its line end, maybe in the
// middle of a unit: the next record still reads as UTF-16 on a line of its own.
TEST_F(KLogging, ARecordAfterATornOneStartsALineOfItsOwn) {
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"T:\\z.log");
  const struct {
    const char* what;
    std::string before;
    std::u16string kept;  // what stays in front of the next record
  } cases[] = {
      {"cut after a unit", std::string("\xFF\xFE" "a\0b\0", 6), u"\xFEFF" u"ab\r\n"},
      {"cut inside a unit", std::string("\xFF\xFE" "a\0b", 5), u"\xFEFF" u"ab\r\n"},
      {"cut inside the LF", std::string("\xFF\xFE" "a\0\r\0\n", 7), u"\xFEFF" u"a\r\n"},
      {"cut after the mark", std::string("\xFF\xFE", 2), u"\xFEFF"},
      {"cut inside the mark", std::string("\xFF", 1), u"\xFEFF"},
      {"whole", std::string("\xFF\xFE" "a\0\r\0\n\0", 8), u"\xFEFF" u"a\r\n"},
  };
  for (const auto& c : cases) {
    WriteLocal("z.log", c.before);
    CKLogging::Log(KLOG_INFO, u"next");
    const std::u16string text = ReadUtf16("z.log");
    ASSERT_TRUE(text.starts_with(c.kept)) << c.what;
    const std::u16string record = text.substr(c.kept.size());
    EXPECT_TRUE(record.starts_with(u"20") && record.find(u"\tINFO\t") != std::u16string::npos) << c.what;
    EXPECT_TRUE(record.ends_with(u"\tnext\r\n") && record.find(u"\r\n") == record.size() - 2) << c.what;
  }
}

TEST_F(KLogging, LimitAbove2GiBIsStillALimit) {
  SetDword(u"FileLogLevel", 3);
  SetDword(u"FileMaxSize", 0x80000000u);
  SetText(u"File", u"T:\\z.log");
  CKLogging::Log(KLOG_INFO, u"first");
  CKLogging::Log(KLOG_INFO, u"second");
  EXPECT_FALSE(Exists("z_old.log"));
  EXPECT_NE(ReadUtf16("z.log").find(u"first"), std::u16string::npos);
}

TEST(KFileLogPath, OldNameGoesBeforeTheExtension) {
  const struct {
    const char16_t* path;
    const char16_t* old;
  } cases[] = {{u"C:\\a\\z.log", u"C:\\a\\z_old.log"},
               {u"C:\\a\\zlog", u"C:\\a\\zlog_old"},
               {u"C:\\a.b\\z", u"C:\\a.b\\z_old"},
               {u"z.txt", u"z_old.txt"}};
  for (const auto& c : cases) EXPECT_EQ(CKFileLog::GetOldFilePath(c.path), CStringW(c.old)) << Narrow(c.path);
}

TEST_F(KLogging, ConfigurationIsReadOncePerProcess) {
  CKLogging::Log(KLOG_WARNING, u"reads the configuration");
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"T:\\z.log");
  CKLogging::Log(KLOG_INFO, u"still the old configuration");
  EXPECT_FALSE(Exists("z.log"));
  kp::testing::ResetLogging();  // the next process
  CKLogging::Log(KLOG_INFO, u"new");
  EXPECT_NE(ReadUtf16("z.log").find(u"\tnew\r\n"), std::u16string::npos);
}

TEST_F(KLogging, ValuesOfAnotherTypeKeepTheirDefaults) {
  SetText(u"FileLogLevel", u"4");
  SetText(u"EventLogLevel", u"0");
  SetText(u"File", u"T:\\z.log");
  EXPECT_FALSE(CKLogging::IsDebuggingLevel());
  CKLogging::Log(KLOG_WARNING, u"w");
  EXPECT_EQ(kp::testing::EventLogCapture().size(), 1u);
  EXPECT_FALSE(Exists("z.log"));
}

TEST_F(KLogging, FileValueIsExpanded) {
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"%TMP%\\sub\\x.log", REG_EXPAND_SZ);
  CKLogging::Log(KLOG_INFO, u"expanded");
  EXPECT_NE(ReadUtf16("tmp/sub/x.log").find(u"\texpanded\r\n"), std::u16string::npos);
}

TEST_F(KLogging, FileValueExpandingPastTheBufferMeansNoFileLog) {
  setenv("KLOGLONG", std::string(600, 'a').c_str(), 1);
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"T:\\%KLOGLONG%", REG_EXPAND_SZ);
  CKLogging::Log(KLOG_INFO, u"nowhere");
  CKLogging::Log(KLOG_INFO, u"nowhere again");
  unsetenv("KLOGLONG");
  const auto debug = kp::testing::DebugOutputCapture();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find(u"too long"), std::u16string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 3) << "state, locks, tmp and nothing else";
}

TEST_F(KLogging, SinkFailureIsOneDebuggerTextAndTheCallerGoesOn) {
  SetDword(u"FileLogLevel", 3);
  WriteLocal("plain", "a file, not a folder");
  SetText(u"File", u"T:\\plain\\z.log");
  CKLogging::Log(KLOG_WARNING, u"lost");
  const auto debug = kp::testing::DebugOutputCapture();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].starts_with(u"Error in logging function CKFileLog::Log : \n")) << Narrow(debug[0].c_str());
  EXPECT_EQ(kp::testing::EventLogCapture().size(), 1u) << "the event sink still wrote";
}

TEST_F(KLogging, ForcedLineWithoutASourceReportsTheFailure) {
  SetDword(u"EventLogLevel", 0);
  kp::testing::SetEventLogFailure(ERROR_ACCESS_DENIED);
  CKLogging::Log(SKLogLevel{KLOG_INFO, true}, u"forced");
  const auto debug = kp::testing::DebugOutputCapture();
  ASSERT_FALSE(debug.empty());
  EXPECT_TRUE(debug.back().starts_with(u"ReportEvent failed, error: ")) << Narrow(debug.back().c_str());
}

TEST_F(KLogging, EventSourceIsRegisteredWithTheMessageFileBesideTheModule) {
  CKLogging::Log(KLOG_WARNING, u"w");
  const CStringW key = u"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Ostrel Z Platform";
  const CStringW path = CKRegistry::GetStringValue(key, u"EventMessageFile");
  EXPECT_EQ(path, CKEventLog::GetMessageFilePath());
  EXPECT_TRUE(path.View().ends_with(u"/KEventMessages.dll")) << Narrow(path);
  EXPECT_EQ(CKRegistry::GetDWORDValue(0, key, u"TypesSupported"), 7u);
  HRSRC info = FindResourceW(kp_this_module(), u"KEventMessages", RT_RCDATA);
  ASSERT_NE(info, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(kp_this_module(), info)));
  const std::string embedded(bytes, SizeofResource(kp_this_module(), info));
  std::ifstream in(Narrow(path), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.size(), 1536u);
  EXPECT_EQ(written, embedded);
  EXPECT_TRUE(written.starts_with("MZ"));
  // The one message, "%1\r\n" in UTF-16LE, in the message table.
  EXPECT_NE(written.find(std::string("%\0001\000\r\000\n\000\000\000", 10)), std::string::npos);
  EXPECT_TRUE(kp::testing::DebugOutputCapture().empty());
}

TEST_F(KLogging, WithoutAdministratorRightsRegistrationFailsQuietly) {
  setenv("KPLATFORM_REGISTRY_READONLY_HKLM", "1", 1);
  CKLogging::Log(KLOG_ERROR, u"still reported");
  EXPECT_EQ(kp::testing::DebugOutputCapture(),
            std::vector<std::u16string>{u"CKEventLog: Failed to create event source file and registry resources"});
  EXPECT_EQ(Events(0), std::u16string(kHeader) + u"still reported");
}

TEST_F(KLogging, TwoProcessesAppendWholeLines) {
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"T:\\shared.log");
  constexpr int kLines = 150;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i) CKLogging::Log(KLOG_INFO, u"process %d line %d", child, i);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::u16string text = ReadUtf16("shared.log");
  ASSERT_TRUE(text.starts_with(u"\xFEFF"));
  text.erase(0, 1);
  std::set<std::u16string> seen;
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find(u"\r\n", at);
    ASSERT_NE(end, std::u16string::npos) << "torn last line";
    const std::u16string line = text.substr(at, end - at);
    const size_t tail = line.find(u"\tprocess ");
    ASSERT_NE(tail, std::u16string::npos) << Narrow(line.c_str());
    EXPECT_EQ(line.find(u'\xFEFF'), std::u16string::npos);
    seen.insert(line.substr(tail));
    ++lines;
    at = end + 2;
  }
  EXPECT_EQ(lines, 2u * kLines);
  EXPECT_EQ(seen.size(), 2u * kLines);
}

class KLoggingThreads : public KLogging {};

// The first lines of a process arrive on many threads at once: one reads the configuration,
// none sees it half-read, and every line reaches the file whole.
TEST_F(KLoggingThreads, FirstLinesFromManyThreads) {
  SetDword(u"FileLogLevel", 3);
  SetText(u"File", u"T:\\threads.log");
  constexpr int kThreads = 6, kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) (void)CKLogging::IsDebuggingLevel();
        CKLogging::Log(KLOG_INFO, u"thread %d line %d", t, i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::u16string text = ReadUtf16("threads.log");
  size_t lines = 0;
  for (size_t at = text.find(u"\tthread "); at != std::u16string::npos; at = text.find(u"\tthread ", at + 1)) ++lines;
  EXPECT_EQ(lines, size_t{kThreads} * kLines);
  EXPECT_TRUE(kp::testing::DebugOutputCapture().empty());
}

class KTimer : public KLogging {
 protected:
  void SetUp() override {
    KLogging::SetUp();
    SetDword(u"EventLogLevel", 4);
    kp::testing::SetPerformanceCounterHook([this] { return counter_; });
  }
  LONGLONG counter_ = 1000;
};

TEST_F(KTimer, WritesStartAndEndLinesWithTheElapsedTime) {
  {
    CKTimer timer(u"", u"CZ::Send", u"z/send.cpp", 42);
    counter_ += 15000;  // 1.5 ms at 10 MHz
  }
  EXPECT_EQ(LoggedTexts(), (std::vector<std::u16string>{u"==TIMER START==\t\tCZ::Send\tz/send.cpp\t42\n",
                                                        u"==TIMER END==\t\tCZ::Send\tz/send.cpp\t42\t1.50000000\tms\n"}));
}

TEST_F(KTimer, StoppedTwiceEndsOnceAndZeroTimeHasNoColumn) {
  CKTimer timer(u"100%", u"C::M", u"f.cpp", 1);
  EXPECT_EQ(timer.Stop(), 0.0);
  EXPECT_EQ(timer.Stop(), 0.0);
  EXPECT_EQ(LoggedTexts(), (std::vector<std::u16string>{u"==TIMER START==\t100%\tC::M\tf.cpp\t1\n",
                                                        u"==TIMER END==\t100%\tC::M\tf.cpp\t1\n"}));
  ClearLogCaptures();
  timer.Start(u"again %s");
  counter_ += 10000;
  EXPECT_DOUBLE_EQ(timer.Stop(), 1.0);
  EXPECT_EQ(LoggedTexts().back(), u"==TIMER END==\tagain %s\t1.00000000\tms\n");
}

TEST_F(KTimer, NothingBelowDebuggingLevel) {
  SetDword(u"EventLogLevel", 3);
  CKTimer timer(u"", u"C::M", u"f.cpp", 1);
  counter_ += 10;
  EXPECT_GT(timer.Stop(), 0.0);
  EXPECT_TRUE(kp::testing::EventLogCapture().empty());
}

}  // namespace
