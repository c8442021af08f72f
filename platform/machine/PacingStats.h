#pragma once

// Wall-clock spans of the paced (real-time) machine, so that an event's lateness can be split into
// the host's share and the machine's own. WakeUps: how late the host woke the machine from each
// wait for the wall clock (its scheduler and timers). Work: how long the machine then ran before
// its next wait (the simulated work, plus any time the host took the processor away meanwhile).
// Fixed buckets, so a span is recorded without allocating; the scheduler records under its lock.

#include "common/WinTypes.h"

#include <array>

namespace sim
{

class PacingStats
{
public:
    class Spans
    {
    public:
        // ticks: 100-ns units; below 0 counts as 0.
        void Record(LONGLONG ticks);

        ULONGLONG Count() const { return m_Count; }
        // The span below which the fraction of spans lies, in microseconds: the upper edge of its
        // bucket (1 us below 2 ms, 100 us up to 100 ms, the largest value seen above). 0 when empty.
        double PercentileUs(double fraction) const;
        double MaxUs() const { return static_cast<double>(m_MaxTicks) / 10.0; }

    private:
        static constexpr LONGLONG kFineTicks = 10;     // 1 us
        static constexpr SIZE_T kFineBuckets = 2000;   // below 2 ms
        static constexpr LONGLONG kCoarseTicks = 1000; // 100 us
        static constexpr SIZE_T kCoarseBuckets = 980;  // up to 100 ms; the last takes everything later

        std::array<ULONG, kFineBuckets + kCoarseBuckets> m_Counts = {};
        ULONGLONG m_Count = 0;
        LONGLONG m_MaxTicks = 0;
    };

    // lateTicks: wall time at the wake-up less the time asked for (below 0 counts as on time).
    void RecordWakeUp(LONGLONG lateTicks) { m_WakeUps.Record(lateTicks); }
    // ticks: from a wake-up to the machine's next wait for the wall clock.
    void RecordWork(LONGLONG ticks) { m_Work.Record(ticks); }

    const Spans& WakeUps() const { return m_WakeUps; }
    const Spans& Work() const { return m_Work; }

private:
    Spans m_WakeUps;
    Spans m_Work;
};

} // namespace sim
