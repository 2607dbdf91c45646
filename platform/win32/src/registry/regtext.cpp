#include <platform/win32/regtext.h>

#include <cstdio>
#include <cstring>

#include <platform/win32/registry.h>
#include <platform/win32/textutil.h>

namespace kp {
namespace {

struct TypeRow {
  DWORD type;
  const char* name;
};
constexpr TypeRow kTypes[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUnitEscape(std::string& out, char esc, char16_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%cu%04X", esc, static_cast<unsigned>(c));
  out += buf;
}

// Escapes `text`: `esc` and `quote` doubled behind `esc`, control characters and lone
// surrogates as <esc>uXXXX, everything else as UTF-8.
std::string Escape(std::u16string_view text, char esc, char quote, bool mnemonics) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      std::string pair;
      Utf16ToUtf8(text.substr(i, 2), pair);
      out += pair;
      ++i;
    } else if (c == char16_t(esc) || (quote && c == char16_t(quote))) {
      out += esc;
      out += static_cast<char>(c);
    } else if (mnemonics && (c == u'\n' || c == u'\r' || c == u'\t')) {
      out += esc;
      out += c == u'\n' ? 'n' : c == u'\r' ? 'r' : 't';
    } else if (c < 0x20 || c == 0x7F || IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUnitEscape(out, esc, c);
    } else {
      std::string one;
      Utf16ToUtf8(text.substr(i, 1), one);
      out += one;
    }
  }
  return out;
}

