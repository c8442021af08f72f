/*
 * Advances an audio stream one input packet at a time, and sets up the rings, gain matrix and peak
 * arrays the packets work on. SetFormat sizes that storage and picks the rate, PrepareStart resets
 * the counters, and ProcessInputPacket then moves the ring positions, runs the client's cycle and
 * silences what was consumed. The engine lock guards the shared state; values needed during the
 * client's cycle are copied out first and the lock is released, because client writes take it
 * again. Rate changes and the streaming switch share the keep-streaming flags under their own
 * lock, and meter and mixer calls meet the packet path under the engine and peak locks.
 */
#include "streamdriver/hardware/StreamEngine.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/ChannelMapping.h"
#include "streamdriver/hardware/EngineManagerLink.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/RingPosition.h"

#include <cstring>

namespace
{

constexpr NTSTATUS kRecordFailed = static_cast<NTSTATUS>(0xC0000001);
// Positions are signed 32-bit values: a larger ring could not be addressed.
constexpr ULONGLONG kMaxCapacity = 0x7FFFFFFF;

inline ULONG Smaller(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

// An index outside the table or a missing table gives 0. That also covers RateCount - 1 for an
// empty table, which wraps to 0xFFFFFFFF and fails the comparison.
ULONG RateAt(const AudioFormatRecord& record, ULONG index)
{
    return index < record.RateCount && record.Rates != nullptr ? record.Rates[index] : 0;
}

// Sums the channels of all runs, which can differ from the channel count derived from the block
// set; ConfigureRings takes the larger of the two.
ULONG RunChannels(const FrameRing& ring)
{
    ULONG channels = 0;
    for (ULONG r = 0; r < ring.RunCount(); ++r)
    {
        channels += ring.Runs()[r].Count;
    }
    return channels;
}

} // namespace

// The output ring is handed a pointer to m_OutputStorage, so that member must stay declared before
// the ring: members are built in declaration order and destroyed in reverse.
StreamEngine::StreamEngine(EngineManagerLink* manager, RingAllocator* outputAllocator,
                           RingAllocator* clientOutputAllocator)
    : m_Record{}, m_OutputStorage(outputAllocator), m_OutputRing(&m_OutputStorage, PAGE_SIZE),
      m_ClientOutputRing(clientOutputAllocator, 1), m_Manager(manager)
{
    KeInitializeSpinLock(&m_EngineLock);
    KeInitializeSpinLock(&m_InputLock);
    KeInitializeSpinLock(&m_ClientPeakLock);
    KeInitializeSpinLock(&m_OutputPeakLock);
    KeInitializeSpinLock(&m_KeepStreamingLock);
    m_Record.FormatId = 0xFFFFFFFF;
}

void StreamEngine::SetClient(AudioEngineClient* client)
{
    QueuedSpinLockGuard guard(m_EngineLock);
    m_Client = client;
}

// Answers 0 when the record has no offset for the rate, which makes the client lead in
// ProcessInputPacket depend on drift and read position alone.
LONG StreamEngine::OutputOffsetAt(ULONG rateIndex) const
{
    if (rateIndex < m_Record.RateCount && m_Record.OutputOffsets != nullptr)
    {
        return static_cast<LONG>(m_Record.OutputOffsets[rateIndex]);
    }
    return 0;
}

// Runs under the engine lock taken by SetFormat. It fills in the matrix dimensions even when a
// ring fails, so the caller can still allocate the matrix and report the ring error afterwards.
NTSTATUS StreamEngine::ConfigureRings(ULONG guard, ULONG callbackDelay, ULONG* rows, ULONG* columns)
{
    NTSTATUS result = 0;
    const ULONG outputs = m_Record.Outputs.ChannelCount;
    // Copies, owed silence, the silent stretch and the cached client layout all describe the old
    // rings, so they are dropped before the storage changes.
    ClearDeferredCopies();
    m_OwedFrames = 0;
    m_SilentFrames = 0;
    m_ClientLayout.Known = false;
    if (outputs == 0)
    {
        m_ClientOutputRing.Configure(0, 0, nullptr, 1);
        m_OutputRing.Configure(0, 0, nullptr, 1);
    }
    else
    {
        // Three maximum blocks plus the callback delay at the last rate in the table. With
        // 512-frame blocks, a last rate of 192000 and a delay of 10 ms this is 1536 + 1920 = 3456
        // frames. The 64-bit arithmetic lets an oversized result reach the limit check instead of
        // wrapping.
        const ULONGLONG capacity =
            3ULL * m_Record.MaximumBlockFrames +
            static_cast<ULONGLONG>(RateAt(m_Record, m_Record.RateCount - 1)) * callbackDelay / 1000;
        m_ClientOutputBlock = {kSampleFormatLe32, outputs, 0, 0};
        // The capacity is tested first, so the casts below never cut off a larger value; a failure
        // of the client ring leaves the output ring unconfigured by this call.
        if (capacity > kMaxCapacity ||
            m_ClientOutputRing.Configure(static_cast<ULONG>(capacity), 1, &m_ClientOutputBlock, guard) != 0 ||
            m_OutputRing.Configure(static_cast<ULONG>(capacity), m_Record.Outputs.Blocks.Count,
                                   m_Record.Outputs.Blocks.Blocks, guard) != 0)
        {
            result = kRingFailed;
        }
    }
    // The gain columns must reach every channel the ring's runs hold, so mixing never reads past
    // a row even for a block whose first channel is not 0.
    const ULONG blockChannels = BlockSetChannels(m_OutputRing.Blocks());
    const ULONG runChannels = RunChannels(m_OutputRing);
    *columns = blockChannels > runChannels ? blockChannels : runChannels;
    *rows = ActiveInputChannels(m_Record);
    return result;
}

// Asks the manager its questions before taking the engine lock, rebuilds everything under it, and
// calls the client and manager only after releasing it. The new record and rate are stored even
// when an allocation fails; the result alone tells the caller.
NTSTATUS StreamEngine::SetFormat(const AudioFormatRecord& record, ULONG rateIndex)
{
    if (m_Manager == nullptr || m_Manager->IsStreaming())
    {
        return kUnsuccessful;
    }
    const ULONG guard = m_Manager->GetRingGuardFrames();
    // Only a format with outputs sizes rings by the callback delay, which is read at the start.
    const ULONG callbackDelay = record.Outputs.ChannelCount != 0 ? m_Manager->GetCallbackDelay() : 0;

    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_EngineLock, &lockHandle);
    m_Matrix.Free();
    m_Record = record;
    // Saved before the rate is overwritten: it is needed to find the same rate in the new table,
    // and later to decide whether the client must hear of a change.
    const ULONG previousRate = m_Rate;
    // Index 0 is the fallback for a rate the new table lacks and for an index out of range.
    // Keeping 48000 in a table of 44100, 48000, 96000 gives index 1; keeping 88200 there gives 0.
    ULONG index = 0;
    if (rateIndex == kKeepRateIndex)
    {
        for (ULONG i = 0; i < m_Record.RateCount; ++i)
        {
            if (RateAt(m_Record, i) == previousRate)
            {
                index = i;
                break;
            }
        }
    }
    else if (rateIndex < m_Record.RateCount)
    {
        index = rateIndex;
    }

