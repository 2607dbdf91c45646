// Value operations of the item library: equality and log texts.
#pragma once

#include <string>

#include "itemstate.h"

namespace kp::zhost {

// Same type and value (texts and one-dimensional arrays by content, objects by identity),
// or, when one side is a text and the other converts to text, both texts equal.
bool ValuesEqual(const VARIANT& a, const VARIANT& b);

// One-line texts for logs.
std::u16string ValueLogText(const VARIANT& v, int depth);
std::u16string ContentLogText(std::u16string_view className, const ItemContent& c, bool withIds, int depth);

}  // namespace kp::zhost
