// CKResource: the data resource a module carries in its own file, resource 201 of the type
// named by the text "RT_RCDATA" (not the numeric raw-data type).
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

class CKBuf;

class CKResource {
 public:
  // The resource's bytes into `buf` (cleared first).  A module without it throws the
  // system error of the lookup.
  static void LoadBinaryResource(HMODULE hModule, CKBuf& buf);
  // The resource's bytes decoded as a text file's bytes are.
  static CStringW LoadTextResource(HMODULE hModule);
};
