/*
 * Builds, empties and checks the records that describe the device's audio side, and counts the
 * input blocks the engine can carry. The default record points at constant tables in this
 * namespace, so copying it copies pointers and no table needs freeing. Validation belongs before
 * the two counting functions, because they index the block table without checks of their own.
 */
#include "streamdriver/hardware/AudioFormatRecord.h"

#include "streamdriver/hardware/ResultCodes.h"

namespace
{

constexpr ULONG kDefaultOutputChannels = 4;
constexpr ULONG kDefaultInputChannels = 8;

// Serves outputs and inputs alike: the four outputs read the first four entries.
constexpr ChannelTypeCode kDefaultChannelTypes[kDefaultInputChannels] = {
    kChannelTypeLine, kChannelTypeLine, kChannelTypeLine, kChannelTypeLine,
    kChannelTypeLine, kChannelTypeLine, kChannelTypeLine, kChannelTypeLine,
};

constexpr const WCHAR* kDefaultOutputNames[kDefaultOutputChannels] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
constexpr const WCHAR* kDefaultInputNames[kDefaultInputChannels] = {
    u"In 1", u"In 2", u"In 3", u"In 4", u"In 5", u"In 6", u"In 7", u"In 8",
};

constexpr ChannelBlock kDefaultOutputBlock = {kSampleFormatLe32, kDefaultOutputChannels, 0, 0};
constexpr ChannelBlock kDefaultInputBlock = {kSampleFormatLe32, kDefaultInputChannels, 0, 0};

// These three tables run in parallel under one rate index: index 1 means 48000 Hz, an output
// offset of 50 and a minimum block size of 16.
constexpr ULONG kDefaultRates[kMaxSampleRates] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr ULONG kDefaultOutputOffsets[kMaxSampleRates] = {46, 50, 91, 99, 180, 195};
constexpr ULONG kDefaultMinimumBlockSizes[kMaxSampleRates] = {16, 16, 16, 16, 16, 16};

bool BlockSetIsValid(const ChannelBlockSet& set)
{
    // An empty set passes even with a null table. The table must be present before the loop below
    // reads it.
    if (set.Count > kMaxChannelBlocks || (set.Count != 0 && set.Blocks == nullptr))
    {
        return false;
    }
    for (ULONG i = 0; i < set.Count; ++i)
    {
        if (!IsKnownSampleFormat(set.Blocks[i].Format))
        {
            return false;
        }
    }
    return true;
}

} // namespace

// Clearing the record first leaves the endpoint counts at zero and the endpoint tables null.
void FillDefaultAudioFormat(ULONG formatId, AudioFormatRecord* record)
{
    *record = {};
    record->FormatId = formatId;
    record->OutputStreamChannels = kDefaultOutputChannels;

    record->Outputs.ChannelCount = kDefaultOutputChannels;
    record->Outputs.ChannelTypes = kDefaultChannelTypes;
    record->Outputs.ChannelNames = kDefaultOutputNames;
    record->Outputs.Blocks = {1, &kDefaultOutputBlock};

    record->OutputBlockIndex = 0;
    record->EngineInputChannels = kDefaultInputChannels;

    record->Inputs.ChannelCount = kDefaultInputChannels;
    record->Inputs.ChannelTypes = kDefaultChannelTypes;
    record->Inputs.ChannelNames = kDefaultInputNames;
    record->Inputs.Blocks = {1, &kDefaultInputBlock};

    record->RateCount = kMaxSampleRates;
    record->Rates = kDefaultRates;
    record->OutputOffsets = kDefaultOutputOffsets;
    record->MinimumBlockSizes = kDefaultMinimumBlockSizes;
    record->MaximumBufferFrames = 2048;
    record->MaximumBlockFrames = 512;
}

void MakeEmptiedAudioFormat(const AudioFormatRecord& source, AudioFormatRecord* record)
{
    *record = source;
    // Unsigned addition wraps, so the new id always differs from the source's: 1 becomes
    // 0x80000000 and 0x80000001 becomes 0. The rate tables are kept, so a rate index still
    // resolves.
    record->FormatId = source.FormatId + 0x7FFFFFFF;
    record->OutputStreamChannels = 0;
    record->Outputs.ChannelCount = 0;
    record->Outputs.EndpointCount = 0;
    record->Outputs.Blocks.Count = 0;
    record->EngineInputChannels = 0;
    record->Inputs.ChannelCount = 0;
    record->Inputs.EndpointCount = 0;
    record->Inputs.Blocks.Count = 0;
}

NTSTATUS ValidateAudioFormat(const AudioFormatRecord& record)
{
    if (record.RateCount > kMaxSampleRates)
    {
        return kInvalidArgument;
    }
    // Without rates the three tables may be null; with rates they are needed together.
    if (record.RateCount != 0 &&
        (record.Rates == nullptr || record.OutputOffsets == nullptr || record.MinimumBlockSizes == nullptr))
    {
        return kInvalidArgument;
    }
    if (!BlockSetIsValid(record.Outputs.Blocks) || !BlockSetIsValid(record.Inputs.Blocks))
    {
        return kInvalidArgument;
    }
    return 0;
}

ULONG ActiveInputBlockCount(const AudioFormatRecord& record)
{
    ULONG total = 0;
    ULONG count = 0;
    // Stops at the first block that does not fit, even if a later one would. With 8 engine
    // channels and blocks of 4, 2 and 4, the totals are 4, 6 and 10, so the result is 2.
    for (; count < record.Inputs.Blocks.Count; ++count)
    {
        // 64-bit sum: a block's channels per frame comes from a table and may be large.
        const ULONGLONG next =
            static_cast<ULONGLONG>(total) + record.Inputs.Blocks.Blocks[count].ChannelsPerFrame;
        if (next > record.EngineInputChannels)
        {
            break;
        }
        total = static_cast<ULONG>(next);
    }
    return count;
}

ULONG ActiveInputChannels(const AudioFormatRecord& record)
{
    return BlockSetChannels({ActiveInputBlockCount(record), record.Inputs.Blocks.Blocks});
}
