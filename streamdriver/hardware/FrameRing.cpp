/*
 * Keeps audio frames in a circular buffer with separate storage for each channel block, called a
 * group; one read and one write position, counted in frames, serve all groups. Configure sizes and
 * zeroes the storage and must succeed before frames can pass. A write checks the free space, fills
 * frames from the write position on, in two pieces when it crosses the end, and then commits. The
 * commit also copies the first frames of the ring behind its end, so that ReadPointers can hand
 * out a longer contiguous piece. One frame stays free, because equal positions mean an empty ring.
 */
#include "streamdriver/hardware/FrameRing.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/ChannelMapping.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/StreamCopyTally.h"

#include <cstring>

namespace
{

inline ULONG Smaller(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

inline SIZE_T FrameBytes(const ChannelRun& run)
{
    return static_cast<SIZE_T>(BytesPerSample(run.Format)) * run.ChannelsPerFrame;
}

// The sum is taken in 64 bits so that a huge first slot cannot wrap past the check: 0xFFFFFFFF
// plus 2 would be 1 in 32 bits and seem to fit.
inline bool RunFitsBlock(const ChannelRun& run)
{
    return static_cast<ULONGLONG>(run.FirstSlot) + run.Count <= run.ChannelsPerFrame;
}

} // namespace

FrameRing::FrameRing(RingAllocator* allocator, ULONG alignment)
    : m_Allocator(allocator), m_Alignment(alignment)
{
    for (ULONG& size : m_FrameSizes)
    {
        size = 1;
    }
}

FrameRing::~FrameRing()
{
    FreeStorage();
    FreeRunTable();
}

NTSTATUS FrameRing::Configure(ULONG capacity, ULONG blockCount, const ChannelBlock* blocks, ULONG guard)
{
    if (blockCount > kMaxChannelBlocks || (blockCount != 0 && blocks == nullptr))
    {
        return kUnsuccessful;
    }
    // m_BlockCount describes the layout, m_GroupCount the storage behind it. With a capacity below
    // 2 the blocks stay but no group does, so WriteRun, WriteJoined and WriteMixed check against
    // m_GroupCount before they touch storage.
    m_BlockCount = blockCount;
    ULONGLONG frameSizes[kMaxChannelBlocks];
    for (ULONG i = 0; i < blockCount; ++i)
    {
        m_Blocks[i] = blocks[i];
        frameSizes[i] = static_cast<ULONGLONG>(BytesPerSample(blocks[i].Format)) * blocks[i].ChannelsPerFrame;
    }

    // A ring of one frame could hold nothing, as one frame is kept free. Such a capacity frees the
    // storage and leaves an empty ring, which is not an error.
    if (capacity < 2)
    {
        FreeStorage();
        m_GroupCount = 0;
        m_Capacity = 0;
        m_GuardFrames = 0;
        for (ULONG& size : m_FrameSizes)
        {
            size = 1;
        }
    }
    else
    {
        // A guard of 0 counts as 1, and m_GuardFrames keeps one less than the guard: 480 frames
        // with a guard of 400 take storage for 879 frames, 399 of them the mirror. The cap at the
        // capacity keeps the mirror shorter than the ring it repeats.
        const ULONG guardFrames = Smaller(guard == 0 ? 1 : guard, capacity);
        ULONG needs[kMaxChannelBlocks];
        // Existing storage is kept only when every group now in use has enough of it; otherwise
        // all groups are allocated afresh.
        bool keep = blockCount <= m_GroupCount;
        for (ULONG i = 0; i < blockCount; ++i)
        {
            ULONGLONG need = frameSizes[i] * (static_cast<ULONGLONG>(capacity) + guardFrames - 1);
            if (m_Alignment > 1)
            {
                // Rounds the byte count up to a multiple of the alignment: 879 frames of 8 bytes
                // are 7032 bytes, which become 7040 with an alignment of 64.
                need = (need + m_Alignment - 1) / m_Alignment * m_Alignment;
            }
            if (frameSizes[i] > 0xFFFFFFFF || need > 0xFFFFFFFF)
            {
                Clear();
                return kOutOfMemory;
            }
            // A block without slots still gets a byte, so every group in use has storage.
            needs[i] = need == 0 ? 1 : static_cast<ULONG>(need);
            keep = keep && m_Storage[i] != nullptr && m_AllocatedBytes[i] >= needs[i];
        }
        if (!keep)
        {
            FreeStorage();
            for (ULONG i = 0; i < blockCount; ++i)
            {
                m_Storage[i] = static_cast<UCHAR*>(m_Allocator->Allocate(needs[i], &m_Handles[i]));
                if (m_Storage[i] == nullptr)
                {
                    // Also frees the groups already allocated in this loop, so a failure leaves an
                    // empty ring and not a half-configured one.
                    Clear();
                    return kOutOfMemory;
                }
                m_AllocatedBytes[i] = needs[i];
            }
        }
        m_GroupCount = blockCount;
        m_Capacity = capacity;
        m_GuardFrames = guardFrames - 1;
        for (ULONG i = 0; i < kMaxChannelBlocks; ++i)
        {
            m_FrameSizes[i] = i < blockCount ? static_cast<ULONG>(frameSizes[i]) : 1;
        }
        // Clears all allocated bytes, the mirror included, so that kept storage shows no frames of
        // the earlier ring.
        for (ULONG i = 0; i < blockCount; ++i)
        {
            std::memset(m_Storage[i], 0, m_AllocatedBytes[i]);
        }
    }

    const NTSTATUS status = BuildRunTable();
    if (status != 0)
    {
        Clear();
        return status;
    }
    // Positions are the caller's, but never left pointing outside the storage.
    if (m_WritePosition >= m_Capacity || m_ReadPosition >= m_Capacity)
    {
        ResetPositions();
    }
    return 0;
}

// Walks the blocks twice with the same steps, first to count the runs and then to fill an array of
// exactly that size. FreeRunTable has set m_RunCount to 0, so the second walk can use it as its
// index, and a failed allocation leaves an empty table.
NTSTATUS FrameRing::BuildRunTable()
{
    FreeRunTable();
    ULONG count = 0;
    for (ULONG b = 0; b < m_BlockCount; ++b)
    {
        ULONG slot = 0;
        ULONG length;
        while (FindChannelRun(m_Blocks[b], slot, &slot, &length))
        {
            ++count;
            slot += length;
        }
    }
    if (count == 0)
    {
        return 0;
    }
    m_Runs =
        static_cast<RingRun*>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(RingRun), kPoolTagEngine));
    if (m_Runs == nullptr)
    {
        return kOutOfMemory;
    }
    for (ULONG b = 0; b < m_BlockCount; ++b)
    {
        const ChannelBlock& block = m_Blocks[b];
        ULONG slot = 0;
        ULONG length;
        while (FindChannelRun(block, slot, &slot, &length))
        {
            RingRun& run = m_Runs[m_RunCount++];
            run.Format = block.Format;
            run.ChannelsPerFrame = block.ChannelsPerFrame;
            run.FirstSlot = slot;
            run.Count = length;
            run.Group = b;
            slot += length;
        }
    }
    return 0;
}

