/*
 * Exercises a pool that hands out blocks of one size, keeps freed blocks for reuse, and leaves
 * requests of other sizes to the heap. The first three tests each use a pool of their own and
 * follow GetBlockCount, the blocks the pool has made, and GetFreeCount, those waiting for reuse.
 * The last test goes through a class whose operator new and delete use a shared static pool, so
 * its counts can carry over from an earlier run in the same process.
 */
#include "ovframework/notification/ReuseAllocator.h"

#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
struct Param
{
    int value[5];
};

using ReuseAllocatorTest = sim::MachineFixture;
using Pool = OV::ReuseAllocator<Param, 4>;

TEST_F(ReuseAllocatorTest, ReusesTheLastFreedBlockFirst)
{
    Pool pool(false);
    void* block0 = pool.Allocate(sizeof(Param));
    void* block1 = pool.Allocate(sizeof(Param));
    EXPECT_EQ(Pool::NumberOf(block0), 0u);
    EXPECT_EQ(Pool::NumberOf(block1), 1u);
    pool.Free(block1);
    EXPECT_EQ(pool.Allocate(sizeof(Param)), block1);
    EXPECT_EQ(pool.GetBlockCount(), 2);
    // Freed in the order block0, block1, so the next two allocations must return block1 first and
    // then block0.
    pool.Free(block0);
    pool.Free(block1);
    EXPECT_EQ(pool.Allocate(sizeof(Param)), block1);
    EXPECT_EQ(pool.Allocate(sizeof(Param)), block0);
    EXPECT_EQ(pool.GetBlockCount(), 2);
    pool.Free(block0);
    pool.Free(block1);
}

TEST_F(ReuseAllocatorTest, OtherSizesGoToTheHeapAndLeaveThePool)
{
    Pool pool(true);
    void* pooled = pool.Allocate(sizeof(Param));
    // With 4-byte ints a Param takes 20 bytes and this request 28, which is not the block size, so
    // neither pool count may change.
    void* larger = pool.Allocate(sizeof(Param) + 8);
    EXPECT_EQ(Pool::NumberOf(larger), Pool::kHeapNumber);
    pool.Free(larger);
    EXPECT_EQ(pool.GetBlockCount(), 1);
    EXPECT_EQ(pool.GetFreeCount(), 0);
    pool.Free(pooled);
    EXPECT_EQ(pool.GetFreeCount(), 1);
}

TEST_F(ReuseAllocatorTest, BlocksStayUntilThePoolGoes)
{
    // Blocks still in use when the pool is destroyed are freed with it (ASan checks both).
    Pool pool(false);
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i)
    {
        blocks.push_back(pool.Allocate(sizeof(Param)));
    }
    EXPECT_EQ(pool.GetBlockCount(), 100);
    for (int i = 0; i < 99; ++i)
    {
        pool.Free(blocks[i]);
    }
    EXPECT_EQ(pool.GetFreeCount(), 99);
    EXPECT_EQ(pool.GetBlockCount(), 100);
}

// A pooled class allocates through its pool, as the notification parameters do.
class PooledParam
{
public:
    static void* operator new(size_t bytes) { return Allocator().Allocate(bytes); }
    // Only the address arrives here, so Free itself has to tell a pool block from a heap one.
    static void operator delete(void* address) { Allocator().Free(address); }
    static OV::ReuseAllocator<PooledParam, 4>& Allocator()
    {
        static OV::ReuseAllocator<PooledParam, 4> pool(false);
        return pool;
    }
    virtual ~PooledParam() = default;
    int x = 0;
};

class DerivedParam : public PooledParam
{
public:
    double extra[4] = {};
};

TEST_F(ReuseAllocatorTest, DerivedObjectsPassThroughToTheHeap)
{
    int blocks = PooledParam::Allocator().GetBlockCount();
    PooledParam* base = new PooledParam;
    PooledParam* derived = new DerivedParam;
    // On a first run blocks is 0 and base makes the first block; on a repeat the free block is
    // reused and the count stays put. The derived object must not add to it in either case.
    EXPECT_EQ(PooledParam::Allocator().GetBlockCount(), blocks + (blocks == 0 ? 1 : 0));
    delete derived;
    delete base;
    PooledParam* again = new PooledParam;
    EXPECT_EQ(again, base);
    delete again;
}
} // namespace
