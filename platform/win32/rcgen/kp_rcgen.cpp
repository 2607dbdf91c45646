// Build-time generator: turns a list of resources into a C++ source whose byte arrays are
// registered with the module they are linked into.
//
//   kp_rcgen <list> <output.cpp>
//
// Each line of the list is tab-separated:
//   RESOURCE <type> <name> <language> <file>   the file's bytes exactly
//   STRINGTABLE <language> <file>              "id = text" lines into RT_STRING blocks
//   MESSAGETABLE <language> <file>             "id = text" lines into RT_MESSAGETABLE 1
// A type or name is a number, "#number", or a text.  In text lists, blank lines and lines
// starting with '#' or ';' are skipped; a text may be quoted to keep outer spaces, and
// \n \r \t \\ \" are escapes.
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <platform/win32/textutil.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Key {
  bool isId = true;
  uint16_t id = 0;
  std::u16string text;
};

struct Resource {
  Key type, name;
  uint16_t language = 0;
  Bytes data;
};

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

bool ParseNumber(const std::string& s, uint64_t max, uint64_t& value) {
  if (s.empty() || s.size() > 12) return false;
  size_t used = 0;
  try {
    value = std::stoull(s, &used, 0);
  } catch (const std::exception&) {
    return false;
  }
  return used == s.size() && s[0] != '-' && s[0] != '+' && value <= max;
}

std::u16string Utf16(const std::string& s, const std::string& where) {
  std::u16string out;
  if (!kp::Utf8ToUtf16(s, out)) throw Failure(where + ": text is not valid UTF-8");
  return out;
}

Key ParseKey(const std::string& s, const std::string& where) {
  Key k;
  uint64_t v = 0;
  if (ParseNumber(s, 0xFFFF, v) || (s.size() > 1 && s[0] == '#' && ParseNumber(s.substr(1), 0xFFFF, v))) {
    k.id = static_cast<uint16_t>(v);
    return k;
  }
  if (s.empty()) throw Failure(where + ": empty resource type or name");
  k.isId = false;
  k.text = Utf16(s, where);
  return k;
}

uint16_t ParseLanguage(const std::string& s, const std::string& where) {
  uint64_t v = 0;
  if (!ParseNumber(s, 0xFFFF, v)) throw Failure(where + ": bad language '" + s + "'");
  return static_cast<uint16_t>(v);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string Unescape(const std::string& raw, const std::string& where) {
  std::string s = raw;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) throw Failure(where + ": text ends in a lone backslash");
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      default: throw Failure(where + ": unknown escape \\" + std::string(1, s[i]));
    }
  }
  return out;
}

// "id = text" lines, ids unique and at most `maxId`.
std::map<uint32_t, std::u16string> ReadTextList(const std::string& path, uint64_t maxId) {
  std::map<uint32_t, std::u16string> entries;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number);
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    const size_t eq = t.find('=');
    uint64_t id = 0;
    if (eq == std::string::npos || !ParseNumber(Trim(t.substr(0, eq)), maxId, id))
      throw Failure(where + ": expected 'id = text' with an id up to " + std::to_string(maxId));
    if (!entries.emplace(static_cast<uint32_t>(id), Utf16(Unescape(Trim(t.substr(eq + 1)), where), where)).second)
      throw Failure(where + ": id " + std::to_string(id) + " appears twice");
  }
  return entries;
}

