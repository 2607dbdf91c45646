// GUIDs as text: lower-case hexadecimal, braced unless stripped.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/com/guid.h>

class CKGUID {
 public:
  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", or the 36 characters inside the braces.
  static CStringW GUIDToString(REFGUID guid, bool bStripBraces);
  // Braces are added when the text has neither; an empty text gives GUID_NULL.  Hex digits in
  // either case.  Anything else throws the parser's HRESULT.
  static GUID StringToGUID(const CStringW& strText);
};
