/*
 * Checks a ring buffer of audio frames that keeps one storage block per channel group and repeats
 * its first frames in a guard behind the end, so a reader can run past the end without splitting.
 * The tests configure a ring, place its read and write positions, write in the same layout,
 * converted or mixed, and then look at the raw storage, the positions and the guard. A ring of n
 * frames holds at most n - 1, since equal positions mean empty. A counting allocator supplies
 * dirty memory and can fail one chosen call, which shows what the ring zeroes, keeps and gives
 * back.
 */
#include "streamdriver/hardware/FrameRing.h"

#include "streamdriver/hardware/SampleConverters.h"
#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{

// Failure codes have the top bit set and so are negative as a LONG. That keeps them apart from the
// positions that the commit and read calls return on success.
constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0x80004005);
constexpr NTSTATUS kInvalidArgument = static_cast<NTSTATUS>(0x80070057);
constexpr NTSTATUS kOutOfMemory = static_cast<NTSTATUS>(0x8007000E);

// Counts what the ring takes and gives back; can fail one chosen allocation.
class TestAllocator final : public RingAllocator
{
public:
    PVOID Allocate(ULONG bytes, PVOID* handle) override
    {
        // Counted before the comparison, so failAt is one-based and its default of 0 never
        // matches. A failed call counts as an allocation but adds no size.
        ++allocations;
        if (allocations == failAt)
        {
            *handle = nullptr;
            return nullptr;
        }
        void* storage = std::malloc(bytes);
        std::memset(storage, 0xA5, bytes); // rings must zero what they use
        sizes.push_back(bytes);
        ++live;
        *handle = storage;
        return storage;
    }
    void Free(PVOID storage, PVOID handle) override
    {
        // The ring has to hand back the same storage and handle pair that it was given.
        EXPECT_EQ(storage, handle);
        std::free(storage);
        --live;
    }

    int allocations = 0;
    // Blocks handed out and not yet freed; 0 means the ring gave back everything.
    int live = 0;
    int failAt = 0;
    std::vector<ULONG> sizes;
};

// Two 4-byte samples, so a frame is 8 bytes; the sizes expected below build on that.
constexpr ChannelBlock kStereo32 = {kSampleFormatLe32, 2, 0, 0};

// Reads one 32-bit sample from raw storage, so it fits only groups with 4-byte samples. A frame
// number from the capacity upward reads the guard.
int32_t Sample(const FrameRing& ring, ULONG group, ULONG frame, ULONG slot)
{
    int32_t v;
    std::memcpy(&v, ring.Storage(group) + frame * ring.FrameSize(group) + slot * 4, 4);
    return v;
}

// Every guard frame equals the frame it mirrors.
void ExpectGuardMirrors(const FrameRing& ring)
{
    // The guard begins right after the last frame of the ring. A guard of no frames compares zero
    // bytes and passes.
    for (ULONG g = 0; g < ring.GroupCount(); ++g)
    {
        const ULONG bytes = ring.GuardFrames() * ring.FrameSize(g);
        EXPECT_EQ(0,
                  std::memcmp(ring.Storage(g), ring.Storage(g) + ring.Capacity() * ring.FrameSize(g), bytes))
            << "group " << g;
    }
}

class FrameRingTest : public PoolCheckedTest
{
protected:
    // Lives in the fixture and so outlives the rings, which are locals of the test bodies and free
    // their storage on destruction.
    TestAllocator allocator;
};

} // namespace

TEST_F(FrameRingTest, ConfigureSizesStorageWithGuardAndAlignment)
{
    struct Case
    {
        const char* name;
        ULONG capacity;
        ULONG guard;
        ULONG alignment;
        ULONG expectedGuardFrames;
        ULONG expectedBytes;
    };
    // The guard request is raised to at least 1 and capped at the capacity, and one frame fewer is
    // mirrored: 400 gives 399, 0 gives 0, 50 on a ring of 8 gives 7. Storage is capacity plus
    // guard times 8 bytes, rounded up to the alignment: 2511 * 8 = 20088 becomes 5 * 4096 = 20480.
    const Case cases[] = {
        {"engine ring", 2112, 400, 1, 399, 2511 * 8},
        {"guard 0 counts as 1", 8, 0, 1, 0, 8 * 8},
        {"guard capped at capacity", 8, 50, 1, 7, 15 * 8},
        {"page alignment", 2112, 400, 4096, 399, 20480},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the ring so that it is destroyed after it, and fresh for each case so
        // that the sizes start empty.
        TestAllocator local;
        FrameRing ring(&local, c.alignment);
        ASSERT_EQ(0, ring.Configure(c.capacity, 1, &kStereo32, c.guard));
        EXPECT_EQ(c.capacity, ring.Capacity());
        EXPECT_EQ(c.expectedGuardFrames, ring.GuardFrames());
        ASSERT_EQ(1u, local.sizes.size());
        EXPECT_EQ(c.expectedBytes, local.sizes[0]);
        // One frame always stays free, or a full ring would look empty.
        EXPECT_EQ(c.capacity - 1, ring.FreeFrom(ring.WritePosition()));
        // Covers the guard and the padding too; the allocator had filled them with 0xA5.
        for (ULONG i = 0; i < local.sizes[0]; ++i)
        {
            ASSERT_EQ(0, ring.Storage(0)[i]);
        }
    }
}

