// The WPD classes in the COM class table.  Loading kp_wpd registers them, so that
// CoCreateInstance(CLSID_PortableDeviceManager, ...) works from any code of a process that
// links it; RegisterClasses is there for a program that loads the library late.
#pragma once

#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp::wpd {

// Registers PortableDeviceManager, PortableDevice, PortableDeviceFTM, PortableDeviceValues,
// PortableDeviceKeyCollection, PortableDevicePropVariantCollection and
// PortableDeviceValuesCollection; later calls do nothing.
void RegisterClasses();

// Test hook: one pass of the hot-plug watcher now (phones plugged or unplugged become
// WM_DEVICECHANGE messages, opened phones that went away get their removal event), instead
// of waiting for the watcher's next poll.
void PollDevicesNow();

// Test hook: raises a device event (WPD_EVENT_DEVICE_RESET, ...) for every device of this
// process that has the phone open; false when none has.
bool RaiseDeviceEvent(std::string_view phoneName, const GUID& event);

}  // namespace kp::wpd
