#pragma once

// Stateless routines between buffers described by channel blocks and the per-sample
// converters: cutting block sets into runs, pairing runs, converting, copying, mixing
// through a gain matrix and metering. Callers hold the buffers and the locks; nothing here
// allocates or waits.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/SampleFormat.h"

#include <cstring>

// The first not excluded slot at or after startSlot and the length of the run of not
// excluded slots from there. Only slots 0 to 31 of a frame are candidates; the block's
// first-channel field is not looked at.
bool FindChannelRun(const ChannelBlock& block, ULONG startSlot, ULONG* slot, ULONG* length);

// Finds the block and slot of channel `channel`, walking the set by channels per frame.
// False when the set has fewer slots.
bool LocateChannel(const ChannelBlockSet& set, ULONG channel, ULONG* block, ULONG* slot);

// The next source run and destination run from the current positions, moving to slot 0 of
// the following block when a block has none left. The positions are left at the runs' first
// slots and *length is the shorter run; the caller advances both by what it consumes.
bool NextRunPair(const ChannelBlockSet& source, const ChannelBlockSet& destination, ULONG* sourceBlock,
                 ULONG* sourceSlot, ULONG* destinationBlock, ULONG* destinationSlot, ULONG* length);

// Converts the channels of a run pair (the shorter count) over `frames` frames; one memory
// copy when nothing needs converting. Bases point at frame 0 of the runs' buffers.
NTSTATUS ConvertRun(ULONG frames, bool add, const ChannelRun& source, const void* sourceBase,
                    const ChannelRun& destination, void* destinationBase);

// Moves `count` frames of `channels` 4-byte samples as they are between frames (channel c at
// byte 4c of each frame, frames `frameBytes` apart) and one buffer per channel, in either
// direction. The buffers must not overlap.
void SplitFrames32(const void* frames, SIZE_T frameBytes, ULONG channels, ULONG count, void* const* channelBuffers);
void JoinFrames32(const void* const* channelBuffers, ULONG channels, ULONG count, void* frames, SIZE_T frameBytes);

// CopyRuns moves whole frames block by block: the sets are equal, the channels are all of the
// source's slots from channel 0 and no source block has a first channel.
bool IsWholeFrameCopy(const ChannelBlockSet& source, const ChannelBlockSet& destination, ULONG firstSourceChannel,
                      ULONG channels);
// That copy: every block's frames from sourceOffset into its destination at destinationOffset (a
// null buffer on either side skips the block). Inline: a ring stream makes it for every cycle.
inline void CopyWholeFrames(ULONG frames, const ChannelBlockSet& blocks, const void* const* sourceBuffers,
                            ULONG sourceOffset, void* const* destinationBuffers, ULONG destinationOffset)
{
    for (ULONG b = 0; b < blocks.Count; ++b)
    {
        if (sourceBuffers[b] == nullptr || destinationBuffers[b] == nullptr)
        {
            continue;
        }
        const SIZE_T frameBytes =
            static_cast<SIZE_T>(BytesPerSample(blocks.Blocks[b].Format)) * blocks.Blocks[b].ChannelsPerFrame;
        std::memcpy(static_cast<UCHAR*>(destinationBuffers[b]) + frameBytes * destinationOffset,
                    static_cast<const UCHAR*>(sourceBuffers[b]) + frameBytes * sourceOffset, frameBytes * frames);
    }
}

// Copies `channels` channels from the source set (starting at firstSourceChannel) into the
// destination set at destinationOffset frames. Buffers are one per block; a null buffer on
// either side skips that block's channels.
NTSTATUS CopyRuns(ULONG frames, ULONG channels, const ChannelBlockSet& source,
                  const void* const* sourceBuffers, ULONG firstSourceChannel,
                  const ChannelBlockSet& destination, void* const* destinationBuffers,
                  ULONG destinationOffset);

// Adds every channel of the source run into every channel of the destination run with gain
// gainRows[firstRow + s][firstColumn + d]. The caller guarantees the rows and columns exist.
NTSTATUS MixRunThroughMatrix(ULONG frames, const LONGLONG* const* gainRows, const ChannelRun& source,
                             const void* sourceBase, ULONG firstRow, const ChannelRun& destination,
                             void* destinationBase, ULONG firstColumn);

// Raises peaks[c] for each channel c of the run. 0x80070057 for a null base.
NTSTATUS MeterRun(ULONG frames, const ChannelRun& run, const void* base, ULONG* peaks);
