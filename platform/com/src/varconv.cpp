// VariantChangeType: see oleauto.h for the rules.
#include <cfloat>
#include <cmath>
#include <limits>

#include <platform/com/comguard.h>
#include <platform/com/oleauto.h>
#include <platform/win32/textutil.h>

#include "variantlegal.h"
#include "vartext.h"

#include <platform/com/oaidl.h>

using kp::com::detail::Number;

namespace {

bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_DATE: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

bool IsUnsigned(VARTYPE vt) {
  return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

uint64_t UnsignedMax(VARTYPE vt) {
  switch (vt) {
    case VT_UI1: return UINT8_MAX;
    case VT_UI2: return UINT16_MAX;
    case VT_UI4: case VT_UINT: return UINT32_MAX;
    default: return UINT64_MAX;
  }
}

Number FromSource(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return {Number::Kind::kSigned, static_cast<int8_t>(v.cVal), 0, 0};
    case VT_I2: return {Number::Kind::kSigned, v.iVal, 0, 0};
    case VT_I4: return {Number::Kind::kSigned, v.lVal, 0, 0};
    case VT_INT: return {Number::Kind::kSigned, v.intVal, 0, 0};
    case VT_I8: return {Number::Kind::kSigned, v.llVal, 0, 0};
    case VT_BOOL: return {Number::Kind::kSigned, v.boolVal ? -1 : 0, 0, 0};
    case VT_UI1: return {Number::Kind::kUnsigned, 0, v.bVal, 0};
    case VT_UI2: return {Number::Kind::kUnsigned, 0, v.uiVal, 0};
    case VT_UI4: return {Number::Kind::kUnsigned, 0, v.ulVal, 0};
    case VT_UINT: return {Number::Kind::kUnsigned, 0, v.uintVal, 0};
    case VT_UI8: return {Number::Kind::kUnsigned, 0, v.ullVal, 0};
    case VT_R4: return {Number::Kind::kReal, 0, 0, v.fltVal};
    case VT_R8: return {Number::Kind::kReal, 0, 0, v.dblVal};
    case VT_DATE: return {Number::Kind::kReal, 0, 0, v.date};
    default: return {};  // VT_EMPTY
  }
}

double AsReal(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kSigned: return static_cast<double>(n.s);
    case Number::Kind::kUnsigned: return static_cast<double>(n.u);
    default: return n.d;
  }
}

bool IsZero(const Number& n) { return AsReal(n) == 0; }

// Round half to even, independent of the floating-point environment's mode.
double RoundHalfEven(double x) {
  double r = std::floor(x);
  const double diff = x - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
  return r;
}

// The number as an integer in [lo, hi] (as int64 when signed, else uint64).
HRESULT ToInteger(const Number& n, bool targetUnsigned, int64_t lo, uint64_t hi, uint64_t& bits) {
  if (n.kind == Number::Kind::kReal) {
    if (std::isnan(n.d)) return DISP_E_OVERFLOW;
    const double r = RoundHalfEven(n.d);
    // 2^63 and 2^64 are exact doubles; compare against them rather than hi.
    const double limit = targetUnsigned ? (hi == UINT64_MAX ? 18446744073709551616.0 : static_cast<double>(hi) + 1)
                                        : (hi == INT64_MAX ? 9223372036854775808.0 : static_cast<double>(hi) + 1);
    if (r < static_cast<double>(lo) || r >= limit) return DISP_E_OVERFLOW;
    bits = r < 0 ? static_cast<uint64_t>(static_cast<int64_t>(r)) : static_cast<uint64_t>(r);
    return S_OK;
  }
  if (n.kind == Number::Kind::kSigned) {
    if (n.s < lo || (n.s >= 0 && static_cast<uint64_t>(n.s) > hi)) return DISP_E_OVERFLOW;
    bits = static_cast<uint64_t>(n.s);
    return S_OK;
  }
  if (n.u > hi) return DISP_E_OVERFLOW;
  bits = n.u;
  return S_OK;
}

HRESULT StoreInteger(const Number& n, VARTYPE vt, VARIANT& out) {
  int64_t lo = 0;
  uint64_t hi = UnsignedMax(vt);
  switch (vt) {
    case VT_I1: lo = INT8_MIN, hi = INT8_MAX; break;
    case VT_I2: lo = INT16_MIN, hi = INT16_MAX; break;
    case VT_I4: case VT_INT: lo = INT32_MIN, hi = INT32_MAX; break;
    case VT_I8: lo = INT64_MIN, hi = INT64_MAX; break;
    default: break;  // unsigned
  }
  uint64_t bits = 0;
  if (HRESULT hr = ToInteger(n, IsUnsigned(vt), lo, hi, bits); FAILED(hr)) return hr;
  out.vt = vt;
  switch (vt) {
    case VT_I1: out.cVal = static_cast<CHAR>(static_cast<int8_t>(bits)); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(bits); break;
    case VT_I2: out.iVal = static_cast<SHORT>(bits); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(bits); break;
    case VT_I4: out.lVal = static_cast<LONG>(bits); break;
    case VT_INT: out.intVal = static_cast<INT>(bits); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(bits); break;
    case VT_UINT: out.uintVal = static_cast<UINT>(bits); break;
    case VT_I8: out.llVal = static_cast<LONGLONG>(bits); break;
    default: out.ullVal = bits; break;
  }
  return S_OK;
}