TEST_F(FrameRingTest, ReconfigureKeepsStorageThatIsLargeEnough)
{
    const ChannelBlock two[] = {kStereo32, {kSampleFormatLe16, 4, 0, 0}};
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(64, 2, two, 4));
    EXPECT_EQ(2, allocator.allocations);

    // Leaves a mark in the storage, to show that a reconfigure without a new allocation still
    // clears it.
    ring.Storage(0)[0] = 7;
    ASSERT_EQ(0, ring.Configure(32, 1, two, 4)); // fewer groups, smaller
    EXPECT_EQ(2, allocator.allocations);
    EXPECT_EQ(0, ring.Storage(0)[0]) << "kept storage is silenced again";
    EXPECT_EQ(1u, ring.GroupCount());
    // A group index past the end reports a frame size of 1, not 0.
    EXPECT_EQ(1u, ring.FrameSize(1));

    ASSERT_EQ(0, ring.Configure(64, 2, two, 4)); // back to two groups: the group count grows
    // Both groups are allocated anew, not just the added one; the live count of 2 shows that the
    // old blocks were freed.
    EXPECT_EQ(4, allocator.allocations);
    EXPECT_EQ(2, allocator.live);

    ASSERT_EQ(0, ring.Configure(128, 2, two, 4)); // larger
    EXPECT_EQ(6, allocator.allocations);
    EXPECT_EQ(2, allocator.live);
}

TEST_F(FrameRingTest, ConfigureRefusesMoreThan32BlocksWithoutChange)
{
    ChannelBlock blocks[33];
    for (ChannelBlock& b : blocks)
    {
        b = kStereo32;
    }
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(16, 32, blocks, 1));
    // Asks for another capacity as well, so a refusal that came after a partial change would show
    // below.
    EXPECT_EQ(kUnsuccessful, ring.Configure(64, 33, blocks, 1));
    EXPECT_EQ(16u, ring.Capacity());
    EXPECT_EQ(32u, ring.GroupCount());
    EXPECT_EQ(32u, ring.Blocks().Count);
}

TEST_F(FrameRingTest, FailedAllocationClearsTheRing)
{
    const ChannelBlock three[] = {kStereo32, kStereo32, kStereo32};
    FrameRing ring(&allocator, 1);
    // The first group gets its storage and the second doesn't, so the ring must give back the
    // first.
    allocator.failAt = 2;
    EXPECT_EQ(kOutOfMemory, ring.Configure(16, 3, three, 1));
    EXPECT_EQ(0, allocator.live);
    EXPECT_EQ(0u, ring.Capacity());
    EXPECT_EQ(0u, ring.GroupCount());
    EXPECT_EQ(1u, ring.FrameSize(0));

    // A cleared ring does nothing and reports itself empty.
    EXPECT_EQ(0u, ring.FreeFrom(0));
    EXPECT_EQ(kInvalidArgument, ring.CommitWrite(0, 1));
    // The null arguments are never followed, because the ring refuses before it looks at them.
    EXPECT_EQ(kInvalidArgument, ring.Read(nullptr, 1));
    EXPECT_EQ(kInvalidArgument, ring.WriteConverted(1, false, 0, {1, three}, nullptr, 0, 2, 0));
    // Returns nothing to check; it only has to leave the absent storage alone.
    ring.Silence(0, 4);
    UCHAR* p;
    ULONG bytes;
    // The same variables serve for both regions, as only the status matters here.
    EXPECT_EQ(kUnsuccessful, ring.GroupPointers(0, 0, &p, &bytes, &p, &bytes));
}

TEST_F(FrameRingTest, CapacityBelowTwoReleasesStorage)
{
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(16, 1, &kStereo32, 1));
    // With one frame always kept free, a ring of 1 could hold nothing. The call succeeds and
    // releases the storage instead of failing.
    ASSERT_EQ(0, ring.Configure(1, 1, &kStereo32, 1));
    EXPECT_EQ(0, allocator.live);
    EXPECT_EQ(0u, ring.Capacity());
    EXPECT_EQ(0u, ring.GroupCount());
    EXPECT_EQ(1u, ring.RunCount()) << "the layout is still described";
}

