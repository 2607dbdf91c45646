// The object model half of the ATL stand-in (kept apart for code that includes it by name).
#pragma once

#include <platform/atl/atlbase.h>
