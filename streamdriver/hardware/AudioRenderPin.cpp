/*
 * Plays the audio queued on a kernel streaming pin by feeding it, block by block, to a pin audio
 * stream obtained from the engine client. The step from STOP to ACQUIRE adds and configures that
 * stream, RUN applies the sample rate and prompts processing, and Process hands blocks over
 * through SendBlocks. A block that has to wait is counted in m_InFlight and ends the loop;
 * OnTransferDone settles it and continues with the next one. m_BytesLeft counts down the current
 * client frame, and at zero FinishFrame deletes the clone that held it.
 */
#include "streamdriver/hardware/AudioRenderPin.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioPinFormat.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/EngineClientOwner.h"
#include "streamdriver/hardware/PinAudioStream.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

// The null entries are the connect, disconnect, clock and allocator slots, which this pin does not
// supply.
const KSPIN_DISPATCH AudioRenderPinDispatch = {&AudioRenderPin::Create,
                                               &AudioRenderPin::Close,
                                               &AudioRenderPin::Process,
                                               &AudioRenderPin::Reset,
                                               AudioRenderSetDataFormat,
                                               &AudioRenderPin::SetDeviceState,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr};

namespace
{

constexpr ULONG kSpdifPinId = 1;
// Passed to Configure as the block size; ConfigureStream refuses a format whose maximum buffer
// holds fewer frames than this.
constexpr ULONG kPinBlockFrames = 64;
// A rate read that keeps meeting a new format id gives up.
constexpr int kConsistentAttempts = 8;

} // namespace