TEST_F(FrameRingTest, FreeRegionsSplitAtTheEnd)
{
    struct Case
    {
        ULONG write;
        ULONG read;
        ULONG first;
        ULONG second;
    };
    // Free frames are (read - write - 1) modulo 8, split at the end of storage. Write 5 and read 2
    // leave 4: three up to the end and one from the start. With both at 7, the split is 1 and 6.
    const Case cases[] = {{0, 0, 7, 0}, {5, 2, 3, 1}, {2, 5, 2, 0}, {7, 0, 0, 0}, {3, 4, 0, 0}, {7, 7, 1, 6}};
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(8, 1, &kStereo32, 1));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "w=" << c.write << " r=" << c.read);
        ring.ResetPositions();
        // Forced, because after the reset nothing is buffered and a normal read commit would be
        // refused.
        ring.CommitRead(c.read, true);
        // Zero frames only moves the write position to the given place.
        ring.CommitWrite(c.write, 0);
        ULONG first;
        ULONG second;
        EXPECT_EQ(c.write, ring.FreeRegions(&first, &second));
        EXPECT_EQ(c.first, first);
        EXPECT_EQ(c.second, second);
        // Position 8 lies outside the ring, and the count is then taken from the write position.
        // Taken from 0, the case of write 5 and read 2 would give 1 instead of 4.
        EXPECT_EQ(first + second, ring.FreeFrom(8));
    }
}

// Writing and reading back at every start position, for lengths up to a full ring, wraps
// the data correctly and keeps the guard a copy of the ring's first frames.
TEST_F(FrameRingTest, WrapsAtEveryPositionAndMirrorsTheGuard)
{
    // Frames of 8 and 6 bytes, so each group must turn frame numbers into its own byte offsets.
    const ChannelBlock blocks[] = {kStereo32, {kSampleFormatLe16, 3, 0, 0}};
    constexpr ULONG kCapacity = 16;
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(kCapacity, 2, blocks, 5));
    ASSERT_EQ(4u, ring.GuardFrames());
    // Runs on through all rounds, so data left over from the round before rarely looks like the
    // new data.
    int counter = 1;
    for (ULONG start = 0; start < kCapacity; ++start)
    {
        // 15 is the most that a ring of 16 can hold. From start 14, four frames land in 14, 15, 0
        // and 1, and the last two also go into the guard.
        for (ULONG frames : {1u, 4u, 10u, kCapacity - 1})
        {
            SCOPED_TRACE(testing::Message() << "start " << start << " frames " << frames);
            ring.ResetPositions();
            ring.CommitRead(start, true);
            ASSERT_EQ(LONG(start), ring.CommitWrite(start, 0));
            std::vector<uint8_t> group0(frames * 8);
            std::vector<uint8_t> group1(frames * 6);
            for (auto& b : group0)
            {
                b = uint8_t(counter++);
            }
            for (auto& b : group1)
            {
                b = uint8_t(counter++);
            }
            const void* sources[] = {group0.data(), group1.data()};
            ASSERT_EQ(0, ring.WriteSameLayout(sources, 0, frames));
            EXPECT_EQ((start + frames) % kCapacity, ring.WritePosition());
            EXPECT_EQ(frames, ring.Buffered());
            EXPECT_EQ(kCapacity - 1 - frames, ring.FreeFrom(ring.WritePosition()));
            ExpectGuardMirrors(ring);

            std::vector<uint8_t> out0(frames * 8);
            std::vector<uint8_t> out1(frames * 6);
            void* destinations[] = {out0.data(), out1.data()};
            // A successful read returns the new read position, which has caught up with the write
            // position.
            ASSERT_EQ(LONG((start + frames) % kCapacity), ring.Read(destinations, frames));
            EXPECT_EQ(group0, out0);
            EXPECT_EQ(group1, out1);
        }
    }
}

TEST_F(FrameRingTest, WritingTenFramesFourBeforeTheEnd)
{
    constexpr ULONG kCapacity = 64;
    constexpr ChannelBlock kMono = {kSampleFormatLe32, 1, 0, 0};
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(kCapacity, 1, &kMono, 8));
    // Both positions go to 60, so the ring is empty and has room for the ten frames.
    ring.CommitRead(kCapacity - 4, true);
    ring.CommitWrite(kCapacity - 4, 0);
    int32_t samples[10];
    for (int i = 0; i < 10; ++i)
    {
        samples[i] = 100 + i;
    }
    const void* sources[] = {samples};
    ASSERT_EQ(0, ring.WriteSameLayout(sources, 0, 10));
    // Samples 100 to 103 fill frames 60 to 63, and 104 to 109 continue at frame 0.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(100 + i, Sample(ring, 0, kCapacity - 4 + i, 0));
    }
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(104 + i, Sample(ring, 0, i, 0));
        EXPECT_EQ(104 + i, Sample(ring, 0, kCapacity + i, 0)) << "mirrored into the guard";
    }
    // The guard has 7 frames and the write wrapped only 6, so its last one still mirrors the
    // silent frame 6.
    EXPECT_EQ(0, Sample(ring, 0, kCapacity + 6, 0));
}