void FrameRing::FreeRunTable()
{
    if (m_Runs != nullptr)
    {
        ExFreePoolWithTag(m_Runs, kPoolTagEngine);
    }
    m_Runs = nullptr;
    m_RunCount = 0;
}

void FrameRing::FreeStorage()
{
    // Shrinking keeps the storage of groups no longer in use, so every slot is looked at.
    for (ULONG i = 0; i < kMaxChannelBlocks; ++i)
    {
        if (m_Storage[i] != nullptr)
        {
            m_Allocator->Free(m_Storage[i], m_Handles[i]);
        }
        m_Storage[i] = nullptr;
        m_Handles[i] = nullptr;
        m_AllocatedBytes[i] = 0;
    }
}

void FrameRing::Clear()
{
    FreeStorage();
    FreeRunTable();
    m_GroupCount = 0;
    m_BlockCount = 0;
    m_Capacity = 0;
    m_GuardFrames = 0;
    for (ULONG& size : m_FrameSizes)
    {
        size = 1;
    }
    ResetPositions();
}

void FrameRing::ResetPositions()
{
    m_ReadPosition = 0;
    m_WritePosition = 0;
}

// Answers the write position and splits the free frames into those up to the end of the ring and
// those at its start. A capacity of 10 with write position 7 and read position 3 gives 3 and 2: 4
// frames are buffered and 1 is kept free. With the read position at 0 the kept frame comes out of
// the first region, giving 2 and 0.
ULONG FrameRing::FreeRegions(ULONG* first, ULONG* second) const
{
    const ULONG w = m_WritePosition;
    const ULONG r = m_ReadPosition;
    if (m_Capacity == 0)
    {
        *first = 0;
        *second = 0;
    }
    else if (w < r)
    {
        *first = r - w - 1;
        *second = 0;
    }
    else
    {
        *first = m_Capacity - w - (r == 0 ? 1 : 0);
        *second = r == 0 ? 0 : r - 1;
    }
    return w;
}

