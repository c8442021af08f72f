#pragma once

// winmm stand-in: the millisecond clock (virtual time) and timer-period requests, whose balance
// is tracked (sim::TimerPeriodRequests).

#include "win32/WinDef.h"

using MMRESULT = UINT;

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

extern "C"
{

    // Milliseconds since the machine booted; wraps at 2^32.
    DWORD WINAPI timeGetTime();
    MMRESULT WINAPI timeBeginPeriod(UINT period);
    // TIMERR_NOCANDO without a matching timeBeginPeriod.
    MMRESULT WINAPI timeEndPeriod(UINT period);

} // extern "C"