TEST_F(FrameRingTest, RefusesWritesAndReadsThatDoNotFit)
{
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(8, 1, &kStereo32, 1));
    ring.CommitWrite(2, 0);
    // From 5 with the read position at 0, (0 - 5 - 1) modulo 8 is 2. The position is moved before
    // the check, so a refusal has to put it back.
    EXPECT_EQ(kInvalidArgument, ring.CommitWrite(5, 3)) << "only 2 frames free from 5 with read at 0";
    EXPECT_EQ(2u, ring.WritePosition()) << "the old write position is restored";
    EXPECT_EQ(7, ring.CommitWrite(5, 2));

    int32_t frames[16] = {};
    const void* sources[] = {frames};
    EXPECT_EQ(kInvalidArgument, ring.WriteSameLayout(sources, 0, 1)) << "full";
    // Frames 2 to 4 were skipped, not written, yet they count: the fill is only the distance
    // between the positions.
    EXPECT_EQ(7u, ring.Buffered());

    void* destinations[] = {frames};
    EXPECT_EQ(kInvalidArgument, ring.Read(destinations, 8)) << "never the whole capacity";
    ring.ResetPositions();
    EXPECT_EQ(kInvalidArgument, ring.Read(destinations, 1)) << "nothing buffered";
    EXPECT_EQ(kInvalidArgument, ring.CommitRead(1, false));
    // 11 modulo 8 is 3, although nothing was buffered.
    EXPECT_EQ(3, ring.CommitRead(11, true)) << "forced reads wrap without checks";
}

