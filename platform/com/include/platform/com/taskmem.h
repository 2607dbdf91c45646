// Task memory: the allocator behind every block COM hands from one party to another (GUID
// texts, PROPVARIANT strings, BSTRs and SAFEARRAYs of this stand-in too).
#pragma once

#include <platform/com/guid.h>
#include <platform/win32/basetypes.h>

// CoTaskMemAlloc(0) returns a valid, distinct block.  CoTaskMemRealloc(NULL, cb) allocates;
// CoTaskMemRealloc(pv, 0) frees pv and returns NULL; on failure pv is left as it was.
KP_COM_API LPVOID CoTaskMemAlloc(SIZE_T cb);
KP_COM_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
KP_COM_API void CoTaskMemFree(LPVOID pv);  // NULL accepted
