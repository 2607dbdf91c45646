#include <platform/atl/atldef.h>
#include <platform/win32/debugoutput.h>

void AtlThrowImpl(HRESULT hr) { throw CAtlException(hr); }

HRESULT AtlHresultFromLastError() {
  DWORD err = GetLastError();
  return err == 0 ? E_FAIL : HRESULT_FROM_WIN32(err);
}

void AtlThrowLastWin32() { throw CAtlException(AtlHresultFromLastError()); }

namespace kp::atl {
void TraceText(const char16_t* text) { OutputDebugStringW(text ? text : u""); }
}  // namespace kp::atl
