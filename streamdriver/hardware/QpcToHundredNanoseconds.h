#pragma once

// The performance counter in 100-ns units, the time base of MIDI time stamps and the pins' clocks.

#include "streamdriver/hardware/PerformanceCounterUnits.h"

inline LONGLONG QpcToHundredNanoseconds()
{
    return static_cast<LONGLONG>(PerformanceCounterIn(10000000));
}