AudioRenderPin::AudioRenderPin(PKSPIN pin) : AudioPin(pin)
{
    KeInitializeSpinLock(&m_StreamLock);
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS AudioRenderPin::Create(PKSPIN pin, PIRP)
{
    auto* self = new AudioRenderPin(pin);
    if (self == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = Attach(self, pin, false);
    if (NT_SUCCESS(status))
    {
        self->m_SpdifPin = pin->Id == kSpdifPinId ? 1 : 0;
    }
    return status;
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS AudioRenderPin::Close(PKSPIN pin, PIRP)
{
    auto* self = static_cast<AudioRenderPin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_SUCCESS;
    }
    // A pin closed without passing through STOP still has its stream, so the stream is deactivated
    // and its end reported before it is removed.
    if (self->m_Stream != nullptr)
    {
        self->Deactivate();
        self->m_Context->OnStreamActivityChanged(false, pin);
        PinAudioStream* stream = nullptr;
        {
            // The pointer is cleared under the stream lock, so code that tests m_Stream under that
            // lock sees either a stream still present or null. The removal itself runs after the
            // lock is released.
            QueuedSpinLockGuard guard(self->m_StreamLock);
            stream = self->m_Stream;
            self->m_Stream = nullptr;
        }
        self->m_Context->GetAudioClient()->RemovePinStream(stream);
    }
    self->Detach(false);
    if (self->m_Context != nullptr && self->m_Context->GetDevice() != nullptr &&
        self->m_Record.OutputBlockIndex < self->m_Record.Outputs.Blocks.Count)
    {
        self->m_Context->GetDevice()->NotifyRenderStream(false);
    }
    self->ReleaseClock();
    return STATUS_SUCCESS;
}

bool AudioRenderPin::IsStreamActive()
{
    return m_Stream != nullptr && m_Stream->IsActive();
}

void AudioRenderPin::SetFirstChannel(ULONG channel)
{
    // Stored even without a stream, because ConfigureStream passes it to the next stream that is
    // set up.
    m_FirstChannel = channel;
    QueuedSpinLockGuard guard(m_StreamLock);
    if (m_Stream != nullptr)
    {
        m_Stream->SetFirstChannel(channel);
    }
}

void AudioRenderPin::Deactivate()
{
    if (m_Context != nullptr)
    {
        // The flag is cleared even when there is no active stream to stop, so a rate applied by
        // RUN is not reported after the pin leaves it.
        m_Context->SetRenderRateApplied(false);
    }
    if (m_Stream != nullptr && m_Stream->IsActive())
    {
        m_Context->GetAudioClient()->DeactivatePinStream(m_Stream);
    }
}

bool AudioRenderPin::MustHold() const
{
    return IsDeviceGone() || (m_Context->IsRebuildQueued() && m_SpdifPin == 0);
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS AudioRenderPin::SetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState)
{
    auto* self = static_cast<AudioRenderPin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_SUCCESS;
    }
    // Stored before the work is done, so each failure path below has to put fromState back.
    self->StoreState(toState);
    AudioEngineClient* client = self->m_Context != nullptr ? self->m_Context->GetAudioClient() : nullptr;
    switch (toState)
    {
    case KSSTATE_STOP:
        self->ReleaseClones();
        if (self->m_Stream != nullptr)
        {
            self->ReleaseClock();
            QueuedSpinLockGuard guard(self->m_StreamLock);
            client->RemovePinStream(self->m_Stream);
            self->m_Stream = nullptr;
        }
        break;
    case KSSTATE_ACQUIRE:
        // Only the way up from STOP builds a stream. Clock, stream and configuration are set up in
        // that order, and a failure undoes the steps already taken.
        if (fromState == KSSTATE_STOP)
        {
            self->m_ResetPosition = 0;
            if (client == nullptr)
            {
                self->StoreState(fromState);
                return STATUS_DEVICE_NOT_CONNECTED;
            }
            self->AcquireClock();
            PinAudioStream* stream = client->AddPinStream(self);
            if (stream == nullptr)
            {
                self->ReleaseClock();
                self->StoreState(fromState);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            {
                QueuedSpinLockGuard guard(self->m_StreamLock);
                self->m_Stream = stream;
            }
            const LONG result = self->ConfigureStream();
            if (result != 0)
            {
                // The pin stays in STOP, so it keeps no stream.
                {
                    QueuedSpinLockGuard guard(self->m_StreamLock);
                    self->m_Stream = nullptr;
                }
                client->RemovePinStream(stream);
                self->ReleaseClock();
                self->StoreState(fromState);
                return result;
            }
        }
        else if (self->m_Stream != nullptr)
        {
            // Coming down from PAUSE, the stream object is kept for the next run; only its
            // activity and the held client frames are given up.
            self->Deactivate();
            self->m_Context->OnStreamActivityChanged(false, pin);
            self->ReleaseClones();
        }
        break;
    case KSSTATE_PAUSE:
        if (fromState == KSSTATE_RUN)
        {
            // The position is not reset here but by the next Process call that gets past its state
            // check, under the stream lock.
            self->m_ResetPosition = 1;
        }
        break;
    case KSSTATE_RUN:
    {
        // The rate has to be in place before processing is prompted; if it fails, the pin returns
        // to its former state and no block is sent.
        const NTSTATUS status = self->ApplyRate();
        if (!NT_SUCCESS(status))
        {
            self->StoreState(fromState);
            return status;
        }
        KsPinAttemptProcessing(pin, TRUE);
        break;
    }
    }
    return STATUS_SUCCESS;
}

NTSTATUS AudioRenderPin::ApplyRate()
{
    AudioEngineClient* client = m_Context != nullptr ? m_Context->GetAudioClient() : nullptr;
    UsbAudioDevice* device = m_Context != nullptr ? m_Context->GetDevice() : nullptr;
    if (client == nullptr || device == nullptr || m_Wave == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // The index is only meaningful for the format whose id came with it. When that id differs from
    // the one in m_Record, the record is read again and the lookup repeated, so index and rate
    // table end up describing the same format.
    ULONG index = 0;
    bool consistent = false;
    for (int attempt = 0; attempt < kConsistentAttempts && !consistent; ++attempt)
    {
        ULONG formatId = 0;
        index = device->GetNearestSampleRateIndex(m_Wave->Format.nSamplesPerSec, &formatId);
        consistent = formatId == m_Record.FormatId;
        if (!consistent)
        {
            client->GetFormat(&m_Record);
        }
    }
    // The index is checked against both the record's count and the table limit before it is used
    // on Rates.
    if (!consistent || m_Record.Rates == nullptr || index >= m_Record.RateCount || index >= kMaxSampleRates)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // Raised before the rate is set, and taken back below if the engine does not confirm it.
    m_Context->SetRenderRateApplied(true);
    ULONG rate = 0;
    consistent = false;
    // formatId goes in as the expected id and is compared again after the call, so a rate set
    // under another format does not count.
    for (int attempt = 0; attempt < kConsistentAttempts && !consistent; ++attempt)
    {
        ULONG formatId = m_Record.FormatId;
        rate = client->SetSampleRateIndex(&formatId, index);
        consistent = formatId == m_Record.FormatId;
    }
    // Success means the engine reports exactly the table's rate at this index, which is the
    // device's nearest match to the wave format's rate.
    if (!consistent || rate != m_Record.Rates[index])
    {
        m_Context->SetRenderRateApplied(false);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

LONG AudioRenderPin::ConfigureStream()
{
    if (m_Stream == nullptr || m_Context == nullptr || !EnsureWaveFormat() || m_Context->GetAudioClient() == nullptr)
    {
        return kUnsuccessful;
    }
    AudioEngineClient* client = m_Context->GetAudioClient();
    if (m_SpdifPin != 0)
    {
        // This check comes before the device is told of the render stream, so a refused S/PDIF pin
        // leaves the device untouched.
        if (m_Context->IsAnyAsioSessionRunning() || m_Context->IsAnyPinStreaming())
        {
            return kUnsuccessful;
        }
        if (m_Context->GetDevice() != nullptr && NT_SUCCESS(m_Context->GetDevice()->NotifyRenderStream(true)))
        {
            client->GetFormat(&m_Record);
        }
    }
    client->GetFormat(&m_Record);
    const WAVEFORMATEX& wave = m_Wave->Format;
    // The zero test on nChannels has to precede the remainder, which would otherwise divide by
    // zero. The remainder test ensures that the container size below is a whole number of bytes.
    if (m_Stream->IsActive() || m_Record.MaximumBufferFrames < kPinBlockFrames || m_Record.MaximumBlockFrames == 0 ||
        wave.nChannels == 0 || wave.nBlockAlign % wave.nChannels != 0)
    {
        return kUnsuccessful;
    }
    // The container size: a 24-bit sample in four bytes is taken as four bytes.
    const ULONG bytesPerSample = wave.nBlockAlign / wave.nChannels;
    const ULONG channels = wave.nChannels != 0 ? wave.nChannels : m_Record.Outputs.ChannelCount;
    QueuedSpinLockGuard guard(m_StreamLock);
    // The sample size is passed as bytes minus one with the top bit set: 16-bit stereo has a block
    // align of 4, so 4 / 2 = 2 bytes gives 0x80000001, and four-byte containers give 0x80000003.
    return m_Stream->Configure(m_Record.FormatId, kPinBlockFrames, (bytesPerSample - 1) | 0x80000000u, channels,
                               true, m_FirstChannel);
}

NTSTATUS AudioRenderPin::Process(PKSPIN pin)
{
    auto* self = static_cast<AudioRenderPin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_PENDING;
    }
    QueuedSpinLockGuard guard(self->m_ProcessLock);
    // Starts a new collection of the flags that OnStatusFlags ORs in.
    self->m_StatusWord = 0;
    if (self->MustHold() || self->GetState() != KSSTATE_RUN)
    {
        // STATUS_PENDING keeps the framework from calling again at once; processing resumes on a
        // later trigger, such as KsPinAttemptProcessing.
        return STATUS_PENDING;
    }
    AudioEngineClient* client = self->m_Context->GetAudioClient();
    {
        // This scope must end before SendBlocks, which takes the same spin lock itself; a spin
        // lock cannot be taken twice by its holder.
        QueuedSpinLockGuard streamGuard(self->m_StreamLock);
        if (self->m_Stream == nullptr)
        {
            return STATUS_PENDING;
        }
        if (self->m_Stream->TakeRestartSeen())
        {
            client->DeactivatePinStream(self->m_Stream);
        }
        if (self->m_ResetPosition != 0)
        {
            self->m_Stream->ResetPosition();
            self->m_ResetPosition = 0;
        }
    }
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr)
    {
        return STATUS_SUCCESS;
    }
    self->SendBlocks();
    KsStreamPointerUnlock(edge, FALSE);
    // With a block still in flight there is nothing more to do until OnTransferDone, so the
    // framework is told to wait.
    return self->m_InFlight != 0 ? STATUS_PENDING : STATUS_SUCCESS;
}

void AudioRenderPin::SendBlocks()
{
    AudioEngineClient* client = m_Context->GetAudioClient();
    const ULONG blockAlign = BlockAlign();
    if (blockAlign == 0)
    {
        return;
    }
    // At most one block is outstanding. The stream lock is taken anew in each pass and dropped
    // between blocks.
    while (m_InFlight == 0)
    {
        QueuedSpinLockGuard streamGuard(m_StreamLock);
        PinAudioStream* stream = m_Stream;
        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (stream == nullptr || edge == nullptr)
        {
            return;
        }
        // Zero means that a new client frame begins. The clone keeps that frame from going back to
        // the client while the leading edge moves on, and its byte count becomes the amount to
        // work off.
        if (m_BytesLeft == 0)
        {
            QueuedSpinLockGuard cloneGuard(m_CloneLock);
            PKSSTREAM_POINTER clone = nullptr;
            if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone)))
            {
                return;
            }
            m_BytesLeft = static_cast<LONG>(clone->OffsetIn.Remaining);
        }
        const ULONG remaining = edge->OffsetIn.Remaining;
        ULONG frames = remaining / blockAlign;
        if (frames == 0)
        {
            // An empty frame, or bytes short of a whole frame at its end: nothing to play.
            m_BytesLeft = 0;
            FinishFrame();
            if (KsStreamPointerAdvanceOffsets(edge, remaining, 0, TRUE) != STATUS_SUCCESS)
            {
                return;
            }
            continue;
        }
        // For example, 4000 bytes at a block align of 4 are 1000 frames. With a maximum of 480
        // they go out as 480, 480 and 40, and m_BytesLeft falls from 4000 to 2080, 160 and 0.
        if (frames > m_Record.MaximumBlockFrames)
        {
            frames = m_Record.MaximumBlockFrames;
        }
        const ULONG bytes = frames * blockAlign;
        {
            QueuedSpinLockGuard cloneGuard(m_CloneLock);
            m_BytesWritten += bytes;
        }
        m_CurrentBlock = edge->OffsetIn.Data;
        stream->SetBuffer(&m_CurrentBlock, frames);
        // Sampled before the start so that activity is reported only when this block is what made
        // the stream active.
        const bool wasActive = stream->IsActive();
        // Counted before the call, so the block is already on record if it has to wait. Only
        // kStaleFormat leaves the count raised, which ends the loop; any other result settles the
        // block right here.
        InterlockedIncrement(&m_InFlight);
        if (client->StartPinStream(stream) != StreamEngine::kStaleFormat)
        {
            // Taken at once (or refused, which drops it).
            InterlockedDecrement(&m_InFlight);
            {
                QueuedSpinLockGuard cloneGuard(m_CloneLock);
                m_BytesCompleted += bytes;
            }
            InterlockedExchangeAdd(&m_BytesLeft, -static_cast<LONG>(bytes));
            if (m_BytesLeft <= 0)
            {
                m_BytesLeft = 0;
                FinishFrame();
            }
        }
        if (!wasActive && stream->IsActive())
        {
            m_Context->OnStreamActivityChanged(true, m_Pin);
        }
        // The edge moves on even when the block is waiting, since the clone still holds its data.
        // A failed advance ends the loop.
        if (!NT_SUCCESS(KsStreamPointerAdvanceOffsets(edge, bytes, 0, FALSE)))
        {
            return;
        }
    }
}