    ULONG inputRows = 0;
    ULONG columns = 0;
    NTSTATUS result = ConfigureRings(guard, callbackDelay, &inputRows, &columns);
    const ULONG outputs = m_Record.Outputs.ChannelCount;
    // Added in 64 bits so that a huge sum cannot wrap to a small one and pass the row limit.
    const ULONGLONG rows = static_cast<ULONGLONG>(inputRows) + outputs;
    if (rows > kMaxMixerRows || !m_Matrix.Allocate(static_cast<ULONG>(rows), columns))
    {
        result = kOutOfMemory;
    }
    else
    {
        // Output rows come first, with unity on the diagonal, so client channels pass straight
        // through; input rows follow at zero gain, so inputs stay unheard until a row is set. With
        // 2 outputs and 4 active inputs, rows 0 and 1 are the outputs and rows 2 to 5 the inputs.
        m_Matrix.Fill(0, outputs, 0, columns, kFillDiagonal, kMixerUnityGain);
        m_Matrix.Fill(outputs, inputRows, 0, columns, kFillConstant, 0);
    }

    KLOCK_QUEUE_HANDLE peakHandle;
    KeAcquireInStackQueuedSpinLock(&m_ClientPeakLock, &peakHandle);
    // One array holds the output channels' peaks followed by the input channels' peaks; MeterInput
    // is given the output count as its first entry and relies on this order.
    const bool clientPeaks = m_ClientPeaks.Resize(outputs + m_Record.Inputs.ChannelCount);
    KeReleaseInStackQueuedSpinLock(&peakHandle);
    KeAcquireInStackQueuedSpinLock(&m_OutputPeakLock, &peakHandle);
    const bool outputPeaks = m_OutputPeaks.Resize(BlockSetChannels(m_Record.Outputs.Blocks));
    KeReleaseInStackQueuedSpinLock(&peakHandle);
    // Running out of memory replaces an earlier ring error in the result.
    if (!clientPeaks || !outputPeaks)
    {
        result = kOutOfMemory;
    }

