/*
 * Computes the millisecond count in 64 bits, then cuts it to 32 bits.
 */
#include "TickCount.h"

#include <ctime>

uint32_t SystemTickCount()
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
