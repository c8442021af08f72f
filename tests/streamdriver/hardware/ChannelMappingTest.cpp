#include "streamdriver/hardware/ChannelMapping.h"

#include "streamdriver/hardware/SampleConverters.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace
{

constexpr NTSTATUS kInvalidArgument = static_cast<NTSTATUS>(0x80070057);

std::vector<std::pair<ULONG, ULONG>> AllRuns(const ChannelBlock& block, ULONG start = 0)
{
    std::vector<std::pair<ULONG, ULONG>> runs;
    ULONG slot = start;
    ULONG length;
    while (FindChannelRun(block, slot, &slot, &length))
    {
        runs.emplace_back(slot, length);
        slot += length;
    }
    return runs;
}

} // namespace

TEST(ChannelMapping, FindChannelRunSkipsExcludedSlots)
{
    using Runs = std::vector<std::pair<ULONG, ULONG>>;
    struct Case
    {
        const char* name;
        ChannelBlock block;
        ULONG start;
        Runs expected;
    };
    const Case cases[] = {
        {"two excluded slots", {kSampleFormatLe32, 8, 0, 0b00100100}, 0, {{0, 2}, {3, 2}, {6, 2}}},
        {"32 slots, one run", {kSampleFormatLe32, 32, 0, 0}, 0, {{0, 32}}},
        {"first channel is not looked at", {kSampleFormatLe32, 4, 1, 0b0100}, 0, {{0, 2}, {3, 1}}},
        {"start inside a run", {kSampleFormatLe32, 4, 1, 0b0100}, 1, {{1, 1}, {3, 1}}},
        {"start at channels per frame", {kSampleFormatLe32, 4, 0, 0}, 4, {}},
        {"only 32 slots are candidates", {kSampleFormatLe16, 40, 0, 0x80000000}, 30, {{30, 1}}},
        {"start beyond 32", {kSampleFormatLe16, 40, 0, 0}, 33, {}},
        {"every slot excluded", {kSampleFormatLe16, 3, 0, 0b111}, 0, {}},
        {"no slots", {kSampleFormatLe16, 0, 0, 0}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, AllRuns(c.block, c.start));
    }
}

TEST(ChannelMapping, NextRunPairTakesTheShorterRun)
{
    const ChannelBlock source[] = {{kSampleFormatLe32, 4, 0, 0}};
    const ChannelBlock destination[] = {
        {kSampleFormatLe16, 2, 0, 0}, {kSampleFormatLe16, 0, 0, 0}, {kSampleFormatLe16, 2, 0, 0}};
    ULONG sourceBlock = 0;
    ULONG sourceSlot = 0;
    ULONG destinationBlock = 0;
    ULONG destinationSlot = 0;
    ULONG length;
    std::vector<std::vector<ULONG>> pairs;
    while (NextRunPair({1, source}, {3, destination}, &sourceBlock, &sourceSlot, &destinationBlock,
                       &destinationSlot, &length))
    {
        pairs.push_back({sourceBlock, sourceSlot, destinationBlock, destinationSlot, length});
        sourceSlot += length;
        destinationSlot += length;
    }
    const std::vector<std::vector<ULONG>> expected = {{0, 0, 0, 0, 2}, {0, 2, 2, 0, 2}};
    EXPECT_EQ(expected, pairs);
}

TEST(ChannelMapping, ConvertRunCopiesOrConvertsEveryChannel)
{
    // Two interleaved 32-bit channels into an identical run: one copy of 8 bytes per frame.
    const int32_t stereo[] = {1, 2, 3, 4, 5, 6};
    int32_t out[6] = {};
    ASSERT_EQ(0,
              ConvertRun(3, false, {kSampleFormatLe32, 2, 0, 2}, stereo, {kSampleFormatLe32, 2, 0, 2}, out));
    EXPECT_EQ(0, std::memcmp(stereo, out, sizeof out));

    // Slots 1 and 2 of a 4-slot 16-bit frame into slots 0 and 1 of a 3-slot 32-bit frame, adding.
    const int16_t quad[] = {9, 1, 2, 9, 9, 3, 4, 9};
    int32_t mixed[6] = {10, 20, 30, 40, 50, 60};
    ASSERT_EQ(0,
              ConvertRun(2, true, {kSampleFormatLe16, 4, 1, 2}, quad, {kSampleFormatLe32, 3, 0, 2}, mixed));
    const int32_t expected[] = {10 + (1 << 16), 20 + (2 << 16), 30, 40 + (3 << 16), 50 + (4 << 16), 60};
    EXPECT_EQ(0, std::memcmp(expected, mixed, sizeof mixed));

    // Whole 3-slot frames on both sides, 16-bit added into 32-bit and written as 24-bit: every
    // sample lands in its own slot, the bytes after the run untouched.
    const int16_t trio[] = {1, 2, 3, 4, 5, 6};
    int32_t sums[7] = {10, 20, 30, 40, 50, 60, 70};
    ASSERT_EQ(0, ConvertRun(2, true, {kSampleFormatLe16, 3, 0, 3}, trio, {kSampleFormatLe32, 3, 0, 3}, sums));
    const int32_t expectedSums[] = {10 + (1 << 16), 20 + (2 << 16), 30 + (3 << 16), 40 + (4 << 16),
                                    50 + (5 << 16), 60 + (6 << 16), 70};
    EXPECT_EQ(0, std::memcmp(expectedSums, sums, sizeof sums));
    uint8_t packed[19] = {};
    packed[18] = 0xEE;
    ASSERT_EQ(0, ConvertRun(2, false, {kSampleFormatLe16, 3, 0, 3}, trio, {kSampleFormatLe24, 3, 0, 3}, packed));
    for (int s = 0; s < 6; ++s)
    {
        EXPECT_EQ(packed[3 * s], 0) << s;
        EXPECT_EQ(packed[3 * s + 1], trio[s]) << s;
        EXPECT_EQ(packed[3 * s + 2], 0) << s;
    }
    EXPECT_EQ(packed[18], 0xEE);
}

