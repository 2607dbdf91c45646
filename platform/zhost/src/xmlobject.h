// IZXMLObject's three methods over an ItemState, shared by items and filter elements.
#pragma once

#include "itemstate.h"

namespace kp::zhost {

struct XmlObjectKind {
  const char16_t* className;  // for error information
  const char16_t* logName;    // first word of the log text
  bool withIds;               // <item> with id and second text, else <properties>
};

HRESULT StateToString(ItemState& state, const XmlObjectKind& kind, BSTR* text);
HRESULT StateToXml(ItemState& state, const XmlObjectKind& kind, BSTR* xml);
HRESULT StateFromXml(ItemState& state, const XmlObjectKind& kind, BSTR xml);

}  // namespace kp::zhost