void AudioRenderPin::FinishFrame()
{
    // Callers must not hold the clone lock here, which is why the byte counts are updated in
    // scopes of their own.
    QueuedSpinLockGuard guard(m_CloneLock);
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
    if (clone != nullptr)
    {
        // The header is reached through the clone, so it has to be stamped before the clone is
        // deleted.
        StampHeader(clone->StreamHeader);
        KsStreamPointerDelete(clone);
    }
}

// DISPATCH_LEVEL, with the engine client's list lock held.
void AudioRenderPin::OnTransferDone(PinAudioStream* stream)
{
    QueuedSpinLockGuard guard(m_ProcessLock);
    // ReleaseClones zeroes m_InFlight, so a completion that arrives after it changes no byte
    // counts and sends nothing.
    if (m_InFlight > 0)
    {
        const ULONG bytes = BlockAlign() * stream->GetBlockFrames();
        {
            QueuedSpinLockGuard cloneGuard(m_CloneLock);
            m_BytesCompleted += bytes;
        }
        InterlockedExchangeAdd(&m_BytesLeft, -static_cast<LONG>(bytes));
        InterlockedDecrement(&m_InFlight);
        // When the pin must hold, the frame is given up early although bytes remain, so the client
        // gets it back. Otherwise SendBlocks continues with the next block, which needs m_InFlight
        // to be back at zero.
        if (m_BytesLeft <= 0 || MustHold())
        {
            m_BytesLeft = 0;
            FinishFrame();
        }
        else
        {
            SendBlocks();
        }
    }
    if (GetState() == KSSTATE_RUN && m_InFlight == 0)
    {
        // The request is asynchronous because the processing lock is still held here; Process
        // takes that lock and could not run inside this call.
        KsPinAttemptProcessing(m_Pin, TRUE);
    }
}