bool HexValue(char c, unsigned& v) {
  if (c >= '0' && c <= '9') v = unsigned(c - '0');
  else if (c >= 'a' && c <= 'f') v = unsigned(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = unsigned(c - 'A' + 10);
  else return false;
  return true;
}

// Reverses Escape over in[pos, end); stops before `quote` when one is given (pos then points
// at it).  Plain runs must be valid UTF-8.
bool Unescape(std::string_view in, size_t& pos, char esc, char quote, bool mnemonics, std::u16string& out) {
  std::string run;
  auto flush = [&] {
    std::u16string part;
    if (!Utf8ToUtf16(run, part)) return false;
    out += part;
    run.clear();
    return true;
  };
  while (pos < in.size()) {
    const char c = in[pos];
    if (quote && c == quote) break;
    if (c != esc) {
      run += c;
      ++pos;
      continue;
    }
    if (!flush() || pos + 1 >= in.size()) return false;
    const char n = in[pos + 1];
    if (n == esc || (quote && n == quote)) {
      out += char16_t(n);
      pos += 2;
    } else if (mnemonics && (n == 'n' || n == 'r' || n == 't')) {
      out += n == 'n' ? u'\n' : n == 'r' ? u'\r' : u'\t';
      pos += 2;
    } else if (n == 'u' && pos + 6 <= in.size()) {
      unsigned v = 0;
      for (size_t k = pos + 2; k < pos + 6; ++k) {
        unsigned d;
        if (!HexValue(in[k], d)) return false;
        v = v * 16 + d;
      }
      out += char16_t(v);
      pos += 6;
    } else {
      return false;
    }
  }
  return flush();
}

std::u16string UnitsOf(const BYTE* data, size_t size) {
  std::u16string u(size / 2, u'\0');
  for (size_t i = 0; i < u.size(); ++i) u[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return u;
}

void AppendUnits(std::vector<BYTE>& out, std::u16string_view u) {
  for (char16_t c : u) {
    out.push_back(BYTE(c & 0xFF));
    out.push_back(BYTE(c >> 8));
  }
}

std::string HexBytes(const BYTE* data, size_t size) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

bool ParseHexBytes(std::string_view s, std::vector<BYTE>& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    unsigned hi, lo;
    if (i + 1 >= s.size() || !HexValue(s[i], hi) || !HexValue(s[i + 1], lo)) return false;
    out.push_back(BYTE(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool ParseHexNumber(std::string_view s, unsigned digits, uint64_t& v) {
  if (s.size() < 3 || s.size() > 2 + digits || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  v = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    unsigned d;
    if (!HexValue(s[i], d)) return false;
    v = v * 16 + d;
  }
  return true;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A text value has a readable form when it is whole UTF-16 units ending in a terminator.
bool HasTextForm(const std::u16string& u, size_t size) { return size % 2 == 0 && !u.empty() && u.back() == 0; }

// A list: texts each ending in a terminator, then one more terminator.
bool HasListForm(const std::u16string& u, size_t size) {
  return HasTextForm(u, size) && (u.size() == 1 || u[u.size() - 2] == 0);
}

}  // namespace

std::string QuoteText(std::u16string_view text) { return "\"" + Escape(text, '\\', '"', true) + "\""; }

std::string RegTypeName(DWORD type) {
  for (const auto& row : kTypes)
    if (row.type == type) return row.name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(type));
  return buf;
}

bool ParseRegTypeName(std::string_view name, DWORD& type) {
  for (const auto& row : kTypes) {
    if (name == row.name) {
      type = row.type;
      return true;
    }
  }
  uint64_t v;
  if (!ParseHexNumber(name, 8, v)) return false;
  type = static_cast<DWORD>(v);
  return true;
}

std::string FormatRegData(DWORD type, const BYTE* data, size_t size) {
  const std::string typeName = RegTypeName(type);
  const std::u16string units = UnitsOf(data, size);
  if (IsTextType(type) && HasTextForm(units, size))
    return typeName + ": " + QuoteText(std::u16string_view(units).substr(0, units.size() - 1));
  if (type == REG_MULTI_SZ && HasListForm(units, size)) {
    std::string out = typeName + ":";
    size_t start = 0;
    for (size_t i = 0; i + 1 < units.size(); ++i) {
      if (units[i] != 0) continue;
      out += start ? ", " : " ";
      out += QuoteText(std::u16string_view(units).substr(start, i - start));
      start = i + 1;
    }
    return out;
  }
  char buf[32];
  if (type == REG_DWORD && size == 4) {
    DWORD v;
    std::memcpy(&v, data, 4);
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
    return typeName + ": " + buf;
  }
  if (type == REG_QWORD && size == 8) {
    ULONGLONG v;
    std::memcpy(&v, data, 8);
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return typeName + ": " + buf;
  }
  const bool readableType = IsTextType(type) || type == REG_MULTI_SZ || type == REG_DWORD || type == REG_QWORD;
  return typeName + (readableType ? " hex:" : ":") + (size ? " " : "") + HexBytes(data, size);
}

bool ParseRegData(std::string_view text, DWORD& type, std::vector<BYTE>& data) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view typeText = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  bool hex = false;
  if (typeText.size() > 4 && typeText.substr(typeText.size() - 4) == " hex") {
    hex = true;
    typeText.remove_suffix(4);
  }
  if (!ParseRegTypeName(typeText, type)) return false;
  data.clear();
  if (hex || !(IsTextType(type) || type == REG_MULTI_SZ || type == REG_DWORD || type == REG_QWORD))
    return ParseHexBytes(rest, data);
  if (type == REG_DWORD || type == REG_QWORD) {
    const unsigned width = type == REG_DWORD ? 4 : 8;
    uint64_t v;
    if (!ParseHexNumber(rest, width * 2, v)) return false;
    for (unsigned i = 0; i < width; ++i) data.push_back(BYTE(v >> (8 * i)));
    return true;
  }
  // One quoted text, or for a list zero or more separated by ", ".
  size_t pos = 0;
  size_t count = 0;
  while (pos < rest.size()) {
    if (count && (type != REG_MULTI_SZ || rest.compare(pos, 2, ", ") != 0)) return false;
    if (count) pos += 2;
    if (pos >= rest.size() || rest[pos] != '"') return false;
    ++pos;
    std::u16string item;
    if (!Unescape(rest, pos, '\\', '"', true, item) || pos >= rest.size()) return false;
    ++pos;  // closing quote
    item.push_back(u'\0');
    AppendUnits(data, item);
    ++count;
  }
  if (type == REG_MULTI_SZ) AppendUnits(data, std::u16string(1, u'\0'));
  else if (count != 1) return false;
  return true;
}

std::string FormatRegValueLine(std::u16string_view name, DWORD type, const BYTE* data, size_t size) {
  return QuoteText(name) + " = " + FormatRegData(type, data, size);
}

bool ParseRegValueLine(std::string_view line, std::u16string& name, DWORD& type, std::vector<BYTE>& data) {
  if (line.empty() || line[0] != '"') return false;
  size_t pos = 1;
  name.clear();
  if (!Unescape(line, pos, '\\', '"', true, name) || pos >= line.size()) return false;
  ++pos;
  if (line.compare(pos, 3, " = ") != 0) return false;
  return ParseRegData(line.substr(pos + 3), type, data);
}

std::string FormatRegKeyLine(std::u16string_view path) { return "[" + Escape(path, '%', 0, false) + "]"; }

bool ParseRegKeyLine(std::string_view line, std::u16string& path) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  const std::string_view inner = line.substr(1, line.size() - 2);
  size_t pos = 0;
  path.clear();
  return Unescape(inner, pos, '%', 0, false, path);
}

}  // namespace kp
