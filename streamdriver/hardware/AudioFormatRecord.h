#pragma once

// The description of the device's whole audio side. A plain value copied whole by every
// holder; its pointers refer to constant tables of the driver that live as long as it.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/SampleFormat.h"

// Four letters, most significant byte first.
using ChannelTypeCode = ULONG;

constexpr ChannelTypeCode kChannelTypeLine = 0x6C696E65;         // 'line'
constexpr ChannelTypeCode kChannelTypeSpdifCoaxial = 0x73706466; // 'spdf'
constexpr ChannelTypeCode kChannelTypeSpdifOptical = 0x7370646F; // 'spdo'

constexpr ULONG kMaxSampleRates = 6;

struct AudioChannelSet
{
    ULONG ChannelCount;
    const ChannelTypeCode* ChannelTypes;
    const WCHAR* const* ChannelNames;
    ULONG EndpointCount;
    const ULONG* EndpointChannelCounts;
    const WCHAR* const* EndpointNames;
    const GUID* const* EndpointPinNames;
    ChannelBlockSet Blocks;
};

struct AudioFormatRecord
{
    ULONG FormatId;
    ULONG OutputStreamChannels;
    AudioChannelSet Outputs;
    ULONG OutputBlockIndex;
    ULONG EngineInputChannels;
    AudioChannelSet Inputs;
    ULONG RateCount;
    const ULONG* Rates;
    const ULONG* OutputOffsets;
    const ULONG* MinimumBlockSizes;
    ULONG MaximumBufferFrames;
    ULONG MaximumBlockFrames;
};

static_assert(sizeof(AudioChannelSet) == 72);
static_assert(sizeof(AudioFormatRecord) == 200);

// The device's record for formatId: 4 line outputs in one 32-bit block, 8 line inputs in
// one 32-bit block, six rates from 44100 to 192000 Hz.
void FillDefaultAudioFormat(ULONG formatId, AudioFormatRecord* record);

// The record applied when the engine cannot configure its rings for `source`: a new id and
// no channels, so every stream sees the change and the engine runs empty.
void MakeEmptiedAudioFormat(const AudioFormatRecord& source, AudioFormatRecord* record);

// Checks a record before it is applied: at most six rates with their tables, block sets of
// at most 32 blocks with known sample formats. 0, or 0x80070057.
NTSTATUS ValidateAudioFormat(const AudioFormatRecord& record);

// The leading input blocks whose running total of channels per frame stays within the
// engine input channels.
ULONG ActiveInputBlockCount(const AudioFormatRecord& record);
// Channels of the active input blocks: the engine's input rows.
ULONG ActiveInputChannels(const AudioFormatRecord& record);
