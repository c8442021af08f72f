/*
 * Cuts captured device packets into the consumer's blocks. Deliver fills the current block
 * straight from the packet, parks the rest in the ring and reports a full block through
 * OnBufferComplete; the consumer hands its next block to Drain, which first moves parked frames
 * into it. m_Filled links the two: the frames in the current block, or -1 when there is none.
 * m_Lock guards this state and is released before each callback, so a callback may call Drain.
 * m_DeliverLock is taken before m_Lock and held through a whole Deliver, callbacks included, so
 * packets do not interleave and a callback must not call Deliver on the same stream.
 */
#include "streamdriver/hardware/RingAudioStream.h"

#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/ChannelMapping.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/RingStreamCallback.h"
#include "streamdriver/hardware/StreamCopyTally.h"

namespace
{

ULONG Smaller(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

// The input buffers moved on by `offset` frames of their blocks, in `shifted`.
const void* const* FramesFrom(const void* const* buffers, ULONG offset, const void** shifted,
                              const ChannelBlockSet& blocks)
{
    // Here `shifted` is left unfilled, so the caller has to use the returned list and not its own
    // array.
    if (offset == 0)
    {
        return buffers;
    }
    for (ULONG b = 0; b < blocks.Count; ++b)
    {
        // With 3-byte samples and 2 channels a frame takes 6 bytes, so an offset of 10 moves the
        // buffer on by 60. A null buffer stays null instead of becoming a small bogus address.
        const SIZE_T frameBytes =
            static_cast<SIZE_T>(BytesPerSample(blocks.Blocks[b].Format)) * blocks.Blocks[b].ChannelsPerFrame;
        shifted[b] = buffers[b] == nullptr ? nullptr : static_cast<const UCHAR*>(buffers[b]) + frameBytes * offset;
    }
    return shifted;
}

} // namespace

void* RingAudioStream::operator new(SIZE_T bytes) noexcept
{
    return ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTagEngine);
}

void RingAudioStream::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagEngine);
}

RingAudioStream::RingAudioStream(RingStreamCallback* callback)
    : m_Allocator(NonPagedPool, kPoolTagRingStream), m_Ring(&m_Allocator, 1), m_Callback(callback)
{
    KeInitializeSpinLock(&m_Lock);
    KeInitializeSpinLock(&m_DeliverLock);
}

RingAudioStream::~RingAudioStream()
{
    m_Callback = nullptr;
    m_Ring.Clear();
}

LONG RingAudioStream::Configure(const AudioFormatRecord& record, ULONG blockFrames, ULONG bytesPerSample,
                                ULONG interleavedChannels, ULONG firstChannel)
{
    SampleFormatCode format;
    if (blockFrames == 0 || !SampleFormatFromSampleBytes(bytesPerSample, &format))
    {
        return kInvalidArgument;
    }
    // An interleavedChannels of 0 asks for one buffer per channel, as many as the record has
    // inputs.
    const ULONG channels = interleavedChannels != 0 ? interleavedChannels : record.Inputs.ChannelCount;
    // Every channel needs a slot of a client block: with one buffer per channel the consumer's
    // buffer list is indexed by channel, and a frame has at most 32 slots.
    if (channels > kMaxChannelBlocks || record.Inputs.Blocks.Count > kMaxChannelBlocks ||
        (record.Inputs.Blocks.Count != 0 && record.Inputs.Blocks.Blocks == nullptr))
    {
        return kInvalidArgument;
    }

    QueuedSpinLockGuard guard(m_Lock);
    // Checked under the same hold of the lock as the changes below, so Deliver never meets half a
    // layout.
    if (m_Active)
    {
        return kUnsuccessful;
    }
    m_FormatId = static_cast<LONG>(record.FormatId);
    m_SampleFormat = format;
    m_BlockFrames = blockFrames;
    m_DeviceBlocks.Count = record.Inputs.Blocks.Count;
    for (ULONG b = 0; b < m_DeviceBlocks.Count; ++b)
    {
        m_DeviceBlockArray[b] = record.Inputs.Blocks.Blocks[b];
    }
    m_Interleaved = interleavedChannels != 0;
    m_Channels = channels;
    m_FirstChannel = firstChannel;
    m_DeviceChannels = BlockSetChannels(m_DeviceBlocks);
    // A block handed for the old layout may have fewer buffers than the new one needs.
    m_Buffers = nullptr;
    // No block is there until Drain hands one; frames delivered before that go to the ring.
    m_Filled = -1;
    if (m_Interleaved)
    {
        m_ClientBlockArray[0] = {format, channels, 0, 0};
        m_ClientBlocks.Count = 1;
    }
    else
    {
        for (ULONG c = 0; c < channels; ++c)
        {
            m_ClientBlockArray[c] = {format, 1, 0, 0};
        }
        m_ClientBlocks.Count = channels;
    }
    // Settled once here, so that each packet only tests a flag to choose between copying and
    // converting.
    m_WholeFrames = IsWholeFrameCopy(m_DeviceBlocks, m_ClientBlocks, firstChannel, channels);
    // The ring can hold at least one whole block, however large the consumer's block is.
    const ULONG capacity =
        blockFrames > kRingStreamMinimumCapacity ? blockFrames : kRingStreamMinimumCapacity;
    const LONG status = m_Ring.Configure(capacity, m_ClientBlocks.Count, m_ClientBlockArray, 1);
    m_DroppedFrames = 0;
    return status;
}

