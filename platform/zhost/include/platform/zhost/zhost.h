// The host platform library: its classes in the COM class table.
#pragma once

#include <platform/win32/basetypes.h>

namespace kp::zhost {

// Puts every class of the library into the in-process class table (done when the library
// loads; calling it again only registers what is missing).  A host program calls it to make
// sure the library is linked and its classes are there; CoCreateInstance by class id then
// works from anywhere.
HRESULT RegisterClasses();

}  // namespace kp::zhost
