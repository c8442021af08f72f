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

// Frames wider than the channels moved (a slot either side), every count around the groups of
// four, every channel count around them: each sample lands at its place and nothing else moves.
TEST(ChannelMapping, SplitAndJoinMoveEverySampleOfEveryChannel)
{
    for (ULONG channels : {1u, 3u, 4u, 5u, 8u, 12u})
    {
        for (ULONG count : {0u, 1u, 3u, 4u, 7u, 16u})
        {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << count << " frames");
            const ULONG slots = channels + 2;
            std::vector<int32_t> frames(static_cast<size_t>(count) * slots + 1);
            for (size_t i = 0; i < frames.size(); ++i)
            {
                frames[i] = int32_t(0x1000 + i);
            }
            std::vector<std::vector<int32_t>> split(channels, std::vector<int32_t>(count + 1, -1));
            std::vector<void*> outputs;
            for (auto& buffer : split)
            {
                outputs.push_back(buffer.data());
            }
            SplitFrames32(frames.data() + 1, slots * 4, channels, count, outputs.data());
            for (ULONG c = 0; c < channels; ++c)
            {
                for (ULONG f = 0; f < count; ++f)
                {
                    ASSERT_EQ(frames[f * slots + 1 + c], split[c][f]) << "channel " << c << " frame " << f;
                }
                EXPECT_EQ(-1, split[c][count]);
            }

            std::vector<int32_t> joined(frames.size(), -1);
            std::vector<const void*> inputs(outputs.begin(), outputs.end());
            JoinFrames32(inputs.data(), channels, count, joined.data() + 1, slots * 4);
            for (size_t i = 0; i + 1 < frames.size(); ++i)
            {
                const size_t slot = i % slots;
                ASSERT_EQ(slot >= 1 && slot <= channels ? frames[i] : -1, joined[i]) << "sample " << i;
            }
        }
    }
}

// Whole frames into one buffer per channel, same format: the samples as they are, from the
// located channel on, at the offset; shapes the channel walk must still handle (an excluded
// slot, another format, a missing buffer) give the walk's result.
TEST(ChannelMapping, CopyRunsIntoOneBufferPerChannel)
{
    struct Case
    {
        const char* Name;
        ULONG FirstChannel;
        ULONG Channels;
        ULONG Excluded;               // of the source block
        SampleFormatCode Destination; // format of every destination block
        int MissingBuffer;            // destination without a buffer, -1 for none
    };
    const Case cases[] = {
        {"all eight", 0, 8, 0, kSampleFormatLe32, -1},
        {"six from channel two", 2, 6, 0, kSampleFormatLe32, -1},
        {"three from channel one", 1, 3, 0, kSampleFormatLe32, -1},
        {"excluded slot", 0, 4, 0b0100, kSampleFormatLe32, -1},
        {"16-bit buffers", 0, 8, 0, kSampleFormatLe16, -1},
        {"missing buffer", 0, 8, 0, kSampleFormatLe32, 5},
    };
    constexpr ULONG kFrames = 13;
    constexpr ULONG kOffset = 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const ChannelBlock source = {kSampleFormatLe32, 8, 0, c.Excluded};
        std::vector<int32_t> frames(kFrames * 8);
        for (size_t i = 0; i < frames.size(); ++i)
        {
            frames[i] = int32_t((i + 1) << 16);
        }
        const void* sources[] = {frames.data()};
        std::vector<ChannelBlock> destination(c.Channels, ChannelBlock{c.Destination, 1, 0, 0});
        std::vector<std::vector<int32_t>> outputs(c.Channels, std::vector<int32_t>(kOffset + kFrames + 1, 7));
        std::vector<void*> buffers;
        for (auto& output : outputs)
        {
            buffers.push_back(output.data());
        }
        if (c.MissingBuffer >= 0)
        {
            buffers[static_cast<size_t>(c.MissingBuffer)] = nullptr;
        }
        ASSERT_EQ(0, CopyRuns(kFrames, c.Channels, {1, &source}, sources, c.FirstChannel,
                              {c.Channels, destination.data()}, buffers.data(), kOffset));
        // Destination k takes the k-th slot not excluded from the first channel on.
        ULONG slot = c.FirstChannel;
        for (ULONG k = 0; k < c.Channels; ++k, ++slot)
        {
            while ((c.Excluded >> slot & 1) != 0)
            {
                ++slot;
            }
            const bool written = static_cast<int>(k) != c.MissingBuffer;
            for (ULONG f = 0; f < kOffset + kFrames + 1; ++f)
            {
                const bool inside = written && f >= kOffset && f < kOffset + kFrames;
                const int32_t sample = inside ? frames[(f - kOffset) * 8 + slot] : 0;
                if (c.Destination == kSampleFormatLe16)
                {
                    // The buffers were filled with 32-bit 7s: 16-bit samples 7, 0, 7, 0, ...
                    const auto* samples = reinterpret_cast<const int16_t*>(outputs[k].data());
                    ASSERT_EQ(inside ? int16_t(sample >> 16) : int16_t(f % 2 == 0 ? 7 : 0), samples[f])
                        << "destination " << k << " frame " << f;
                }
                else
                {
                    ASSERT_EQ(inside ? sample : 7, outputs[k][f]) << "destination " << k << " frame " << f;
                }
            }
        }
    }
}