void RingAudioStream::SetActive(bool active)
{
    QueuedSpinLockGuard guard(m_Lock);
    // Switching on changes nothing else, so a block handed to Drain beforehand is kept and filled
    // by the first packet.
    m_Active = active;
    if (!active)
    {
        // A partly filled block is given up without a callback; the consumer has to call Drain
        // again.
        m_Filled = -1;
        m_Ring.ResetPositions();
        m_Ring.Silence(0, m_Ring.Capacity());
        m_DroppedFrames = 0;
        m_StartPosition = -1;
    }
}

bool RingAudioStream::IsActive()
{
    QueuedSpinLockGuard guard(m_Lock);
    return m_Active;
}

bool RingAudioStream::IsBlockComplete()
{
    QueuedSpinLockGuard guard(m_Lock);
    // As a ULONG, -1 is 0xFFFFFFFF, so having no block counts as complete too. Drain makes the
    // same test before it accepts a block.
    return static_cast<ULONG>(m_Filled) >= m_BlockFrames;
}

ULONG RingAudioStream::GetBufferedFrames()
{
    QueuedSpinLockGuard guard(m_Lock);
    return m_Channels != 0 ? m_Ring.Buffered() : 0;
}

ULONG RingAudioStream::GetDroppedFrames()
{
    QueuedSpinLockGuard guard(m_Lock);
    return m_DroppedFrames;
}

LONG RingAudioStream::FramesNeeded()
{
    QueuedSpinLockGuard guard(m_Lock);
    return FramesNeededLocked();
}

// The caller holds m_Lock. Deliver uses this form because the lock cannot be taken twice by the
// same thread.
LONG RingAudioStream::FramesNeededLocked() const
{
    LONGLONG needed;
    if (static_cast<ULONG>(m_Filled) < m_BlockFrames)
    {
        // A block of 256 with 100 frames filled needs 156 more.
        needed = static_cast<LONGLONG>(m_BlockFrames) - m_Filled;
    }
    else
    {
        const ULONG buffered = m_Channels != 0 ? m_Ring.Buffered() : 0;
        // Without a block to fill, the answer is for the next one, which Drain will start from the
        // pending frames: 256 with 40 buffered and 10 dropped needs 206. Signed 64-bit arithmetic
        // lets the result go below zero when more than a block is pending, and it is then raised
        // to 1.
        needed = static_cast<LONGLONG>(m_BlockFrames) - buffered - m_DroppedFrames;
    }
    if (needed < 1)
    {
        return 1;
    }
    return needed > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(needed);
}

