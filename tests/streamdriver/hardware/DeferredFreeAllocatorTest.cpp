/*
 * Drives the deferring allocator over a counting backend and checks when storage really reaches
 * free. Below DISPATCH_LEVEL a free goes straight through; at DISPATCH_LEVEL it is parked until a
 * flush or the allocator's destruction at a lower IRQL, unless no slot is left.
 */
#include "streamdriver/hardware/DeferredFreeAllocator.h"

#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace
{

class CountingAllocator final : public RingAllocator
{
public:
    PVOID Allocate(ULONG bytes, PVOID* handle) override
    {
        *handle = std::malloc(bytes);
        return *handle;
    }
    void Free(PVOID storage, PVOID) override
    {
        std::free(storage);
        ++frees;
        // Taken at the moment of release, so the last entry tells at which level the allocator's
        // destructor freed the parked block.
        irqls.push_back(KeGetCurrentIrql());
    }

    int frees = 0;
    std::vector<KIRQL> irqls;
};

class DeferredFreeAllocatorTest : public PoolCheckedTest
{
};

} // namespace

TEST_F(DeferredFreeAllocatorTest, FreesOnlyBelowDispatchLevel)
{
    CountingAllocator inner;
    {
        DeferredFreeAllocator allocator(&inner);
        PVOID handle;
        allocator.Free(allocator.Allocate(16, &handle), handle);
        EXPECT_EQ(1, inner.frees);

        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        for (int i = 0; i < 65; ++i)
        {
            allocator.Free(allocator.Allocate(16, &handle), handle);
        }
        // 64 wait; the one that finds every slot taken is freed rather than lost.
        EXPECT_EQ(64u, allocator.ParkedCount());
        EXPECT_EQ(2, inner.frees);
        // A flush at DISPATCH_LEVEL must leave the parked blocks where they are.
        allocator.Flush();
        EXPECT_EQ(64u, allocator.ParkedCount());
        KeLowerIrql(old);

        allocator.Flush();
        EXPECT_EQ(0u, allocator.ParkedCount());
        // The 2 earlier frees plus the 64 parked blocks.
        EXPECT_EQ(66, inner.frees);
        allocator.Free(allocator.Allocate(16, &handle), handle);
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        allocator.Free(allocator.Allocate(16, &handle), handle);
        KeLowerIrql(old);
    }
    // The last one parked is freed with the allocator.
    EXPECT_EQ(68, inner.frees);
    EXPECT_EQ(PASSIVE_LEVEL, inner.irqls.back());
}
