#include "registry/hivefile.h"

#include <platform/win32/regtext.h>

namespace kp::reg {
namespace {

constexpr std::string_view kMagic = "KPLATFORM REGISTRY HIVE 1";

void WriteKey(std::string& out, const Key& key, const std::u16string& path) {
  // Every key gets its header, so empty keys persist too; the root only when it has values.
  if (!path.empty() || !key.values.empty()) {
    out += FormatRegKeyLine(path);
    out += '\n';
    for (const auto& v : key.values) {
      out += FormatRegValueLine(v.name, v.type, v.data.data(), v.data.size());
      out += '\n';
    }
  }
  for (const auto& [name, sub] : key.subkeys) {
    WriteKey(out, *sub, path.empty() ? sub->name : path + u"\\" + sub->name);
  }
}

}  // namespace

std::string SerializeHive(const Key& root) {
  std::string out(kMagic);
  out += '\n';
  WriteKey(out, root, u"");
  return out;
}

bool ParseHive(std::string_view text, Key& root) {
  root.subkeys.clear();
  root.values.clear();
  Key* current = nullptr;
  bool first = true;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      std::u16string path;
      if (!ParseRegKeyLine(line, path)) return false;
      current = &root;
      size_t start = 0;
      size_t depth = 0;
      while (start <= path.size() && !path.empty()) {
        size_t sep = path.find(u'\\', start);
        if (sep == std::u16string::npos) sep = path.size();
        if (sep == start || ++depth > kMaxKeyDepth) return false;  // an empty name, or too deep
        current = &current->Child(std::u16string_view(path).substr(start, sep - start));
        start = sep + 1;
      }
      continue;
    }
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
    if (!current || !ParseRegValueLine(line, name, type, data) || current->FindValue(name)) return false;
    current->values.push_back(Value{std::move(name), type, std::move(data)});
  }
  return !first;
}

}  // namespace kp::reg
