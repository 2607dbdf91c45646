#include "samples.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kp::wpdsim {

namespace {

uint32_t Crc32(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void Be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  Be32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Be32(png, Crc32(body.data(), body.size()));
}

}  // namespace

std::vector<uint8_t> SamplePng(uint32_t width, uint32_t height, uint32_t rgb) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  Be32(ihdr, width);
  Be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(png, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < width; ++x)
      raw.insert(raw.end(), {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
  }
  // zlib stream of stored blocks (at most 65535 bytes each).
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    z.insert(z.end(), {static_cast<uint8_t>(last), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(pos), raw.begin() + static_cast<ptrdiff_t>(pos + n));
    pos += n;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Be32(z, (b << 16) | a);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> SampleMp3(const std::string& title, const std::string& artist, const std::string& album,
                               uint32_t frames) {
  // Built as text first: inserts of short literals into a vector trip false overflow warnings.
  std::string frames3;
  auto frame = [&frames3](const char* id, const std::string& text) {
    uint32_t n = static_cast<uint32_t>(text.size() + 1);
    frames3 += id;
    for (int i = 3; i >= 0; --i) frames3 += static_cast<char>(n >> (8 * i));
    frames3 += std::string(3, '\0');  // flags, ISO-8859-1
    frames3 += text;
  };
  frame("TIT2", title);
  frame("TPE1", artist);
  frame("TALB", album);
  uint32_t n = static_cast<uint32_t>(frames3.size());  // sync-safe size
  const std::string header = {'I', 'D', '3', 3, 0, 0, static_cast<char>((n >> 21) & 0x7F),
                              static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
                              static_cast<char>(n & 0x7F)};
  const std::string tag = header + frames3;
  std::vector<uint8_t> out(tag.begin(), tag.end());
  for (uint32_t i = 0; i < frames; ++i) {
    // 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
    out.insert(out.end(), {0xFF, 0xFB, 0x90, 0x64});
    out.resize(out.size() + 413, 0);
  }
  return out;
}

std::vector<uint8_t> SampleWma(uint32_t size) {
  std::vector<uint8_t> out = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  uint64_t total = std::max<uint32_t>(size, 30);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(total >> (8 * i)));
  out.insert(out.end(), {0, 0, 0, 0, 1, 2});  // no sub-objects, reserved bytes
  out.resize(total, 0);
  return out;
}

std::vector<uint8_t> SampleMp4(uint32_t size) {
  std::vector<uint8_t> out;
  Be32(out, 24);
  for (const char* s : {"ftyp", "isom"}) out.insert(out.end(), s, s + 4);
  Be32(out, 0x200);
  for (const char* s : {"isom", "mp41"}) out.insert(out.end(), s, s + 4);
  uint32_t mdat = std::max<uint32_t>(size, 32) - 24;
  Be32(out, mdat);
  out.insert(out.end(), {'m', 'd', 'a', 't'});
  out.resize(24 + mdat, 0);
  return out;
}

}  // namespace kp::wpdsim
