// Test control of the WPD stand-in: hooks that reach a phone the WPD classes hold, raise
// device events, poll for phones now, and refuse class creation.  Process-wide, for test
// programs only (never the component).
#pragma once

#include <functional>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp::wpdsim {
class Phone;
}

namespace kp::wpd {

// One pass of the hot-plug watcher now (phones plugged or unplugged become WM_DEVICECHANGE
// messages, opened phones that went away get their removal event), instead of waiting for
// the watcher's next poll.
void PollDevicesNow();

// Raises a device event (WPD_EVENT_DEVICE_RESET, ...) for every device of this process that
// has the phone open; false when none has.
bool RaiseDeviceEvent(std::string_view phoneName, const GUID& event);

// Runs fn with the phone object that the devices of this process share for phoneName (to
// make objects on the phone's side, set resources, change the journal in mid-session); the
// devices see what fn did at their next call.  No device events are raised for it.  False,
// without calling fn, when no device of this process has the phone open.
bool WithOpenPhone(std::string_view phoneName, const std::function<void(kp::wpdsim::Phone&)>& fn);

// CoCreateInstance of that WPD class fails with hr from now on, as on a machine without the
// platform's WPD; S_OK creates it again.  PortableDevice and PortableDeviceFTM are one class
// here: refusing either refuses both.
void RefuseClassCreation(const CLSID& clsid, HRESULT hr);

}  // namespace kp::wpd
