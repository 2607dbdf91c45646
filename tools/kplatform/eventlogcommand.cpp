#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <platform/win32/kpstate.h>
#include <platform/win32/textutil.h>

#include "command.h"

namespace kptool {
namespace {

constexpr char kHelp[] =
    "usage: kplatform eventlog [--log NAME] [--tail N]\n"
    "  Prints the records of an event log (default \"Application\"), oldest first, one a line:\n"
    "  time, type, source, category, event id, data (hex, \"-\" for none), then the strings.\n"
    "  --tail N prints only the last N records.\n";

bool IsPlainName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

int EventLogCommand(const Args& args) {
  std::string log = "Application";
  long long tail = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
    if (i + 1 >= args.size()) return Fail("eventlog", "\"" + args[i] + "\" is not understood\n" + kHelp, kUsage);
    if (args[i] == "--log") {
      log = args[++i];
    } else if (args[i] == "--tail") {
      char* end = nullptr;
      tail = std::strtoll(args[++i].c_str(), &end, 10);
      if (*end || tail < 0) return Fail("eventlog", "--tail takes a whole number", kUsage);
    } else {
      return Fail("eventlog", "\"" + args[i] + "\" is not understood\n" + kHelp, kUsage);
    }
  }
  if (!IsPlainName(log)) return Fail("eventlog", "\"" + log + "\" is not a log name", kUsage);
  std::ifstream in(kp::StateRoot() + "/eventlog/" + log + ".log");
  if (!in) return Fail("eventlog", "there is no event log \"" + log + "\"", kFailed);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const size_t first = tail >= 0 && static_cast<size_t>(tail) < lines.size() ? lines.size() - size_t(tail) : 0;
  // The file may hold what an older or foreign writer left: nothing in it reaches the terminal raw.
  for (size_t i = first; i < lines.size(); ++i) std::printf("%s\n", kp::EscapeControls(lines[i], "\t").c_str());
  return kOk;
}

}  // namespace kptool
