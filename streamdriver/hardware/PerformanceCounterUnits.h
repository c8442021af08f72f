#pragma once

// The performance counter scaled to a caller's unit, for clocks whose clients need finer steps
// than the counter's own frequency guarantees.

#include "kernel/ntddk.h"

inline ULONGLONG PerformanceCounterIn(ULONGLONG unitsPerSecond)
{
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    const auto ticks = static_cast<ULONGLONG>(counter.QuadPart);
    const auto perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
    if (perSecond == 0)
    {
        return 0;
    }
    // In two halves, so that the product never overflows.
    const ULONGLONG high = (ticks >> 32) * unitsPerSecond;
    const ULONGLONG low = (ticks & 0xFFFFFFFF) * unitsPerSecond;
    return ((high / perSecond) << 32) + (((high % perSecond) << 32) + low) / perSecond;
}
