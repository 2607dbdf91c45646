// kplatform log: writes one line through the utility library's log, as the component would,
// so the log configuration in the registry can be tried out from a shell.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kutilitylib/klogging.h>

#include <platform/atl/atlstr.h>

#include "command.h"

namespace kptool {

namespace {

constexpr const char* kHelp =
    "usage: kplatform log [--level N] TEXT...\n"
    "  Writes TEXT as one log line at level N (1 ERROR, 2 WARNING, 3 INFO, 4 DEBUG,\n"
    "  5 STACKTRACE; default 3) to the sinks that\n"
    "  HKCU\\Software\\Ostrel\\Logging\\Ostrel Z Platform configures.\n";

}  // namespace

int LogCommand(const Args& args) {
  int level = KLOG_INFO;
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
    if (args[i] == "--level") {
      if (i + 1 >= args.size()) return Fail("log", "--level needs a number from 1 to 5", kUsage);
      char* end = nullptr;
      const long long value = std::strtoll(args[++i].c_str(), &end, 10);
      if (args[i].empty() || *end || value < KLOG_ERROR || value > KLOG_STACKTRACE)
        return Fail("log", "the level is a number from 1 to 5", kUsage);
      level = static_cast<int>(value);
      continue;
    }
    if (!text.empty()) text += ' ';
    text += args[i];
  }
  if (text.empty()) {
    std::fputs(kHelp, stderr);
    return kUsage;
  }
  CKLogging::Log(level, u"%s", CStringW(CA2W(text.c_str())));
  return kOk;
}

}  // namespace kptool
