// ITypeLib and ITypeInfo over a parsed description.
#pragma once

#include <platform/com/oaidl.h>

#include "typelib_model.h"

namespace kp::com::detail {
// A new library object (one reference) owning the description.
ITypeLib* CreateTypeLibObject(TlLibrary lib);
}  // namespace kp::com::detail
