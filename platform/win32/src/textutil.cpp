#include <platform/win32/textutil.h>

namespace kp {

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t ca = AsciiToLower(a[i]);
    const char16_t cb = AsciiToLower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::u16string ToLowerAscii(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = AsciiToLower(c);
  return r;
}

std::u16string ToUpperAscii(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = AsciiToUpper(c);
  return r;
}

size_t Utf16Length(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at in[i]; returns false for any malformed form.
bool DecodeUtf8(std::string_view in, size_t& i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(in[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  int len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return false;
  }
  if (in.size() - i < static_cast<size_t>(len)) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(in[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-16 unit or pair at in[i]; false for a lone surrogate.
bool DecodeUtf16(std::u16string_view in, size_t& i, char32_t& cp) {
  const char16_t c = in[i];
  if (c < 0xD800 || c > 0xDFFF) {
    cp = c;
    ++i;
    return true;
  }
  if (c >= 0xDC00 || i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
  cp = 0x10000 + ((static_cast<char32_t>(c - 0xD800) << 10) | (in[i + 1] - 0xDC00));
  i += 2;
  return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf8(in, i, cp)) return false;
    AppendUtf16(out, cp);
  }
  return true;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf16(in, i, cp)) return false;
    AppendUtf8(out, cp);
  }
  return true;
}

std::u16string Utf8ToUtf16Lossy(std::string_view in) {
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf8(in, i, cp)) {
      cp = kReplacement;
      ++i;
    }
    AppendUtf16(out, cp);
  }
  return out;
}

std::string Utf16ToUtf8Lossy(std::u16string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf16(in, i, cp)) {
      cp = kReplacement;
      ++i;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string EscapeControls(std::string_view utf8, std::string_view keep) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&](unsigned value) {
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
  };
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    char32_t cp;
    if (!DecodeUtf8(utf8, i, cp)) {
      escape(static_cast<unsigned char>(utf8[i++]));
      continue;
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (control && keep.find(static_cast<char>(cp)) == std::string_view::npos)
      escape(static_cast<unsigned>(cp));
    else
      out.append(utf8.substr(start, i - start));
  }
  return out;
}

}  // namespace kp
