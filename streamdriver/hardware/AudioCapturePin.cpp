/*
 * Delivers the engine's input into the client frames of a KS capture pin. ACQUIRE creates and
 * configures the ring stream; RUN starts processing, where ProcessLocked clones each queued frame,
 * gives an inactive stream its first block and activates it. From then on OnBufferComplete
 * finishes the full frame and picks the next block, so both paths share the clones, the scratch
 * counters and the byte offset. Restart requests from the engine are only noted and acted on in
 * the next processing pass. Leaving RUN deactivates the stream before the clones go back to the
 * client.
 */
#include "streamdriver/hardware/AudioCapturePin.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioPinFormat.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/PassiveTimer.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QpcToHundredNanoseconds.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/RingAudioStream.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstring>
#include <new>

// The four null entries leave connect, disconnect, clock and allocator without a handler of this
// pin.
const KSPIN_DISPATCH AudioCapturePinDispatch = {&AudioCapturePin::Create,
                                                &AudioCapturePin::Close,
                                                &AudioCapturePin::Process,
                                                &AudioCapturePin::Reset,
                                                AudioCaptureSetDataFormat,
                                                &AudioCapturePin::SetDeviceState,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr};

namespace
{

constexpr ULONG kDefaultSystemVersion = 0x06000000;
constexpr ULONG kRetryPeriodMs = 1;

// Bytes of a frame that whole frames cover.
ULONG UsableBytes(const KSSTREAM_POINTER& pointer, ULONG blockAlign)
{
    const ULONG bytes = pointer.OffsetOut.Remaining;
    // Drops a partial frame at the end: 1000 bytes with a blockAlign of 6 leave a remainder of 4
    // and give 996. blockAlign must not be 0, which ProcessLocked and OnBufferComplete check
    // before they get here.
    return bytes - bytes % blockAlign;
}

} // namespace

AudioCapturePin::AudioCapturePin(PKSPIN pin) : AudioPin(pin) {}

// IRQL == PASSIVE_LEVEL.
NTSTATUS AudioCapturePin::Create(PKSPIN pin, PIRP)
{
    auto* self = new AudioCapturePin(pin);
    if (self == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = Attach(self, pin, true);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    self->m_SystemVersion = self->m_Context != nullptr ? self->m_Context->GetOsVersion() : kDefaultSystemVersion;
    UsbAudioDevice* device = self->m_Context != nullptr ? self->m_Context->GetDevice() : nullptr;
    ULONG outputs = 0;
    ULONG inputs = 0;
    if (device != nullptr && NT_SUCCESS(device->GetAudioChannelCounts(&outputs, &inputs)))
    {
        // Four bytes per sample for every input: 8 inputs with a granularity of 512 give 16384
        // bytes, enough for 512 eight-channel frames. Without a device or inputs the size stays 0,
        // no buffer is allocated and the create fails below.
        self->m_ScratchBytes = inputs * device->GetDefaultBufferGranularity() * 4;
    }
    if (self->m_ScratchBytes != 0)
    {
        self->m_Scratch =
            static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPoolNx, self->m_ScratchBytes, kPoolTagEngine));
    }
    void* timer = self->m_Context != nullptr
                      ? ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PassiveTimer), kPoolTagEngine)
                      : nullptr;
    if (timer != nullptr)
    {
        // Built in place in pool memory, so Close has to run the destructor itself before it frees
        // the block.
        self->m_Timer = new (timer) PassiveTimer(self->m_Context->GetBinding(), kRetryPeriodMs, &OnTimer, self);
    }
    if (self->m_Scratch == nullptr || self->m_Timer == nullptr)
    {
        // A failed create is freed without Close.
        Close(pin, nullptr);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(self->m_Scratch, 0, self->m_ScratchBytes);
    return STATUS_SUCCESS;
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS AudioCapturePin::Close(PKSPIN pin, PIRP)
{
    auto* self = static_cast<AudioCapturePin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_SUCCESS;
    }
    if (self->m_Stream != nullptr)
    {
        // The activity notice follows the deactivation, and RemoveRingStream comes last because it
        // deletes the stream.
        self->Deactivate();
        self->m_Context->OnStreamActivityChanged(false, pin);
        self->m_Context->GetAudioClient()->RemoveRingStream(self->m_Stream);
        self->m_Stream = nullptr;
    }
    self->Detach(true);
    if (self->m_Timer != nullptr)
    {
        // The timer's callback uses this pin, so it is cancelled before its memory goes.
        self->m_Timer->Cancel();
        self->m_Timer->~PassiveTimer();
        ExFreePoolWithTag(self->m_Timer, kPoolTagEngine);
        self->m_Timer = nullptr;
    }
    if (self->m_Scratch != nullptr)
    {
        ExFreePoolWithTag(self->m_Scratch, kPoolTagEngine);
        self->m_Scratch = nullptr;
    }
    self->ReleaseClock();
    return STATUS_SUCCESS;
}

