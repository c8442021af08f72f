#pragma once

// A circular buffer of audio frames in up to 32 groups, each group one block's interleaved
// frames, all sharing one capacity and one read and one write position. The first frames of
// every group are mirrored after its end (the guard) so a reader can take a stretch that
// crosses the end in one piece. Holds at most capacity - 1 frames. No lock of its own: the
// owner guards every call; nothing but Configure and Clear allocates or frees.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/RingAllocator.h"
#include "streamdriver/hardware/RingPosition.h"
#include "streamdriver/hardware/SampleFormat.h"
#include "streamdriver/hardware/StreamCopyTally.h"

#include <cstring>

// A run of the ring's run table with the group that holds it.
struct RingRun : ChannelRun
{
    ULONG Group;
};

class FrameRing
{
public:
    FrameRing(RingAllocator* allocator, ULONG alignment);
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Gives the ring its layout and storage (zeroed). Keeps the storage when it is already
    // large enough. 0x80004005 for more than 32 blocks (nothing changes); 0x8007000E when out
    // of memory (the ring is cleared). Positions stay unless they lie beyond the new capacity.
    NTSTATUS Configure(ULONG capacity, ULONG blockCount, const ChannelBlock* blocks, ULONG guard);

    // Frames writable from `position` before the read position; a position at or beyond the
    // capacity stands for the write position. Inline: every write asks it more than once.
    ULONG FreeFrom(ULONG position) const
    {
        if (m_Capacity == 0)
        {
            return 0;
        }
        if (position < m_Capacity)
        {
            // (read - position - 1) modulo the capacity, both below it.
            return Wrap(static_cast<ULONGLONG>(m_ReadPosition) + m_Capacity - position - 1, m_Capacity);
        }
        return m_Capacity - Buffered() - 1;
    }
    // Returns the write position; *first is what fits before the end of storage (or the read
    // position), *second what fits after wrapping.
    ULONG FreeRegions(ULONG* first, ULONG* second) const;
    // The group's storage at `position` and the bytes up to the end of the ring, then the start
    // of the storage and the bytes before `position`. 0x80004005 for a position or group
    // outside the ring. Inline: the engine asks for every transfer it fills.
    NTSTATUS GroupPointers(ULONG group, ULONG position, UCHAR** pointer, ULONG* bytesToEnd, UCHAR** start,
                           ULONG* startBytes) const
    {
        if (group >= m_GroupCount || position >= m_Capacity)
        {
            return static_cast<NTSTATUS>(0x80004005);
        }
        const ULONG frameSize = m_FrameSizes[group];
        *pointer = m_Storage[group] + static_cast<SIZE_T>(position) * frameSize;
        *bytesToEnd = (m_Capacity - position) * frameSize;
        *start = m_Storage[group];
        *startBytes = position * frameSize;
        return 0;
    }

    // Moves the write position to `position` (modulo the capacity), then on by `frames`,
    // refreshing the guard. The new write position, or 0x80070057 (unchanged) when the
    // frames exceed the free space.
    LONG CommitWrite(ULONG position, ULONG frames);
    // CommitWrite of no frames, which always fits: only moves the write position.
    void SetWritePosition(ULONG position)
    {
        if (m_Capacity != 0)
        {
            m_WritePosition = Within(position, m_Capacity);
        }
    }
    // One source per group (null skips it), read from `sourceOffset` frames on.
    NTSTATUS WriteSameLayout(const void* const* sources, ULONG sourceOffset, ULONG frames);
    // Converts `channelCount` channels of the source set, from firstSourceChannel, into the
    // ring's channels from firstRingChannel, at the write position; adds when `add` is set.
    // The frames must fit the free space (else 0x80070057 and nothing is written).
    NTSTATUS WriteConverted(ULONG frames, bool add, ULONG firstRingChannel, const ChannelBlockSet& source,
                            const void* const* sourceBuffers, ULONG firstSourceChannel, ULONG channelCount,
                            ULONG sourceOffset);
    // Adds every source channel into every ring channel with gainRows[source][ring channel].
    // gainRows must hold channelCount rows of one gain per ring channel.
    NTSTATUS WriteMixed(ULONG frames, const ChannelBlockSet& source, const void* const* sourceBuffers,
                        ULONG channelCount, const LONGLONG* const* gainRows);

