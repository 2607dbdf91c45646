#include "registry/regtree.h"

#include <atomic>

#include <platform/win32/textutil.h>

namespace kp::reg {
namespace {
std::atomic<uint64_t> g_nextId{1};
}

bool NoCaseLess::operator()(std::u16string_view a, std::u16string_view b) const { return CompareNoCase(a, b) < 0; }

Key::Key() : id(g_nextId.fetch_add(1)) {}

Key::Key(const Key& other) : name(other.name), id(other.id), values(other.values) {
  for (const auto& [n, k] : other.subkeys) subkeys.emplace(n, std::make_unique<Key>(*k));
}

Key& Key::operator=(const Key& other) {
  if (this != &other) {
    Key copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Key* Key::Find(std::u16string_view sub) const {
  auto it = subkeys.find(sub);
  return it == subkeys.end() ? nullptr : it->second.get();
}

Key& Key::Child(std::u16string_view sub, bool* created) {
  auto it = subkeys.find(sub);
  const bool isNew = it == subkeys.end();
  if (isNew) {
    auto key = std::make_unique<Key>();
    key->name = std::u16string(sub);
    it = subkeys.emplace(key->name, std::move(key)).first;
  }
  if (created) *created = isNew;
  return *it->second;
}

Value* Key::FindValue(std::u16string_view valueName) {
  for (auto& v : values)
    if (EqualsNoCase(v.name, valueName)) return &v;
  return nullptr;
}

const Value* Key::FindValue(std::u16string_view valueName) const {
  return const_cast<Key*>(this)->FindValue(valueName);
}

void Key::SetValue(std::u16string_view valueName, DWORD type, std::vector<BYTE> data) {
  if (Value* v = FindValue(valueName)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  values.push_back(Value{std::u16string(valueName), type, std::move(data)});
}

bool Key::DeleteValue(std::u16string_view valueName) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualsNoCase(it->name, valueName)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

Key* Walk(const Key& root, const Path& path) {
  Key* k = const_cast<Key*>(&root);
  for (const auto& part : path) {
    k = k->Find(part);
    if (!k) return nullptr;
  }
  return k;
}

void CarryIds(const Key& old, Key& fresh) {
  fresh.id = old.id;
  for (auto& [n, k] : fresh.subkeys)
    if (const Key* o = old.Find(n)) CarryIds(*o, *k);
}

}  // namespace kp::reg