LONG RingAudioStream::Deliver(ULONG frames, const void* const* inputBuffers, ULONG formatId, LONG* needed)
{
    if (needed != nullptr)
    {
        *needed = 0;
    }
    if (static_cast<ULONG>(m_FormatId) != formatId)
    {
        return kUnsuccessful;
    }
    if (m_Channels != 0 && m_DeviceChannels == 0)
    {
        return 1;
    }
    if (inputBuffers == nullptr)
    {
        return kUnsuccessful;
    }
    if (frames == 0)
    {
        return 0;
    }

    KLOCK_QUEUE_HANDLE deliverHandle;
    KeAcquireInStackQueuedSpinLock(&m_DeliverLock, &deliverHandle);
    // The packet counts as taken in full even when part of it is dropped for want of room.
    LONG result = static_cast<LONG>(frames);
    ULONG offset = 0;
    // With blocks of 64, 48 filled and a packet of 48, the first pass copies 16 and completes the
    // block. If the callback hands a new block, the second pass puts the other 32 into it; if not,
    // that pass copies nothing and parks them. A further pass follows only after a block was
    // completed with frames left over, so the loop ends with the packet.
    for (bool more = true; more;)
    {
        more = false;
        KLOCK_QUEUE_HANDLE lockHandle;
        KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
        if (!m_Active)
        {
            // Switched off by the consumer in its callback: what is left of the packet goes with it.
            KeReleaseInStackQueuedSpinLock(&lockHandle);
            result = offset == 0 ? kUnsuccessful : result;
            break;
        }

        bool completed = false;
        ULONG taken = 0;
        if (static_cast<ULONG>(m_Filled) < m_BlockFrames)
        {
            // Bounded by the space left in the block and by what is left of the packet.
            taken = Smaller(m_BlockFrames - static_cast<ULONG>(m_Filled), frames - offset);
            if (m_Channels != 0)
            {
                if (m_WholeFrames)
                {
                    // The layouts match block for block: whole frames move as they are.
                    CopyWholeFrames(taken, m_DeviceBlocks, inputBuffers, offset, m_Buffers,
                                    static_cast<ULONG>(m_Filled));
                }
                else
                {
                    ConvertIntoBlock(taken, inputBuffers, offset);
                }
                TallyCopied(static_cast<SIZE_T>(taken) * m_Channels * BytesPerSample(m_SampleFormat));
            }
            // A stream without channels copies nothing but still counts frames, so its blocks
            // complete at the same pace.
            m_Filled += static_cast<LONG>(taken);
            completed = static_cast<ULONG>(m_Filled) >= m_BlockFrames;
        }
        offset += taken;

        bool overflow = false;
        const ULONG remaining = frames - offset;
        if (remaining > 0 && static_cast<ULONG>(m_Filled) >= m_BlockFrames)
        {
            // Frames in the ring or counted as dropped are older than the rest of this packet, so
            // the rest may go straight into a block only when there are none; otherwise it would
            // overtake them.
            if (completed && m_Channels != 0 && m_Ring.Buffered() == 0 && m_DroppedFrames == 0)
            {
                // Nothing waits in the ring: a consumer that hands its next block from the callback
                // gets the rest straight into it, and one that does not gets it parked after all.
                more = true;
            }
            else
            {
                // Without channels the room is 0 and every remaining frame lands in
                // m_DroppedFrames, which then just counts pending frames and is no overflow.
                const ULONG room = m_Channels != 0 ? m_Ring.FreeFrom(m_Ring.Capacity()) : 0;
                const ULONG fit = Smaller(remaining, room);
                if (fit < remaining)
                {
                    // The earlier frames are kept and the tail is lost: 48 remaining with room for
                    // 30 writes 30 and adds 18 here. The count lets Drain keep the stream's
                    // timing.
                    m_DroppedFrames += remaining - fit;
                    overflow = m_Channels != 0;
                }
                if (fit > 0)
                {
                    m_Ring.WriteConverted(fit, false, 0, m_DeviceBlocks, inputBuffers, m_FirstChannel, m_Channels,
                                          offset);
                }
            }
        }
        // In the other cases *needed stays 0, since a callback may still change the answer.
        if (needed != nullptr && !more && !completed && !overflow)
        {
            // No callback follows that could hand a block: what the stream needs is known now.
            *needed = FramesNeededLocked();
        }
        // Released before the callbacks, because Drain takes this lock and would otherwise spin on
        // it forever.
        KeReleaseInStackQueuedSpinLock(&lockHandle);

        if (overflow)
        {
            m_Callback->OnStatusFlags(this, kRingStreamOverflow);
        }
        if (completed)
        {
            m_Callback->OnBufferComplete(this);
        }
    }
    KeReleaseInStackQueuedSpinLock(&deliverHandle);
    return result;
}

