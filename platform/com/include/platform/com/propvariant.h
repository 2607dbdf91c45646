// PROPVARIANT functions.  Strings (VT_LPWSTR, VT_LPSTR), VT_CLSID and counted arrays
// (VT_VECTOR|VT_UI1, VT_VECTOR|VT_LPWSTR, VT_BLOB) live in task memory.
#pragma once

#include <platform/com/comtypes.h>
#include <platform/win32/winerror.h>

KP_COM_API void PropVariantInit(PROPVARIANT* pvar);
// Frees what the value owns and leaves it VT_EMPTY.  A type outside the list below:
// DISP_E_BADVARTYPE and the value is left as it was.
KP_COM_API HRESULT PropVariantClear(PROPVARIANT* pvar);
// Deep copy into pvarDest, which is overwritten without being cleared (as on the platform).
// Types: VT_EMPTY VT_NULL VT_I1..VT_UI8 VT_INT VT_UINT VT_R4 VT_R8 VT_CY VT_BOOL VT_DATE
// VT_ERROR VT_FILETIME VT_LPSTR VT_LPWSTR VT_BSTR VT_CLSID VT_BLOB VT_UNKNOWN VT_DISPATCH
// VT_VECTOR|VT_UI1 VT_VECTOR|VT_LPWSTR and VT_ARRAY of a VARIANT element type.  Anything else
// fails with DISP_E_BADVARTYPE, leaving pvarDest VT_EMPTY.
KP_COM_API HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
// Types a VARIANT holds are copied as they are; VT_LPWSTR and VT_LPSTR become VT_BSTR and
// VT_CLSID its braced GUID text.  Anything else: DISP_E_TYPEMISMATCH, *pvar VT_EMPTY.
KP_COM_API HRESULT PropVariantToVariant(const PROPVARIANT* pPropVar, VARIANT* pVar);
// pVar's type must be legal in a VARIANT (DISP_E_BADVARTYPE otherwise); VT_BYREF sources are
// dereferenced.
KP_COM_API HRESULT VariantToPropVariant(const VARIANT* pVar, PROPVARIANT* pPropVar);