HRESULT StoreText(std::u16string_view text, VARIANT& out) {
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) return E_OUTOFMEMORY;
  out.vt = VT_BSTR;
  out.bstrVal = b;
  return S_OK;
}

HRESULT ToText(const VARIANT& src, USHORT flags, VARIANT& out) {
  std::u16string text;
  switch (src.vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
      text = (flags & VARIANT_ALPHABOOL) ? (src.boolVal ? u"True" : u"False") : (src.boolVal ? u"-1" : u"0");
      break;
    case VT_R4: text = kp::com::detail::FormatReal(src.fltVal, 7); break;
    case VT_R8: text = kp::com::detail::FormatReal(src.dblVal, 15); break;
    case VT_DATE:
      if (HRESULT hr = kp::com::detail::FormatDate(src.date, text); FAILED(hr)) return hr;
      break;
    default: {
      const Number n = FromSource(src);
      const std::string digits = n.kind == Number::Kind::kSigned ? std::to_string(n.s) : std::to_string(n.u);
      text.assign(digits.begin(), digits.end());
    }
  }
  return StoreText(text, out);
}

// A number (or boolean, or date) out of text, for the target `vt`.
HRESULT FromText(BSTR text, VARTYPE vt, Number& n) {
  const std::u16string_view view(text ? text : u"", SysStringLen(text));
  if (vt == VT_DATE) {
    n.kind = Number::Kind::kReal;
    return kp::com::detail::ParseDate(view, n.d);
  }
  if (vt == VT_BOOL) {
    const std::u16string_view word = kp::com::detail::Trim(view);
    if (kp::EqualsNoCase(word, u"true") || kp::EqualsNoCase(word, u"false")) {
      n = {Number::Kind::kSigned, kp::EqualsNoCase(word, u"true") ? -1 : 0, 0, 0};
      return S_OK;
    }
  }
  return kp::com::detail::ParseNumber(view, n);
}

HRESULT ToNumber(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  Number n = FromSource(src);
  if (src.vt == VT_BSTR) {
    if (HRESULT hr = FromText(src.bstrVal, vt, n); FAILED(hr)) return hr;
  }
  // TRUE as an unsigned number has all bits of the target's width set.
  if (src.vt == VT_BOOL && IsUnsigned(vt) && src.boolVal) n = {Number::Kind::kUnsigned, 0, UnsignedMax(vt), 0};
  switch (vt) {
    case VT_BOOL:
      out.vt = VT_BOOL;
      out.boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    case VT_R4: {
      const double d = AsReal(n);
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out.vt = VT_R4;
      out.fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_R8:
      out.vt = VT_R8;
      out.dblVal = AsReal(n);
      return S_OK;
    case VT_DATE: {
      const double d = AsReal(n);
      if (!(d > -657435.0 && d < 2958466.0)) return DISP_E_OVERFLOW;  // 100-01-01 .. 9999-12-31
      out.vt = VT_DATE;
      out.date = d;
      return S_OK;
    }
    default:
      return StoreInteger(n, vt, out);
  }
}

HRESULT ToInterface(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  out.vt = vt;
  out.punkVal = nullptr;
  if (!src.punkVal) return S_OK;
  return src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                     reinterpret_cast<void**>(&out.punkVal));
}

// Builds the converted value of a non-reference `src` in `out` (VT_EMPTY on entry).
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
  const VARTYPE from = src.vt;
  if (vt == from) return VariantCopy(&out, &src);
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out.vt = VT_NULL;
    return S_OK;
  }
  if ((vt & VT_ARRAY) || (from & VT_ARRAY) || from == VT_NULL || from == VT_ERROR || vt == VT_ERROR)
    return DISP_E_TYPEMISMATCH;
  const bool fromInterface = from == VT_UNKNOWN || from == VT_DISPATCH;
  const bool toInterface = vt == VT_UNKNOWN || vt == VT_DISPATCH;
  if (fromInterface || toInterface) {
    if (fromInterface && toInterface) return ToInterface(src, vt, out);
    return DISP_E_TYPEMISMATCH;
  }
  if (from == VT_CY || from == VT_DECIMAL || vt == VT_CY || vt == VT_DECIMAL) return DISP_E_BADVARTYPE;
  if (vt == VT_BSTR) return ToText(src, flags, out);
  if (!IsNumeric(vt)) return DISP_E_BADVARTYPE;
  return ToNumber(src, vt, out);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt) try {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!kp::com::detail::IsLegalVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  if (!kp::com::detail::IsLegalVariantType(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  VARIANT value;
  VariantInit(&value);
  if (HRESULT hr = VariantCopyInd(&value, pvarSrc); FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = Convert(value, wFlags, vt, result);
  VariantClear(&value);
  if (SUCCEEDED(hr)) {
    hr = VariantClear(pvargDest);
    if (SUCCEEDED(hr)) {
      *pvargDest = result;
      return S_OK;
    }
  }
  VariantClear(&result);
  return hr;
} KP_COM_CATCH_RETURN()

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) try {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
} KP_COM_CATCH_RETURN()
