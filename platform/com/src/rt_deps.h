// What the runtime half uses of the data half: GUID texts, task memory, BSTR.
#pragma once

#include <platform/com/guidtext.h>
#include <platform/com/oleauto.h>
#include <platform/com/taskmem.h>
