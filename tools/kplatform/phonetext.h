// Texts of the phone commands: sizes as people read them, property keys and values by name,
// and why a phone call failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <wpdsim/simvalue.h>

namespace kptool {

// Text from a phone as it may be printed: control characters (C0, DEL, C1), line and
// paragraph separators, direction controls and lone surrogates become \xNN or \uNNNN, and a
// backslash \\, so that no name can move the cursor, colour the terminal or forge a line.
std::string Printable(std::u16string_view text);

// "512 B", "16.3 KB", "16.0 GB" (units of 1024).
std::string HumanSize(uint64_t bytes);
// "16G", "512M", "64K", "4096": a whole number with an optional K/M/G/T suffix (either
// case); false for zero, overflow or anything else.
bool ParseCapacity(std::string_view text, uint64_t& bytes);
// "1:05" or "1:02:03" from milliseconds.
std::string Duration(uint64_t ms);

// The published name of a key (WPD_OBJECT_NAME), else "{fmtid} pid".
std::string KeyName(const PROPERTYKEY& key);
// A value for --props: strings quoted, GUIDs by their constant's name, dates as
// "2023-03-15 12:00:00", id lists as [a, b].
std::string ValueText(const kp::wpdsim::Value& value);
std::string GuidText(const GUID& g);

// The reason a call on phone `name` failed, naming the phone: missing, open elsewhere,
// corrupt store (with why, when given, the rule it breaks), disk full, exists already, or the
// system's message text.
std::string PhoneError(std::string_view name, HRESULT hr, std::string_view why = {});

}  // namespace kptool
