// The XML form of items, filter elements and lists (see zitems.h), and the value texts it
// shares with the log texts.
#pragma once

#include <string>
#include <string_view>

#include "itemstate.h"

namespace kp::zhost {

// "i4", "bstr", ... for the VARTYPEs the XML form names; nullptr for others.
const char16_t* TypeName(VARTYPE vt);
// The text of a scalar value (numbers, bool, date, cy, error, empty, null); false for others.
bool ScalarText(const VARIANT& v, std::u16string& out);

// The lower bound and element count of a one-dimensional array; false when an element lies
// past the largest LONG index (it could not be addressed).  Element k has index lo + k.
bool ArrayBounds(SAFEARRAY* sa, LONG& lo, ULONG& count);
inline LONG ArrayIndex(LONG lo, ULONG k) { return static_cast<LONG>(static_cast<LONGLONG>(lo) + k); }

// Element i of a one-dimensional array of element type vt, as a VARIANT; and back.
HRESULT ArrayElement(SAFEARRAY* sa, VARTYPE vt, LONG i, CComVariant& out);
HRESULT PutArrayElement(SAFEARRAY* sa, VARTYPE vt, LONG i, const VARIANT& value);

// <item> for withIds, else <properties>.
HRESULT ContentToXml(const ItemContent& c, bool withIds, std::u16string& out);
// Parses <item> (withIds) or <properties>; on failure E_ZITEMS_BADXML (or E_OUTOFMEMORY) and
// why in error.
HRESULT ContentFromXml(std::u16string_view xml, bool withIds, ItemContent& out, std::u16string& error);

}  // namespace kp::zhost
