// What an item or a filter element holds: id, second text, properties in order, modified
// flag, behind one lock.  Values are copied in and out; a value that leaves the state (replaced
// or removed) is released after the lock is let go, so that no other object runs under it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <platform/atl/atlbase.h>

namespace kp::zhost {

struct Property {
  std::u16string name;
  std::u16string ns;
  LONG nsId = 0;
  CComVariant value;
};

struct ItemContent {
  std::u16string id;
  std::u16string text2;
  std::vector<Property> props;
};

inline std::u16string_view Text(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

class ItemState {
 public:
  // Copies the value into *out (VT_EMPTY when missing).
  HRESULT Get(std::u16string_view name, std::u16string_view ns, VARIANT* out);
  bool Has(std::u16string_view name, std::u16string_view ns);
  // Creates or replaces, keeping the place of a replaced property.  value is taken over.
  void Set(Property&& p);
  // S_OK when removed, S_FALSE when missing.
  HRESULT Remove(std::u16string_view name, std::u16string_view ns);
  LONG Count();
  // Copies of everything (the values AddRef'd).
  ItemContent Snapshot();
  std::vector<Property> Properties();
  // Replaces everything and sets the modified flag.
  void Replace(ItemContent&& content);
  // The content of a new object: not modified.
  void Load(ItemContent&& content) {
    Replace(std::move(content));
    SetModified(false);
  }

  std::u16string Id();
  std::u16string Text2();
  void SetId(std::u16string_view id);
  void SetText2(std::u16string_view text);
  bool Modified();
  void SetModified(bool modified);

 private:
  size_t Find(std::u16string_view name, std::u16string_view ns) const;  // props_.size() when missing

  std::mutex lock_;
  ItemContent content_;
  bool modified_ = false;
};

}  // namespace kp::zhost
