// The module's global objects; zmtptransfermodule.cpp defines them in the order they are built.
#pragma once

#include "zmtptransfer/zmtptransferutils.h"

#include <cstddef>

inline constexpr size_t ZMTP_FORMAT_TABLE_ROWS = 67;

// The object-format table, complete before any code of the module runs.
extern const SZFormatEntry g_aFormatTable[ZMTP_FORMAT_TABLE_ROWS];
