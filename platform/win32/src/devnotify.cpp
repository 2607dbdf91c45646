#include <cstddef>
#include <cstring>

#include <platform/win32/callguard.h>
#include <platform/win32/dbt.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>
#include <platform/win32/winuser.h>

#include "user_state.h"

using namespace kp::win32::user;

namespace {

struct Registration {
  HWND window;
  bool allClasses;
  GUID interfaceClass;
};

// Guarded by the windowing state's lock.
struct Registrations {
  std::map<uintptr_t, Registration> byHandle;
  uintptr_t next = 0x7000;
};

Registrations& TheRegistrations() {
  static Registrations* r = new Registrations;  // never destroyed, like the windowing state
  return *r;
}

constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) try {
  if ((Flags & ~(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) != 0 ||
      !NotificationFilter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Flags & DEVICE_NOTIFY_SERVICE_HANDLE) {  // no services here
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, NotificationFilter, sizeof header);
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(header.dbch_size < sizeof header ? ERROR_INVALID_DATA : ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (header.dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  Registration reg{static_cast<HWND>(hRecipient), (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, {}};
  std::memcpy(&reg.interfaceClass,
              static_cast<const BYTE*>(NotificationFilter) + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid),
              sizeof(GUID));
  std::lock_guard lock(TheState().mutex);
  if (!FindWindowLocked(reg.window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto& r = TheRegistrations();
  const uintptr_t handle = r.next;
  r.next += 4;  // never reused
  r.byHandle.emplace(handle, reg);
  return reinterpret_cast<HDEVNOTIFY>(handle);
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) try {
  std::lock_guard lock(TheState().mutex);
  if (TheRegistrations().byHandle.erase(reinterpret_cast<uintptr_t>(Handle)) == 0)
    return kp::FailWith(ERROR_INVALID_HANDLE);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

namespace kp {

void BroadcastDeviceInterfaceChange(WPARAM event, const GUID& interfaceClass,
                                    std::u16string_view deviceName) {
  const size_t size = kNameOffset + (deviceName.size() + 1) * sizeof(char16_t);
  const size_t allocated = size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) ? sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) : size;
  if (size > 0xFFFFFFFFu) return;
  std::lock_guard lock(TheState().mutex);
  for (const auto& [handle, reg] : TheRegistrations().byHandle) {
    if (!reg.allClasses && !(reg.interfaceClass == interfaceClass)) continue;
    Window* w = FindWindowLocked(reg.window);
    auto q = w ? QueueOfLocked(w->threadId) : nullptr;
    if (!q) continue;
    Payload copy(new BYTE[allocated]());
    DEV_BROADCAST_DEVICEINTERFACE_W record{};
    record.dbcc_size = static_cast<DWORD>(allocated);  // never less than the 32-byte record
    record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record.dbcc_classguid = interfaceClass;
    std::memcpy(copy.get(), &record, kNameOffset);
    std::memcpy(copy.get() + kNameOffset, deviceName.data(), deviceName.size() * sizeof(char16_t));
    const LPARAM lParam = reinterpret_cast<LPARAM>(copy.get());
    PostLocked(*q, reg.window, WM_DEVICECHANGE, event, lParam, std::move(copy));
  }
}

}  // namespace kp
