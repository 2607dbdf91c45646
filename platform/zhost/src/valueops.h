// Value operations of the item library: equality, deep copies and log texts.
#pragma once

#include <string>

#include "itemstate.h"

namespace kp::zhost {

// Same type and value (texts and one-dimensional arrays by content, objects by identity),
// or, when one side is a text and the other converts to text, both texts equal.
bool ValuesEqual(const VARIANT& a, const VARIANT& b);

// out = a copy of in that shares nothing with it: items, lists and filter elements are
// copied with their content; objects of other libraries are shared.  E_ZITEMS_TOODEEP past
// kMaxDepth.
HRESULT DeepCopyValue(const VARIANT& in, CComVariant& out, int depth);
// Every value of props replaced by its deep copy.
HRESULT DeepCopyProperties(std::vector<Property>& props, int depth);

// One-line texts for logs.
std::u16string ValueLogText(const VARIANT& v, int depth);
std::u16string ContentLogText(std::u16string_view className, const ItemContent& c, bool withIds, int depth);

}  // namespace kp::zhost