void FrameRing::Mirror(ULONG group, ULONG first, ULONG frames)
{
    const SIZE_T frameSize = m_FrameSizes[group];
    UCHAR* storage = m_Storage[group];
    std::memcpy(storage + (static_cast<SIZE_T>(m_Capacity) + first) * frameSize, storage + first * frameSize,
                frames * frameSize);
    TallyCopied(frames * frameSize);
}

// Moves the write position, answering the new one or a negative code when more frames are named
// than are free from position. The frames must already be in the storage, as the commit copies
// them to the mirror.
LONG FrameRing::CommitWrite(ULONG position, ULONG frames)
{
    if (m_Capacity == 0)
    {
        return frames == 0 ? 0 : kInvalidArgument;
    }
    const ULONG start = Within(position, m_Capacity);
    if (frames > FreeFrom(start))
    {
        return kInvalidArgument;
    }
    return AdvanceWrite(start, frames);
}

LONG FrameRing::AdvanceWrite(ULONG start, ULONG frames)
{
    const ULONG end = Wrap(static_cast<ULONGLONG>(start) + frames, m_Capacity);
    m_WritePosition = end;
    if (frames == 0 || m_GuardFrames == 0)
    {
        return static_cast<LONG>(end);
    }
    // A write that ends exactly at the capacity does not count as wrapped, since nothing was
    // written at the start of the ring.
    const bool wrapped = static_cast<ULONGLONG>(start) + frames > m_Capacity;
    for (ULONG g = 0; g < m_GroupCount; ++g)
    {
        // Both pieces can apply to one write. With 480 frames and a mirror of 99, a write of 30 at
        // 90 copies frames 90 to 98 behind the end, and one of 30 at 470 copies frames 0 to 19 to
        // 480 to 499.
        if (start < m_GuardFrames)
        {
            Mirror(g, start, Smaller(start + frames, m_GuardFrames) - start);
        }
        if (wrapped)
        {
            Mirror(g, 0, Smaller(m_GuardFrames, end));
        }
    }
    return static_cast<LONG>(end);
}

NTSTATUS FrameRing::WriteSameLayout(const void* const* sources, ULONG sourceOffset, ULONG frames)
{
    if (frames > FreeFrom(m_WritePosition))
    {
        return kInvalidArgument;
    }
    if (frames == 0)
    {
        return 0;
    }
    const ULONG w = m_WritePosition;
    const ULONG beforeEnd = Smaller(frames, m_Capacity - w);
    for (ULONG g = 0; g < m_GroupCount; ++g)
    {
        // A group without a source keeps its old bytes in these frames, yet the shared write
        // position still passes over them.
        if (sources[g] == nullptr)
        {
            continue;
        }
        const SIZE_T frameSize = m_FrameSizes[g];
        const UCHAR* source = static_cast<const UCHAR*>(sources[g]) + sourceOffset * frameSize;
        std::memcpy(m_Storage[g] + w * frameSize, source, beforeEnd * frameSize);
        if (frames != beforeEnd)
        {
            std::memcpy(m_Storage[g], source + beforeEnd * frameSize, (frames - beforeEnd) * frameSize);
        }
        TallyCopied(frames * frameSize);
    }
    AdvanceWrite(w, frames);
    return 0;
}

// Converts one run of channels into one group, ringOffset frames after the write position. It
// neither checks the free space nor moves the position; the caller does both, since several runs
// or chunks are written before one commit.
NTSTATUS FrameRing::WriteRun(ULONG frames, bool add, const ChannelRun& source, const void* sourceBuffer,
                             ULONG sourceOffset, const ChannelRun& destination, ULONG group, ULONG ringOffset)
{
    if (source.Count != destination.Count || !RunFitsBlock(source) || !RunFitsBlock(destination) ||
        group >= m_GroupCount)
    {
        return kInvalidArgument;
    }
    const ULONG w = Wrap(static_cast<ULONGLONG>(m_WritePosition) + ringOffset, m_Capacity);
    const ULONG beforeEnd = Smaller(frames, m_Capacity - w);
    const SIZE_T sourceFrameBytes = FrameBytes(source);
    const UCHAR* from = static_cast<const UCHAR*>(sourceBuffer) + sourceOffset * sourceFrameBytes;
    UCHAR* storage = m_Storage[group];
    TallyCopied(static_cast<SIZE_T>(frames) * destination.Count * BytesPerSample(destination.Format));
    ConvertRun(beforeEnd, add, source, from, destination,
               storage + static_cast<SIZE_T>(w) * m_FrameSizes[group]);
    if (frames > beforeEnd)
    {
        ConvertRun(frames - beforeEnd, add, source, from + beforeEnd * sourceFrameBytes, destination,
                   storage);
    }
    return 0;
}

