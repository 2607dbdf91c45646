// The registry's hive files, both ways.  Arbitrary text: the reader never crashes, hangs or
// leaks, and what it reads writes a file that reads back to the same tree and the same file.
// Arbitrary trees (names and data of any code units and bytes, any type): the file written
// reads back to exactly the tree that was written, names, case, types, bytes and order.
#include <iterator>
#include <string>
#include <vector>

#include <platform/win32/registry.h>

#include "fuzzcommon.h"
#include "registry/hivefile.h"

namespace {

constexpr const char* kTarget = "hive_fuzz";

using kp::reg::Key;
using kpfuzz::Require;

bool SameTree(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const auto& x = a.values[i];
    const auto& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (auto i = a.subkeys.begin(), j = b.subkeys.begin(); i != a.subkeys.end(); ++i, ++j)
    if (i->first != j->first || !SameTree(*i->second, *j->second)) return false;
  return true;
}

void CheckText(std::string_view text) {
  Key read;
  if (!kp::reg::ParseHive(text, read)) return;
  const std::string written = kp::reg::SerializeHive(read);
  Key again;
  Require(kp::reg::ParseHive(written, again), kTarget, "a written hive does not read");
  Require(SameTree(read, again), kTarget, "a hive read, written and read again differs");
  Require(kp::reg::SerializeHive(again) == written, kTarget, "writing a hive is not stable");
}

// A name of up to 15 code units; key names never hold the separator and are never empty,
// as the registry's calls make them.
std::u16string Name(kpfuzz::Reader& in, bool keyName) {
  std::u16string name(in.U8() % 16, u'\0');
  for (char16_t& c : name) {
    c = in.U16();
    if (keyName && c == u'\\') c = u'/';
  }
  if (keyName && name.empty()) name = u"k";
  return name;
}

DWORD Type(kpfuzz::Reader& in) {
  static constexpr DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN,
                                     REG_LINK, REG_MULTI_SZ, REG_QWORD};
  const uint8_t pick = in.U8();
  return pick < 2 * std::size(kTypes) ? kTypes[pick % std::size(kTypes)] : in.U32();
}

// A tree built by a walk the input steers: into a new child, back up, or a value here.
void CheckTree(kpfuzz::Reader& in) {
  Key root;
  std::vector<Key*> path{&root};
  while (!in.Empty()) {
    switch (in.U8() % 4) {
      case 0:
        if (path.size() <= kp::reg::kMaxKeyDepth) path.push_back(&path.back()->Child(Name(in, true)));
        break;
      case 1:
        if (path.size() > 1) path.pop_back();
        break;
      default: {
        std::u16string name = Name(in, false);
        const DWORD type = Type(in);
        const std::string_view bytes = in.Bytes(in.U8());
        path.back()->SetValue(name, type, std::vector<BYTE>(bytes.begin(), bytes.end()));
      }
    }
  }
  const std::string written = kp::reg::SerializeHive(root);
  Key read;
  Require(kp::reg::ParseHive(written, read), kTarget, "a written tree does not read");
  Require(SameTree(root, read), kTarget, "a written tree reads back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    kpfuzz::Reader in(data + 1, size - 1);
    CheckTree(in);
  } else {
    CheckText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  return 0;
}