bool AudioCapturePin::IsStreamActive()
{
    return m_Stream != nullptr && m_Stream->IsActive();
}

// Does nothing without an active stream, so the pause, reset, restart and close paths can call it
// one after another.
void AudioCapturePin::Deactivate()
{
    if (m_Stream != nullptr && m_Stream->IsActive())
    {
        m_Context->GetAudioClient()->SetRingStreamActive(m_Stream, false);
    }
}

// Leaves frame handling and locking to Process. FALSE lets KS process within this call instead of
// queuing a work item.
void AudioCapturePin::OnTimer(PVOID context)
{
    KsPinAttemptProcessing(static_cast<AudioCapturePin*>(context)->m_Pin, FALSE);
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS AudioCapturePin::SetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState)
{
    auto* self = static_cast<AudioCapturePin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_SUCCESS;
    }
    {
        // Waits for a processing pass under way, so none continues with the old state. The guard
        // ends before the switch because RUN calls Process, which takes the same lock.
        QueuedSpinLockGuard guard(self->m_ProcessLock);
        self->StoreState(toState);
    }
    AudioEngineClient* client = self->m_Context != nullptr ? self->m_Context->GetAudioClient() : nullptr;
    switch (toState)
    {
    case KSSTATE_STOP:
        self->ReleaseClones(true);
        // A stream exists only when ACQUIRE found a client, so client is not null here.
        // RemoveRingStream deletes the stream, hence the cleared pointer.
        if (self->m_Stream != nullptr)
        {
            self->ReleaseClock();
            client->RemoveRingStream(self->m_Stream);
            self->m_Stream = nullptr;
        }
        break;
    case KSSTATE_ACQUIRE:
        // Stepping down from PAUSE also comes through ACQUIRE and keeps its stream; only the way
        // up from STOP builds one.
        if (fromState == KSSTATE_STOP && client != nullptr && self->m_Stream == nullptr)
        {
            self->AcquireClock();
            auto* stream = new RingAudioStream(self);
            if (stream == nullptr)
            {
                self->ReleaseClock();
                self->StoreState(fromState);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            client->AddRingStream(stream);
            // Set before ConfigureStream, which works on the member. If that fails, the stream,
            // the clock and the stored state are all put back, so the next attempt starts from the
            // old state.
            self->m_Stream = stream;
            if (self->ConfigureStream() != 0)
            {
                client->RemoveRingStream(stream);
                self->m_Stream = nullptr;
                self->ReleaseClock();
                self->StoreState(fromState);
                return STATUS_UNSUCCESSFUL;
            }
        }
        break;
    case KSSTATE_PAUSE:
        // Coming up from ACQUIRE there is no timer or running stream to end. The positions survive
        // a pause because the clones are released without reset.
        if (fromState == KSSTATE_RUN)
        {
            self->m_Timer->Cancel();
            if (self->IsStreamActive())
            {
                self->Deactivate();
                self->m_Context->OnStreamActivityChanged(false, pin);
            }
        }
        self->ReleaseClones(false);
        break;
    case KSSTATE_RUN:
        Process(pin);
        break;
    }
    return STATUS_SUCCESS;
}