// Channels are re-mapped through the runs of both layouts, converted, optionally added, and
// wrapped at the end of storage; excluded slots stay untouched.
TEST_F(FrameRingTest, WriteConvertedMapsRunsAcrossBlocks)
{
    // The mask excludes slot 2 of the first block, so the ring has five channels: slots 0, 1 and 3
    // of that block and both slots of the second.
    const ChannelBlock ringBlocks[] = {{kSampleFormatLe32, 4, 0, 0b0100}, {kSampleFormatLe32, 2, 0, 0}};
    constexpr ULONG kCapacity = 8;
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(kCapacity, 2, ringBlocks, 3));
    // A run is a stretch of adjacent slots in one block. The excluded slot splits the first block
    // into two, and the second block adds one.
    ASSERT_EQ(3u, ring.RunCount());

    // Five 16-bit channels, interleaved; frame f channel c holds (f + 1) * 16 + c.
    const ChannelBlock source = {kSampleFormatLe16, 5, 0, 0};
    constexpr ULONG kFrames = 5;
    // Source frames to skip, so ring frame 0 of the write takes source frame 2.
    constexpr ULONG kOffset = 2;
    int16_t samples[(kFrames + kOffset) * 5];
    for (ULONG f = 0; f < kFrames + kOffset; ++f)
    {
        for (ULONG c = 0; c < 5; ++c)
        {
            samples[f * 5 + c] = int16_t((f + 1) * 16 + c);
        }
    }
    const void* buffers[] = {samples};
    const ULONG slot[5][2] = {{0, 0}, {0, 1}, {0, 3}, {1, 0}, {1, 1}}; // group, slot of each channel
    for (bool add : {false, true})
    {
        SCOPED_TRACE(add ? "add" : "write");
        ring.ResetPositions();
        ring.Silence(0, kCapacity);
        // Five frames from 6 land in 6, 7, 0, 1 and 2, which takes the write across the end.
        ring.CommitRead(6, true);
        ring.CommitWrite(6, 0);
        // Adding must keep this 3 in the sum, while plain writing has to replace what is there.
        const int32_t before = add ? 3 : 0;
        for (ULONG f = 0; f < kCapacity; ++f)
        {
            for (ULONG c = 0; c < 5; ++c)
            {
                // Seeds the ring but not its guard. The write covers the mirrored frames 0 and 1,
                // so the check below shows that it refreshes their copies.
                std::memcpy(ring.Storage(slot[c][0]) + f * ring.FrameSize(slot[c][0]) + slot[c][1] * 4,
                            &before, 4);
            }
        }
        ASSERT_EQ(0, ring.WriteConverted(kFrames, add, 0, {1, &source}, buffers, 0, 5, kOffset));
        EXPECT_EQ(LONG(3), LONG(ring.WritePosition()));
        for (ULONG f = 0; f < kFrames; ++f)
        {
            const ULONG at = (6 + f) % kCapacity;
            for (ULONG c = 0; c < 5; ++c)
            {
                // A 16-bit sample moves into the upper half of the 32-bit slot. Frame 0, channel 0
                // comes from source frame 2 and gives 48 << 16, plus 3 when adding.
                const int32_t expected = int32_t(((f + kOffset + 1) * 16 + c) << 16) + before;
                EXPECT_EQ(expected, Sample(ring, slot[c][0], at, slot[c][1]))
                    << "frame " << f << " channel " << c;
            }
            EXPECT_EQ(0, Sample(ring, 0, at, 2)) << "excluded slot";
        }
        ExpectGuardMirrors(ring);
    }

    // From the second source channel into the ring's second channel, two channels.
    ring.ResetPositions();
    ring.Silence(0, kCapacity);
    // The third argument is the first ring channel, and the 1 after the buffers is the first
    // source channel. Source channels 1 and 2 hold 17 and 18 and go to slots 1 and 3, as slot 2 is
    // skipped.
    ASSERT_EQ(0, ring.WriteConverted(1, false, 1, {1, &source}, buffers, 1, 2, 0));
    EXPECT_EQ(0, Sample(ring, 0, 0, 0));
    EXPECT_EQ(17 << 16, Sample(ring, 0, 0, 1));
    EXPECT_EQ(0, Sample(ring, 0, 0, 2));
    EXPECT_EQ(18 << 16, Sample(ring, 0, 0, 3));

    // A null source buffer skips its channels but the frames are still committed.
    const void* none[] = {nullptr};
    ring.ResetPositions();
    ring.Silence(0, kCapacity);
    ASSERT_EQ(0, ring.WriteConverted(2, false, 0, {1, &source}, none, 0, 5, 0));
    EXPECT_EQ(2u, ring.WritePosition());
    EXPECT_EQ(0, Sample(ring, 0, 0, 0));

    // More frames than are free: nothing is written.
    ring.ResetPositions();
    // Only 7 of the 8 frames are free, and a write that doesn't fit is refused whole, not
    // shortened.
    EXPECT_EQ(kInvalidArgument, ring.WriteConverted(kCapacity, false, 0, {1, &source}, buffers, 0, 5, 0));
    EXPECT_EQ(0u, ring.WritePosition());
    EXPECT_EQ(0, Sample(ring, 0, 0, 0));
}

TEST_F(FrameRingTest, WriteMixedAddsEverySourceIntoEveryRingChannel)
{
    const ChannelBlock ringBlock = {kSampleFormatLe32, 2, 0, 0};
    constexpr ULONG kCapacity = 8;
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(kCapacity, 1, &ringBlock, 2));

    const ChannelBlock source = {kSampleFormatLe32, 2, 0, 0};
    constexpr ULONG kFrames = 4;
    int32_t samples[kFrames * 2];
    for (ULONG f = 0; f < kFrames; ++f)
    {
        samples[f * 2] = int32_t(1000 * (f + 1));
        samples[f * 2 + 1] = int32_t(10 * (f + 1));
    }
    // One row per source channel with one gain per ring channel. Source 0 goes only to slot 0;
    // source 1 goes there at half level and to slot 1 inverted.
    const LONGLONG row0[] = {kUnityGain, 0};
    const LONGLONG row1[] = {kUnityGain / 2, -kUnityGain};
    const LONGLONG* rows[] = {row0, row1};
    const void* buffers[] = {samples};

    // Starts from 1 instead of silence, which shows that the mix adds to what the ring holds.
    for (ULONG f = 0; f < kCapacity; ++f)
    {
        const int32_t one = 1;
        std::memcpy(ring.Storage(0) + f * 8, &one, 4);
        std::memcpy(ring.Storage(0) + f * 8 + 4, &one, 4);
    }
    ring.CommitRead(6, true);
    ring.CommitWrite(6, 0);
    ASSERT_EQ(0, ring.WriteMixed(kFrames, {1, &source}, buffers, 2, rows));
    EXPECT_EQ(2u, ring.WritePosition());
    for (ULONG f = 0; f < kFrames; ++f)
    {
        const ULONG at = (6 + f) % kCapacity;
        // For the first frame this is 1 + 1000 + 5 = 1006, and slot 1 gets 1 - 10 = -9.
        EXPECT_EQ(1 + 1000 * int32_t(f + 1) + 5 * int32_t(f + 1), Sample(ring, 0, at, 0));
        EXPECT_EQ(1 - 10 * int32_t(f + 1), Sample(ring, 0, at, 1));
    }
    ExpectGuardMirrors(ring);
}

