// GUIDs as text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
#pragma once

#include <platform/com/guid.h>
#include <platform/win32/winerror.h>

// Exactly the braced form, hex digits in either case.  NULL text gives GUID_NULL and S_OK.
// Anything else: CO_E_CLASSSTRING (CLSIDFromString) or E_INVALIDARG (IIDFromString), and
// the result is GUID_NULL.  ProgID texts are not looked up here: use CLSIDFromProgID.
KP_COM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
KP_COM_API HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
// Upper-case braced text in task memory (free with CoTaskMemFree).
KP_COM_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
KP_COM_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Characters written including the NUL (39), or 0 when cchMax is under 39.
KP_COM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

namespace kp::com {
// The same parse for callers of the stand-ins: false unless `text` is exactly the braced form.
KP_COM_API bool ParseGuidText(const char16_t* text, GUID& out);
}  // namespace kp::com
