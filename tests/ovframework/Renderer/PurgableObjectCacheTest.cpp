/*
 * Checks two containers: a cache of fixed capacity that recycles its entries, and a hashed list.
 * The cache tests fill entries through Use, which stores an item in the slot that Lookup hands
 * out, and then ask IndexOf where a key ended up. Age is counted in uses rather than time, so the
 * order of the calls decides which entry goes next.
 */
#include "ovframework/Renderer/PurgableObjectCache.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;

class Item : public LRefCountedObject
{
};

class Cache : public PurgableObjectCache<Item, int>
{
public:
    explicit Cache(int capacity) : PurgableObjectCache(capacity) {}
    using PurgableObjectCache::SetUseCounter;

    // Looks the key up and fills an empty slot; answers the entry's index.
    int Use(int key)
    {
        // Lookup answers a reference into the cache, so the assignment below stores the item in
        // the entry itself.
        RCPtr<Item>& slot = Lookup(key, false);
        if (!slot)
        {
            slot = new Item();
        }
        return IndexOf(key);
    }
    int IndexOf(int key) const
    {
        for (int i = 0; i < GetCapacity(); ++i)
        {
            // A purged entry still matches here, since it loses its item but keeps its key; -1
            // means that no entry in use carries the key.
            if (GetEntry(i).handedOut && GetEntry(i).id == key)
            {
                return i;
            }
        }
        return -1;
    }
};

constexpr int kA = 0x10;
constexpr int kB = 0x20;
constexpr int kC = 0x30;

TEST(PurgableObjectCache, RecyclesTheOldestEntry)
{
    struct Case
    {
        const char* name;
        std::vector<int> uses;
        int entryOfC;
    };
    const Case cases[] = {
        {"A, B, C: C takes A's entry", {kA, kB}, 0},
        {"A looked up again: C takes B's", {kA, kB, kA}, 1},
    };
    for (const Case& c : cases)
    {
        Cache cache(2);
        for (int key : c.uses)
        {
            cache.Use(key);
        }
        // With A in entry 0 and B in entry 1, C evicts A; the repeated A makes B the oldest, so C
        // then gets entry 1.
        EXPECT_EQ(cache.Use(kC), c.entryOfC) << c.name;
        EXPECT_EQ(cache.IndexOf(c.entryOfC == 0 ? kA : kB), -1) << c.name;
    }
}

TEST(PurgableObjectCache, PurgedEntriesAreTakenFirstAndKeepTheirKey)
{
    Cache cache(2);
    cache.Use(kA);
    cache.Use(kB);
    cache.Use(kB);
    EXPECT_EQ(cache.Purge(kB), 0);
    EXPECT_EQ(cache.Purge(kC), 1);
    EXPECT_TRUE(cache.GetEntry(1).IsEmpty());
    EXPECT_EQ(cache.IndexOf(kB), 1);
    // Entry 0 is older, but the empty entry 1 goes first.
    EXPECT_EQ(cache.Use(kC), 1);

    cache.Lookup(kA, true);
    EXPECT_TRUE(cache.GetEntry(0).IsEmpty());
    EXPECT_EQ(cache.GetEntry(0).hits, 1u);
}

TEST(PurgableObjectCache, PurgeOlderThanAcrossTheWrap)
{
    for (std::uint32_t start : {100u, 0xFFFFFFFEu})
    {
        Cache cache(4);
        cache.SetUseCounter(start);
        cache.Use(kA);                  // last use start + 1
        cache.Use(kB);                  // start + 2
        std::uint32_t mark = start + 2; // wraps to 0 from 0xFFFFFFFE
        cache.Use(kC);                  // start + 3
        // B's last use equals the mark and B survives, so only strictly older entries go. From
        // 0xFFFFFFFE the uses are 0xFFFFFFFF, 0 and 1 with the mark at 0: a plain less-than would
        // purge nothing.
        EXPECT_EQ(cache.PurgeOlderThan(mark), 1) << start;
        EXPECT_TRUE(cache.GetEntry(0).IsEmpty()) << start;
        EXPECT_FALSE(cache.GetEntry(1).IsEmpty()) << start;
        EXPECT_FALSE(cache.GetEntry(2).IsEmpty()) << start;
    }
}

struct Pair
{
    int key;
    int value;
};
int KeyOf(const Pair& pair)
{
    return pair.key;
}

TEST(HashedList, AddReplacesFindsAndRemoves)
{
    HashedList<Pair, int, &KeyOf, 8, GetBits<8, 4, int>> list;
    EXPECT_TRUE(list.Add({0x10, 1}));
    EXPECT_TRUE(list.Add({0x1010, 2})); // same bucket
    // Add answers false for a key already present but still replaces its value, so the count stays
    // 2.
    EXPECT_FALSE(list.Add({0x10, 3}));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.Find(0x10, nullptr)->value, 3);
    EXPECT_EQ(list.Find(0x20, nullptr), nullptr);
    EXPECT_TRUE(list.Remove(0x10));
    EXPECT_FALSE(list.Remove(0x10));
    // Removing one key must leave the other key of the same bucket reachable.
    EXPECT_EQ(list.Find(0x1010, nullptr)->value, 2);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}
} // namespace
