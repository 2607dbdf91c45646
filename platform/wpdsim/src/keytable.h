// What the phone knows of each property key: its type and whether a PC may write it.
#pragma once

#include <platform/win32/basetypes.h>
#include <wpdsim/simvalue.h>

namespace kp::wpdsim {

struct KeyInfo {
  PROPERTYKEY key;
  Vt type;
  bool writable;        // by SetProperties
  bool givenAtCreation;  // accepted in the properties of a new object
};

// nullptr for a key the phone does not know.
const KeyInfo* FindKey(const PROPERTYKEY& key);
bool IsObjectKey(const PROPERTYKEY& key);  // object, media, music or video families
// The value a key keeps: a known key's value converted to the key's type (ConvertValue), any
// other key's as given.  E_INVALIDARG when it cannot be; an Unsupported value never can.
HRESULT ValueForKey(const PROPERTYKEY& key, const Value& v, Value& out);

}  // namespace kp::wpdsim