// Returns 0 on success. It checks the client's wave format against the engine's current format
// record and hands the layout to the stream; it runs at ACQUIRE and again after a format mismatch.
LONG AudioCapturePin::ConfigureStream()
{
    if (m_Stream == nullptr || m_Context == nullptr || !EnsureWaveFormat() || m_Context->GetAudioClient() == nullptr)
    {
        return kUnsuccessful;
    }
    const WAVEFORMATEX& wave = m_Wave->Format;
    // The sample size is passed on as nBlockAlign / nChannels, so the division must come out even.
    if (wave.nChannels == 0 || wave.nBlockAlign % wave.nChannels != 0)
    {
        return kUnsuccessful;
    }
    m_Context->GetAudioClient()->GetFormat(&m_Record);
    if (m_Record.RateCount == 0 || m_Record.Rates == nullptr || m_Record.MinimumBlockSizes == nullptr)
    {
        return kUnsuccessful;
    }
    // Every rate's minimum period must fit the scratch buffer.
    for (ULONG i = 0; i < m_Record.RateCount && i < kMaxSampleRates; ++i)
    {
        // Multiplied in 64 bits so that a large minimum cannot wrap. With 16384 scratch bytes and
        // 32-byte frames a minimum of 512 just fits and 513 is refused.
        if (static_cast<ULONGLONG>(m_Record.MinimumBlockSizes[i]) * wave.nBlockAlign > m_ScratchBytes)
        {
            return kUnsuccessful;
        }
    }
    // The last entry is taken as the highest rate, which relies on an ascending table. Five
    // milliseconds of it are passed on: 192000 gives 960 frames.
    const ULONG highest = m_Record.Rates[(m_Record.RateCount < kMaxSampleRates ? m_Record.RateCount : kMaxSampleRates) - 1];
    // The container size: a 24-bit sample in four bytes is delivered as four bytes.
    return m_Stream->Configure(m_Record, highest * 5 / 1000, wave.nBlockAlign / wave.nChannels, wave.nChannels,
                               m_FirstChannel);
}

// Falls back to 1 when the current rate has no table entry, so a scratch block is never empty. It
// asks the engine, so ProcessLocked calls it outside the clone lock and caches the result in
// m_MinimumPeriod for the completion path.
ULONG AudioCapturePin::MinimumPeriod()
{
    ULONG formatId = 0;
    ULONG rateIndex = 0;
    m_Context->GetAudioClient()->GetEngine()->GetState(&formatId, &rateIndex);
    ULONG minimum = 1;
    if (rateIndex < m_Record.RateCount && rateIndex < kMaxSampleRates && m_Record.MinimumBlockSizes != nullptr &&
        m_Record.MinimumBlockSizes[rateIndex] > minimum)
    {
        minimum = m_Record.MinimumBlockSizes[rateIndex];
    }
    return minimum;
}

NTSTATUS AudioCapturePin::Process(PKSPIN pin)
{
    auto* self = static_cast<AudioCapturePin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    QueuedSpinLockGuard guard(self->m_ProcessLock);
    return self->ProcessLocked();
}

