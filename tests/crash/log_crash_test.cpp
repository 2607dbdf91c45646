// The log file while it rotates: a process logging many records (crash_log_writer) through a
// file sink small enough to move to "_old" every few records, killed at random points, now
// and then in the middle of a write.  After each kill the file and its "_old" predecessor
// read as UTF-16 records in order with none missing in between, a torn record only where a
// process died; and the next process logs on: its records are whole, on lines of their own.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <platform/win32/textutil.h>
#include <platform/win32/windows.h>
#include <platform/win32/winerror.h>

#include "killpoints.h"
#include "tempstateroot.h"

namespace {

constexpr int kKills = 40;
constexpr int kRecords = 60;  // a run: records k*1000 .. k*1000+59
constexpr int kNextRecords = 3;  // the process after a kill: few, so that its first lines stay in view
constexpr DWORD kMaxSize = 3000;

// One file's lines (CR LF ends), the last one torn when the file does not end in CR LF.
struct LogLines {
  std::vector<std::u16string> lines;
  bool tornTail = false;
};

bool Digits(std::u16string_view s) {
  if (s.empty()) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// The number of a record line "date TAB time TAB INFO TAB thread TAB record <n> ..."; -1 for
// any other line.
int RecordNumber(std::u16string_view line) {
  std::vector<std::u16string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find(u'\t', start);
    fields.push_back(line.substr(start, tab == std::u16string_view::npos ? std::u16string_view::npos : tab - start));
    if (tab == std::u16string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 5 || fields[0].size() != 10 || fields[1].size() != 13 || fields[2] != u"INFO" ||
      !Digits(fields[3]))
    return -1;
  constexpr std::u16string_view kStart = u"record ", kEnd = u" with a padding of some length";
  const std::u16string_view text = fields[4];
  if (!text.starts_with(kStart) || !text.ends_with(kEnd)) return -1;
  const std::u16string_view number = text.substr(kStart.size(), text.size() - kStart.size() - kEnd.size());
  return Digits(number) ? std::stoi(std::string(number.begin(), number.end())) : -1;
}

class LogCrash : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    path_ = root_ + "/logs/z.log";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ostrel\\Logging\\Ostrel Z Platform", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string file = kp::Utf8ToUtf16Lossy(path_);
    const DWORD level = 3, none = 0, size = kMaxSize;
    RegSetValueExW(key, u"File", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                   static_cast<DWORD>((file.size() + 1) * 2));
    RegSetValueExW(key, u"FileLogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
    RegSetValueExW(key, u"EventLogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&none), 4);
    RegSetValueExW(key, u"FileMaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4);
    RegCloseKey(key);
  }

  // A file's lines; a failure when it is no UTF-16LE text with its mark.
  static LogLines Read(const std::string& path) {
    LogLines out;
    const std::string bytes = FileText(path);
    if (bytes.empty()) return out;
    EXPECT_TRUE(bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') << path << " has no byte-order mark";
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) | static_cast<uint8_t>(bytes[3 + 2 * i]) << 8);
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
      out.lines.push_back(text.substr(start, end - start));
    out.tornTail = start < text.size() || bytes.size() % 2 != 0;
    if (start < text.size()) out.lines.push_back(text.substr(start));
    return out;
  }

  // Checks both files; the records in order, last the number of the newest.
  void Check(int& last, const char* when) {
    SCOPED_TRACE(when);
    const LogLines old = Read(path_.substr(0, path_.size() - 4) + "_old.log");
    const LogLines current = Read(path_);
    int previous = -1;
    for (const LogLines* file : {&old, &current}) {
      for (size_t i = 0; i < file->lines.size(); ++i) {
        const std::u16string& line = file->lines[i];
        const bool lastLine = i + 1 == file->lines.size();
        const int n = RecordNumber(line);
        if (n >= 0) {
          EXPECT_TRUE(previous < 0 || n == previous + 1 || (n % 1000 == 0 && n > previous))
              << "record " << n << " follows " << previous;
          previous = n;
        } else if (line == u"\tsecond line of " + kp::Utf8ToUtf16Lossy(std::to_string(previous)) &&
                   previous % 4 == 3) {
          continue;
        } else {
          // A torn record: the file's last line when its writer died, else a line that a later
          // process ended before logging on.
          EXPECT_TRUE(lastLine ? file->tornTail || &file->lines == &old.lines : true)
              << "a torn line that ends in CR LF at the end of a file";
          const bool nextStartsARun =
              !lastLine && RecordNumber(file->lines[i + 1]) >= 0 && RecordNumber(file->lines[i + 1]) % 1000 == 0;
          EXPECT_TRUE(lastLine || nextStartsARun)
              << "a torn line inside the records: " << kp::Utf16ToUtf8Lossy(line.substr(0, 120));
        }
      }
    }
    last = previous;
  }

  std::string path_;
};

TEST_F(LogCrash, KilledWritersLeaveReadableFilesAndTheNextProcessLogsOn) {
  const uint32_t seed = kpcrash::Seed(0x106);
  SCOPED_TRACE("KP_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  kpcrash::KillPoints points(root_ + "/child.out", true);
  const auto writer = [](int run, int records = kRecords) {
    return std::vector<std::string>{KP_CRASH_LOG_WRITER, std::to_string(run * 1000), std::to_string(records)};
  };
  const kpcrash::ChildRun first = points.Run(writer(1));
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const uint64_t length = first.points;
  int last = -1;
  Check(last, "after a whole run");
  ASSERT_EQ(last, 1000 + kRecords - 1);

  int kills = 0, torn = 0;
  for (int round = 0; round < kKills; ++round) {
    const int run = 2 + 2 * round;
    const kpcrash::ChildRun killed = points.Kill(writer(run), 1 + random() % length, random() % 2 ? random() : 0);
    kills += killed.killed;
    torn += killed.torn;
    Check(last, killed.torn ? "after a kill in a write" : "after a kill");
    EXPECT_TRUE(last / 1000 == run || last / 1000 == run - 1) << "records lost, the newest is " << last;

    const kpcrash::ChildRun next = points.Run(writer(run + 1, kNextRecords));
    ASSERT_EQ(next.exitCode, 0) << next.output;
    Check(last, "after the next process");
    EXPECT_EQ(last, (run + 1) * 1000 + kNextRecords - 1);
  }
  EXPECT_GT(kills, kKills / 2);
  std::printf("log: %d kills survived (%d in a write), %s\n", kills, torn, points.Counted() ? "at system calls" : "at times");
}

}  // namespace
