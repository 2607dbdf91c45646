#include <kutilitylib/khandle.h>

#include <platform/win32/handleapi.h>

void CKHandle::Close(HANDLE& handle) {
  if (IsOpen(handle)) CloseHandle(handle);
  handle = nullptr;
}