NTSTATUS AudioCapturePin::ProcessLocked()
{
    // Bits gathered by OnStatusFlags last until the next pass.
    m_StatusWord = 0;
    if (IsDeviceGone() || m_Context->IsRebuildQueued())
    {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (GetState() != KSSTATE_RUN)
    {
        // Pending makes KS wait for a new trigger instead of calling again at once.
        return STATUS_PENDING;
    }
    const ULONG blockAlign = BlockAlign();
    if (m_Stream == nullptr || blockAlign == 0)
    {
        return STATUS_PENDING;
    }
    AudioEngineClient* client = m_Context->GetAudioClient();
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr && !m_Timer->IsArmed())
    {
        m_Timer->Start(0);
    }
    // Carried out here because OnStatusFlags runs under the engine client's state lock, which
    // deactivation takes. The loop below then starts the stream again on the leading edge.
    if (m_RestartRequest != 0)
    {
        Deactivate();
        m_RestartRequest = 0;
    }
    NTSTATUS status = STATUS_SUCCESS;
    while (edge != nullptr && NT_SUCCESS(status))
    {
        if (m_Timer->IsArmed())
        {
            m_Timer->Disarm();
        }
        if (!m_Stream->IsActive())
        {
            {
                // Frames held for a stream that restarted go back as they are.
                QueuedSpinLockGuard cloneGuard(m_CloneLock);
                DeleteClones();
            }
            const ULONG minimum = MinimumPeriod();
            ULONG frames = UsableBytes(*edge, blockAlign) / blockAlign;
            m_MinimumPeriod = minimum;
            // With a minimum of 96, a client frame holding 64 whole frames is too small: the
            // engine gets a 96-frame scratch block, and the completion path copies it out later.
            if (frames < minimum)
            {
                m_Destination = m_Scratch;
                m_ScratchPending = minimum;
                frames = minimum;
            }
            else
            {
                m_Destination = edge->OffsetOut.Data;
                m_ScratchPending = 0;
            }
            m_ByteOffset = 0;
            // The stream needs its destination before activation, since a cycle may deliver as
            // soon as it is active. A result of 1 only means it was active already.
            if (m_Stream->Drain(&m_Destination, frames) != 0 || client->SetRingStreamActive(m_Stream, true) < 0)
            {
                return STATUS_UNSUCCESSFUL;
            }
            m_Context->OnStreamActivityChanged(true, m_Pin);
        }
        // The whole remainder, including a partial frame at the end, so that the edge really
        // leaves this client frame.
        const ULONG bytes = edge->OffsetOut.Remaining;
        {
            // Clone and byte count change together, as seen by the completion path.
            QueuedSpinLockGuard cloneGuard(m_CloneLock);
            PKSSTREAM_POINTER clone = nullptr;
            status = KsStreamPointerClone(edge, nullptr, 0, &clone);
            if (NT_SUCCESS(status))
            {
                m_BytesWritten += bytes;
            }
        }
        if (!NT_SUCCESS(status))
        {
            break;
        }
        status = KsStreamPointerAdvanceOffsets(edge, 0, bytes, FALSE);
    }
    // Not ready means the edge ran out of queued frames, which is the ordinary end of the loop.
    return status == STATUS_DEVICE_NOT_READY ? STATUS_SUCCESS : status;
}

PKSSTREAM_POINTER AudioCapturePin::NextClone()
{
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
    if (clone != nullptr)
    {
        return clone;
    }
    // With no clone left, the leading edge is taken here directly instead of waiting for the next
    // processing pass.
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr || !NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone)))
    {
        return nullptr;
    }
    const ULONG bytes = edge->OffsetOut.Remaining;
    m_BytesWritten += bytes;
    KsStreamPointerAdvanceOffsets(edge, 0, bytes, FALSE);
    return clone;
}

// The offset must not exceed the clone's usable bytes, or the subtraction wraps; callers pass 0 or
// an offset already found to be smaller. A direct block covers the rest of the clone, so its
// completion always fills the clone.
ULONG AudioCapturePin::ChooseDestination(PKSSTREAM_POINTER clone, ULONG offset)
{
    const ULONG blockAlign = BlockAlign();
    const ULONG frames = clone == nullptr ? 0 : (UsableBytes(*clone, blockAlign) - offset) / blockAlign;
    if (frames < m_MinimumPeriod)
    {
        m_Destination = m_Scratch;
        m_ScratchPending = m_MinimumPeriod;
        return m_MinimumPeriod;
    }
    m_Destination = clone->OffsetOut.Data + offset;
    m_ScratchPending = 0;
    return frames;
}

// Stamps the header and reads the byte count first, because deleting the clone gives the frame up.
// The amount added equals the one counted as written when the clone was made.
void AudioCapturePin::CompleteClone(PKSSTREAM_POINTER clone)
{
    StampHeader(clone->StreamHeader);
    m_BytesCompleted += clone->OffsetOut.Remaining;
    m_ByteOffset = 0;
    KsStreamPointerDelete(clone);
}

