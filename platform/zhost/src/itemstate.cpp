#include "itemstate.h"

#include <utility>

namespace kp::zhost {

size_t ItemState::Find(std::u16string_view name, std::u16string_view ns) const {
  const auto& props = content_.props;
  for (size_t i = 0; i < props.size(); ++i)
    if (props[i].name == name && props[i].ns == ns) return i;
  return props.size();
}

HRESULT ItemState::Get(std::u16string_view name, std::u16string_view ns, VARIANT* out) {
  CComVariant copy;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t i = Find(name, ns);
    if (i < content_.props.size()) {
      HRESULT hr = copy.Copy(&content_.props[i].value);
      if (FAILED(hr)) return hr;
    }
  }
  return copy.Detach(out);
}

bool ItemState::Has(std::u16string_view name, std::u16string_view ns) {
  std::lock_guard<std::mutex> hold(lock_);
  return Find(name, ns) < content_.props.size();
}

void ItemState::Set(Property&& p) {
  CComVariant old;  // released after the lock
  std::lock_guard<std::mutex> hold(lock_);
  modified_ = true;
  const size_t i = Find(p.name, p.ns);
  if (i < content_.props.size()) {
    old.Attach(&content_.props[i].value);
    content_.props[i].value.Attach(&p.value);
    content_.props[i].nsId = p.nsId;
  } else {
    content_.props.push_back(std::move(p));
  }
}

HRESULT ItemState::Remove(std::u16string_view name, std::u16string_view ns) {
  Property old;
  std::lock_guard<std::mutex> hold(lock_);
  modified_ = true;
  const size_t i = Find(name, ns);
  if (i == content_.props.size()) return S_FALSE;
  old = std::move(content_.props[i]);
  content_.props.erase(content_.props.begin() + static_cast<std::ptrdiff_t>(i));
  return S_OK;
}

LONG ItemState::Count() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<LONG>(content_.props.size());
}

ItemContent ItemState::Snapshot() {
  std::lock_guard<std::mutex> hold(lock_);
  return content_;
}

std::vector<Property> ItemState::Properties() {
  std::lock_guard<std::mutex> hold(lock_);
  return content_.props;
}

void ItemState::Replace(ItemContent&& content) {
  ItemContent old;
  std::lock_guard<std::mutex> hold(lock_);
  std::swap(old, content_);
  content_ = std::move(content);
  modified_ = true;
}

std::u16string ItemState::Id() {
  std::lock_guard<std::mutex> hold(lock_);
  return content_.id;
}
std::u16string ItemState::Text2() {
  std::lock_guard<std::mutex> hold(lock_);
  return content_.text2;
}
void ItemState::SetId(std::u16string_view id) {
  std::u16string copy(id);
  std::lock_guard<std::mutex> hold(lock_);
  content_.id.swap(copy);
}
void ItemState::SetText2(std::u16string_view text) {
  std::u16string copy(text);
  std::lock_guard<std::mutex> hold(lock_);
  content_.text2.swap(copy);
}
bool ItemState::Modified() {
  std::lock_guard<std::mutex> hold(lock_);
  return modified_;
}
void ItemState::SetModified(bool modified) {
  std::lock_guard<std::mutex> hold(lock_);
  modified_ = modified;
}

}  // namespace kp::zhost
