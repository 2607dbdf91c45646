// A hive's text file: the whole tree, one "[path]" line per key followed by its value lines.
#pragma once

#include <string>
#include <string_view>

#include "registry/regtree.h"

namespace kp::reg {

std::string SerializeHive(const Key& root);
// False for any line that does not parse; `root` is then unspecified.
bool ParseHive(std::string_view text, Key& root);

}  // namespace kp::reg
