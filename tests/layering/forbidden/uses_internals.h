// Includes every kind of header the component may not see; the include check must refuse it.
#pragma once

#include <platform/win32/testing/timehooks.h>
#include <wpdsim/simulator.h>
#include "../../../platform/wpd/src/com/session.h"