NTSTATUS FrameRing::WriteConverted(ULONG frames, bool add, ULONG firstRingChannel,
                                   const ChannelBlockSet& source, const void* const* sourceBuffers,
                                   ULONG firstSourceChannel, ULONG channelCount, ULONG sourceOffset)
{
    if (frames > FreeFrom(m_WritePosition))
    {
        return kInvalidArgument;
    }
    const ChannelBlockSet ring = Blocks();
    ULONG sourceSlots = 0;
    ULONG firstChannels = 0;
    for (ULONG b = 0; b < source.Count; ++b)
    {
        sourceSlots += source.Blocks[b].ChannelsPerFrame;
        firstChannels += source.Blocks[b].FirstChannel;
    }
    for (ULONG b = 0; b < ring.Count; ++b)
    {
        firstChannels += ring.Blocks[b].FirstChannel;
    }
    // Plain copying is right only when the layouts agree, all source slots are taken from channel
    // 0 on and nothing is added to the ring's samples. One nonzero first channel on either side is
    // enough to send the write to the conversion path.
    if (!add && BlockSetsEqual(source, ring) && firstRingChannel == 0 && firstSourceChannel == 0 &&
        channelCount == sourceSlots && firstChannels == 0)
    {
        return WriteSameLayout(sourceBuffers, sourceOffset, frames);
    }
    if (frames == 0)
    {
        return 0;
    }

    ULONG sourceBlock = source.Count;
    ULONG sourceSlot = 0;
    ULONG ringBlock = ring.Count;
    ULONG ringSlot = 0;
    LocateChannel(source, firstSourceChannel, &sourceBlock, &sourceSlot);
    LocateChannel(ring, firstRingChannel, &ringBlock, &ringSlot);
    // WriteJoined moves no position, so the commit follows here. When it refuses, it has written
    // nothing, and the walk below starts from the same place.
    if (sourceSlot == 0 && WriteJoined(frames, add, source, sourceBuffers, sourceBlock, ringBlock, ringSlot,
                                       channelCount, sourceOffset))
    {
        CommitWrite(m_WritePosition, frames);
        return 0;
    }
    NTSTATUS result = 0;
    ULONG remaining = channelCount;
    ULONG length;
    while (remaining > 0 &&
           NextRunPair(source, ring, &sourceBlock, &sourceSlot, &ringBlock, &ringSlot, &length))
    {
        const ULONG n = Smaller(length, remaining);
        if (sourceBuffers[sourceBlock] != nullptr)
        {
            const ChannelBlock& from = source.Blocks[sourceBlock];
            const ChannelBlock& to = ring.Blocks[ringBlock];
            result = WriteRun(frames, add, {from.Format, from.ChannelsPerFrame, sourceSlot, n},
                              sourceBuffers[sourceBlock], sourceOffset,
                              {to.Format, to.ChannelsPerFrame, ringSlot, n}, ringBlock, 0);
            if (result < 0)
            {
                break;
            }
        }
        // Both cursors move on even for a source block without a buffer, so the later channels
        // keep their partners; the skipped ring channels keep their old samples.
        sourceSlot += n;
        ringSlot += n;
        remaining -= n;
    }
    CommitWrite(m_WritePosition, frames);
    return result;
}

