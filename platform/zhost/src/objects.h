// The library's objects as seen from inside: constructors from content, and readers that
// take the content of any object with the library's interfaces (ours or another's).
#pragma once

#include <vector>

#include <platform/zhost/zitems.h>

#include "itemstate.h"

namespace kp::zhost {

inline constexpr char16_t kItemClass[] = u"ZItemsLib::ZItem";
inline constexpr char16_t kEnumClass[] = u"ZItemsLib::ZEnum";
inline constexpr char16_t kEnumPropertyClass[] = u"ZItemsLib::ZEnumProperty";

// New objects holding what they are given (not marked modified).
HRESULT NewItem(ItemContent&& content, IZItem** out);
HRESULT NewList(std::vector<CComVariant>&& elements, IZEnum** out);
HRESULT NewFilterElement(std::vector<Property>&& props, IZProperties** out);
// An IEnumVARIANT of IZProperty objects.
HRESULT NewPropertyEnum(std::vector<Property>&& props, IUnknown** out);

// What an object is, by the first of IZItem, IZEnum, IZProperties it answers.
enum class ObjectKind { Item, List, Properties, Other };
struct ObjectRef {
  ObjectKind kind = ObjectKind::Other;
  CComPtr<IZItem> item;
  CComPtr<IZEnum> list;
  CComPtr<IZProperties> props;
};
ObjectRef Classify(IUnknown* p);

HRESULT ReadProperties(IZProperties* props, std::vector<Property>& out);
HRESULT ReadItem(IZItem* item, ItemContent& out);
HRESULT ReadList(IZEnum* list, std::vector<CComVariant>& out);

}  // namespace kp::zhost
