/*
 * Checks the memory helpers beneath the stream engine: pool tags, both ring allocators, a ring's
 * storage and the zeroing array. Tests that allocate release through Free or Clear before they
 * end, as the fixture fails on leftover driver pool.
 */
#include "streamdriver/hardware/FrameRing.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/RingAllocator.h"
#include "streamdriver/hardware/U32Array.h"
#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace
{

class EngineMemoryTest : public PoolCheckedTest
{
};

} // namespace

TEST_F(EngineMemoryTest, PoolTagsAreFourCharactersInMemoryOrder)
{
    const ULONG tag = kPoolTagClientOutputRing;
    // Compares bytes, not the number: on a little-endian machine the first character, 'X', must be
    // the lowest byte, 0x58.
    EXPECT_EQ(0, std::memcmp(&tag, "XiMw", 4));
    EXPECT_EQ(MakePoolTag("PcNw"), kPoolTagEngine);
    EXPECT_EQ(MakePoolTag("ASCC"), kPoolTagRingStream);
}

TEST_F(EngineMemoryTest, AllocatorsHandOutStorageAndTakeItBack)
{
    PoolAllocator pool(NonPagedPoolNx, kPoolTagRingStream);
    ContiguousAllocator contiguous;
    RingAllocator* allocators[] = {&pool, &contiguous};
    for (RingAllocator* allocator : allocators)
    {
        PVOID handle = nullptr;
        PVOID storage = allocator->Allocate(10000, &handle);
        ASSERT_NE(nullptr, storage);
        EXPECT_EQ(storage, handle);
        // Touches all 10000 bytes, more than two 4096-byte pages, so the full requested length
        // must be writable.
        std::memset(storage, 0x5A, 10000);
        allocator->Free(storage, handle);
    }
}

TEST_F(EngineMemoryTest, OutputRingLivesInPageAlignedContiguousMemory)
{
    // Declared before the ring so that it outlives it.
    ContiguousAllocator contiguous;
    FrameRing ring(&contiguous, 4096);
    const ChannelBlock block = {kSampleFormatLe32, 4, 0, 0};
    ASSERT_EQ(0, ring.Configure(2112, 1, &block, 400));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(ring.Storage(0)) % 4096);
    ring.Clear();
    EXPECT_EQ(nullptr, ring.Storage(0));
}

TEST_F(EngineMemoryTest, ResizeAlwaysReallocatesZeroed)
{
    U32Array peaks;
    ASSERT_TRUE(peaks.Resize(12));
    EXPECT_EQ(12u, peaks.Count);
    for (ULONG i = 0; i < 12; ++i)
    {
        // Dirties each element, so a same-size Resize that kept the old contents would fail below.
        peaks.Values[i] = 0xFFFFFFFF;
    }
    ASSERT_TRUE(peaks.Resize(12));
    EXPECT_EQ(12u, peaks.Count);
    for (ULONG i = 0; i < 12; ++i)
    {
        EXPECT_EQ(0u, peaks.Values[i]);
    }
    peaks.Resize(0);
    EXPECT_EQ(0u, peaks.Count);
    // Resize(0) is held only to a zero Count; Values must be null after Free.
    peaks.Free();
    EXPECT_EQ(nullptr, peaks.Values);
}
