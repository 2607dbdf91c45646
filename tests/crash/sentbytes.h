// The bytes of a file the phone test sends: byte i of the file sent with `seed`.
#pragma once

#include <cstdint>

namespace kpcrash {

inline uint8_t SentByte(uint64_t i, unsigned seed) { return static_cast<uint8_t>((i * 131 + (i >> 9) + seed) & 0xFF); }

}  // namespace kpcrash