bool FrameRing::WriteJoined(ULONG frames, bool add, const ChannelBlockSet& source, const void* const* sourceBuffers,
                            ULONG sourceBlock, ULONG ringBlock, ULONG ringSlot, ULONG channelCount,
                            ULONG sourceOffset)
{
    // The shape a client with one buffer per channel hands over: one-channel blocks of one 4-byte
    // format, from the first source block on, onto all channels of one ring group. The
    // per-channel walk would convert each channel at frame strides; joined into whole frames
    // first, every chunk is one conversion over contiguous samples, with the same result.
    if (ringBlock >= m_BlockCount || ringBlock >= m_GroupCount || channelCount == 0 || ringSlot != 0 ||
        static_cast<ULONGLONG>(sourceBlock) + channelCount > source.Count)
    {
        return false;
    }
    const ChannelBlock& to = m_Blocks[ringBlock];
    if (to.ChannelsPerFrame != channelCount || channelCount > 32 || to.ExcludedMask != 0)
    {
        return false;
    }
    const SampleFormatCode format = source.Blocks[sourceBlock].Format;
    if (BytesPerSample(format) != 4)
    {
        return false;
    }
    for (ULONG c = 0; c < channelCount; ++c)
    {
        const ChannelBlock& from = source.Blocks[sourceBlock + c];
        if (from.Format != format || from.ChannelsPerFrame != 1 || (from.ExcludedMask & 1) != 0 ||
            sourceBuffers[sourceBlock + c] == nullptr)
        {
            return false;
        }
    }
    constexpr ULONG kScratchBytes = 1024;
    alignas(16) UCHAR scratch[kScratchBytes];
    // The scratch holds whole frames: 128 at 2 channels and 8 at 32 channels. The limit of 32
    // channels above also bounds inputs.
    const ULONG chunk = kScratchBytes / (4 * channelCount);
    const void* inputs[32];
    for (ULONG done = 0; done < frames;)
    {
        const ULONG n = Smaller(chunk, frames - done);
        for (ULONG c = 0; c < channelCount; ++c)
        {
            inputs[c] = static_cast<const UCHAR*>(sourceBuffers[sourceBlock + c]) +
                        SIZE_T{4} * (static_cast<SIZE_T>(sourceOffset) + done);
        }
        JoinFrames32(inputs, channelCount, n, scratch, SIZE_T{4} * channelCount);
        TallyCopied(SIZE_T{4} * channelCount * n);
        // done serves as the ring offset because the write position stands still until the caller
        // commits.
        WriteRun(n, add, {format, channelCount, 0, channelCount}, scratch, 0,
                 {to.Format, channelCount, 0, channelCount}, ringBlock, done);
        done += n;
    }
    return true;
}

// Passes each source run with each ring run through the gain matrix, so a ring channel can draw on
// several source channels. The sources are read from their first frame, as there is no source
// offset here.
NTSTATUS FrameRing::WriteMixed(ULONG frames, const ChannelBlockSet& source, const void* const* sourceBuffers,
                               ULONG channelCount, const LONGLONG* const* gainRows)
{
    if (frames > FreeFrom(m_WritePosition))
    {
        return kInvalidArgument;
    }
    if (frames == 0)
    {
        return 0;
    }
    const ULONG w = m_WritePosition;
    const ULONG beforeEnd = Smaller(frames, m_Capacity - w);
    ULONG sourceChannel = 0;
    ULONG remaining = channelCount;
    for (ULONG b = 0; b < source.Count && remaining > 0; ++b)
    {
        const ChannelBlock& block = source.Blocks[b];
        ULONG slot = 0;
        ULONG length;
        while (remaining > 0 && FindChannelRun(block, slot, &slot, &length))
        {
            const ULONG n = Smaller(length, remaining);
            if (sourceBuffers[b] != nullptr)
            {
                const ChannelRun from = {block.Format, block.ChannelsPerFrame, slot, n};
                const UCHAR* first = static_cast<const UCHAR*>(sourceBuffers[b]);
                const UCHAR* second = first + beforeEnd * FrameBytes(from);
                ULONG ringChannel = 0;
                for (ULONG r = 0; r < m_RunCount; ++r)
                {
                    const RingRun& to = m_Runs[r];
                    if (to.Group < m_GroupCount)
                    {
                        TallyCopied(static_cast<SIZE_T>(frames) * n * to.Count * BytesPerSample(to.Format));
                        UCHAR* storage = m_Storage[to.Group];
                        MixRunThroughMatrix(beforeEnd, gainRows, from, first, sourceChannel, to,
                                            storage + static_cast<SIZE_T>(w) * m_FrameSizes[to.Group],
                                            ringChannel);
                        if (frames > beforeEnd)
                        {
                            MixRunThroughMatrix(frames - beforeEnd, gainRows, from, second, sourceChannel, to,
                                                storage, ringChannel);
                        }
                    }
                    // Counts channels, not slots, and does so for a run without storage too, so
                    // that the position in the gain matrix stays that of the layout.
                    ringChannel += to.Count;
                }
            }
            sourceChannel += n;
            remaining -= n;
            // The full length may be added even when n was cut short, because remaining is then 0
            // and both loops end.
            slot += length;
        }
    }
    CommitWrite(w, frames);
    return 0;
}

