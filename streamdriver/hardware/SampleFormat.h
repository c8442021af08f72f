#pragma once

// Sample format codes and the records that lay channels out in a buffer. Bytes per sample
// are (code AND 3) + 1; bit 30 set stores the most significant byte first.

#include "kernel/ntddk.h"

using SampleFormatCode = ULONG;

constexpr SampleFormatCode kSampleFormatLe16 = 0x80000001;
constexpr SampleFormatCode kSampleFormatLe24 = 0x80000002;
constexpr SampleFormatCode kSampleFormatLe32 = 0x80000003;
constexpr SampleFormatCode kSampleFormatBe16 = 0xC0000001;
constexpr SampleFormatCode kSampleFormatBe24 = 0xC0000002;
// A four-byte container: a marker byte, then a 24-bit sample most significant byte first.
constexpr SampleFormatCode kSampleFormatMarked24 = 0xC0000003;
// Behaves as kSampleFormatMarked24 in every operation.
constexpr SampleFormatCode kSampleFormatMarked24Alt = 0xC1000003;

// The marker byte written in front of a kSampleFormatMarked24 sample.
constexpr UCHAR kMarked24Marker = 0x40;

// Bug-check code for a sample format code that no table of the driver holds.
constexpr ULONG kBugCheckUnknownSampleFormat = 0xDEADDEAD;

// Distinct sample layouts; kSampleFormatMarked24Alt shares the index of kSampleFormatMarked24.
enum SampleLayout : ULONG
{
    kLayoutLe16,
    kLayoutLe24,
    kLayoutLe32,
    kLayoutBe16,
    kLayoutBe24,
    kLayoutMarked24,
    kSampleLayoutCount,
    kLayoutUnknown = kSampleLayoutCount
};

constexpr ULONG BytesPerSample(SampleFormatCode code)
{
    return (code & 3) + 1;
}
constexpr bool IsBigEndianSampleFormat(SampleFormatCode code)
{
    return (code & 0x40000000) != 0;
}

constexpr SampleLayout SampleLayoutOf(SampleFormatCode code)
{
    switch (code)
    {
    case kSampleFormatLe16:
        return kLayoutLe16;
    case kSampleFormatLe24:
        return kLayoutLe24;
    case kSampleFormatLe32:
        return kLayoutLe32;
    case kSampleFormatBe16:
        return kLayoutBe16;
    case kSampleFormatBe24:
        return kLayoutBe24;
    case kSampleFormatMarked24:
    case kSampleFormatMarked24Alt:
        return kLayoutMarked24;
    default:
        return kLayoutUnknown;
    }
}

constexpr bool IsKnownSampleFormat(SampleFormatCode code)
{
    return SampleLayoutOf(code) != kLayoutUnknown;
}

// Builds the little-endian code for a sample size that a client asked for. Only 2, 3 and 4
// bytes have a code; any other size must be refused where it enters the driver.
constexpr bool SampleFormatFromSampleBytes(ULONG bytes, SampleFormatCode* code)
{
    if (bytes < 2 || bytes > 4)
    {
        return false;
    }
    *code = 0x80000000 | (bytes - 1);
    return true;
}

// One buffer of interleaved frames: ChannelsPerFrame slots per frame, the block's channels
// beginning at slot FirstChannel; slots with their ExcludedMask bit set carry no channel.
struct ChannelBlock
{
    SampleFormatCode Format;
    ULONG ChannelsPerFrame;
    ULONG FirstChannel;
    ULONG ExcludedMask;
};

constexpr bool operator==(const ChannelBlock& a, const ChannelBlock& b)
{
    return a.Format == b.Format && a.ChannelsPerFrame == b.ChannelsPerFrame &&
           a.FirstChannel == b.FirstChannel && a.ExcludedMask == b.ExcludedMask;
}

constexpr ULONG kMaxChannelBlocks = 32;

// Channel numbers run through the set block by block.
struct ChannelBlockSet
{
    ULONG Count;
    const ChannelBlock* Blocks;
};

// Consecutive, not excluded slots of one block.
struct ChannelRun
{
    SampleFormatCode Format;
    ULONG ChannelsPerFrame;
    ULONG FirstSlot;
    ULONG Count;
};

// Channels a block carries: (channels per frame - first channel), never below 0.
constexpr ULONG BlockChannels(const ChannelBlock& block)
{
    return block.ChannelsPerFrame > block.FirstChannel ? block.ChannelsPerFrame - block.FirstChannel : 0;
}

ULONG BlockSetChannels(const ChannelBlockSet& set);
bool BlockSetsEqual(const ChannelBlockSet& a, const ChannelBlockSet& b);
