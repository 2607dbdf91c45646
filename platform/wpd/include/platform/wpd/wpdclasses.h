// The WPD classes in the COM class table.  Loading kp_wpd registers them, so that
// CoCreateInstance(CLSID_PortableDeviceManager, ...) works from any code of a process that
// links it; RegisterClasses is there for a program that loads the library late.
#pragma once

namespace kp::wpd {

// Registers PortableDeviceManager, PortableDevice, PortableDeviceFTM, PortableDeviceValues,
// PortableDeviceKeyCollection, PortableDevicePropVariantCollection and
// PortableDeviceValuesCollection; later calls do nothing.
void RegisterClasses();

// Test hook: one pass of the hot-plug watcher now (phones plugged or unplugged become
// WM_DEVICECHANGE messages, opened phones that went away get their removal event), instead
// of waiting for the watcher's next poll.
void PollDevicesNow();

}  // namespace kp::wpd
