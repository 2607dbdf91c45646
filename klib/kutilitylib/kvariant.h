// Strict VARIANT tests and conversions, and string arrays in VARIANTs.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/com/comtypes.h>

#include <vector>

class CKVariant {
 public:
  // Elements of dimension 1 of a VT_ARRAY variant, else 1015 "Invalid variant type".
  static LONGLONG GetSafeArraySize(const VARIANT& var);
  // A VT_ARRAY|VT_BSTR variant with lower bound 0; the result is initialised first.
  static void StringVectorToVariant(VARIANT* pResult, const std::vector<CStringW>& vecStrings);
  // The strings of a one-dimensional VT_ARRAY|VT_BSTR variant, in index order.
  static std::vector<CStringW> VariantToStringVector(const VARIANT& var);

  // Exactly one of the ten integer types; no coercion, no by-reference values.
  static bool IsInteger(const VARIANT& var);
  static bool IsFloat(const VARIANT& var);
  // VT_ERROR with DISP_E_PARAMNOTFOUND: an optional argument left out.
  static bool IsMissing(const VARIANT& var);
  static bool IsObject(const VARIANT& var);

  // Signed types sign-extended, unsigned ones zero-extended, VT_UI8 taken as signed bits;
  // any other type is 1010 "Invalid function parameter.".
  static LONGLONG ToInt(const VARIANT& var);
  static double ToFloat(const VARIANT& var);
};