    m_RateIndex = index;
    m_Rate = RateAt(m_Record, index);
    m_RateOutputOffset = OutputOffsetAt(index);
    m_ActiveInputBlocks = ActiveInputBlockCount(m_Record);
    // The rate and client are copied while the lock is held, because both are used after its
    // release.
    const ULONG rate = m_Rate;
    AudioEngineClient* client = m_Client;
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    if (client != nullptr)
    {
        client->OnFormatChanged(record);
    }
    // Silences the newly configured rings and, now that the spin lock is released, lets the
    // allocator free storage the reconfiguration replaced.
    ResetRings();
    m_Manager->SetAudioFormat(record);
    if (client != nullptr && rate != previousRate)
    {
        client->OnSampleRateChanged(record.FormatId, rate);
    }
    return result;
}

// Detaches the client and manager under the engine lock before any storage goes, so later calls
// that test these pointers find null. The peak locks are taken one after the other, after the
// engine lock is released.
void StreamEngine::Destroy()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_EngineLock, &lockHandle);
    m_Client = nullptr;
    m_Rate = 0;
    m_Manager = nullptr;
    m_Matrix.Free();
    ClearDeferredCopies();
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    KeAcquireInStackQueuedSpinLock(&m_ClientPeakLock, &lockHandle);
    m_ClientPeaks.Free();
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    KeAcquireInStackQueuedSpinLock(&m_OutputPeakLock, &lockHandle);
    m_OutputPeaks.Free();
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    // Contiguous storage may only be freed below DISPATCH_LEVEL, so outside the spin lock; no
    // transfer or client reaches the engine any more.
    m_OutputRing.Clear();
    m_ClientOutputRing.Clear();
    m_OutputStorage.Flush();
}

void StreamEngine::ResetRings()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_EngineLock, &lockHandle);
    ResetRingsLocked();
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    m_OutputStorage.Flush();
}

// Leaves both rings silent at position 0 and makes the bookkeeping agree with that: the client
// ring owes nothing, and the whole output ring counts as silent.
void StreamEngine::ResetRingsLocked()
{
    FrameRing* rings[] = {&m_OutputRing, &m_ClientOutputRing};
    for (FrameRing* ring : rings)
    {
        ring->ResetPositions();
        ring->Silence(0, ring->Capacity());
    }
    m_OwedFrames = 0;
    m_SilentStart = 0;
    // With the full capacity marked silent, the first client block can be stored rather than
    // added, if its layout allows.
    m_SilentFrames = m_OutputRing.Capacity();
    m_LastPosition = 0;
    // The copies point at transfer buffers that a stop may free without completing them.
    ClearDeferredCopies();
}

// Takes the input lock first, so it cannot run in the middle of a packet. The rings keep their
// contents and positions; only the counters and stream positions start again.
void StreamEngine::PrepareStart(bool restart)
{
    QueuedSpinLockGuard inputGuard(m_InputLock);
    QueuedSpinLockGuard guard(m_EngineLock);
    // A value of -1 means not yet placed; the first started packet sets both positions from the
    // ring.
    m_MonitorPosition = -1;
    m_InputPosition = -1;
    m_ClearPosition = 0;
    m_ClearDeficit = 0;
    m_InputTotal = 0;
    m_OutputTotal = 0;
    // Must be tested before m_Started is cleared below: a restart is marked only if the engine had
    // really started.
    if (restart && m_Started)
    {
        m_RestartMarker = true;
    }
    m_Started = false;
    m_LastStartFrame = -1;
    m_LastFrames = 0;
    ClearDeferredCopies();
}