LONG FrameRing::Read(void* const* destinations, ULONG frames)
{
    // At most capacity minus one frames can be buffered, so a read of the full capacity is refused
    // at once. The same test refuses a read of zero frames on a ring without capacity.
    if (frames >= m_Capacity || frames > Buffered())
    {
        return kInvalidArgument;
    }
    if (frames == 0)
    {
        return static_cast<LONG>(m_ReadPosition);
    }
    const ULONG r = m_ReadPosition;
    const ULONG beforeEnd = Smaller(frames, m_Capacity - r);
    for (ULONG g = 0; g < m_GroupCount; ++g)
    {
        if (destinations[g] == nullptr)
        {
            continue;
        }
        const SIZE_T frameSize = m_FrameSizes[g];
        UCHAR* destination = static_cast<UCHAR*>(destinations[g]);
        std::memcpy(destination, m_Storage[g] + r * frameSize, beforeEnd * frameSize);
        std::memcpy(destination + beforeEnd * frameSize, m_Storage[g], (frames - beforeEnd) * frameSize);
        TallyCopied(frames * frameSize);
    }
    return CommitRead(frames, false);
}

// Gives direct pointers into the storage instead of copying, and moves no position. The range runs
// from position to the write position, which is no frames when the two are equal, or over the full
// capacity with wholeRing.
NTSTATUS FrameRing::ReadPointers(ULONG group, ULONG position, UCHAR** pointer, ULONG* bytes, UCHAR** second,
                                 ULONG* secondBytes, bool withoutGuard, bool wholeRing) const
{
    if (group >= m_GroupCount || position >= m_Capacity)
    {
        return kUnsuccessful;
    }
    const ULONG readable =
        wholeRing ? m_Capacity : Wrap(static_cast<ULONGLONG>(m_WritePosition) + m_Capacity - position, m_Capacity);
    ULONG first = Smaller(readable, m_Capacity - position);
    ULONG rest = readable - first;
    // The mirror lengthens the first piece, and the second starts after the frames already
    // covered. With 480 frames, a mirror of 9, position 460 and write position 20, 40 frames are
    // readable: 29 in the first piece and 11 in the second, which starts at frame 9.
    const ULONG throughMirror = withoutGuard ? 0 : Smaller(m_GuardFrames, rest);
    first += throughMirror;
    rest -= throughMirror;
    const ULONG frameSize = m_FrameSizes[group];
    *pointer = m_Storage[group] + static_cast<SIZE_T>(position) * frameSize;
    *bytes = first * frameSize;
    *second = m_Storage[group] + static_cast<SIZE_T>(throughMirror) * frameSize;
    *secondBytes = rest * frameSize;
    return 0;
}

// Zeroes frames in place, wrapping at the end, and clears their mirror copies too, so that a read
// through the mirror finds the same silence. The positions stay, and a count beyond the capacity
// is cut to it.
void FrameRing::SilenceAtEdges(ULONG position, ULONG frames)
{
    if (position >= m_Capacity)
    {
        return;
    }
    const ULONG count = Smaller(frames, m_Capacity);
    const ULONG beforeEnd = Smaller(count, m_Capacity - position);
    const ULONG wrapped = count - beforeEnd;
    for (ULONG g = 0; g < m_GroupCount; ++g)
    {
        const SIZE_T frameSize = m_FrameSizes[g];
        UCHAR* storage = m_Storage[g];
        UCHAR* mirror = storage + static_cast<SIZE_T>(m_Capacity) * frameSize;
        std::memset(storage + position * frameSize, 0, beforeEnd * frameSize);
        if (wrapped != 0)
        {
            std::memset(storage, 0, wrapped * frameSize);
            std::memset(mirror, 0, Smaller(wrapped, m_GuardFrames) * frameSize);
        }
        // Handles the mirror copies of the piece before the end: for 30 frames at 90 and a mirror
        // of 99, those of frames 90 to 98.
        if (position < m_GuardFrames)
        {
            std::memset(mirror + position * frameSize, 0,
                        (Smaller(position + beforeEnd, m_GuardFrames) - position) * frameSize);
        }
        TallyCleared((count + Smaller(wrapped, m_GuardFrames) +
                      (position < m_GuardFrames ? Smaller(position + beforeEnd, m_GuardFrames) - position : 0)) *
                     frameSize);
    }
}
