// The address index against a sorted set: inserts and erases that pile many objects into a few
// pages (long probe runs, shifts across the table's end) mixed with ones spread far apart, and
// range look-ups of every size, each answered as the set answers it.

#include "machine/AddressIndex.h"

#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace
{

ULONG_PTR Lowest(const std::set<ULONG_PTR>& model, ULONG_PTR start, SIZE_T bytes)
{
    const auto first = model.lower_bound(start);
    return first != model.end() && *first - start < bytes ? *first : 0;
}

TEST(AddressIndex, FindsTheLowestQueuedObjectInARangeAsASortedSetDoes)
{
    std::mt19937_64 random(20261215);
    // 48-byte objects packed into four pages, and objects anywhere in 2^44 bytes.
    std::vector<ULONG_PTR> candidates;
    for (ULONG_PTR a = 0x7F0000001000; a < 0x7F0000005000; a += 48)
    {
        candidates.push_back(a);
    }
    for (int i = 0; i < 2000; ++i)
    {
        candidates.push_back(0x100000000000 + (random() & 0xFFFFFFFFFF8));
    }
    const SIZE_T sizes[] = {1, 8, 48, 64, 4095, 4096, 3 * 4096 + 5, 1 << 20, SIZE_T{1} << 46};
    sim::AddressIndex index;
    std::set<ULONG_PTR> model;
    for (int step = 0; step < 60000; ++step)
    {
        const ULONG_PTR candidate = candidates[random() % candidates.size()];
        const auto action = random() % 8;
        if (action < 3 && model.insert(candidate).second)
        {
            index.Insert(reinterpret_cast<const void*>(candidate), static_cast<ULONG>(candidate >> 3));
        }
        else if (action < 5 && !model.empty())
        {
            const auto victim = std::next(model.begin(), static_cast<long>(random() % model.size()));
            index.Erase(reinterpret_cast<const void*>(*victim));
            model.erase(victim);
        }
        else if (action == 5 && step % 500 == 5)
        {
            index.Clear();
            model.clear();
        }
        else
        {
            const ULONG_PTR start = candidate - (random() % 2 == 0 ? 0 : random() % 200);
            const SIZE_T bytes = sizes[random() % std::size(sizes)];
            const sim::AddressIndex::Entry* found = index.FindIn(start, bytes);
            const ULONG_PTR expected = Lowest(model, start, bytes);
            ASSERT_EQ(found != nullptr ? found->Address : 0, expected) << "step " << step;
            if (found != nullptr)
            {
                EXPECT_EQ(found->Kind, static_cast<ULONG>(expected >> 3));
            }
        }
        ASSERT_EQ(index.Size(), model.size());
    }
    // Erasing what is not there changes nothing; a range up to the end of the address space.
    index.Erase(reinterpret_cast<const void*>(0x10));
    EXPECT_EQ(index.Size(), model.size());
    EXPECT_EQ(index.FindIn(~ULONG_PTR{0} - 100, 1000), nullptr);
    index.Insert(reinterpret_cast<const void*>(~ULONG_PTR{0} - 7), 1);
    ASSERT_NE(index.FindIn(~ULONG_PTR{0} - 100, 1000), nullptr);
    EXPECT_EQ(index.FindIn(~ULONG_PTR{0} - 100, 1000)->Address, ~ULONG_PTR{0} - 7);
}

} // namespace
