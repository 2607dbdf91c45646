// The parts of `kplatform phone` shared between its files.
#pragma once

#include <string>

namespace kptool {

// Prints the phone's device, storages and object tree; exit code.
int ShowPhone(const std::string& name, bool allProperties);

}  // namespace kptool
