// The WPD classes in the COM class table.  Loading kp_wpd registers them, so that
// CoCreateInstance(CLSID_PortableDeviceManager, ...) works from any code of a process that
// links it; RegisterClasses is there for a program that loads the library late.
#pragma once

#include <platform/win32/basetypes.h>

namespace kp::wpd {

// Registers PortableDeviceManager, PortableDevice, PortableDeviceFTM, PortableDeviceValues,
// PortableDeviceKeyCollection, PortableDevicePropVariantCollection and
// PortableDeviceValuesCollection; later calls do nothing.
void RegisterClasses();

}  // namespace kp::wpd
