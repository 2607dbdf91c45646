#include <kutilitylib/kvariant.h>

#include <kutilitylib/kexception.h>

#include <platform/atl/atlbstr.h>
#include <platform/com/oleauto.h>

namespace {

constexpr VARTYPE kStringArray = VT_ARRAY | VT_BSTR;

// Throws the HRESULT of a failed array call.
void Check(HRESULT hr, const char16_t* function) {
  if (FAILED(hr)) throw CKException().AddHRESULTError(hr, KFILE, __LINE__, function);
}

}  // namespace

LONGLONG CKVariant::GetSafeArraySize(const VARIANT& var) {
  KCATCH_BEGIN(u"CKVariant::GetSafeArraySize")
    // A by-reference array holds a pointer to the array pointer: not an array here.
    if ((var.vt & (VT_ARRAY | VT_BYREF)) != VT_ARRAY || !var.parray) KTHROW_ERROR(KERR_INVALID_VARIANT_TYPE);
    LONG lower = 0, upper = 0;
    Check(SafeArrayGetLBound(var.parray, 1, &lower), kp_kfunction_);
    Check(SafeArrayGetUBound(var.parray, 1, &upper), kp_kfunction_);
    // Counted modulo 2^32: an empty dimension (upper = lower - 1) is 0, and no dimension
    // holds more than 0xFFFFFFFF elements, which a LONG difference would turn negative.
    return static_cast<uint32_t>(static_cast<uint32_t>(upper) - static_cast<uint32_t>(lower) + 1u);
  KCATCH_END_RETHROW
}

void CKVariant::StringVectorToVariant(VARIANT* pResult, const std::vector<CStringW>& vecStrings) {
  KCATCH_BEGIN(u"CKVariant::StringVectorToVariant")
    if (!pResult) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    VariantInit(pResult);
    if (vecStrings.size() > 0xFFFFFFFFu) KTHROW_SYSTEM(ERROR_OUTOFMEMORY);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(vecStrings.size()));
    // Creation sets no last error: a failure is the memory that ran out.
    if (!psa) KTHROW_SYSTEM(ERROR_OUTOFMEMORY);
    pResult->parray = psa;
    pResult->vt = kStringArray;
    LONG index = 0;
    for (const CStringW& str : vecStrings) {
      BSTR bstr = SysAllocStringLen(str.GetString(), static_cast<UINT>(str.GetLength()));
      if (!bstr) KTHROW_HR(E_OUTOFMEMORY);
      const HRESULT hr = SafeArrayPutElement(psa, &index, bstr);
      SysFreeString(bstr);
      Check(hr, kp_kfunction_);
      ++index;
    }
  KCATCH_END_RETHROW
}

std::vector<CStringW> CKVariant::VariantToStringVector(const VARIANT& var) {
  KCATCH_BEGIN(u"CKVariant::VariantToStringVector")
    if (var.vt != kStringArray) KTHROW_ERROR(KERR_INVALID_VARIANT_TYPE);
    VARTYPE elementType = VT_EMPTY;
    Check(SafeArrayGetVartype(var.parray, &elementType), kp_kfunction_);
    // One index reads one dimension only: an array of more would be read out of its bounds.
    if (elementType != VT_BSTR || SafeArrayGetDim(var.parray) != 1) KTHROW_ERROR(KERR_INVALID_VARIANT_TYPE);
    LONG lower = 0, upper = 0;
    Check(SafeArrayGetLBound(var.parray, 1, &lower), kp_kfunction_);
    Check(SafeArrayGetUBound(var.parray, 1, &upper), kp_kfunction_);
    std::vector<CStringW> vecStrings;
    for (LONGLONG i = lower; i <= upper; ++i) {
      LONG index = static_cast<LONG>(i);
      CComBSTR element;  // owns the copy, also when push_back throws
      Check(SafeArrayGetElement(var.parray, &index, &element), kp_kfunction_);
      vecStrings.push_back(CStringW::FromBSTR(element));
    }
    return vecStrings;
  KCATCH_END_RETHROW
}

bool CKVariant::IsInteger(const VARIANT& var) {
  switch (var.vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool CKVariant::IsFloat(const VARIANT& var) { return var.vt == VT_R4 || var.vt == VT_R8; }

bool CKVariant::IsMissing(const VARIANT& var) { return var.vt == VT_ERROR && var.scode == DISP_E_PARAMNOTFOUND; }

bool CKVariant::IsObject(const VARIANT& var) {
  return (var.vt == VT_DISPATCH && var.pdispVal) || (var.vt == VT_UNKNOWN && var.punkVal);
}

LONGLONG CKVariant::ToInt(const VARIANT& var) {
  KCATCH_BEGIN(u"CKVariant::ToInt")
    switch (var.vt) {
      case VT_I1:
        return static_cast<signed char>(var.cVal);
      case VT_I2:
        return var.iVal;
      case VT_I4:
        return var.lVal;
      case VT_INT:
        return var.intVal;
      case VT_UI1:
        return var.bVal;
      case VT_UI2:
        return var.uiVal;
      case VT_UI4:
        return var.ulVal;
      case VT_UINT:
        return var.uintVal;
      case VT_I8:
        return var.llVal;
      case VT_UI8:
        return static_cast<LONGLONG>(var.ullVal);
      default:
        KTHROW_ERROR(KERR_INVALID_PARAMETER);
    }
  KCATCH_END_RETHROW
}

double CKVariant::ToFloat(const VARIANT& var) {
  KCATCH_BEGIN(u"CKVariant::ToFloat")
    if (var.vt == VT_R4) return var.fltVal;
    if (var.vt == VT_R8) return var.dblVal;
    KTHROW_ERROR(KERR_INVALID_PARAMETER);
  KCATCH_END_RETHROW
}