TEST_F(FrameRingTest, ReadPointersReachThroughTheGuard)
{
    struct Case
    {
        const char* name;
        ULONG position;
        bool withoutGuard;
        bool wholeRing;
        ULONG firstFrames;
        ULONG secondStart;
        ULONG secondFrames;
    };
    // Capacity 16, guard 4 mirrored frames, write position 3.
    const Case cases[] = {
        {"wrapped, through the mirror", 12, false, false, 7, 3, 0},
        {"wrapped, without the guard", 12, true, false, 4, 0, 3},
        {"not wrapped", 1, false, false, 2, 0, 0},
        {"whole ring", 12, false, true, 8, 4, 8},
        {"whole ring without the guard", 12, true, true, 4, 0, 12},
    };
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(16, 1, &kStereo32, 5));
    ring.CommitWrite(3, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UCHAR* first;
        UCHAR* second;
        ULONG firstBytes;
        ULONG secondBytes;
        ASSERT_EQ(0, ring.ReadPointers(0, c.position, &first, &firstBytes, &second, &secondBytes,
                                       c.withoutGuard, c.wholeRing));
        // Holds even when the second region is empty: its pointer still names the place where
        // reading would go on.
        EXPECT_EQ(ring.Storage(0) + c.position * 8, first);
        EXPECT_EQ(c.firstFrames * 8, firstBytes);
        EXPECT_EQ(ring.Storage(0) + c.secondStart * 8, second);
        EXPECT_EQ(c.secondFrames * 8, secondBytes);
    }
    UCHAR* p;
    ULONG bytes;
    // Position 16 is one past the last frame, and group 1 doesn't exist.
    EXPECT_EQ(kUnsuccessful, ring.ReadPointers(0, 16, &p, &bytes, &p, &bytes, false, false));
    EXPECT_EQ(kUnsuccessful, ring.ReadPointers(1, 0, &p, &bytes, &p, &bytes, false, false));

    ULONG startBytes;
    UCHAR* start;
    // Splits the ring at frame 5 whatever is buffered: 11 frames to the end, then the 5 before the
    // position.
    ASSERT_EQ(0, ring.GroupPointers(0, 5, &p, &bytes, &start, &startBytes));
    EXPECT_EQ(ring.Storage(0) + 40, p);
    EXPECT_EQ(11u * 8, bytes);
    EXPECT_EQ(ring.Storage(0), start);
    EXPECT_EQ(5u * 8, startBytes);
    EXPECT_EQ(kUnsuccessful, ring.GroupPointers(0, 16, &p, &bytes, &start, &startBytes));
}

TEST_F(FrameRingTest, SilenceClearsWrappedFramesAndTheirMirror)
{
    constexpr ULONG kCapacity = 16;
    constexpr ChannelBlock kMono = {kSampleFormatLe32, 1, 0, 0};
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(kCapacity, 1, &kMono, 5));
    // 16 frames and 4 in the guard, so the fill marks the mirror as well.
    const ULONG storageFrames = kCapacity + ring.GuardFrames();
    std::memset(ring.Storage(0), 0x11, storageFrames * 4);

    ring.Silence(14, 5); // 14, 15, 0, 1, 2
    for (ULONG f = 0; f < storageFrames; ++f)
    {
        // Frames 0 to 2 have copies at 16 to 18, which must be cleared with them; the copy at 19
        // keeps its mark.
        const bool cleared = f == 14 || f == 15 || f <= 2 || (f >= kCapacity && f - kCapacity <= 2);
        EXPECT_EQ(cleared ? 0 : 0x11111111, Sample(ring, 0, f, 0)) << "frame " << f;
    }

    std::memset(ring.Storage(0), 0x11, storageFrames * 4);
    ring.Silence(kCapacity, 4);
    EXPECT_EQ(0x11111111, Sample(ring, 0, 0, 0)) << "a position beyond the ring is ignored";
    // The length is cut to one full round, so it clears the ring and the guard and stays within
    // the storage.
    ring.Silence(2, 1000);
    for (ULONG f = 0; f < storageFrames; ++f)
    {
        EXPECT_EQ(0, Sample(ring, 0, f, 0)) << "frame " << f;
    }
}

