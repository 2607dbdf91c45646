// A property key: a GUID naming the key set and a number within it.
#pragma once

#include <cstddef>
#include <functional>

#include <platform/win32/basetypes.h>

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.pid == b.pid && a.fmtid == b.fmtid; }
inline bool IsEqualPropertyKey(REFPROPERTYKEY a, REFPROPERTYKEY b) { return a == b; }

namespace kp {

inline size_t HashGuid(const GUID& g) {
  // FNV-1a over the fields; cheap and good enough for hash tables.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  mix(g.Data1, 4);
  mix(g.Data2, 2);
  mix(g.Data3, 2);
  for (uint8_t b : g.Data4) mix(b, 1);
  return static_cast<size_t>(h);
}

struct GuidHash {
  size_t operator()(const GUID& g) const { return HashGuid(g); }
};
struct PropertyKeyHash {
  size_t operator()(const PROPERTYKEY& k) const { return HashGuid(k.fmtid) ^ (static_cast<size_t>(k.pid) * 0x9E3779B97F4A7C15ull); }
};

}  // namespace kp