void PutWord(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void PutDword(Bytes& b, uint32_t v) {
  PutWord(b, uint16_t(v));
  PutWord(b, uint16_t(v >> 16));
}

// String id n goes to block n/16+1 at index n%16: sixteen (length, UTF-16 text) pairs.
void AddStringTable(std::vector<Resource>& out, uint16_t language, const std::string& path) {
  std::map<uint32_t, std::u16string> entries = ReadTextList(path, 0xFFFF);
  std::map<uint32_t, std::vector<const std::u16string*>> blocks;
  for (const auto& [id, text] : entries) {
    if (text.size() > 0xFFFF) throw Failure(path + ": string " + std::to_string(id) + " is too long");
    auto& slots = blocks[id / 16 + 1];
    slots.resize(16, nullptr);
    slots[id % 16] = &text;
  }
  for (const auto& [block, slots] : blocks) {
    Resource r;
    r.type.id = 6;
    r.name.id = static_cast<uint16_t>(block);
    r.language = language;
    for (const std::u16string* s : slots) {
      PutWord(r.data, s ? uint16_t(s->size()) : 0);
      if (s)
        for (char16_t c : *s) PutWord(r.data, c);
    }
    out.push_back(std::move(r));
  }
}

// Blocks of consecutive ids; each entry is (length, flags 1 = UTF-16, text with its NUL,
// padded to four bytes).
void AddMessageTable(std::vector<Resource>& out, uint16_t language, const std::string& path) {
  const std::map<uint32_t, std::u16string> entries = ReadTextList(path, 0xFFFFFFFFull);
  struct Block {
    uint32_t low, high;
    Bytes entries;
  };
  std::vector<Block> blocks;
  for (const auto& [id, text] : entries) {
    if (blocks.empty() || blocks.back().high + 1 != id) blocks.push_back({id, id, {}});
    Block& b = blocks.back();
    b.high = id;
    size_t length = 4 + (text.size() + 1) * 2;
    length = (length + 3) & ~size_t(3);
    if (length > 0xFFFF) throw Failure(path + ": message " + std::to_string(id) + " is too long");
    const size_t start = b.entries.size();
    PutWord(b.entries, uint16_t(length));
    PutWord(b.entries, 1);
    for (char16_t c : text) PutWord(b.entries, c);
    b.entries.resize(start + length, 0);
  }
  Resource r;
  r.type.id = 11;
  r.name.id = 1;
  r.language = language;
  PutDword(r.data, uint32_t(blocks.size()));
  size_t offset = 4 + 12 * blocks.size();
  for (const Block& b : blocks) {
    PutDword(r.data, b.low);
    PutDword(r.data, b.high);
    PutDword(r.data, uint32_t(offset));
    offset += b.entries.size();
  }
  for (const Block& b : blocks) r.data.insert(r.data.end(), b.entries.begin(), b.entries.end());
  out.push_back(std::move(r));
}

std::vector<Resource> ReadList(const std::string& path) {
  std::vector<Resource> out;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    const std::string where = path + ":" + std::to_string(number);
    const auto f = Split(line, '\t');
    if (f[0] == "RESOURCE" && f.size() == 5) {
      Resource r;
      r.type = ParseKey(f[1], where);
      r.name = ParseKey(f[2], where);
      r.language = ParseLanguage(f[3], where);
      r.data = ReadFile(f[4]);
      out.push_back(std::move(r));
    } else if (f[0] == "STRINGTABLE" && f.size() == 3) {
      AddStringTable(out, ParseLanguage(f[1], where), f[2]);
    } else if (f[0] == "MESSAGETABLE" && f.size() == 3) {
      AddMessageTable(out, ParseLanguage(f[1], where), f[2]);
    } else {
      throw Failure(where + ": unknown entry");
    }
  }
  return out;
}

void WriteArray(std::ostream& o, const char* decl, const std::string& name, const std::vector<unsigned>& v) {
  o << decl << ' ' << name << "[] = {";
  for (size_t i = 0; i < v.size(); ++i) o << (i % 16 ? " " : "\n    ") << v[i] << ',';
  if (v.empty()) o << "0";
  o << "};\n";
}

std::string KeyText(const Key& k, const std::string& name, std::ostream& o) {
  if (k.isId) return "nullptr, " + std::to_string(k.id);
  std::vector<unsigned> v(k.text.begin(), k.text.end());
  v.push_back(0);
  WriteArray(o, "const char16_t", name, v);
  return name + ", 0";
}

std::string Generate(const std::vector<Resource>& resources) {
  std::ostringstream o;
  o << "// Generated by kp_rcgen; edit the resource list instead.\n"
       "#include <platform/win32/moduleregistration.h>\n\nnamespace {\n\n";
  std::ostringstream table;
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    const std::string n = std::to_string(i);
    WriteArray(o, "alignas(4) const BYTE", "kData" + n, std::vector<unsigned>(r.data.begin(), r.data.end()));
    const std::string type = KeyText(r.type, "kType" + n, o);
    const std::string name = KeyText(r.name, "kName" + n, o);
    table << "    {" << type << ", " << name << ", " << r.language << ", kData" << n << ", "
          << r.data.size() << "},\n";
  }
  if (!resources.empty())
    o << "\nconst kp::ResourceDef kResources[] = {\n" << table.str() << "};\n"
      << "const kp::ResourceRegistration kRegistration(kResources, " << resources.size() << ");\n";
  o << "\n}  // namespace\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kp_rcgen <list> <output.cpp>\n");
    return 2;
  }
  try {
    const std::string text = Generate(ReadList(argv[1]));
    std::ifstream old(argv[2], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()) == text)
      return 0;  // unchanged: keep the time stamp, nothing recompiles
    const std::string temp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) throw Failure(std::string("cannot write ") + temp);
    }
    if (std::rename(temp.c_str(), argv[2]) != 0) throw Failure(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kp_rcgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