ULONG StreamEngine::GetState(ULONG* formatId, ULONG* rateIndex)
{
    QueuedSpinLockGuard guard(m_EngineLock);
    *formatId = m_Record.FormatId;
    *rateIndex = m_RateIndex;
    return m_Rate;
}

void StreamEngine::GetFormat(AudioFormatRecord* record)
{
    QueuedSpinLockGuard guard(m_EngineLock);
    *record = m_Record;
}

// The delay is converted to frames at each packet until the engine starts, so a new value still
// counts during a pending start and has no effect on one that is already running.
void StreamEngine::SetStartDelay(ULONG milliseconds)
{
    QueuedSpinLockGuard guard(m_EngineLock);
    m_StartDelay = milliseconds;
}

ULONG StreamEngine::SetSampleRateIndex(ULONG* formatId, ULONG rateIndex)
{
    // The client's cycle holds its state lock while its streams write under the engine lock, so
    // the client is asked before the engine lock is taken.
    AudioEngineClient* client = m_Client;
    const bool clientStreaming = client != nullptr && client->IsStreaming();

    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_EngineLock, &lockHandle);
    const ULONG previousRate = m_Rate;
    // A stale id, an index outside the table or the index already in use leaves the rate alone and
    // only reports the current id and rate.
    if (m_Manager != nullptr && *formatId == m_Record.FormatId && rateIndex < m_Record.RateCount &&
        rateIndex != m_RateIndex)
    {
        KLOCK_QUEUE_HANDLE keepHandle;
        KeAcquireInStackQueuedSpinLock(&m_KeepStreamingLock, &keepHandle);
        // The hold is dropped for the duration of the rate change and taken back afterwards. The
        // stream itself is stopped here only when no client was streaming.
        if (m_KeepStreaming)
        {
            m_StreamingHeld = false;
            if (!clientStreaming)
            {
                m_Manager->SetStreaming(0);
            }
        }
        KeReleaseInStackQueuedSpinLock(&keepHandle);
        // The cached index, rate and offset follow only a successful change; after a failure the
        // old rate stays in force and is returned.
        if (m_Manager->SetSampleRate(*formatId, rateIndex) >= 0)
        {
            m_RateIndex = rateIndex;
            m_Rate = RateAt(m_Record, rateIndex);
            m_RateOutputOffset = OutputOffsetAt(rateIndex);
        }
        // The lock was released during the rate change, so the option is read again instead of
        // reusing the earlier answer.
        KeAcquireInStackQueuedSpinLock(&m_KeepStreamingLock, &keepHandle);
        if (m_KeepStreaming)
        {
            m_StreamingHeld = true;
            m_Manager->SetStreaming(1);
        }
        KeReleaseInStackQueuedSpinLock(&keepHandle);
    }
    else
    {
        *formatId = m_Record.FormatId;
    }
    const ULONG rate = m_Rate;
    const ULONG currentId = m_Record.FormatId;
    client = m_Client;
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    if (client != nullptr && rate != previousRate)
    {
        client->OnSampleRateChanged(currentId, rate);
    }
    return rate;
}

// Starts go straight to the manager, but a stop is dropped while the keep-streaming hold is set;
// the caller still gets 0. Without a manager every valid mode succeeds and does nothing.
NTSTATUS StreamEngine::SetStreaming(ULONG mode)
{
    if (mode > 2)
    {
        return kUnsuccessful;
    }
    if (m_Manager == nullptr)
    {
        return 0;
    }
    if (mode != 0)
    {
        m_Manager->SetStreaming(mode);
        return 0;
    }
    QueuedSpinLockGuard guard(m_KeepStreamingLock);
    if (!m_StreamingHeld)
    {
        m_Manager->SetStreaming(0);
    }
    return 0;
}