// Every stretch clears exactly its own frames in every group, and the mirror copies of those that
// lie in the guard: inside the guard, across its end, past it, up to the ring's end and round it.
TEST_F(FrameRingTest, SilenceClearsExactlyItsStretchInEveryGroup)
{
    constexpr ULONG kCapacity = 16;
    const ChannelBlock blocks[] = {{kSampleFormatLe32, 1, 0, 0}, {kSampleFormatLe16, 3, 0, 0}};
    FrameRing ring(&allocator, 1);
    ASSERT_EQ(0, ring.Configure(kCapacity, 2, blocks, 5));
    const ULONG guard = ring.GuardFrames();
    ASSERT_EQ(4u, guard);
    const struct
    {
        ULONG position;
        ULONG frames;
    } cases[] = {{1, 2}, {3, 4}, {4, 3}, {8, 4}, {12, 4}, {14, 5}, {0, 16}};
    for (const auto& c : cases)
    {
        for (ULONG g = 0; g < 2; ++g)
        {
            std::memset(ring.Storage(g), 0x11, (kCapacity + guard) * ring.FrameSize(g));
        }
        ring.Silence(c.position, c.frames);
        for (ULONG g = 0; g < 2; ++g)
        {
            for (ULONG f = 0; f < kCapacity + guard; ++f)
            {
                const ULONG frame = f < kCapacity ? f : f - kCapacity;
                // Distance from the start of the stretch, going round the ring. For 14+5, frame 1
                // is (1 + 16 - 14) % 16 = 3 away and cleared, while frame 3 is 5 away and kept.
                const bool cleared = (frame + kCapacity - c.position) % kCapacity < c.frames;
                // Checked byte by byte, because the second group's frames have 6 bytes and a wrong
                // frame size would clear only part of one.
                for (ULONG b = 0; b < ring.FrameSize(g); ++b)
                {
                    ASSERT_EQ(cleared ? 0 : 0x11, ring.Storage(g)[f * ring.FrameSize(g) + b])
                        << "stretch " << c.position << "+" << c.frames << " group " << g << " frame " << f;
                }
            }
        }
    }
}

// A long run of writes and reads of random sizes behaves as a queue of frames, whatever the
// positions' wrap-arounds.
TEST_F(FrameRingTest, BehavesAsAFrameQueue)
{
    constexpr ChannelBlock kMono = {kSampleFormatLe32, 1, 0, 0};
    FrameRing ring(&allocator, 1);
    // 37 isn't a power of two, so wrapping by a bit mask would fail. At most 36 frames fit.
    ASSERT_EQ(0, ring.Configure(37, 1, &kMono, 9));
    // The fixed seed repeats the same sequence in each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::deque<int32_t> model;
    int32_t next = 1;
    for (int step = 0; step < 2000; ++step)
    {
        ASSERT_EQ(model.size(), ring.Buffered());
        const ULONG frames = random() % 20;
        if (random() % 2 == 0)
        {
            // One element more than needed, so the pointer is valid for zero frames too.
            std::vector<int32_t> block(frames + 1);
            for (ULONG i = 0; i < frames; ++i)
            {
                block[i] = next + int32_t(i);
            }
            const void* sources[] = {block.data()};
            const NTSTATUS status = ring.WriteSameLayout(sources, 0, frames);
            // The model never holds more than 36, so the unsigned subtraction can't wrap.
            if (frames <= 36 - model.size())
            {
                ASSERT_EQ(0, status);
                for (ULONG i = 0; i < frames; ++i)
                {
                    // The counter moves on only for accepted writes, so a refused block leaves no
                    // gap in the expected values.
                    model.push_back(next++);
                }
            }
            else
            {
                ASSERT_EQ(kInvalidArgument, status);
            }
        }
        else
        {
            std::vector<int32_t> block(frames + 1);
            void* destinations[] = {block.data()};
            const LONG result = ring.Read(destinations, frames);
            if (frames <= model.size())
            {
                ASSERT_EQ(LONG(ring.ReadPosition()), result);
                for (ULONG i = 0; i < frames; ++i)
                {
                    ASSERT_EQ(model.front(), block[i]);
                    model.pop_front();
                }
            }
            else
            {
                // A refused read must leave the model's frames in the ring; the fill check at the
                // top of the next step shows that.
                ASSERT_EQ(kInvalidArgument, result);
            }
        }
        ExpectGuardMirrors(ring);
    }
}

