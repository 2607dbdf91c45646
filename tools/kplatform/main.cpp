// kplatform: looks at and changes the stand-in platform's state (registry, event log, phones).
#include <cstdio>
#include <cstring>

#include "command.h"

namespace {

struct Entry {
  const char* name;
  const char* summary;
  int (*run)(const kptool::Args&);
};

constexpr Entry kCommands[] = {
    {"reg", "query, add, delete and export registry keys and values", kptool::RegCommand},
    {"regsvr", "register or unregister a COM server library", kptool::RegsvrCommand},
    {"eventlog", "print the event log", kptool::EventLogCommand},
    {"phone", "create, list, show, fill, plug, unplug and remove simulated phones", kptool::PhoneCommand},
    {"log", "write a line through the utility library's log", kptool::LogCommand},
};

void Usage(FILE* out) {
  std::fputs("usage: kplatform <command> [arguments]   (kplatform <command> --help for more)\n\ncommands:\n", out);
  for (const auto& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kptool::kUsage : kptool::kOk;
  }
  for (const auto& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return c.run(kptool::Args(argv + 2, argv + argc));
  std::fprintf(stderr, "kplatform: unknown command \"%s\"\n", argv[1]);
  Usage(stderr);
  return kptool::kUsage;
}

namespace kptool {
int Fail(const char* command, const std::string& message, int code) {
  std::fprintf(stderr, "kplatform %s: %s\n", command, message.c_str());
  return code;
}
}  // namespace kptool