// False means the clone is full and already deleted, so the caller must fetch another. With 4-byte
// frames, 96 pending and room for 100 bytes, 25 frames are copied, 71 stay pending and the clone
// is completed. In a 480-frame clone all 96 fit, and the next block goes straight in at byte 384.
bool AudioCapturePin::CompleteFromScratch(PKSSTREAM_POINTER clone, ULONG* frames)
{
    const ULONG blockAlign = BlockAlign();
    const ULONG usable = UsableBytes(*clone, blockAlign);
    const ULONG scratchBytes = m_ScratchPending * blockAlign;
    const ULONG room = usable > m_ByteOffset ? usable - m_ByteOffset : 0;
    const ULONG copied = scratchBytes < room ? scratchBytes : room;
    std::memcpy(clone->OffsetOut.Data + m_ByteOffset, m_Scratch, copied);
    // Keeps the remaining frames at the start of the buffer; the two ranges can overlap, hence
    // memmove.
    std::memmove(m_Scratch, m_Scratch + copied, scratchBytes - copied);
    m_ScratchPending = (scratchBytes - copied) / blockAlign;
    m_ByteOffset += copied;
    if (m_ByteOffset >= usable)
    {
        CompleteClone(clone);
        return false;
    }
    *frames = ChooseDestination(clone, m_ByteOffset);
    return true;
}

// DISPATCH_LEVEL; the block the stream was given is full.
void AudioCapturePin::OnBufferComplete(RingAudioStream*)
{
    if (m_Stream == nullptr || !m_Stream->IsActive() || BlockAlign() == 0)
    {
        return;
    }
    ULONG frames = 0;
    {
        QueuedSpinLockGuard guard(m_CloneLock);
        PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
        bool handed = false;
        if (clone != nullptr)
        {
            if (m_ScratchPending != 0)
            {
                handed = CompleteFromScratch(clone, &frames);
            }
            else
            {
                // No scratch frames pending means the block was written directly and reached the
                // end of the clone.
                CompleteClone(clone);
            }
        }
        // Scratch frames left over go into the following clones, each completed when full; a loop,
        // not a call back into this routine, however many small frames the client queued.
        while (!handed)
        {
            clone = NextClone();
            if (clone != nullptr && m_ScratchPending != 0)
            {
                handed = CompleteFromScratch(clone, &frames);
                continue;
            }
            // Reached without a clone or with the scratch buffer used up; without a clone the
            // scratch buffer is filled again from its start.
            frames = ChooseDestination(clone, 0);
            handed = true;
        }
        m_LastPeriodTime = static_cast<ULONGLONG>(QpcToHundredNanoseconds());
    }
    // Done after the clone lock is released. Processing is then requested asynchronously, because
    // Process may call back into the engine client, whose state lock a cycle holds while it
    // delivers.
    m_Stream->Drain(&m_Destination, frames);
    KsPinAttemptProcessing(m_Pin, TRUE);
}

// The engine client calls this with its list lock held, so no stream may be added or removed here.
// Its state lock is free, which Deactivate needs.
void AudioCapturePin::OnFormatMismatch(RingAudioStream*, ULONG)
{
    // The stream takes the new layout only while inactive; the next client frame restarts it.
    Deactivate();
    ConfigureStream();
}

// Runs under the engine client's state lock, so it only records the flags.
void AudioCapturePin::OnStatusFlags(RingAudioStream*, ULONG flags)
{
    if ((flags & StreamEngine::kRestartFlag) != 0)
    {
        m_RestartRequest = 1;
    }
    InterlockedOr(&m_StatusWord, static_cast<LONG>(flags & ~StreamEngine::kRestartFlag));
}

void AudioCapturePin::Reset(PKSPIN pin)
{
    auto* self = static_cast<AudioCapturePin*>(FromPin(pin));
    if (self != nullptr)
    {
        self->ReleaseClones(true);
    }
}

// Deactivation comes before the clone lock: it waits for the state lock that a cycle holds while
// delivering, and taking the locks the other way round could deadlock with a completion.
void AudioCapturePin::ReleaseClones(bool reset)
{
    Deactivate();
    QueuedSpinLockGuard guard(m_CloneLock);
    DeleteClones();
    m_ScratchPending = 0;
    m_ByteOffset = 0;
    if (reset)
    {
        m_BytesCompleted = 0;
        m_BytesWritten = 0;
    }
}
