/*
 * Pins down the sample format codes, the channel block sets and the device format record built
 * from them. The code tests check width, byte order and layout for known and unknown codes, and
 * the path from a byte count to a code. The record tests start from FillDefaultAudioFormat, change
 * one part and call ValidateAudioFormat, or derive the active input counts and an emptied record.
 * Records hold plain pointers to their block and rate tables, so each table a test installs has to
 * outlive the calls that read it.
 */
#include "streamdriver/hardware/SampleFormat.h"

#include "streamdriver/hardware/AudioFormatRecord.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// The value of E_INVALIDARG; the literal doesn't fit a signed 32-bit type, hence the cast.
constexpr NTSTATUS kInvalidArgument = static_cast<NTSTATUS>(0x80070057);

// Makes EXPECT_EQ compare characters instead of pointers; the text must be non-null and
// zero-terminated.
std::u16string Text(const WCHAR* text)
{
    return text;
}

} // namespace

TEST(SampleFormat, CodesGiveWidthOrderAndLayout)
{
    struct Case
    {
        SampleFormatCode code;
        ULONG bytes;
        bool bigEndian;
        bool known;
    };
    // Unknown codes still get a width and a byte order, so neither proves a code usable; only
    // IsKnownSampleFormat does. Their widths here equal the low two bits plus one: 0x80000004
    // gives 0 + 1 = 1, and 0x00000003 gives 4 even without the top bit.
    const Case cases[] = {
        {kSampleFormatLe16, 2, false, true},
        {kSampleFormatLe24, 3, false, true},
        {kSampleFormatLe32, 4, false, true},
        {kSampleFormatBe16, 2, true, true},
        {kSampleFormatBe24, 3, true, true},
        {kSampleFormatMarked24, 4, true, true},
        {kSampleFormatMarked24Alt, 4, true, true},
        {0x80000000, 1, false, false},
        {0x80000004, 1, false, false},
        {0xC0000000, 1, true, false},
        {0x00000003, 4, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.bytes, BytesPerSample(c.code));
        EXPECT_EQ(c.bigEndian, IsBigEndianSampleFormat(c.code));
        EXPECT_EQ(c.known, IsKnownSampleFormat(c.code));
    }
    EXPECT_EQ(SampleLayoutOf(kSampleFormatMarked24), SampleLayoutOf(kSampleFormatMarked24Alt));
}

// Sample sizes from clients only turn into codes the converters know.
TEST(SampleFormat, SampleSizesBecomeKnownCodesOnly)
{
    // Runs past both ends of the accepted range of 2 to 4, including zero.
    for (ULONG bytes = 0; bytes < 10; ++bytes)
    {
        SCOPED_TRACE(bytes);
        SampleFormatCode code = 0;
        const bool accepted = SampleFormatFromSampleBytes(bytes, &code);
        EXPECT_EQ(bytes >= 2 && bytes <= 4, accepted);
        if (accepted)
        {
            // Three bytes, for instance, must give 0x80000002.
            EXPECT_EQ(0x80000000 | (bytes - 1), code);
            EXPECT_TRUE(IsKnownSampleFormat(code));
        }
    }
}

TEST(SampleFormat, BlockSetsCountChannelsFromTheFirstChannel)
{
    // A block adds its channel count less its first channel: 4 - 1 = 3, then 2 - 0 = 2. The last
    // block starts at 3 with only 1 channel and must add 0, not an unsigned wrap of 1 - 3.
    const ChannelBlock blocks[] = {
        {kSampleFormatLe32, 4, 1, 0b0100}, {kSampleFormatLe16, 2, 0, 0}, {kSampleFormatLe16, 1, 3, 0}};
    EXPECT_EQ(3u + 2u + 0u, BlockSetChannels({3, blocks}));
    EXPECT_TRUE(BlockSetsEqual({2, blocks}, {2, blocks}));
    // Differs from the set above only in the last field of the second block, so equality has to
    // look at every field.
    const ChannelBlock other[] = {{kSampleFormatLe32, 4, 1, 0b0100}, {kSampleFormatLe16, 2, 0, 1}};
    EXPECT_FALSE(BlockSetsEqual({2, blocks}, {2, other}));
    EXPECT_FALSE(BlockSetsEqual({2, blocks}, {1, blocks}));
}

