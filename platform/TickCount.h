// The system tick count: milliseconds since the machine started (suspend
// included), in 32 bits that wrap as the Windows tick count does.
#pragma once

#include <cstdint>

uint32_t SystemTickCount();