// A client with one buffer per channel, written or added into whole frames of a group across the
// end of the ring and over more frames than one joined chunk holds: each sample converted on its
// own into its slot, the guard mirrored. Two of four channels take the channel walk.
TEST_F(FrameRingTest, WriteConvertedFromOneBufferPerChannel)
{
    struct Case
    {
        SampleFormatCode RingFormat;
        bool Add;
        ULONG FirstRingChannel;
        ULONG Channels;
    };
    const Case cases[] = {
        {kSampleFormatLe32, false, 0, 4}, {kSampleFormatLe32, true, 0, 4}, {kSampleFormatLe24, true, 0, 4},
        {kSampleFormatLe24, false, 0, 4}, {kSampleFormatLe32, true, 1, 2},
    };
    // From 150, the 130 frames fill 50 up to the end and wrap to frames 0 to 79.
    constexpr ULONG kCapacity = 200;
    constexpr ULONG kStart = 150;
    constexpr ULONG kFrames = 130;
    constexpr ULONG kOffset = 5;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ring format " << std::hex << c.RingFormat << std::dec
                                        << (c.Add ? " add" : " write") << ", channels " << c.FirstRingChannel
                                        << "+" << c.Channels);
        const ChannelBlock ringBlock = {c.RingFormat, 4, 0, 0};
        FrameRing ring(&allocator, 1);
        ASSERT_EQ(0, ring.Configure(kCapacity, 1, &ringBlock, 16));
        const ULONG bytes = BytesPerSample(c.RingFormat);
        // The ring holds a value of its own everywhere, near the top of the range so adds wrap.
        auto ringValue = [&](ULONG frame, ULONG slot) { return 0xFFFFF000u + (frame * 4 + slot) * 0x100u; };
        // Brings both ring formats to one scale: a 3-byte sample moves up 8 bits, so it can be
        // compared with the upper part of a 32-bit value.
        auto read = [&](ULONG frame, ULONG slot) {
            ULONG v = 0;
            std::memcpy(&v, ring.Storage(0) + frame * ring.FrameSize(0) + slot * bytes, bytes);
            return bytes == 3 ? v << 8 : v;
        };
        // The guard isn't seeded. The write covers its 15 mirrored frames, so the mirror check
        // passes only if the write refreshes them.
        for (ULONG f = 0; f < kCapacity; ++f)
        {
            for (ULONG s = 0; s < 4; ++s)
            {
                const ULONG v = bytes == 3 ? ringValue(f, s) >> 8 : ringValue(f, s);
                std::memcpy(ring.Storage(0) + f * ring.FrameSize(0) + s * bytes, &v, bytes);
            }
        }
        ring.CommitRead(kStart, true);
        ring.CommitWrite(kStart, 0);

        // One single-channel block for each buffer, so that source channel k reads from buffer k.
        std::vector<ChannelBlock> source(c.Channels, ChannelBlock{kSampleFormatLe32, 1, 0, 0});
        std::vector<std::vector<ULONG>> channels(c.Channels, std::vector<ULONG>(kOffset + kFrames));
        std::vector<const void*> buffers;
        for (ULONG k = 0; k < c.Channels; ++k)
        {
            for (ULONG f = 0; f < kOffset + kFrames; ++f)
            {
                // Frame and channel sit in separate bits, so a mixed-up sample shows itself. Frame
                // 5 of channel 1 is 0x601300. The low byte is zero, so a 24-bit ring loses
                // nothing.
                channels[k][f] = ((f + 1) << 20) | (k << 12) | 0x300;
            }
            buffers.push_back(channels[k].data());
        }
        ASSERT_EQ(0, ring.WriteConverted(kFrames, c.Add, c.FirstRingChannel, {c.Channels, source.data()},
                                         buffers.data(), 0, c.Channels, kOffset));
        EXPECT_EQ((kStart + kFrames) % kCapacity, ring.WritePosition());
        for (ULONG f = 0; f < kCapacity; ++f)
        {
            // Ring frame 10 is (10 + 200 - 150) % 200 = 60 and was written; frame 100 gives 150,
            // past the 130 written, and must keep its seed.
            const ULONG written = (f + kCapacity - kStart) % kCapacity; // frame of the write, if any
            for (ULONG s = 0; s < 4; ++s)
            {
                const ULONG mask = bytes == 3 ? 0xFFFFFF00u : 0xFFFFFFFFu;
                ULONG expected = ringValue(f, s) & mask;
                // With two channels from ring channel 1, slots 0 and 3 must stay untouched inside
                // the written frames.
                if (written < kFrames && s >= c.FirstRingChannel && s < c.FirstRingChannel + c.Channels)
                {
                    const ULONG sample = channels[s - c.FirstRingChannel][kOffset + written];
                    // Unsigned addition wraps as the ring's does, with no clipping at the top of
                    // the range.
                    expected = ((c.Add ? expected : 0) + sample) & mask;
                }
                ASSERT_EQ(expected, read(f, s)) << "ring frame " << f << " slot " << s;
            }
        }
        ExpectGuardMirrors(ring);
    }
}
