// The output path of the stream engine: client blocks and input monitoring into the output
// ring, and the OUT transfers out of it, straight from the ring wherever possible.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/ChannelMapping.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/RingPosition.h"
#include "streamdriver/hardware/StreamCopyTally.h"
#include "streamdriver/hardware/StreamEngine.h"

#include <cstdint>
#include <cstring>

namespace
{

constexpr ULONG kCopyMask = StreamEngine::kDeferredCopies - 1;
constexpr ULONGLONG kPageBytes = 4096;

inline ULONG Smaller(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

// Bits firstRow to firstRow + count - 1 of a row mask.
inline ULONG RowMask(ULONG firstRow, ULONG count)
{
    if (count == 0 || firstRow >= 32)
    {
        return 0;
    }
    const ULONGLONG bits = count >= 32 ? 0xFFFFFFFFULL : (1ULL << count) - 1;
    return static_cast<ULONG>(bits << firstRow);
}

// Repeats the part of one piece of a deferred copy that a write touched: the piece's ring bytes
// [piece, + pieceBytes) went to destination and are read from `from` (the mirror for the wrapped
// piece). Bytes outside the write have not changed since the copy, so only the overlap moves.
// True when the piece and the written bytes overlap.
inline bool RepeatOverlap(const UCHAR* piece, ULONG pieceBytes, const UCHAR* from, UCHAR* destination,
                          const UCHAR* written, ULONG writtenBytes)
{
    const uintptr_t x = reinterpret_cast<uintptr_t>(piece);
    const uintptr_t y = reinterpret_cast<uintptr_t>(written);
    if (pieceBytes == 0 || writtenBytes == 0 || x >= y + writtenBytes || y >= x + pieceBytes)
    {
        return false;
    }
    const uintptr_t first = x > y ? x : y;
    const uintptr_t end = x + pieceBytes < y + writtenBytes ? x + pieceBytes : y + writtenBytes;
    std::memcpy(destination + (first - x), from + (first - x), end - first);
    TallyCopied(end - first);
    return true;
}

} // namespace

NTSTATUS StreamEngine::CheckRoom(ULONG position, ULONG frames)
{
    const ULONG free = m_OutputRing.FreeFrom(position);
    m_OutputRing.SetWritePosition(position);
    m_ClientOutputRing.SetWritePosition(position);
    const ULONG margin = m_Record.MaximumBlockFrames;
    if (free < margin)
    {
        return kLate;
    }
    if (frames > free || free - frames < margin)
    {
        return kNoRoom;
    }
    return 0;
}

void StreamEngine::OweClientSilence(ULONG position, ULONG frames)
{
    const ULONG capacity = m_ClientOutputRing.Capacity();
    if (capacity == 0 || frames == 0)
    {
        return;
    }
    position = Within(position, capacity);
    if (m_MetersEnabled)
    {
        // Metering reads every frame as it is consumed: silence as the frames go.
        PayClientSilence(m_OwedFrames);
        m_ClientOutputRing.Silence(position, frames);
        return;
    }
    if (m_OwedFrames != 0 && Advance(m_OwedStart, m_OwedFrames, capacity) != position)
    {
        PayClientSilence(m_OwedFrames);
    }
    if (m_OwedFrames == 0)
    {
        m_OwedStart = position;
    }
    if (static_cast<ULONGLONG>(m_OwedFrames) + frames >= capacity)
    {
        // The whole ring owes: it ends where the next consumed frames begin.
        m_OwedFrames = capacity;
        m_OwedStart = Advance(position, frames, capacity);
    }
    else
    {
        m_OwedFrames += frames;
    }
}

void StreamEngine::PayClientSilence(ULONG frames)
{
    const ULONG capacity = m_ClientOutputRing.Capacity();
    frames = Smaller(frames, m_OwedFrames);
    if (capacity == 0 || frames == 0)
    {
        return;
    }
    m_ClientOutputRing.Silence(m_OwedStart, frames);
    m_OwedStart = Advance(m_OwedStart, frames, capacity);
    m_OwedFrames -= frames;
}

void StreamEngine::WriteClientOutput(ULONG position, ULONG frames, const ChannelBlockSet& set,
                                     const void* const* buffers, ULONG firstChannel, ULONG channels, bool asItIs)
{
    FrameRing& ring = m_ClientOutputRing;
    const ULONG capacity = ring.Capacity();
    // The write meets the owed frames after `before` frames, for `owed` frames.
    ULONG before = frames;
    ULONG owed = 0;
    if (m_OwedFrames != 0)
    {
        const ULONG into = Advance(position, capacity - m_OwedStart, capacity);
        if (into < m_OwedFrames)
        {
            PayClientSilence(into);
            before = 0;
            owed = Smaller(frames, m_OwedFrames);
        }
        else
        {
            const ULONG gap = Advance(m_OwedStart, capacity - position, capacity);
            if (gap < frames)
            {
                before = gap;
                owed = Smaller(frames - gap, m_OwedFrames);
            }
        }
    }
    // Only a client that writes every channel leaves nothing of the owed frames unwritten.
    if (owed != 0 && (firstChannel != 0 || channels != m_ClientOutputBlock.ChannelsPerFrame))
    {
        PayClientSilence(owed);
        owed = 0;
        before = frames;
    }
    if (owed == 0)
    {
        ring.WriteConverted(frames, true, firstChannel, set, buffers, 0, channels, 0);
        return;
    }
    if (before != 0)
    {
        ring.WriteConverted(before, true, firstChannel, set, buffers, 0, channels, 0);
    }
    // Adding into silence gives the client's samples as they are: writing them is the same.
    const NTSTATUS written =
        asItIs ? ring.WriteSameLayout(buffers, before, owed)
               : ring.WriteConverted(owed, false, firstChannel, set, buffers, 0, channels, before);
    if (written < 0)
    {
        PayClientSilence(owed);
        return;
    }
    m_OwedStart = Advance(m_OwedStart, owed, capacity);
    m_OwedFrames -= owed;
    const ULONG after = frames - before - owed;
    if (after != 0)
    {
        ring.WriteConverted(after, true, firstChannel, set, buffers, 0, channels, before + owed);
    }
}

void StreamEngine::ExtendSilentFrames(ULONG position, ULONG frames)
{
    const ULONG capacity = m_OutputRing.Capacity();
    if (capacity == 0 || frames == 0)
    {
        return;
    }
    if (m_SilentFrames == 0 || Advance(m_SilentStart, m_SilentFrames, capacity) != position)
    {
        m_SilentStart = position;
        m_SilentFrames = 0;
    }
    if (static_cast<ULONGLONG>(m_SilentFrames) + frames >= capacity)
    {
        // The whole ring is silent: the stretch ends where the next silenced frames begin.
        m_SilentFrames = capacity;
        m_SilentStart = Advance(position, frames, capacity);
    }
    else
    {
        m_SilentFrames += frames;
    }
}

void StreamEngine::TakeSilentFrames(ULONG position, ULONG frames, ULONG* before, ULONG* silent)
{
    const ULONG capacity = m_OutputRing.Capacity();
    *before = frames;
    *silent = 0;
    if (m_SilentFrames == 0 || capacity == 0 || frames == 0)
    {
        return;
    }
    // The frames of the stretch ahead of the write stay silent but leave it, so what remains
    // of it is one piece after the write.
    const ULONG into = Advance(position, capacity - m_SilentStart, capacity);
    if (into < m_SilentFrames)
    {
        const ULONG left = m_SilentFrames - into;
        *before = 0;
        *silent = Smaller(frames, left);
        m_SilentStart = Advance(position, *silent, capacity);
        m_SilentFrames = left - *silent;
        return;
    }
    const ULONG gap = Advance(m_SilentStart, capacity - position, capacity);
    if (gap < frames)
    {
        *before = gap;
        *silent = Smaller(frames - gap, m_SilentFrames);
        m_SilentStart = Advance(m_SilentStart, *silent, capacity);
        m_SilentFrames -= *silent;
    }
}

NTSTATUS StreamEngine::AddIntoOutputRing(ULONG position, ULONG frames, const ChannelBlockSet& set,
                                         const void* const* buffers, ULONG firstChannel, ULONG channels,
                                         bool asItIs)
{
    ULONG before;
    ULONG silent;
    TakeSilentFrames(position, frames, &before, &silent);
    if (!asItIs || silent == 0)
    {
        return m_OutputRing.WriteConverted(frames, true, firstChannel, set, buffers, 0, channels, 0);
    }
    NTSTATUS result = 0;
    if (before != 0)
    {
        result = m_OutputRing.WriteConverted(before, true, 0, set, buffers, 0, channels, 0);
    }
    if (result >= 0)
    {
        result = m_OutputRing.WriteSameLayout(buffers, before, silent);
    }
    const ULONG after = frames - before - silent;
    if (result >= 0 && after != 0)
    {
        result = m_OutputRing.WriteConverted(after, true, 0, set, buffers, 0, channels, before + silent);
    }
    return result;
}

NTSTATUS StreamEngine::MixIntoOutputRing(ULONG position, ULONG frames, const ChannelBlockSet& source,
                                         const void* const* buffers, ULONG channels, ULONG firstRow)
{
    // Mixed frames are added to whatever the ring holds.
    ULONG before;
    ULONG silent;
    TakeSilentFrames(position, frames, &before, &silent);
    const ULONG rows = RowMask(firstRow, channels);
    if ((m_Matrix.SilentMask() & rows) == rows)
    {
        return m_OutputRing.CommitWrite(position, frames) < 0 ? kInvalidArgument : 0;
    }
    return m_OutputRing.WriteMixed(frames, source, buffers, channels, m_Matrix.RowPointers() + firstRow);
}

NTSTATUS StreamEngine::WriteClientBlock(ULONG formatId, LONG* position, const void* const* buffers,
                                        ULONG frames, SampleFormatCode format, ULONG interleavedChannels,
                                        ULONG firstChannel)
{
    if (position == nullptr || *position < 0)
    {
        return kStaleFormat;
    }
    QueuedSpinLockGuard guard(m_EngineLock);
    if (formatId != m_Record.FormatId)
    {
        return kStaleFormat;
    }
    const ULONG capacity = m_OutputRing.Capacity();
    if (capacity == 0)
    {
        return 0;
    }
    const ULONG start = static_cast<ULONG>(*position);
    if (start >= capacity || buffers == nullptr || !IsKnownSampleFormat(format))
    {
        return kInvalidArgument;
    }

    NTSTATUS result = CheckRoom(start, frames);
    if (result == 0)
    {
        // A client has at most one buffer per device output channel, and channels beyond the
        // device's outputs have no place in the ring or the matrix.
        const ULONG outputs = m_Record.Outputs.ChannelCount;
        ChannelBlock blocks[kMaxChannelBlocks];
        ChannelBlockSet set;
        ULONG channels;
        if (interleavedChannels != 0)
        {
            blocks[0] = {format, interleavedChannels, 0, 0};
            set = {1, blocks};
            channels = interleavedChannels;
        }
        else
        {
            channels = Smaller(outputs, kMaxChannelBlocks);
            for (ULONG c = 0; c < channels; ++c)
            {
                blocks[c] = {format, 1, 0, 0};
            }
            set = {channels, blocks};
        }
        channels = Smaller(channels, outputs > firstChannel ? outputs - firstChannel : 0);

        ClientLayout& layout = m_ClientLayout;
        if (!layout.Known || layout.Format != format || layout.InterleavedChannels != interleavedChannels ||
            layout.FirstChannel != firstChannel)
        {
            // Written into silence, a block equals its sum with it where a ring's plain path copies
            // the samples as they are, and not in the marker-byte formats, whose add sets the
            // marker that a copy takes from the source.
            const bool plain = firstChannel == 0 && format != kSampleFormatMarked24 &&
                               format != kSampleFormatMarked24Alt;
            layout = {format,
                      interleavedChannels,
                      firstChannel,
                      true,
                      plain && IsWholeFrameCopy(set, m_OutputRing.Blocks(), 0, channels),
                      firstChannel == 0 && IsWholeFrameCopy(set, m_ClientOutputRing.Blocks(), 0, channels)};
        }
        if (m_ClientOutputRing.Capacity() == capacity)
        {
            WriteClientOutput(start, frames, set, buffers, firstChannel, channels, layout.ClientOutputAsItIs);
        }
        const ULONG rows = RowMask(firstChannel, channels);
        const bool matrix = m_MixerEnabled && m_Matrix.Rows() != 0 &&
                            static_cast<ULONGLONG>(firstChannel) + channels <= m_Matrix.Rows() &&
                            (m_Matrix.PassThroughMask() & rows) != rows;
        if (matrix)
        {
            result = MixIntoOutputRing(start, frames, set, buffers, channels, firstChannel);
        }
        else
        {
            result = AddIntoOutputRing(start, frames, set, buffers, firstChannel, channels, layout.OutputAsItIs);
        }
        RefreshOutputCopies(start, frames);
    }
    *position = static_cast<LONG>(Advance(start, frames, capacity));
    return result;
}

NTSTATUS StreamEngine::MixInputMonitor(LONG* monitorPosition, const void* const* inputBuffers, ULONG frames)
{
    if (*monitorPosition < 0)
    {
        return kStaleFormat;
    }
    QueuedSpinLockGuard guard(m_EngineLock);
    const ULONG capacity = m_OutputRing.Capacity();
    const ULONG start = static_cast<ULONG>(*monitorPosition);
    NTSTATUS result = 0;
    if (capacity == 0)
    {
        result = 0;
    }
    else if (start >= capacity)
    {
        result = kInvalidArgument;
    }
    else
    {
        result = CheckRoom(start, frames);
        if (result == 0)
        {
            const ChannelBlockSet active = {ActiveInputBlockCount(m_Record), m_Record.Inputs.Blocks.Blocks};
            const ULONG channels = ActiveInputChannels(m_Record);
            const ULONG firstRow = m_Record.Outputs.ChannelCount;
            if (static_cast<ULONGLONG>(firstRow) + channels <= m_Matrix.Rows())
            {
                result = MixIntoOutputRing(start, frames, active, inputBuffers, channels, firstRow);
            }
            else
            {
                m_OutputRing.CommitWrite(start, frames);
            }
            RefreshOutputCopies(start, frames);
        }
        // A crowded monitor keeps its place and tries the same frames again next cycle.
        if (result != kNoRoom)
        {
            *monitorPosition = static_cast<LONG>(Advance(start, frames, capacity));
        }
    }
    return result;
}

void StreamEngine::FillOutputPacket(LONG startFrame, ULONG frames, ULONG groupIndex, PVOID* bufferSlot,
                                    ULONG bufferBytes, bool forceCopy, LONG predecessorStartFrame,
                                    ULONG predecessorFrames)
{
    if (bufferSlot == nullptr)
    {
        return;
    }
    QueuedSpinLockGuard guard(m_EngineLock);
    const ULONG capacity = m_OutputRing.Capacity();
    if (capacity == 0)
    {
        *bufferSlot = nullptr;
        return;
    }
    if (frames == 0)
    {
        frames = 1;
    }
    if (startFrame == m_LastStartFrame && frames > m_LastFrames)
    {
        m_LastFrames = frames;
    }
    const ULONG group = groupIndex < m_OutputRing.GroupCount() ? groupIndex : 0;

    bool isNew = false;
    if (m_LastFrames == 0)
    {
        // Nothing filled since the restart: this transfer starts the ring.
        m_LastStartFrame = predecessorStartFrame;
        isNew = true;
    }
    const LONG difference =
        static_cast<LONG>(static_cast<ULONG>(startFrame) - static_cast<ULONG>(m_LastStartFrame));
    ULONG position;
    if (isNew || difference >= 1)
    {
        if (predecessorStartFrame == m_LastStartFrame)
        {
            position = Advance(m_LastPosition, m_LastFrames, capacity);
        }
        else
        {
            // The predecessor was skipped: it begins where the newest one ends and this transfer
            // after the predecessor's own frames, so the ring stays on the bus timeline.
            m_RememberedStartFrame = static_cast<ULONG>(predecessorStartFrame);
            m_RememberedFrames = predecessorFrames;
            m_RememberedBase = Advance(m_LastPosition, m_LastFrames, capacity);
            position = Advance(m_RememberedBase, predecessorFrames, capacity);
        }
        m_LastStartFrame = startFrame;
        m_LastFrames = frames;
        m_LastPosition = position;
    }
    else if (difference == 0)
    {
        position = Within(m_LastPosition, capacity);
    }
    else if (static_cast<ULONG>(startFrame) == m_RememberedStartFrame)
    {
        position = Within(m_RememberedBase, capacity);
    }
    else
    {
        *bufferSlot = nullptr;
        return;
    }

    UCHAR* ring;
    ULONG bytesToEnd;
    UCHAR* storage;
    ULONG storageBytes;
    if (m_OutputRing.GroupPointers(group, position, &ring, &bytesToEnd, &storage, &storageBytes) != 0)
    {
        // A record with output channels but no output blocks leaves the ring without groups.
        *bufferSlot = nullptr;
        return;
    }
    const ULONG frameSize = m_OutputRing.FrameSize(group);
    const ULONGLONG bytes = static_cast<ULONGLONG>(frameSize) * frames;
    // What can be read from `ring` in one piece: up to the end and on through the guard.
    const ULONGLONG contiguous = bytesToEnd + static_cast<ULONGLONG>(m_OutputRing.GuardFrames()) * frameSize;
    if (*bufferSlot == nullptr)
    {
        *bufferSlot = bytes <= contiguous ? ring : nullptr;
        return;
    }

    const ULONGLONG startByte = static_cast<ULONGLONG>(position) * frameSize;
    const bool onePage = ((startByte + bytes) ^ startByte) < kPageBytes;
    const bool full = ((m_CopyTail + 1) & kCopyMask) == m_CopyHead;
    if (((!forceCopy && onePage) || full) && bytes <= contiguous)
    {
        *bufferSlot = ring;
    }
    else
    {
        // Never more than the transfer's buffer holds or the ring can give in one piece.
        ULONGLONG copy = bytes < bufferBytes ? bytes : bufferBytes;
        copy = copy < contiguous ? copy : contiguous;
        UCHAR* destination = static_cast<UCHAR*>(*bufferSlot);
        std::memcpy(destination, ring, static_cast<SIZE_T>(copy));
        TallyCopied(static_cast<SIZE_T>(copy));
        if (!full)
        {
            DeferredPacketCopy& entry = m_Copies[m_CopyTail];
            const ULONG first = copy < bytesToEnd ? static_cast<ULONG>(copy) : bytesToEnd;
            entry = {group, ring, first, storage, static_cast<ULONG>(copy) - first, destination, false, position,
                     frames};
            m_CopyTail = (m_CopyTail + 1) & kCopyMask;
        }
    }
}

void StreamEngine::RefreshOutputCopies(ULONG position, ULONG frames)
{
    const ULONG capacity = m_OutputRing.Capacity();
    if (capacity == 0 || m_CopyHead == m_CopyTail)
    {
        return;
    }
    position = Within(position, capacity);
    frames = Smaller(frames, capacity);
    // The write and every copy are one stretch each round the ring, so one comparison each way
    // passes by the copies the write does not touch; only the others are looked at byte by byte.
    for (ULONG i = m_CopyHead; i != m_CopyTail; i = (i + 1) & kCopyMask)
    {
        DeferredPacketCopy& entry = m_Copies[i];
        const ULONG start = entry.Position;
        const ULONG ahead = start >= position ? start - position : start + capacity - position;
        const ULONG behind = position >= start ? position - start : position + capacity - start;
        if (ahead < frames || behind < entry.Frames)
        {
            RefreshOutputCopy(entry, position, frames);
        }
    }
}

void StreamEngine::RefreshOutputCopy(DeferredPacketCopy& entry, ULONG position, ULONG frames)
{
    UCHAR* written;
    ULONG bytesToEnd;
    UCHAR* storage;
    ULONG storageBytes;
    if (entry.Destination == nullptr ||
        m_OutputRing.GroupPointers(entry.Group, position, &written, &bytesToEnd, &storage, &storageBytes) != 0)
    {
        return;
    }
    const ULONG total = frames * m_OutputRing.FrameSize(entry.Group);
    const ULONG first = Smaller(total, bytesToEnd);
    const ULONG second = total - first;
    // The wrapped piece was copied through the guard, right after the first piece.
    UCHAR* destination = entry.Destination;
    const UCHAR* mirror = entry.FirstSource + entry.FirstLength;
    UCHAR* wrappedDestination = destination + entry.FirstLength;
    bool touched =
        RepeatOverlap(entry.FirstSource, entry.FirstLength, entry.FirstSource, destination, written, first);
    touched |=
        RepeatOverlap(entry.FirstSource, entry.FirstLength, entry.FirstSource, destination, storage, second);
    touched |= RepeatOverlap(entry.SecondSource, entry.SecondLength, mirror, wrappedDestination, written, first);
    touched |= RepeatOverlap(entry.SecondSource, entry.SecondLength, mirror, wrappedDestination, storage, second);
    entry.Refreshed = entry.Refreshed || touched;
}

void StreamEngine::ReleaseOutputCopy(LONG startFrame, ULONG frames, ULONG groupIndex, PVOID destination)
{
    UNREFERENCED_PARAMETER(startFrame);
    UNREFERENCED_PARAMETER(frames);
    QueuedSpinLockGuard guard(m_EngineLock);
    // The same mapping as when the copy was made.
    const ULONG group = groupIndex < m_OutputRing.GroupCount() ? groupIndex : 0;
    // A transfer that sent straight from the ring has no copy to look for: copies go to the
    // transfers' own buffers.
    const uintptr_t storage = reinterpret_cast<uintptr_t>(m_OutputRing.Storage(group));
    const uintptr_t sent = reinterpret_cast<uintptr_t>(destination);
    if (m_CopyHead == m_CopyTail ||
        (storage != 0 && sent >= storage &&
         sent - storage < static_cast<uintptr_t>(m_OutputRing.Capacity()) * m_OutputRing.FrameSize(group)))
    {
        return;
    }
    ULONG found = m_CopyTail;
    for (ULONG i = m_CopyHead; i != m_CopyTail; i = (i + 1) & kCopyMask)
    {
        if (m_Copies[i].Group == group && m_Copies[i].Destination == destination)
        {
            found = i;
            break;
        }
    }
    if (found != m_CopyTail)
    {
        m_Copies[found].Destination = nullptr;
        m_Copies[found].FirstLength = 0;
        m_Copies[found].SecondLength = 0;
        if (found == m_CopyHead)
        {
            m_CopyHead = (m_CopyHead + 1) & kCopyMask;
        }
        else if (found < m_CopyHead)
        {
            for (ULONG i = found; i + 1 < m_CopyTail; ++i)
            {
                m_Copies[i] = m_Copies[i + 1];
            }
            m_CopyTail = (m_CopyTail - 1) & kCopyMask;
        }
        else
        {
            for (ULONG i = found; i > m_CopyHead; --i)
            {
                m_Copies[i] = m_Copies[i - 1];
            }
            m_CopyHead = (m_CopyHead + 1) & kCopyMask;
        }
    }
}

void StreamEngine::ClearDeferredCopies()
{
    m_CopyHead = 0;
    m_CopyTail = 0;
}
