// PUOID texts: a GUID in braced upper-case registry form, and its 16 bytes in memory order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp::wpdsim {

std::u16string GuidToText(const GUID& g);
// Accepts the braced form in either case; false for anything else.
bool TextToGuid(std::u16string_view text, GUID& out);
void GuidToBytes(const GUID& g, uint8_t out[16]);

}  // namespace kp::wpdsim
