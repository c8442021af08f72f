#pragma once

// Carries the device's input from the engine cycle to one consumer that works in blocks of a
// fixed number of frames (a capture pin; a control-filter session as ClientRingAudioStream).
// Deliver converts straight into the consumer's current block while it has room and parks the
// rest in the stream's own ring in the consumer's layout; Drain hands the next block and first
// empties the ring. Frames that do not fit the ring are counted, not stored, so the consumer's
// blocks keep their place in time.
// Lock order: deliver lock, then the stream lock. Deliver runs at DISPATCH_LEVEL inside the
// engine client's cycle and neither allocates nor waits.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/FrameRing.h"
#include "streamdriver/hardware/RingAllocator.h"
#include "streamdriver/hardware/SampleFormat.h"

struct AudioFormatRecord;
class RingStreamCallback;

// The ring never holds less than this, so a small block still rides out a late consumer.
constexpr ULONG kRingStreamMinimumCapacity = 388;
// OnStatusFlags bit: input frames were dropped.
constexpr ULONG kRingStreamOverflow = 2;

class RingAudioStream
{
public:
    // Nonpaged pool; the capture pin allocates its stream, the engine client frees it.
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    explicit RingAudioStream(RingStreamCallback* callback);
    virtual ~RingAudioStream();
    RingAudioStream(const RingAudioStream&) = delete;
    RingAudioStream& operator=(const RingAudioStream&) = delete;

    // Takes the record's input layout and the consumer's: blocks of blockFrames frames of
    // bytesPerSample-byte samples, one interleaved buffer of interleavedChannels channels or, when
    // 0, one buffer per input channel of the record; channels from firstChannel on. The consumer
    // hands its first block with Drain afterwards. 0; 0x80004005 while active; 0x80070057 for no
    // block frames, a sample size without a format or more than 32 channels; 0x8007000E when the
    // ring has no storage. IRQL <= DISPATCH_LEVEL.
    LONG Configure(const AudioFormatRecord& record, ULONG blockFrames, ULONG bytesPerSample,
                   ULONG interleavedChannels, ULONG firstChannel);
    // Switching off forgets the block, the ring's frames, the dropped count and the start position.
    // Only the engine client calls it, under its state lock, so its cycle reads the flag under that
    // lock alone.
    virtual void SetActive(bool active);

    // The cycle's input frames, one buffer per input block of the record. The frames given; 1 when
    // the device has no input channels but the stream has; 0 for 0 frames; 0x80004005 for a stale
    // format id, no buffers, or an inactive stream. DISPATCH_LEVEL; calls OnBufferComplete with
    // the deliver lock held. *needed, when given, receives FramesNeeded as the delivery left it,
    // or 0 when a callback ran after it (or nothing was delivered).
    LONG Deliver(ULONG frames, const void* const* inputBuffers, ULONG formatId, LONG* needed = nullptr);
    // The consumer's next block (one buffer per client block; blockFrames 0 keeps the size). 0;
    // 0x80004005 when not configured or the current block is not yet full. May call
    // OnBufferComplete at once, with no stream lock held.
    LONG Drain(void* const* buffers, ULONG blockFrames);

    ULONG GetFormatId() const { return m_FormatId; }
    bool IsActive();
    ULONG GetBlockFrames() const { return m_BlockFrames; }
    SampleFormatCode GetSampleFormat() const { return m_SampleFormat; }
    // 0 when the stream delivers one buffer per channel.
    ULONG GetInterleavedChannels() const { return m_Interleaved ? m_Channels : 0; }
    ULONG GetChannels() const { return m_Channels; }
    ULONG GetFirstChannel() const { return m_FirstChannel; }
    // The first cycle after activation sets it; -1 while unset.
    LONG GetStartPosition() const { return m_StartPosition; }
    bool WaitsForStart() const { return m_WaitsForStart; }
    // The current block holds all its frames (also while no block was handed yet).
    bool IsBlockComplete();
    ULONG GetBufferedFrames();
    ULONG GetDroppedFrames();
    // Held by the engine around OnBufferComplete; a consumer takes it to keep its own work on the
    // stream from interleaving with a delivery.
    PKSPIN_LOCK GetDeliverLock() { return &m_DeliverLock; }

protected:
    // Frames the consumer still needs before its next block completes; at least 1. FramesNeeded
    // takes the stream lock, FramesNeededLocked is for its holder.
    LONG FramesNeeded();
    LONG FramesNeededLocked() const;
    // Converts `frames` input frames from `offset` on into the current block at its filled frames,
    // where the layouts differ (the whole-frame copy is made in place by Deliver). Stream lock.
    void ConvertIntoBlock(ULONG frames, const void* const* inputBuffers, ULONG offset);

    LONG m_FormatId = -1;
    bool m_Active = false;
    void* const* m_Buffers = nullptr;
    ULONG m_BlockFrames = 0;
    SampleFormatCode m_SampleFormat = 0;
    ULONG m_Channels = 0;
    bool m_Interleaved = false;
    ULONG m_FirstChannel = 0;
    LONG volatile m_StartPosition = -1;
    KSPIN_LOCK m_Lock;
    LONG volatile m_Busy = 0;
    LONG m_Filled = -1;
    PoolAllocator m_Allocator;
    FrameRing m_Ring;
    RingStreamCallback* m_Callback;
    RingAudioStream* m_Next = nullptr;
    ChannelBlock m_DeviceBlockArray[kMaxChannelBlocks] = {};
    ChannelBlockSet m_DeviceBlocks = {0, m_DeviceBlockArray};
    ChannelBlock m_ClientBlockArray[kMaxChannelBlocks] = {};
    ChannelBlockSet m_ClientBlocks = {0, m_ClientBlockArray};
    bool m_WaitsForStart = false;
    ULONG m_DroppedFrames = 0;
    // Taken from the layouts by Configure, so a delivery does not work them out again.
    ULONG m_DeviceChannels = 0;
    bool m_WholeFrames = false;
    KSPIN_LOCK m_DeliverLock;

    friend class AudioEngineClient;
};
