/*
 * Answers the Windows timer calls from the scheduler's clock of the current machine. The
 * millisecond calls and the performance counter all read that clock through Now(), so they advance
 * together and differ only in unit. Timer period requests are merely counted per period value; no
 * clock reading here depends on them. The counts sit in one shared record, reached under its lock,
 * and TimerPeriodRequests sums them.
 */
#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/MMSystem.h"
#include "win32/Win32Process.h"
#include "win32/WinBase.h"

#include <map>
#include <mutex>

namespace
{

// Per machine, as on Windows per process: a machine booted after one that left periods open
// starts without them.
struct Periods
{
    std::mutex lock;
    ULONG generation = 0;
    std::map<UINT, int> open; // period -> begin calls not yet ended
};

// Caller holds periods.lock.
std::map<UINT, int>& OpenPeriods(Periods& periods)
{
    // The reset is lazy: the first access after the generation changes drops the old counts, so
    // every reader must come through here.
    const ULONG generation = sim::Machine::Generation();
    if (periods.generation != generation)
    {
        periods.generation = generation;
        periods.open.clear();
    }
    return periods.open;
}

Periods& PeriodState()
{
    static Periods periods;
    return periods;
}

LONGLONG Now()
{
    return sim::Machine::Current().GetScheduler().Now();
}

} // namespace

namespace sim
{

int TimerPeriodRequests()
{
    Periods& periods = PeriodState();
    std::lock_guard lock(periods.lock);
    int total = 0;
    for (const auto& entry : OpenPeriods(periods))
    {
        // Beginning period 5 twice and period 1 once gives 3.
        total += entry.second;
    }
    return total;
}

} // namespace sim

extern "C"
{

    DWORD WINAPI timeGetTime()
    {
        // The cast keeps the low 32 bits, so the value wraps to 0 after about 49.7 days.
        return static_cast<DWORD>(Now() / sim::kTicksPerMs);
    }

    MMRESULT WINAPI timeBeginPeriod(UINT period)
    {
        if (period == 0)
        {
            return TIMERR_NOCANDO;
        }
        Periods& periods = PeriodState();
        std::lock_guard lock(periods.lock);
        ++OpenPeriods(periods)[period];
        return TIMERR_NOERROR;
    }

    MMRESULT WINAPI timeEndPeriod(UINT period)
    {
        Periods& periods = PeriodState();
        std::lock_guard lock(periods.lock);
        std::map<UINT, int>& open = OpenPeriods(periods);
        auto it = open.find(period);
        if (it == open.end())
        {
            return TIMERR_NOCANDO;
        }
        // Erasing at zero makes a surplus end fail above instead of driving the count negative.
        if (--it->second == 0)
        {
            open.erase(it);
        }
        return TIMERR_NOERROR;
    }

    DWORD WINAPI GetTickCount()
    {
        return static_cast<DWORD>(Now() / sim::kTicksPerMs);
    }

    BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
    {
        if (count == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The product is formed in 128 bits: 10^12 ticks at a frequency of 10^7 is 10^19, beyond a
        // signed 64-bit value.
        const auto frequency = static_cast<__int128>(sim::Machine::Current().Config().QpcFrequency);
        count->QuadPart =
            static_cast<LONGLONG>(static_cast<__int128>(Now()) * frequency / sim::kTicksPerSecond);
        return TRUE;
    }

    BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
    {
        if (frequency == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        frequency->QuadPart = sim::Machine::Current().Config().QpcFrequency;
        return TRUE;
    }

} // extern "C"
