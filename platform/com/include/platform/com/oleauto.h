// OLE Automation data: BSTR, VARIANT and SAFEARRAY functions.
//
// BSTR: a 32-bit byte length sits before the text, and two zero bytes always follow it.  A
// NULL BSTR is the empty text everywhere.  BSTRs and SAFEARRAYs live in task memory, so
// kp::testing::TaskMemOutstanding() (testing/taskmemtesting.h) sees a leaked one.
//
// VariantChangeType(Ex), locale-free whatever the LCID:
//   - numbers among I1 I2 I4 I8 UI1 UI2 UI4 UI8 INT UINT R4 R8 DATE BOOL: reals to integers
//     round half to even; out of range is DISP_E_OVERFLOW (DATE 100-01-01..9999-12-31 too).
//     BOOL is 0 or VARIANT_TRUE (-1); as an unsigned number TRUE is all bits set (UI1 255).
//   - to text: integers in decimal; R8 with up to 15 significant digits, R4 with up to 7,
//     trailing zeros dropped, exponent form "1E+20" / "1E-05" outside 1E-4 <= |x| < 1E15 (R4: 1E7);
//     BOOL "-1" / "0", or "True" / "False" with VARIANT_ALPHABOOL;
//     DATE "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD" when the time is 0, "HH:MM:SS" when the day
//     is 1899-12-30 (0.0 is "00:00:00").
//   - from text (leading and trailing blanks ignored): decimal numbers with sign, fraction and
//     exponent; BOOL also takes "True" / "False" (ASCII case ignored); DATE takes exactly the
//     three forms above.  Anything else is DISP_E_TYPEMISMATCH.
//   - VT_EMPTY gives 0, "" and VARIANT_FALSE (and VT_NULL); VT_NULL converts only to VT_NULL
//     and VT_EMPTY; VT_ERROR only to itself and VT_EMPTY.
//   - VT_UNKNOWN <-> VT_DISPATCH through QueryInterface (its failure is returned, a NULL
//     pointer stays NULL); interfaces are not asked for a value property, so an interface to
//     anything else is DISP_E_TYPEMISMATCH.  VT_CY, VT_DECIMAL and VT_RECORD do not convert
//     (DISP_E_BADVARTYPE); arrays convert only to their own type.
// Source and destination may be the same variant; on failure the destination is unchanged.
//
// SAFEARRAY: rgsabound holds the last dimension first, and that outermost bound
// (rgsabound[0], dimension cDims) is the one SafeArrayRedim changes; elements are stored with
// the first dimension varying fastest.  Index arrays passed to Get/PutElement and
// PtrOfIndex follow rgsabound's order: rgIndices[0] is the index of dimension cDims.
#pragma once

#include <platform/com/comtypes.h>
#include <platform/win32/winerror.h>

// ---- BSTR ----
KP_COM_API BSTR SysAllocString(const OLECHAR* psz);
// NULL text gives `ui` zeroed characters.
KP_COM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// `len` bytes of narrow data (odd lengths kept); NULL data gives zeroed bytes.
KP_COM_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replace *pbstr (freed) by a copy of psz, which may point into *pbstr.  FALSE and *pbstr
// untouched when memory runs out.
KP_COM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
// With NULL psz the old text is kept up to `len` characters, the rest zeroed.
KP_COM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
KP_COM_API void SysFreeString(BSTR bstrString);
KP_COM_API UINT SysStringLen(BSTR pbstr);
KP_COM_API UINT SysStringByteLen(BSTR bstr);

// ---- VARIANT ----
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_CALENDAR_HIJRI 0x08
#define VARIANT_LOCALBOOL 0x10

KP_COM_API void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns and leaves it VT_EMPTY.  A locked array: DISP_E_ARRAYISLOCKED
// and the variant is left as it was.  A type not legal in a VARIANT: DISP_E_BADVARTYPE.
KP_COM_API HRESULT VariantClear(VARIANTARG* pvarg);
// Deep copy (BSTRs and arrays copied, interfaces AddRef'd) after clearing the destination.
// Types not legal in a VARIANT (VT_LPWSTR, VT_CLSID, VT_VECTOR, VT_FILETIME, ...) fail with
// DISP_E_BADVARTYPE and leave the destination VT_EMPTY.
KP_COM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// The same, copying what a VT_BYREF source points at.
KP_COM_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
KP_COM_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
KP_COM_API HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                                       VARTYPE vt);

// ---- SAFEARRAY ----
// Element types: VT_I1 VT_I2 VT_I4 VT_I8 VT_UI1 VT_UI2 VT_UI4 VT_UI8 VT_INT VT_UINT VT_R4 VT_R8
// VT_CY VT_DATE VT_BSTR VT_DISPATCH VT_ERROR VT_BOOL VT_VARIANT VT_UNKNOWN VT_DECIMAL.
// NULL for another type, no dimensions, or a size that does not fit in memory.
KP_COM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
KP_COM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
KP_COM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
KP_COM_API HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
KP_COM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
KP_COM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
// nDim counts from 1 (the first dimension).  An empty dimension's upper bound is lower - 1.
KP_COM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
KP_COM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
KP_COM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
KP_COM_API HRESULT SafeArrayLock(SAFEARRAY* psa);
KP_COM_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
KP_COM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
KP_COM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
KP_COM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
// The array keeps its own copies: BSTRs copied, interfaces AddRef'd, VARIANTs VariantCopy'd.
// GetElement's pv receives the element (a BSTR, interface pointer or VARIANT the caller then
// owns; a received VARIANT need not be initialised).  PutElement's pv is, as on the platform,
// the BSTR or interface pointer itself for those types, else it points at the value.
KP_COM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
KP_COM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
KP_COM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
KP_COM_API HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