TEST(AudioFormatRecord, DefaultRecordDescribesTheDevice)
{
    AudioFormatRecord record;
    FillDefaultAudioFormat(17, &record);
    EXPECT_EQ(17u, record.FormatId);
    EXPECT_EQ(4u, record.OutputStreamChannels);
    ASSERT_EQ(4u, record.Outputs.ChannelCount);
    EXPECT_EQ(u"Out 1", Text(record.Outputs.ChannelNames[0]));
    EXPECT_EQ(u"Out 4", Text(record.Outputs.ChannelNames[3]));
    ASSERT_EQ(8u, record.Inputs.ChannelCount);
    EXPECT_EQ(u"In 1", Text(record.Inputs.ChannelNames[0]));
    EXPECT_EQ(u"In 8", Text(record.Inputs.ChannelNames[7]));
    for (ULONG i = 0; i < 8; ++i)
    {
        EXPECT_EQ(0x6C696E65u, record.Inputs.ChannelTypes[i]);
        EXPECT_EQ(0x6C696E65u, record.Outputs.ChannelTypes[i % 4]);
    }
    EXPECT_EQ(0u, record.Outputs.EndpointCount);
    EXPECT_EQ(0u, record.Inputs.EndpointCount);
    ASSERT_EQ(1u, record.Outputs.Blocks.Count);
    // The extra parentheses keep the commas in the braces from splitting the macro's argument.
    EXPECT_TRUE((record.Outputs.Blocks.Blocks[0] == ChannelBlock{0x80000003, 4, 0, 0}));
    ASSERT_EQ(1u, record.Inputs.Blocks.Count);
    EXPECT_TRUE((record.Inputs.Blocks.Blocks[0] == ChannelBlock{0x80000003, 8, 0, 0}));
    EXPECT_EQ(0u, record.OutputBlockIndex);
    EXPECT_EQ(8u, record.EngineInputChannels);
    ASSERT_EQ(6u, record.RateCount);
    const ULONG rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    const ULONG offsets[] = {46, 50, 91, 99, 180, 195};
    for (ULONG i = 0; i < 6; ++i)
    {
        EXPECT_EQ(rates[i], record.Rates[i]);
        EXPECT_EQ(offsets[i], record.OutputOffsets[i]);
        EXPECT_EQ(16u, record.MinimumBlockSizes[i]);
    }
    EXPECT_EQ(2048u, record.MaximumBufferFrames);
    EXPECT_EQ(512u, record.MaximumBlockFrames);
    EXPECT_EQ(0, ValidateAudioFormat(record));
    EXPECT_EQ(1u, ActiveInputBlockCount(record));
    EXPECT_EQ(8u, ActiveInputChannels(record));
}

TEST(AudioFormatRecord, ValidationRefusesWhatTheEngineCannotHold)
{
    AudioFormatRecord record;
    FillDefaultAudioFormat(1, &record);
    const ULONG sevenRates[] = {1, 2, 3, 4, 5, 6, 7};
    record.RateCount = 7;
    // All three tables point at seven real entries, so the count alone is out of range and no read
    // can overrun.
    record.Rates = record.OutputOffsets = record.MinimumBlockSizes = sevenRates;
    EXPECT_EQ(kInvalidArgument, ValidateAudioFormat(record));

    // Refilling undoes the previous change, so each refusal has a single cause.
    FillDefaultAudioFormat(1, &record);
    const ChannelBlock unknown = {0x80000004, 2, 0, 0};
    record.Inputs.Blocks = {1, &unknown};
    EXPECT_EQ(kInvalidArgument, ValidateAudioFormat(record));

    FillDefaultAudioFormat(1, &record);
    ChannelBlock many[33] = {};
    for (ChannelBlock& b : many)
    {
        b = {kSampleFormatLe32, 1, 0, 0};
    }
    record.Outputs.Blocks = {33, many};
    EXPECT_EQ(kInvalidArgument, ValidateAudioFormat(record));
    // The same array passes with 32 entries, which makes the limit inclusive. These blocks total
    // 32 channels while ChannelCount is still 4, so validation does not require the two to agree.
    record.Outputs.Blocks = {32, many};
    EXPECT_EQ(0, ValidateAudioFormat(record));
}

TEST(AudioFormatRecord, ActiveInputBlocksStayWithinTheEngineInputs)
{
    const ChannelBlock blocks[] = {
        {kSampleFormatLe32, 2, 0, 0}, {kSampleFormatLe32, 4, 1, 0}, {kSampleFormatLe32, 2, 0, 0}};
    AudioFormatRecord record = {};
    record.Inputs.Blocks = {3, blocks};
    struct Case
    {
        ULONG engineInputs;
        ULONG blocks;
        ULONG channels;
    };
    // Whole block widths (2, 4, 2) are summed against the engine inputs, but only channels from
    // each block's first one are reported (2, 3, 2). With 7 inputs, 2 + 4 = 6 fits and 8 does not:
    // two blocks, 5 channels. With 5 inputs counting stops at the second block, although the third
    // alone would still fit.
    const Case cases[] = {{0, 0, 0}, {5, 1, 2}, {6, 2, 5}, {7, 2, 5}, {8, 3, 7}, {0xFFFFFFFF, 3, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.engineInputs);
        record.EngineInputChannels = c.engineInputs;
        EXPECT_EQ(c.blocks, ActiveInputBlockCount(record));
        EXPECT_EQ(c.channels, ActiveInputChannels(record));
    }
}

TEST(AudioFormatRecord, EmptiedRecordKeepsNoChannels)
{
    AudioFormatRecord record;
    // Chosen so that the id offset overflows: 0x80000005 + 0x7FFFFFFF wraps to 4 in 32 bits.
    FillDefaultAudioFormat(0x80000005, &record);
    AudioFormatRecord emptied;
    MakeEmptiedAudioFormat(record, &emptied);
    EXPECT_EQ(0x80000005u + 0x7FFFFFFFu, emptied.FormatId);
    EXPECT_EQ(0u, emptied.OutputStreamChannels);
    EXPECT_EQ(0u, emptied.Outputs.ChannelCount);
    EXPECT_EQ(0u, emptied.Inputs.ChannelCount);
    EXPECT_EQ(0u, emptied.Outputs.Blocks.Count);
    EXPECT_EQ(0u, emptied.Inputs.Blocks.Count);
    EXPECT_EQ(0u, emptied.EngineInputChannels);
    // The block index and rate count carry over; only the channels and blocks are dropped.
    EXPECT_EQ(record.OutputBlockIndex, emptied.OutputBlockIndex);
    EXPECT_EQ(record.RateCount, emptied.RateCount);
}
