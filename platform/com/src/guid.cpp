// The library's first source; the GUID text functions come with the runtime.
#include <platform/com/comtypes.h>

static_assert(sizeof(VARIANT) == 24, "VARIANT keeps the platform's 64-bit size");
static_assert(sizeof(PROPVARIANT) == 24, "PROPVARIANT keeps the platform's 64-bit size");
static_assert(kp::com::MakeGuid("{00000000-0000-0000-C000-000000000046}") == IID_IUnknown);
