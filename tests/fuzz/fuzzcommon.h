// What the fuzz targets share: a failed property ends the run with its reason, the input
// read as text both ways the platform hands text over, and a private state root for a
// target started by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <platform/win32/registry.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

namespace kpfuzz {

// Aborts (a crash libFuzzer keeps the input of) with the target's name and the reason.
inline void Require(bool condition, const char* target, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
  }
}

// The bytes as UTF-16LE code units (an odd last byte dropped).
inline std::u16string AsUnits(const uint8_t* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  return units;
}

// The bytes as UTF-8, malformed sequences replaced.
inline std::u16string AsUtf8(const uint8_t* data, size_t size) {
  return kp::Utf8ToUtf16Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Points $KPLATFORM_ROOT and $KPLATFORM_LOCK_DIR at a fresh folder unless the caller set
// them, so that a target run by hand never touches the user's own registry or phones.
inline void UsePrivateStateRoot() {
  if (std::getenv("KPLATFORM_ROOT")) return;
  char pattern[] = "/tmp/kpfuzz-XXXXXX";
  if (!mkdtemp(pattern)) return;
  setenv("KPLATFORM_ROOT", pattern, 1);
  setenv("KPLATFORM_LOCK_DIR", pattern, 1);
}

// The component logs every failure it meets, which is the point of most inputs: keep them
// off the event log's file (the level is read once, when the log first writes).
inline void QuietEventLog() {
  HKEY key = nullptr;
  const DWORD off = 0;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ostrel\\Logging\\Ostrel Z Platform", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, u"EventLogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegCloseKey(key);
}

// Reads fixed-size fields off the front of the input; past its end every field is 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool Empty() const { return n_ == 0; }
  size_t Left() const { return n_; }
  uint8_t U8() { return n_ ? (--n_, *p_++) : 0; }
  uint16_t U16() {
    const uint8_t low = U8();
    return static_cast<uint16_t>(low | U8() << 8);
  }
  uint32_t U32() {
    const uint16_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }
  // Up to n bytes.
  std::string_view Bytes(size_t n) {
    if (n > n_) n = n_;
    std::string_view out(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    n_ -= n;
    return out;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace kpfuzz