// Switching on starts the stream and sets the hold; switching off stops the stream only if no
// client is using it. Both flags stay unchanged once the manager is gone.
NTSTATUS StreamEngine::SetKeepStreaming(bool on)
{
    QueuedSpinLockGuard guard(m_KeepStreamingLock);
    if (m_KeepStreaming != on && m_Manager != nullptr)
    {
        m_KeepStreaming = on;
        m_StreamingHeld = on;
        if (on)
        {
            m_Manager->SetStreaming(1);
        }
        else if (m_Client == nullptr || !m_Client->IsStreaming())
        {
            m_Manager->SetStreaming(0);
        }
    }
    return 0;
}

bool StreamEngine::GetKeepStreaming()
{
    QueuedSpinLockGuard guard(m_KeepStreamingLock);
    return m_KeepStreaming;
}

// Works in three stages under the input lock: positions and totals under the engine lock, then
// metering, monitoring and the client's cycle without it, then metering and silencing of consumed
// frames under it again. The input lock keeps packets in order across the gap.
LONG StreamEngine::ProcessInputPacket(LONG startFrame, PUCHAR const* inputBuffers, ULONG inputFrames,
                                      ULONG flags, ULONG outputFrames, ULONG safetyMarginMs)
{
    UNREFERENCED_PARAMETER(startFrame);
    KLOCK_QUEUE_HANDLE inputHandle;
    KeAcquireInStackQueuedSpinLock(&m_InputLock, &inputHandle);
    // Until the start delay has passed, the answer is 1, a non-negative value that does not ask
    // for streaming to stop.
    LONG result = 1;
    // Only the input blocks' entries are filled and read.
    const void* buffers[kMaxChannelBlocks];

    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_EngineLock, &lockHandle);
    const ULONG capacity = m_OutputRing.Capacity();
    // The totals advance without output storage too, so an input-only format still starts.
    m_InputTotal += inputFrames;
    m_OutputTotal += outputFrames;
    ULONG readPosition = 0;
    if (capacity != 0)
    {
        // Read before the commit moves it, so the lead below counts from the first frame of this
        // packet's output.
        readPosition = m_OutputRing.ReadPosition();
        m_OutputRing.CommitRead(outputFrames, true);
        m_ClientOutputRing.CommitRead(outputFrames, true);
        // The totals wrap; their difference is the signed drift between input and output. The
        // rate's output offset is the engine's own, so the caller need not ask for the rate every
        // millisecond to work out its margin.
        const LONGLONG margin = static_cast<LONGLONG>(m_RateOutputOffset) * (safetyMarginMs + 1LL);
        // With input 6 frames ahead of output, a read position of 1000, an offset of 48 and a
        // safety margin of 2 ms, the margin is 48 * 3 = 144 and clients write from frame 1150.
        const LONGLONG lead =
            static_cast<LONGLONG>(static_cast<LONG>(m_InputTotal - m_OutputTotal)) + readPosition + margin;
        m_ClientWritePosition = RingPosition(lead, capacity);
    }

    // Silencing never runs ahead of the shorter side: frames the output consumed beyond the input
    // go into the deficit and are cleared when a longer input packet arrives. Output 6 with input
    // 5 silences 5 and owes 1; output 6 with input 7 then silences 7 and owes 0. Frames silenced
    // plus the deficit therefore equal the output frames since the start.
    ULONG toSilence = outputFrames;
    if (inputFrames > outputFrames)
    {
        const ULONG extra = Smaller(inputFrames - outputFrames, m_ClearDeficit);
        m_ClearDeficit -= extra;
        toSilence = outputFrames + extra;
    }
    else if (outputFrames > inputFrames)
    {
        toSilence = inputFrames;
        m_ClearDeficit += outputFrames - inputFrames;
    }

    // With a delay of 15 ms at 48000 Hz the engine starts once 720 input frames have arrived.
    // Starting is latched, so a later wrap of the total does not undo it.
    if (!m_Started && m_InputTotal >= static_cast<ULONGLONG>(m_StartDelay) * m_Rate / 1000)
    {
        m_Started = true;
        // Cleared as it is used, so only the first started cycle carries the flag.
        if (m_RestartMarker)
        {
            m_RestartMarker = false;
            flags |= kRestartFlag;
        }
    }

    // The stage below runs without the engine lock, so what it needs is copied here while the lock
    // still holds the values together.
    const bool started = m_Started;
    const bool meters = m_MetersEnabled;
    const bool mixer = m_MixerEnabled;
    const ULONG formatId = m_Record.FormatId;
    const ULONG rate = m_Rate;
    const ULONG clientWritePosition = m_ClientWritePosition;
    const ChannelBlockSet inputBlocks = m_Record.Inputs.Blocks;
    const ULONG outputChannels = m_Record.Outputs.ChannelCount;
    AudioEngineClient* client = m_Client;
    if (started)
    {
        const ChannelBlockSet& inputs = inputBlocks;
        const ULONG blockCount = Smaller(inputs.Count, kMaxChannelBlocks);
        for (ULONG b = 0; b < blockCount; ++b)
        {
            buffers[b] = inputBuffers != nullptr ? inputBuffers[b] : nullptr;
        }
        // Set once, on the first started packet; later packets advance it by their input frames,
        // so the blocks that carry the mix are read without gaps.
        if (m_InputPosition < 0)
        {
            m_InputPosition = static_cast<LONG>(readPosition);
        }
        // Input blocks the engine does not take carry the output mix instead of device data.
        // The pointer is given only where the ring group has the block's frame size and the
        // frames can be read in one piece through the guard.
        for (ULONG b = m_ActiveInputBlocks; b < blockCount; ++b)
        {
            buffers[b] = nullptr;
            UCHAR* pointer;
            ULONG bytesToEnd;
            UCHAR* start;
            ULONG startBytes;
            const ChannelBlock& block = inputs.Blocks[b];
            // From the last frame of the ring, that frame and the guard frames lie in one piece,
            // so guard + 1 is the longest packet that fits at every position. A guard of 31 allows
            // 32 frames. A block that fails a test keeps its null pointer.
            if (m_OutputRing.GroupPointers(b, static_cast<ULONG>(m_InputPosition), &pointer, &bytesToEnd,
                                           &start, &startBytes) == 0 &&
                m_OutputRing.FrameSize(b) == BytesPerSample(block.Format) * block.ChannelsPerFrame &&
                inputFrames <= m_OutputRing.GuardFrames() + 1)
            {
                buffers[b] = pointer;
            }
        }
        if (capacity != 0)
        {
            m_InputPosition = static_cast<LONG>(RingPosition(
                static_cast<LONGLONG>(static_cast<ULONG>(m_InputPosition)) + inputFrames, capacity));
        }
        // Monitored input begins where clients write at the first started packet, ahead of the
        // device's read position by the same margin.
        if (m_MonitorPosition < 0)
        {
            m_MonitorPosition = static_cast<LONG>(clientWritePosition);
        }
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    if (started)
    {
        if (meters)
        {
            MeterInput(inputBlocks, outputChannels, buffers, inputFrames);
        }
        if (mixer)
        {
            MixInputMonitor(&m_MonitorPosition, buffers, inputFrames);
        }
        // The cycle answers -1 at once when no stream is active, so asking the client whether it
        // streams only after a -1 gives the same answers with one question less per packet.
        result = client != nullptr
                     ? client->ProcessCycle(formatId, buffers, inputFrames, clientWritePosition, flags)
                     : -1;
        if (result < 0 && client != nullptr && !client->IsStreaming())
        {
            KLOCK_QUEUE_HANDLE keepHandle;
            KeAcquireInStackQueuedSpinLock(&m_KeepStreamingLock, &keepHandle);
            // While the hold is set, an idle client does not stop the stream: the answer is about
            // one millisecond of frames, 48 at 48000 Hz and 44 at 44100 Hz.
            result = m_StreamingHeld ? static_cast<LONG>(rate / 1000) : -1;
            KeReleaseInStackQueuedSpinLock(&keepHandle);
        }
    }

    // The lock was free during the client's cycle, so the capacity is read again and the clear
    // position is brought within it.
    KeAcquireInStackQueuedSpinLock(&m_EngineLock, &lockHandle);
    const ULONG ringCapacity = m_OutputRing.Capacity();
    if (ringCapacity != 0)
    {
        const ULONG clearPosition = RingPosition(m_ClearPosition, ringCapacity);
        // Metering must come before the silencing below, which wipes the samples. The owed client
        // silence is paid first, or old frames that no client rewrote would be metered again.
        if (m_MetersEnabled)
        {
            PayClientSilence(m_OwedFrames);
            // The output count as limit keeps this pass out of the input peaks that follow in the
            // same array.
            MeterRing(m_ClientOutputRing, clearPosition, toSilence, &m_ClientPeaks, &m_ClientPeakLock,
                      m_Record.Outputs.ChannelCount);
            MeterRing(m_OutputRing, clearPosition, toSilence, &m_OutputPeaks, &m_OutputPeakLock, 0xFFFFFFFF);
        }
        // The output ring is silenced at once because clients add into it; the client ring only
        // notes the debt.
        m_OutputRing.Silence(clearPosition, toSilence);
        ExtendSilentFrames(clearPosition, toSilence);
        OweClientSilence(clearPosition, toSilence);
        m_ClearPosition = RingPosition(static_cast<LONGLONG>(clearPosition) + toSilence, ringCapacity);
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    KeReleaseInStackQueuedSpinLock(&inputHandle);
    return result;
}

// Peaks are stored in run order, one entry per channel. A run whose group gives no pointers is
// skipped but still uses up its entries, so later channels keep their index.
void StreamEngine::MeterRing(const FrameRing& ring, ULONG position, ULONG frames, U32Array* peaks,
                             KSPIN_LOCK* lock, ULONG limit)
{
    const ULONG capacity = ring.Capacity();
    if (capacity == 0 || position >= capacity)
    {
        return;
    }
    frames = Smaller(frames, capacity);
    QueuedSpinLockGuard guard(*lock);
    const ULONG entries = Smaller(peaks->Count, limit);
    ULONG index = 0;
    for (ULONG r = 0; r < ring.RunCount() && index < entries; ++r)
    {
        const RingRun& run = ring.Runs()[r];
        UCHAR* pointer;
        ULONG bytesToEnd;
        UCHAR* start;
        ULONG startBytes;
        if (ring.GroupPointers(run.Group, position, &pointer, &bytesToEnd, &start, &startBytes) == 0)
        {
            const ChannelRun part = {run.Format, run.ChannelsPerFrame, run.FirstSlot,
                                     Smaller(run.Count, entries - index)};
            // Splits the stretch at the end of the ring. If 4 of 10 frames lie before the end,
            // those are metered first and the other 6 from the start, both raising the same peaks.
            const ULONG beforeEnd = Smaller(frames, bytesToEnd / ring.FrameSize(run.Group));
            MeterRun(beforeEnd, part, pointer, peaks->Values + index);
            if (frames > beforeEnd)
            {
                MeterRun(frames - beforeEnd, part, start, peaks->Values + index);
            }
        }
        index += run.Count;
    }
}

void StreamEngine::MeterInput(const ChannelBlockSet& inputs, ULONG firstEntry,
                              const void* const* inputBuffers, ULONG frames)
{
    const ULONG blockCount = Smaller(inputs.Count, kMaxChannelBlocks);
    ULONG first = 0;
    // Leading blocks whose first channel lies at or beyond their channels per frame hold nothing
    // to meter; one channel per frame with a first channel of 1 is such a block.
    while (first < blockCount && inputs.Blocks[first].ChannelsPerFrame <= inputs.Blocks[first].FirstChannel)
    {
        ++first;
    }
    QueuedSpinLockGuard guard(m_ClientPeakLock);
    const ULONG entries = m_ClientPeaks.Count;
    ULONG index = firstEntry;
    for (ULONG b = first; b < blockCount && index < entries; ++b)
    {
        const ChannelBlock& block = inputs.Blocks[b];
        ULONG slot = 0;
        ULONG length;
        // FindChannelRun moves slot to the next run of channels and gives its length; adding the
        // length afterwards lets the search go on behind that run.
        while (index < entries && FindChannelRun(block, slot, &slot, &length))
        {
            // A block without a buffer raises no peaks but still advances the index, so the
            // entries of later blocks do not shift.
            if (inputBuffers[b] != nullptr)
            {
                const ChannelRun run = {block.Format, block.ChannelsPerFrame, slot,
                                        Smaller(length, entries - index)};
                MeterRun(frames, run, inputBuffers[b], m_ClientPeaks.Values + index);
            }
            index += length;
            slot += length;
        }
    }
}

// The engine lock covers the metering flag, which the packet path reads under it; the peak lock
// makes copying and zeroing one step, so no peak raised in between is lost.
ULONG StreamEngine::ReadPeaks(U32Array* array, KSPIN_LOCK* lock, ULONG* peaks, ULONG count)
{
    QueuedSpinLockGuard guard(m_EngineLock);
    m_MetersEnabled = true;
    QueuedSpinLockGuard peakGuard(*lock);
    const ULONG copied = Smaller(count, array->Count);
    if (copied != 0)
    {
        std::memcpy(peaks, array->Values, copied * sizeof(ULONG));
    }
    // Clears entries beyond the caller's count as well, so those peaks are dropped rather than
    // kept for a later read.
    if (array->Count != 0)
    {
        std::memset(array->Values, 0, array->Count * sizeof(ULONG));
    }
    return copied;
}

ULONG StreamEngine::ReadClientPeaks(ULONG* peaks, ULONG count)
{
    return ReadPeaks(&m_ClientPeaks, &m_ClientPeakLock, peaks, count);
}

ULONG StreamEngine::ReadOutputPeaks(ULONG* peaks, ULONG count)
{
    return ReadPeaks(&m_OutputPeaks, &m_OutputPeakLock, peaks, count);
}

// Takes the engine lock itself, so a caller must not already hold it; the change falls between two
// uses of the matrix, never inside one under that lock.
NTSTATUS StreamEngine::SetMixerRow(ULONG row, const LONGLONG* gains, ULONG firstColumn, ULONG count)
{
    QueuedSpinLockGuard guard(m_EngineLock);
    m_MixerEnabled = true;
    if (row >= m_Matrix.Rows() || !WindowFits(firstColumn, count, m_Matrix.Columns()))
    {
        return kInvalidArgument;
    }
    return m_Matrix.SetRow(row, gains, firstColumn, count);
}

NTSTATUS StreamEngine::GetMixerRow(ULONG row, LONGLONG* gains, ULONG firstColumn, ULONG count)
{
    QueuedSpinLockGuard guard(m_EngineLock);
    if (row >= m_Matrix.Rows() || !WindowFits(firstColumn, count, m_Matrix.Columns()))
    {
        return kInvalidArgument;
    }
    return m_Matrix.GetRow(row, gains, firstColumn, count);
}

NTSTATUS StreamEngine::SetMixerValues(const MixerRecord& record)
{
    // A window outside the record would index past it, and a huge count would spin for ever.
    if (!MixerRecordWindowFits(record))
    {
        return kRecordFailed;
    }
    NTSTATUS status = 0;
    // Rows are written one by one, each under its own hold of the lock. A refused row does not end
    // the loop, and rows already written stay written.
    for (ULONG row = record.FirstRow; row < record.FirstRow + record.RowCount; ++row)
    {
        // The record is indexed by absolute row and column, so a window starting at row 2, column
        // 4 takes its first gain from Gains[2][4], not from the start of the table.
        const auto* gains = reinterpret_cast<const LONGLONG*>(&record.Gains[row][record.FirstColumn]);
        if (SetMixerRow(row, gains, record.FirstColumn, record.ColumnCount) != 0)
        {
            status = kRecordFailed;
        }
    }
    return status;
}

// The window fields of the record are input and its gains are output, written at their absolute
// places; gains outside the window are left as the caller had them.
NTSTATUS StreamEngine::GetMixerValues(MixerRecord* record)
{
    if (!MixerRecordWindowFits(*record))
    {
        return kRecordFailed;
    }
    NTSTATUS status = 0;
    for (ULONG row = record->FirstRow; row < record->FirstRow + record->RowCount; ++row)
    {
        auto* gains = reinterpret_cast<LONGLONG*>(&record->Gains[row][record->FirstColumn]);
        if (GetMixerRow(row, gains, record->FirstColumn, record->ColumnCount) != 0)
        {
            status = kRecordFailed;
        }
    }
    return status;
}

ULONG StreamEngine::GetMixerRows()
{
    QueuedSpinLockGuard guard(m_EngineLock);
    return m_Matrix.Rows();
}

// Can exceed the number of output channels, because ConfigureRings widens the matrix to whatever
// the ring's blocks or runs need.
ULONG StreamEngine::GetMixerColumns()
{
    QueuedSpinLockGuard guard(m_EngineLock);
    return m_Matrix.Columns();
}