    // Copies `frames` frames per group into the destinations (null skips a group) and
    // consumes them. The new read position, or 0x80070057.
    LONG Read(void* const* destinations, ULONG frames);
    // The readable bytes of a group from `position`: up to the write position, or all the way
    // round with wholeRing. Unless withoutGuard, up to the guard's worth of the wrapped part is
    // reached through the mirror in the first piece.
    NTSTATUS ReadPointers(ULONG group, ULONG position, UCHAR** pointer, ULONG* bytes, UCHAR** second,
                          ULONG* secondBytes, bool withoutGuard, bool wholeRing) const;
    // Consumes frames. The new read position, or 0x80070057 when not forced and more than is
    // buffered. Inline: every input packet consumes from two rings.
    LONG CommitRead(ULONG frames, bool force)
    {
        if (!force && frames > Buffered())
        {
            return static_cast<LONG>(0x80070057);
        }
        if (m_Capacity != 0)
        {
            m_ReadPosition = Advance(m_ReadPosition, frames, m_Capacity);
        }
        return static_cast<LONG>(m_ReadPosition);
    }
    // Writes zero bytes over `frames` frames from `position` in every group, mirror included.
    // Inline: the engine silences every consumed millisecond, a stretch that in all but a few
    // rounds neither wraps nor reaches into the mirrored start.
    void Silence(ULONG position, ULONG frames)
    {
        if (position < m_GuardFrames || position >= m_Capacity || frames > m_Capacity - position)
        {
            SilenceAtEdges(position, frames);
            return;
        }
        for (ULONG g = 0; g < m_GroupCount; ++g)
        {
            const SIZE_T frameSize = m_FrameSizes[g];
            std::memset(m_Storage[g] + position * frameSize, 0, frames * frameSize);
            TallyCleared(frames * frameSize);
        }
    }
    void Clear();
    void ResetPositions();

    ULONG Capacity() const { return m_Capacity; }
    ULONG GroupCount() const { return m_GroupCount; }
    ULONG GuardFrames() const { return m_GuardFrames; }
    ULONG FrameSize(ULONG group) const { return m_FrameSizes[group]; }
    UCHAR* Storage(ULONG group) const { return m_Storage[group]; }
    ULONG ReadPosition() const { return m_ReadPosition; }
    ULONG WritePosition() const { return m_WritePosition; }
    ULONG Buffered() const
    {
        if (m_Capacity == 0)
        {
            return 0;
        }
        return Wrap(static_cast<ULONGLONG>(m_WritePosition) + m_Capacity - m_ReadPosition, m_Capacity);
    }
    ChannelBlockSet Blocks() const { return {m_BlockCount, m_Blocks}; }
    ULONG RunCount() const { return m_RunCount; }
    const RingRun* Runs() const { return m_Runs; }

private:
    void FreeStorage();
    NTSTATUS BuildRunTable();
    void FreeRunTable();
    void Mirror(ULONG group, ULONG first, ULONG frames);
    // Silence of a stretch that wraps, reaches into the mirrored start or lies outside the ring.
    void SilenceAtEdges(ULONG position, ULONG frames);
    // CommitWrite from start (within the ring) for frames the caller found to fit.
    LONG AdvanceWrite(ULONG start, ULONG frames);
    // Writes at `ringOffset` frames past the write position (less than the capacity).
    NTSTATUS WriteRun(ULONG frames, bool add, const ChannelRun& source, const void* sourceBuffer,
                      ULONG sourceOffset, const ChannelRun& destination, ULONG group, ULONG ringOffset);
    // WriteConverted from one buffer per channel into whole frames of one ring group; false
    // (nothing written) when the sets are not of that shape.
    bool WriteJoined(ULONG frames, bool add, const ChannelBlockSet& source, const void* const* sourceBuffers,
                     ULONG sourceBlock, ULONG ringBlock, ULONG ringSlot, ULONG channelCount, ULONG sourceOffset);

    RingAllocator* m_Allocator;
    ULONG m_Alignment;
    ULONG m_GroupCount = 0;
    UCHAR* m_Storage[kMaxChannelBlocks] = {};
    PVOID m_Handles[kMaxChannelBlocks] = {};
    ULONG m_FrameSizes[kMaxChannelBlocks];
    ULONG m_AllocatedBytes[kMaxChannelBlocks] = {};
    ULONG m_Capacity = 0;
    ULONG m_GuardFrames = 0;
    ULONG m_WritePosition = 0;
    ULONG m_ReadPosition = 0;
    ULONG m_BlockCount = 0;
    ChannelBlock m_Blocks[kMaxChannelBlocks] = {};
    RingRun* m_Runs = nullptr;
    ULONG m_RunCount = 0;
};
