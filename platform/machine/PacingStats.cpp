#include "machine/PacingStats.h"

#include <algorithm>
#include <cmath>

namespace sim
{

void PacingStats::Record(LONGLONG lateTicks)
{
    const LONGLONG late = std::max<LONGLONG>(lateTicks, 0);
    const LONGLONG fineEnd = kFineTicks * static_cast<LONGLONG>(kFineBuckets);
    SIZE_T bucket = 0;
    if (late < fineEnd)
    {
        bucket = static_cast<SIZE_T>(late / kFineTicks);
    }
    else
    {
        bucket = kFineBuckets + std::min(static_cast<SIZE_T>((late - fineEnd) / kCoarseTicks), kCoarseBuckets - 1);
    }
    ++m_Counts[bucket];
    ++m_Sleeps;
    m_MaxTicks = std::max(m_MaxTicks, late);
}

double PacingStats::PercentileUs(double fraction) const
{
    if (m_Sleeps == 0)
    {
        return 0;
    }
    // The rank of the sleep asked for, counted from 1.
    const double wanted = std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(m_Sleeps));
    const auto rank = std::max<ULONGLONG>(static_cast<ULONGLONG>(wanted), 1);
    ULONGLONG seen = 0;
    SIZE_T bucket = 0;
    for (; bucket < m_Counts.size(); ++bucket)
    {
        seen += m_Counts[bucket];
        if (seen >= rank)
        {
            break;
        }
    }
    const LONGLONG fineEnd = kFineTicks * static_cast<LONGLONG>(kFineBuckets);
    if (bucket + 1 >= m_Counts.size())
    {
        return MaxUs();
    }
    const LONGLONG edge = bucket < kFineBuckets
                              ? kFineTicks * static_cast<LONGLONG>(bucket + 1)
                              : fineEnd + kCoarseTicks * static_cast<LONGLONG>(bucket - kFineBuckets + 1);
    return static_cast<double>(std::min(edge, m_MaxTicks)) / 10.0;
}

} // namespace sim
