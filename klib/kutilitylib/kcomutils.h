// Creating COM objects: CoCreateInstance, then the running state, reported with the class id
// and a class label.
#pragma once

#include <platform/atl/atlcomptr.h>
#include <platform/com/unknwn.h>
#include <platform/win32/basetypes.h>

class CKCOMUtils {
 public:
  // The object's IUnknown in `result` (NULL first).  A failure throws its HRESULT with the
  // infos "ClassID" (lower case, no braces) and, when `label` is given, "ProgID".
  static void CreateObject(CComPtr<IUnknown>& result, REFCLSID clsid, LPCWSTR label);
  // CoCreateInstance (CLSCTX_ALL), OleRun, then IUnknown into `result`.  The failing step's
  // HRESULT with `result` NULL.  Never throws.
  static HRESULT CreateAndRun(REFCLSID clsid, CComPtr<IUnknown>& result) noexcept;
};
