// The kplatform tool's commands: each takes the words after its name and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace kptool {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

using Args = std::vector<std::string>;

int RegCommand(const Args& args);
int EventLogCommand(const Args& args);
int PhoneCommand(const Args& args);
int LogCommand(const Args& args);
int RegsvrCommand(const Args& args);

// "kplatform <command>: message" on stderr; returns `code`.
int Fail(const char* command, const std::string& message, int code);

}  // namespace kptool