TEST(ChannelMapping, CopyRunsMapsChannelsAndOffsets)
{
    // Source: two blocks (3 and 2 channels, 32-bit); destination: one 16-bit block of 4 slots
    // with slot 1 excluded, written from frame 1 on.
    const ChannelBlock source[] = {{kSampleFormatLe32, 3, 0, 0}, {kSampleFormatLe32, 2, 0, 0}};
    const ChannelBlock destination[] = {{kSampleFormatLe16, 4, 0, 0b0010}};
    const int32_t a[] = {0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000};
    const int32_t b[] = {0x70000, 0x80000, 0x90000, 0xA0000};
    const void* sources[] = {a, b};
    int16_t out[12] = {};
    void* destinations[] = {out};
    // From source channel 1: channels 1, 2 of block a, then channel 0 of block b.
    ASSERT_EQ(0, CopyRuns(2, 3, {2, source}, sources, 1, {1, destination}, destinations, 1));
    const int16_t expected[] = {0, 0, 0, 0, 2, 0, 3, 7, 5, 0, 6, 9};
    EXPECT_EQ(0, std::memcmp(expected, out, sizeof out));

    // The same layout on both sides copies block by block, skipping a missing buffer.
    int32_t copyA[9] = {};
    void* copies[] = {copyA, nullptr};
    ASSERT_EQ(0, CopyRuns(2, 5, {2, source}, sources, 0, {2, source}, copies, 1));
    EXPECT_EQ(0, copyA[0]);
    EXPECT_EQ(0, std::memcmp(a, copyA + 3, sizeof a));

    int16_t untouched[4] = {7, 7, 7, 7};
    void* one[] = {untouched};
    ASSERT_EQ(0, CopyRuns(0, 3, {2, source}, sources, 0, {1, destination}, one, 0));
    EXPECT_EQ(7, untouched[0]);
}

TEST(ChannelMapping, MixRunThroughMatrixAddsWithEachGain)
{
    // Source slots 1..2 of a 3-slot frame; destination slots 0..1 of a 2-slot frame; gains taken
    // from row 1 on and column 2 on.
    const int32_t source[] = {0, 100, 1000, 0, 200, 2000};
    int32_t destination[] = {1, 2, 3, 4};
    const LONGLONG unused[] = {0, 0, 0, 0};
    const LONGLONG row1[] = {0, 0, kUnityGain, 0};
    const LONGLONG row2[] = {0, 0, kUnityGain / 2, -kUnityGain};
    const LONGLONG* rows[] = {unused, row1, row2};
    ASSERT_EQ(0, MixRunThroughMatrix(2, rows, {kSampleFormatLe32, 3, 1, 2}, source, 1,
                                     {kSampleFormatLe32, 2, 0, 2}, destination, 2));
    EXPECT_EQ(1 + 100 + 500, destination[0]);
    EXPECT_EQ(2 - 1000, destination[1]);
    EXPECT_EQ(3 + 200 + 1000, destination[2]);
    EXPECT_EQ(4 - 2000, destination[3]);
}

TEST(ChannelMapping, MeterRunRaisesOnePeakPerChannel)
{
    const int16_t frames[] = {-32768, 7, -32768, 9, 3, 2}; // slot 0 is not metered
    ULONG peaks[2] = {0, 0x00080000};
    ASSERT_EQ(0, MeterRun(2, {kSampleFormatLe16, 3, 1, 2}, frames, peaks));
    EXPECT_EQ(0x00070000u, peaks[0]);
    EXPECT_EQ(0x7FFFFFFFu, peaks[1]);
    EXPECT_EQ(kInvalidArgument, MeterRun(2, {kSampleFormatLe16, 3, 1, 2}, nullptr, peaks));
}
