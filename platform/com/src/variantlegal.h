// Which VARTYPEs a VARIANT may hold, shared by the copy and conversion code.
#pragma once

#include <platform/com/comtypes.h>

namespace kp::com::detail {

// Base types (no VT_ARRAY / VT_BYREF bits) with a value of their own in a VARIANT.
constexpr bool IsVariantBaseType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// The whole type: a base type, an array of one (not of VT_EMPTY / VT_NULL), or a reference
// to either (VT_BYREF|VT_VARIANT included).  Records are not supported.
constexpr bool IsLegalVariantType(VARTYPE vt) {
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  const bool byref = vt & VT_BYREF;
  if (vt & VT_ARRAY) return base > VT_NULL && (IsVariantBaseType(base) || base == VT_VARIANT);
  if (byref) return base > VT_NULL && (IsVariantBaseType(base) || base == VT_VARIANT);
  return IsVariantBaseType(base);
}

}  // namespace kp::com::detail
