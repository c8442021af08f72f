#pragma once

// How late the host woke the paced (real-time) machine from each wait for the wall clock: the
// share of an event's lateness that comes from the host's scheduler and timers rather than from
// the work the machine does once awake. Fixed buckets, so a wake-up is recorded without
// allocating; the scheduler records under its lock.

#include "common/WinTypes.h"

#include <array>

namespace sim
{

class PacingStats
{
public:
    // lateTicks: wall time at the wake-up less the time asked for, in 100-ns units (below 0
    // counts as on time).
    void Record(LONGLONG lateTicks);

    ULONGLONG Sleeps() const { return m_Sleeps; }
    // The wake-up lateness below which the fraction of sleeps lies, in microseconds: the upper
    // edge of its bucket (1 us below 2 ms, 100 us up to 100 ms, the largest value seen above).
    // 0 without sleeps.
    double PercentileUs(double fraction) const;
    double MaxUs() const { return static_cast<double>(m_MaxTicks) / 10.0; }

private:
    static constexpr LONGLONG kFineTicks = 10;     // 1 us
    static constexpr SIZE_T kFineBuckets = 2000;   // below 2 ms
    static constexpr LONGLONG kCoarseTicks = 1000; // 100 us
    static constexpr SIZE_T kCoarseBuckets = 980;  // up to 100 ms; the last takes everything later

    std::array<ULONG, kFineBuckets + kCoarseBuckets> m_Counts = {};
    ULONGLONG m_Sleeps = 0;
    LONGLONG m_MaxTicks = 0;
};

} // namespace sim
