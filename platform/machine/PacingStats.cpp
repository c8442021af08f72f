/*
 * Counts each span in a histogram of fine buckets followed by coarse ones, and answers percentiles
 * by walking the counts up to the wanted rank, so both methods must use the same bucket layout.
 */
#include "machine/PacingStats.h"

#include <algorithm>
#include <cmath>

namespace sim
{

void PacingStats::Spans::Record(LONGLONG ticks)
{
    const LONGLONG span = std::max<LONGLONG>(ticks, 0);
    const LONGLONG fineEnd = kFineTicks * static_cast<LONGLONG>(kFineBuckets);
    SIZE_T bucket = 0;
    if (span < fineEnd)
    {
        bucket = static_cast<SIZE_T>(span / kFineTicks);
    }
    else
    {
        // 21,500 ticks is 1,500 past the fine end of 20,000, so it goes to bucket 2001, whose
        // upper edge is 22,000.
        bucket = kFineBuckets + std::min(static_cast<SIZE_T>((span - fineEnd) / kCoarseTicks), kCoarseBuckets - 1);
    }
    ++m_Counts[bucket];
    ++m_Count;
    m_MaxTicks = std::max(m_MaxTicks, span);
}

double PacingStats::Spans::PercentileUs(double fraction) const
{
    if (m_Count == 0)
    {
        return 0;
    }
    // The rank of the span asked for, counted from 1.
    const double wanted = std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(m_Count));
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
    // The last bucket has no upper edge, so the largest span answers for it.
    if (bucket + 1 >= m_Counts.size())
    {
        return MaxUs();
    }
    const LONGLONG edge = bucket < kFineBuckets
                              ? kFineTicks * static_cast<LONGLONG>(bucket + 1)
                              : fineEnd + kCoarseTicks * static_cast<LONGLONG>(bucket - kFineBuckets + 1);
    // A lone span of 25 ticks has bucket edge 30; the cap gives 2.5 us.
    return static_cast<double>(std::min(edge, m_MaxTicks)) / 10.0;
}

} // namespace sim
