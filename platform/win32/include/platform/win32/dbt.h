// Device-interface notifications: windows register for arrivals and removals of device
// interfaces and receive them as WM_DEVICECHANGE.
#pragma once

#include <string_view>

#include <platform/win32/basetypes.h>

#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEQUERYREMOVE 0x8001u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u
#define DBT_DEVTYP_HANDLE 0x00000006u

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001u
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004u

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

// 32 bytes with an empty name; a longer name runs past the end (dbcc_size covers it).
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
using PDEV_BROADCAST_DEVICEINTERFACE_W = DEV_BROADCAST_DEVICEINTERFACE_W*;
using DEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_W;

inline constexpr GUID GUID_DEVINTERFACE_WPD = {
    0x6AC27878, 0xA6FA, 0x4155, {0xBA, 0x85, 0xF9, 0x8F, 0x49, 0x1D, 0x4F, 0x33}};

// Only window recipients (DEVICE_NOTIFY_WINDOW_HANDLE, optionally with
// DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) and DBT_DEVTYP_DEVICEINTERFACE filters.
KP_WIN32_API HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
KP_WIN32_API BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);

namespace kp {
// For the device stand-ins: posts WM_DEVICECHANGE(event, pointer to a
// DEV_BROADCAST_DEVICEINTERFACE_W) to every live window registered for the class (or for all
// classes).  Each message owns its copy, freed after DispatchMessageW or when dropped.
// Safe from any thread.
KP_WIN32_API void BroadcastDeviceInterfaceChange(WPARAM event, const GUID& interfaceClass,
                                                 std::u16string_view deviceName);
}  // namespace kp
