#pragma once

// The performance counter in 100-ns units, the time base of MIDI time stamps and the pins' clocks.

#include "kernel/ntddk.h"

inline LONGLONG QpcToHundredNanoseconds()
{
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    if (frequency.QuadPart <= 0)
    {
        return 0;
    }
    // Split so that the product never overflows.
    const LONGLONG whole = counter.QuadPart / frequency.QuadPart;
    const LONGLONG rest = counter.QuadPart % frequency.QuadPart;
    return whole * 10000000 + rest * 10000000 / frequency.QuadPart;
}
