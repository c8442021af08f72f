// The histogram of paced spans: ranks across the fine and coarse buckets and past the last one,
// answered as the upper edge of the rank's bucket, never above the largest value seen.

#include "machine/PacingStats.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{

// Times go in as ticks of 100 ns and come out in microseconds, so 500 ticks are 50 us.
struct Case
{
    const char* name;
    std::vector<LONGLONG> lateTicks;
    double fraction;
    double expectedUs;
};

// In sorted order ranks 1 to 98 are 50 us, rank 99 is 2.5 ms and rank 100 is 250 ms, so p50, p99
// and p100 each land on a different value.
std::vector<LONGLONG> HundredWithTwoLate()
{
    std::vector<LONGLONG> values(98, 500);
    values.push_back(25000);   // 2.5 ms
    values.push_back(2500000); // 250 ms
    return values;
}

TEST(PacingStats, PercentileIsTheUpperEdgeOfTheRanksBucket)
{
    // Where a second, larger value is present, it keeps the cap at the largest value from hiding
    // the bucket edge: 19995 ticks are 1999.5 us and answer 2000, while 20000 ticks fall in the
    // bucket from 2000 to 2100 us.
    const Case cases[] = {
        {"no sleeps", {}, 0.5, 0},
        {"a lone value below a microsecond is itself", {3}, 0.5, 0.3},
        {"median of two is the lower one", {500, 1500}, 0.5, 51},
        {"p99 of a hundred is the 99th", HundredWithTwoLate(), 0.99, 2600},
        {"p50 of a hundred", HundredWithTwoLate(), 0.5, 51},
        {"p100 is the largest", HundredWithTwoLate(), 1.0, 250000},
        {"last microsecond bucket", {19995, 30000000}, 0.5, 2000},
        {"first 100-us bucket", {20000, 30000000}, 0.5, 2100},
        {"last bucket below 100 ms", {998999, 30000000}, 0.5, 99900},
        {"beyond 100 ms the largest value seen", {2000000, 3000000}, 0.5, 300000},
        {"a wake-up before its time counts as on time", {-20, 5000}, 0.5, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::PacingStats::Spans stats;
        for (const LONGLONG late : c.lateTicks)
        {
            stats.Record(late);
        }
        EXPECT_EQ(stats.Count(), c.lateTicks.size());
        EXPECT_DOUBLE_EQ(stats.PercentileUs(c.fraction), c.expectedUs);
    }
}

TEST(PacingStats, MaxIsExact)
{
    sim::PacingStats::Spans stats;
    EXPECT_EQ(stats.MaxUs(), 0);
    for (const LONGLONG late : {1234, 987654321, 55})
    {
        stats.Record(late);
    }
    // The maximum keeps the tenth of a microsecond that a bucket would round away.
    EXPECT_DOUBLE_EQ(stats.MaxUs(), 98765432.1);
}

} // namespace