void AudioRenderPin::OnFormatMismatch(PinAudioStream*, ULONG)
{
    // The id passed in is not needed, since ConfigureStream reads the format record afresh and
    // configures the stream with the id found there.
    ConfigureStream();
}

void AudioRenderPin::OnStatusFlags(PinAudioStream*, ULONG flags)
{
    // Flags accumulate until the next Process call clears the word.
    InterlockedOr(&m_StatusWord, static_cast<LONG>(flags));
}

void AudioRenderPin::OnStreamingChanged(ULONG reason)
{
    if (reason != kStreamingPaused)
    {
        return;
    }
    // A pin without a context is treated as removed. In the not-started and started states a pause
    // keeps the held frames; in every other state they are released.
    const PnpState state = m_Context != nullptr ? m_Context->GetPnpState() : PnpState::Removed;
    if (state != PnpState::NotStarted && state != PnpState::Started)
    {
        ReleaseClones();
    }
}

void AudioRenderPin::Reset(PKSPIN pin)
{
    auto* self = static_cast<AudioRenderPin*>(FromPin(pin));
    if (self != nullptr)
    {
        self->ReleaseClones();
    }
}

void AudioRenderPin::ReleaseClones()
{
    // The stream is stopped before the clones go, because they hold the frames its current block
    // points into. It also comes before the clone lock, which must not be held during engine
    // calls.
    Deactivate();
    QueuedSpinLockGuard guard(m_CloneLock);
    DeleteClones();
    InterlockedExchange(&m_InFlight, 0);
    InterlockedExchange(&m_BytesLeft, 0);
    // Bytes written but not yet played count as completed, so the two totals agree again once the
    // frames are dropped.
    m_BytesCompleted = m_BytesWritten;
}