// Called by Deliver with m_Lock held. Configure limits the device's block count to
// kMaxChannelBlocks, which keeps FramesFrom inside this array.
void RingAudioStream::ConvertIntoBlock(ULONG frames, const void* const* inputBuffers, ULONG offset)
{
    const void* sources[kMaxChannelBlocks];
    CopyRuns(frames, m_Channels, m_DeviceBlocks, FramesFrom(inputBuffers, offset, sources, m_DeviceBlocks),
             m_FirstChannel, m_ClientBlocks, m_Buffers, static_cast<ULONG>(m_Filled));
}

LONG RingAudioStream::Drain(void* const* buffers, ULONG blockFrames)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    // A block still being filled must not be replaced, as the frames already in it would be lost
    // to the consumer.
    if (m_SampleFormat == 0 || static_cast<ULONG>(m_Filled) < m_BlockFrames ||
        (buffers == nullptr && m_Channels != 0))
    {
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return kUnsuccessful;
    }
    if (blockFrames != 0)
    {
        m_BlockFrames = blockFrames;
    }
    m_Buffers = buffers;
    const ULONG buffered = m_Channels != 0 ? m_Ring.Buffered() : 0;
    // Dropped frames count as if they had arrived, so blocks keep their pace after an overflow.
    // Block 64 with 40 buffered and 30 dropped gives 70 pending: the block is complete and 6 are
    // carried over.
    const ULONG pending = buffered + m_DroppedFrames;
    const bool complete = pending != 0 && pending >= m_BlockFrames;
    const ULONG rest = complete ? pending - m_BlockFrames : 0;
    if (pending == 0)
    {
        // Nothing is parked, so the next packet fills the new block from its first frame.
        m_Filled = 0;
    }
    else if (m_Channels != 0)
    {
        // In that example 40 frames are read and the last 24 of the block come from the dropped
        // count. With 100 buffered and none dropped, 64 are read and 36 stay in the ring.
        const ULONG read = Smaller(m_BlockFrames, buffered);
        if (read > 0)
        {
            m_Ring.Read(buffers, read);
        }
        if (complete)
        {
            // Dropped frames fill whatever the ring could not; the block keeps its previous contents there.
            m_DroppedFrames = m_Ring.Buffered() == 0 ? rest : m_DroppedFrames;
            m_Filled = static_cast<LONG>(m_BlockFrames);
        }
        else
        {
            // The whole pending count goes into this block: 20 buffered and 10 dropped leave
            // m_Filled at 30, and Deliver goes on from there.
            m_DroppedFrames = 0;
            m_Filled = static_cast<LONG>(pending);
        }
    }
    else
    {
        // Without channels only the count is split: 100 pending with a block of 64 fills the block
        // and carries 36 over.
        m_DroppedFrames = rest;
        m_Filled = static_cast<LONG>(pending - rest);
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    if (complete)
    {
        // Called after the lock is released, so the consumer may hand its next block from here.
        // Drain then nests, one level for each full block still pending.
        m_Callback->OnBufferComplete(this);
    }
    return 0;
}
