/*
 * Runs one client's double-buffered audio session: locked client pages are cut into periods that a
 * ring stream fills and empties, and the client releases halves in strict alternation. The stream
 * exists only while both directions are mapped, so mapping comes before Start, and unmapping
 * either direction removes it. While streaming, OnPacket drives input and output together, and
 * BufferDone returns a half and catches up on output that fell behind. Both sides share the half
 * and period counters, the release marks and the event pointers under the stream's deliver lock.
 * Status flags are changed with interlocked operations instead and reach the client through a
 * refused BufferDone.
 */
#include "streamdriver/hardware/AsioClientSession.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstring>

namespace
{

constexpr ULONG kBytesPerSample = 4;
constexpr ULONG kMinimumHalfFrames = 16;
// Also the length of the silence buffer. ConfigureStream refuses longer periods, so the silent
// first period never reads past kSilence.
constexpr ULONG kDefaultMaximumBufferFrames = 2048;
// Tries to read the format and the rate index under one format id.
constexpr ULONG kConsistentReadTries = 8;
// Input state of a half.
constexpr ULONG kHalfFilling = 0;
// Set when a half has been filled. Input stays out of such a half until BufferDone frees it, so
// unread samples are not overwritten.
constexpr ULONG kHalfOwnedByHost = 1;
constexpr ULONG kHalfFree = 2;

// The output lead-in: the first period only moves the write position, and adding silence into the
// mixed-in-place output ring moves it without changing what the device plays.
const LONG kSilence[kDefaultMaximumBufferFrames] = {};
// All entries share the one silence block, which works because output data is only read.
const void* const kSilentBuffers[kMaxChannelBlocks] = {
    kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence,
    kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence,
    kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence, kSilence};

bool HasSeveralRates(AudioEngineClient* client)
{
    AudioFormatRecord format;
    client->GetFormat(&format);
    return format.RateCount > 1;
}

} // namespace

AsioClientSession::AsioClientSession(DeviceContext* context) : m_Context(context)
{
    // No format has been fetched yet. Attach passes this value plus one, which wraps to 0, so the
    // first comparison in OnFormatMismatch differs and the format is loaded.
    m_Format.FormatId = 0xFFFFFFFF;
    InitializeListHead(&m_WaitQueue);
    KeInitializeSpinLock(&m_WaitLock);
}

AsioClientSession::~AsioClientSession()
{
    // The owner resets the session when its handle closes; this only catches what is left.
    if (m_SetupMask != 0 || !IsListEmpty(&m_WaitQueue))
    {
        Reset();
    }
}

bool AsioClientSession::IsReady()
{
    return m_Context != nullptr && m_Context->IsDeviceReady();
}

bool AsioClientSession::IsStreamActive()
{
    return m_Stream != nullptr && m_Stream->IsActive();
}

bool AsioClientSession::IsRunning()
{
    return IsStreamActive();
}

// Validates the half length, then locks and maps the halves one by one. A half that fails is
// skipped and its address stays null, so the call can succeed with some channels missing. The
// second direction to be mapped triggers creation of the stream through Attach.
NTSTATUS AsioClientSession::MapBuffers(Direction direction, const AsioBufferRecord& record, KPROCESSOR_MODE mode)
{
    const bool input = direction == Direction::Input;
    PMDL(&mdls)[kAsioMaxChannels][2] = input ? m_InputMdls : m_OutputMdls;
    // One locked half is enough to count the direction as mapped. If no half could be locked
    // before, the call goes ahead as a first mapping.
    for (const auto& channel : mdls)
    {
        if (channel[0] != nullptr || channel[1] != nullptr)
        {
            return input ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
        }
    }
    // A half must hold whole 32-bit frames and fit the buffer range the engine can serve.
    ULONG maximum = kDefaultMaximumBufferFrames;
    if (m_Context != nullptr && m_Context->GetAudioClient() != nullptr)
    {
        AudioFormatRecord format;
        m_Context->GetAudioClient()->GetFormat(&format);
        if (format.MaximumBufferFrames != 0)
        {
            maximum = format.MaximumBufferFrames < maximum ? format.MaximumBufferFrames : maximum;
        }
    }
    // A half of 1024 bytes is 256 frames. The smallest accepted half is 16 frames, or 64 bytes,
    // and 1026 bytes fails because it ends inside a sample.
    const ULONG frames = record.HalfBytes / kBytesPerSample;
    if (record.HalfBytes % kBytesPerSample != 0 || frames < kMinimumHalfFrames || frames > maximum)
    {
        return STATUS_INVALID_PARAMETER;
    }
    // Both directions share one half length, so the smaller wins: inputs of 512 frames and outputs
    // of 256 give 256, and the periods then fit in both buffers.
    if (m_HalfFrames == 0 || m_HalfFrames > frames)
    {
        m_HalfFrames = frames;
    }
    void*(&addresses)[2][kAsioMaxChannels] = input ? m_InputAddresses : m_OutputAddresses;
    for (ULONG c = 0; c < kAsioMaxChannels; ++c)
    {
        for (ULONG h = 0; h < 2; ++h)
        {
            const ULONGLONG pointer = record.Buffers[c][h];
            if (pointer == 0)
            {
                continue;
            }
            PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(pointer)), record.HalfBytes,
                                     FALSE, FALSE, nullptr);
            if (mdl == nullptr)
            {
                continue;
            }
            try
            {
                // Failure is raised as an exception, not returned. At that point no pages are
                // locked, so the handler only frees the MDL; unlocking it there would be wrong.
                MmProbeAndLockPages(mdl, mode, IoWriteAccess);
            }
            catch (const RaisedStatus&)
            {
                IoFreeMdl(mdl);
                continue;
            }
            // The streaming path runs at DISPATCH_LEVEL and outside the client's process context,
            // so it needs a system address instead of the client's pointer. If none is available,
            // the pages are already locked and must be unlocked before the MDL is freed.
            void* address = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
            if (address == nullptr)
            {
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
                continue;
            }
            mdls[c][h] = mdl;
            // The index order differs between the tables: MDLs go by channel then half, addresses
            // by half then channel, so that the pointer setters can pick a half and walk its
            // channels.
            addresses[h][c] = address;
        }
    }
    // Must come last: when this completes the pair, Attach configures the stream from
    // m_HalfFrames, and a later Start builds its pointers from the addresses stored above.
    Attach(input ? kAsioInputsMapped : kAsioOutputsMapped);
    return STATUS_SUCCESS;
}

// Tears down in reverse: stop deliveries, forget the addresses, remove the stream through Detach,
// and only then unlock. Unlocking earlier would let a delivery touch pages the system may already
// have reused. Repeating the call is harmless, since null MDLs are skipped.
void AsioClientSession::UnmapBuffers(Direction direction)
{
    const bool input = direction == Direction::Input;
    // Nothing of the streaming path may still point into the pages when they are unlocked.
    Quiesce();
    void*(&addresses)[2][kAsioMaxChannels] = input ? m_InputAddresses : m_OutputAddresses;
    std::memset(addresses, 0, sizeof addresses);
    Detach(input ? kAsioInputsMapped : kAsioOutputsMapped);
    PMDL(&mdls)[kAsioMaxChannels][2] = input ? m_InputMdls : m_OutputMdls;
    for (auto& channel : mdls)
    {
        for (PMDL& mdl : channel)
        {
            if (mdl != nullptr)
            {
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
                mdl = nullptr;
            }
        }
    }
}

// Unlike Stop, this does not ask for a started device, so teardown still deactivates the stream
// after Stop has refused. It clears the pointers of both directions, even when just one is being
// unmapped, because the stream cannot continue with one.
void AsioClientSession::Quiesce()
{
    if (m_Stream == nullptr || m_Context == nullptr || m_Context->GetAudioClient() == nullptr)
    {
        return;
    }
    m_Context->GetAudioClient()->SetRingStreamActive(m_Stream, false);
    // A delivery that began before the stream went inactive finishes under this lock.
    QueuedSpinLockGuard guard(*m_Stream->GetDeliverLock());
    std::memset(m_InputPointers, 0, sizeof m_InputPointers);
    std::memset(m_OutputPointers, 0, sizeof m_OutputPointers);
}

NTSTATUS AsioClientSession::SetEvents(HANDLE half0, HANDLE half1, KPROCESSOR_MODE mode)
{
    // The handles, not the referenced objects, mark the events as held. A non-null handle that
    // could not be referenced therefore blocks a second call until ReleaseEvents clears it.
    if (m_EventHandles[0] != nullptr || m_EventHandles[1] != nullptr)
    {
        return STATUS_SUCCESS;
    }
    const HANDLE handles[2] = {half0, half1};
    PKEVENT events[2] = {};
    for (ULONG h = 0; h < 2; ++h)
    {
        PVOID object = nullptr;
        // The reference keeps the event object alive even if the client closes its handle while
        // streaming. A handle that fails leaves a null entry, which the signalling code skips.
        if (handles[h] != nullptr && NT_SUCCESS(ObReferenceObjectByHandle(handles[h], EVENT_MODIFY_STATE,
                                                                          *ExEventObjectType, mode, &object,
                                                                          nullptr)))
        {
            events[h] = static_cast<PKEVENT>(object);
        }
    }
    if (m_Stream != nullptr)
    {
        // The stream may already exist and be delivering, and OnPacket reads both pointers under
        // this lock.
        QueuedSpinLockGuard guard(*m_Stream->GetDeliverLock());
        m_Events[0] = events[0];
        m_Events[1] = events[1];
    }
    else
    {
        m_Events[0] = events[0];
        m_Events[1] = events[1];
    }
    m_EventHandles[0] = half0;
    m_EventHandles[1] = half1;
    Attach(kAsioEventsHeld);
    return STATUS_SUCCESS;
}

void AsioClientSession::ReleaseEvents()
{
    PKEVENT events[2] = {};
    // Taken out under the deliver lock, so no period sets an event after its last reference.
    if (m_Stream != nullptr)
    {
        QueuedSpinLockGuard guard(*m_Stream->GetDeliverLock());
        events[0] = m_Events[0];
        events[1] = m_Events[1];
        m_Events[0] = nullptr;
        m_Events[1] = nullptr;
    }
    else
    {
        events[0] = m_Events[0];
        events[1] = m_Events[1];
        m_Events[0] = nullptr;
        m_Events[1] = nullptr;
    }
    for (PKEVENT event : events)
    {
        if (event != nullptr)
        {
            ObDereferenceObject(event);
        }
    }
    m_EventHandles[0] = nullptr;
    m_EventHandles[1] = nullptr;
    Detach(kAsioEventsHeld);
}

// Records what has been set up and creates the stream once both directions are there: inputs give
// mask 0x1, outputs then give 0x3. Holding events is not a condition, and an existing stream is
// kept.
void AsioClientSession::Attach(ULONG bits)
{
    m_SetupMask |= bits;
    const ULONG both = kAsioInputsMapped | kAsioOutputsMapped;
    if ((m_SetupMask & both) != both || m_Stream != nullptr || m_Context == nullptr)
    {
        return;
    }
    AudioEngineClient* client = m_Context->GetAudioClient();
    if (client == nullptr)
    {
        return;
    }
    m_Stream = client->AddClientRingStream(this);
    if (m_Stream == nullptr)
    {
        return;
    }
    m_Stream->SetBlockWriter(client->GetBlockWriter());
    // An id one above the stored one cannot match it, so this forces OnFormatMismatch to fetch the
    // format and configure the new stream. The stream is not active yet, so nothing is stopped or
    // restarted.
    OnFormatMismatch(m_Stream, m_Format.FormatId + 1);
}

void AsioClientSession::Detach(ULONG bits)
{
    const ULONG both = kAsioInputsMapped | kAsioOutputsMapped;
    const bool hadBoth = (m_SetupMask & both) == both;
    m_SetupMask &= ~bits;
    // The common half length is forgotten only when neither direction is mapped. While one
    // remains, a new mapping can lower it but not raise it.
    if ((m_SetupMask & both) == 0)
    {
        m_HalfFrames = 0;
    }
    if (hadBoth && (m_SetupMask & both) != both && m_Stream != nullptr)
    {
        // The member is cleared before the removal, so later calls on the session no longer find
        // the stream.
        ClientRingAudioStream* stream = m_Stream;
        m_Stream = nullptr;
        m_Context->GetAudioClient()->RemoveClientRingStream(stream);
    }
}

// Halves the buffer size until it fits the format's largest block, doubling the count each time.
// With a size of 1024 and a largest block of 256 it goes 1024, 512, 256 and yields 4 periods. The
// count is thus a power of two, and it is 1 when the size is 0 or the format gives no largest
// block.
void AsioClientSession::ComputePeriodsPerHalf()
{
    const ULONG maximumBlock = m_Format.MaximumBlockFrames;
    ULONG size = m_BufferSize;
    ULONG periods = 1;
    if (maximumBlock != 0)
    {
        while (size > maximumBlock)
        {
            size >>= 1;
            periods <<= 1;
        }
    }
    m_PeriodsPerHalf = periods;
}

bool AsioClientSession::ConfigureStream()
{
    ComputePeriodsPerHalf();
    const ULONG periods = m_PeriodsPerHalf;
    // With 1024 frames per half and 4 periods, the stream is configured for 256 frames. Fewer
    // frames than periods gives 0, which is refused below.
    const ULONG period = m_HalfFrames / periods;
    // The session's pointer tables hold kAsioMaxChannels channels per direction.
    if (period == 0 || period > m_Format.MaximumBufferFrames || period > kDefaultMaximumBufferFrames ||
        m_Format.Inputs.ChannelCount > kAsioMaxChannels || m_Format.Outputs.ChannelCount > kAsioMaxChannels)
    {
        return false;
    }
    if (m_Stream->Configure(m_Format, period, kBytesPerSample, 0, 0) != 0)
    {
        return false;
    }
    // Updated only after the stream accepted the layout, so the count used while streaming stays
    // paired with the stream's own block length.
    m_StreamPeriods = periods;
    return true;
}

void AsioClientSession::SetInputPointers()
{
    const ULONG period = m_Stream != nullptr ? m_Stream->GetBlockFrames() : 0;
    for (ULONG c = 0; c < kAsioMaxChannels; ++c)
    {
        auto* base = static_cast<UCHAR*>(m_InputAddresses[m_InputHalf][c]);
        // The byte offset of the current period within the half: for 256-frame periods, period 3
        // starts at 4 * 256 * 3 = 3072. Channels without a mapping stay null instead of getting an
        // offset from null.
        m_InputPointers[c] = base == nullptr ? nullptr : base + kBytesPerSample * period * m_InputPeriod;
    }
}

void AsioClientSession::SetOutputPointers()
{
    const ULONG period = m_Stream != nullptr ? m_Stream->GetBlockFrames() : 0;
    for (ULONG c = 0; c < kAsioMaxChannels; ++c)
    {
        const auto* base = static_cast<const UCHAR*>(m_OutputAddresses[m_OutputHalf][c]);
        m_OutputPointers[c] = base == nullptr ? nullptr : base + kBytesPerSample * period * m_OutputPeriod;
    }
}

// Brings the stream's layout up to date, resets the counters under the deliver lock and only then
// activates the stream. Calling it on an active stream skips the layout step but still resets the
// counters.
NTSTATUS AsioClientSession::Start()
{
    if (m_Context == nullptr || m_Context->GetPnpState() != PnpState::Started || !IsReady() ||
        m_Stream == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    AudioEngineClient* client = m_Context->GetAudioClient();
    // The periods must tile the half exactly: a buffer size set since the stream was configured
    // changes the period.
    if (!m_Stream->IsActive())
    {
        ComputePeriodsPerHalf();
        if ((m_StreamPeriods != m_PeriodsPerHalf || m_Stream->GetBlockFrames() != m_HalfFrames / m_PeriodsPerHalf) &&
            !ConfigureStream())
        {
            return STATUS_UNSUCCESSFUL;
        }
    }
    {
        QueuedSpinLockGuard guard(*m_Stream->GetDeliverLock());
        m_StatusFlags = 0;
        for (PKEVENT event : m_Events)
        {
            if (event != nullptr)
            {
                KeClearEvent(event);
            }
        }
        m_InputHalf = 0;
        // Starting in the last period makes the first delivery complete half 0 at once. With 4
        // periods the counter starts at 3 and the first OnPacket takes it to 4, so the client is
        // woken after one period and not after a whole half.
        m_InputPeriod = m_StreamPeriods - 1;
        m_OutputHalf = 1;
        m_OutputPeriod = 0;
        m_OutputReleased[0] = 0;
        // Output half 1 counts as released from the start, since the client cannot have released
        // anything yet. Its periods are sent while the client works on half 0.
        m_OutputReleased[1] = 1;
        m_InputState[0] = kHalfFree;
        m_InputState[1] = kHalfFree;
        m_PendingOutput = 0;
        // BufferDone flips this before using it, so the first release after a start applies to
        // half 0.
        m_ReleaseToggle = 1;
        m_FirstPeriod = true;
        SetInputPointers();
        SetOutputPointers();
        m_SamplePosition = 0;
    }
    // The stream gets its first input pointers before it is activated, while no delivery competes
    // for them.
    m_Stream->Drain(m_InputPointers, 0);
    // Read before the activation below, which would make the engine count as streaming because of
    // this very stream.
    const bool firstStream = !client->IsStreaming();
    client->SetRingStreamActive(m_Stream, true);
    if (firstStream && HasSeveralRates(client))
    {
        // The rate is fixed from now on: the audio stack's clients re-read their formats.
        m_Context->RaiseFormatChange(nullptr);
    }
    m_Context->GenerateControlEvent(KSPROPSETID_DeviceControl);
    return STATUS_SUCCESS;
}

NTSTATUS AsioClientSession::Stop()
{
    if (m_Context == nullptr || m_Context->GetPnpState() != PnpState::Started || !IsReady() ||
        m_Stream == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    AudioEngineClient* client = m_Context->GetAudioClient();
    client->SetRingStreamActive(m_Stream, false);
    // Checked after the deactivation, so a count of 0 means this was the last active stream and
    // the rate is free to change again.
    if (client->GetActiveStreamCount() == 0 && HasSeveralRates(client))
    {
        m_Context->RaiseFormatChange(nullptr);
    }
    m_Context->GenerateControlEvent(KSPROPSETID_DeviceControl);
    return STATUS_SUCCESS;
}

// Handles one delivered input period, with the deliver lock held by the caller. It advances the
// input, sends or defers one output period, signals the client if a half was filled, and asks for
// the next period. One output period per input period keeps both directions in step.
void AsioClientSession::OnPacket(RingAudioStream*)
{
    ++m_InputPeriod;
    m_SamplePosition += m_Stream->GetBlockFrames();
    bool completed = false;
    if (m_InputPeriod >= m_StreamPeriods)
    {
        m_InputState[m_InputHalf] = kHalfOwnedByHost;
        m_InputPeriod = 0;
        m_InputHalf ^= 1;
        completed = true;
    }
    SetInputPointers();
    if (m_FirstPeriod)
    {
        // The output runs one period ahead of the input.
        m_Stream->WriteOutputBlock(kSilentBuffers);
        m_FirstPeriod = false;
    }
    // Here m_InputHalf has already moved on, so in step it names the same half as m_OutputHalf.
    // With 4 periods, deliveries 1 to 4 send output half 1, and delivery 5 needs half 0 to have
    // been released.
    if (m_OutputReleased[m_InputHalf] != 0)
    {
        WriteOutputPeriod();
    }
    else
    {
        // The client is late. The owed period is counted, and BufferDone sends it once the half is
        // released.
        ++m_PendingOutput;
    }
    if (completed && m_Events[m_InputHalf] != nullptr)
    {
        // The flip above has happened, so filling half 0 sets event 1 and filling half 1 sets
        // event 0. The priority boost is 8, and FALSE means no wait follows directly.
        KeSetEvent(m_Events[m_InputHalf], 8, FALSE);
    }
    // If the client still holds the next half, input pauses here, and the release in BufferDone
    // picks it up again.
    if (m_InputState[m_InputHalf] != kHalfOwnedByHost)
    {
        m_InputState[m_InputHalf] = kHalfFilling;
        // May complete the next period at once and call back in: nothing runs after it.
        m_Stream->Drain(m_InputPointers, 0);
    }
}

LONG AsioClientSession::WriteOutputPeriod()
{
    const LONG result = m_Stream->WriteOutputBlock(m_OutputPointers);
    // The stream's own refusal (no writer, or an activation under way) wrote nothing and is no
    // engine refusal.
    if (result < 0 && result != kUnsuccessful)
    {
        // Safe under the deliver lock only because this flag is not among kStreamFailedFlags:
        // those lead to WakeHostForStatus, which acquires the same lock and would deadlock.
        OnStatusFlags(m_Stream, kAsioOutputRefused);
    }
    // The position advances even when the write was refused, so output stays aligned with input.
    // After the last period the half loses its release mark and must be released again before it
    // is sent once more.
    if (++m_OutputPeriod >= m_StreamPeriods)
    {
        m_OutputReleased[m_OutputHalf] = 0;
        m_OutputPeriod = 0;
        m_OutputHalf ^= 1;
    }
    SetOutputPointers();
    return result;
}

// Continues input that OnPacket left paused. Both conditions matter: the current half must be back
// from the client, and the stream must report a complete block. The drain comes last, as it can
// call back into OnPacket.
void AsioClientSession::ResumeInputIfComplete()
{
    if (m_InputState[m_InputHalf] != kHalfOwnedByHost && m_Stream->IsBlockComplete())
    {
        m_InputState[m_InputHalf] = kHalfFilling;
        m_Stream->Drain(m_InputPointers, 0);
    }
}

NTSTATUS AsioClientSession::BufferDone()
{
    if (m_Context == nullptr || m_Context->GetPnpState() != PnpState::Started || m_Stream == nullptr ||
        !m_Stream->IsActive() || m_Context->GetDevice() == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // The client does not say which half it finished; releases are taken to alternate 0, 1, 0, 1
    // from the start. The toggle moves even when the call ends up refused, so a refused call must
    // not be repeated for the same half.
    m_ReleaseToggle = 1 - m_ReleaseToggle;
    const ULONG half = m_ReleaseToggle;
    const ULONG clock = m_Context->GetDevice()->UpdateClockStatus();
    if (clock == 0)
    {
        AddStatusFlags(kAsioClockUnlocked);
    }
    else if (clock == 2)
    {
        AddStatusFlags(kAsioClockRateMismatch);
    }
    // A pending flag refuses the call, but the half is still released below. Flags persist until
    // TakeStatusFlags, so later calls are refused too. A flag raised by the output writes below
    // shows up in the next call.
    const NTSTATUS status = m_StatusFlags != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    {
        QueuedSpinLockGuard guard(*m_Stream->GetDeliverLock());
        m_OutputReleased[half] = 1;
        // Late output is sent late, not dropped.
        while (m_OutputReleased[m_OutputHalf] != 0 && m_PendingOutput > 0)
        {
            WriteOutputPeriod();
            --m_PendingOutput;
        }
        m_InputState[half] = kHalfFree;
        ResumeInputIfComplete();
    }
    // Waits for half 1 because Start sets the toggle to 1, the value it has right here; the
    // client's next release is half 0 either way. It runs after the guard's scope, since Start
    // acquires the deliver lock itself.
    if (m_RestartRequest != 0 && half == 1)
    {
        m_RestartRequest = 0;
        Stop();
        Start();
    }
    return status;
}

ULONG AsioClientSession::TakeStatusFlags()
{
    // Reading and clearing in one step means a flag added at the same moment is either returned
    // now or kept for the next read.
    return static_cast<ULONG>(InterlockedExchange(&m_StatusFlags, 0));
}

void AsioClientSession::AddStatusFlags(ULONG flags)
{
    LONG seen = m_StatusFlags;
    for (;;)
    {
        // Retries until no other writer came between. Adding 0x80 to 0x1 aims for 0x81; if another
        // thread stored 0x3 meanwhile, the exchange fails and the next round stores 0x83.
        const LONG previous = InterlockedCompareExchange(&m_StatusFlags, seen | static_cast<LONG>(flags), seen);
        if (previous == seen)
        {
            return;
        }
        seen = previous;
    }
}

ULONGLONG AsioClientSession::GetPosition()
{
    if (!IsStreamActive())
    {
        m_SamplePosition = 0;
        return 0;
    }
    return m_SamplePosition;
}

// Moves the session to the engine's current format. The id passed in only shows that something
// changed; the record, with its own id, is fetched again. An active stream is stopped first and
// restarted if the new layout is accepted, while an inactive one is only reconfigured.
void AsioClientSession::OnFormatMismatch(RingAudioStream*, ULONG formatId)
{
    if (formatId == m_Format.FormatId || m_Stream == nullptr || m_Context == nullptr)
    {
        return;
    }
    const bool wasActive = m_Stream->IsActive();
    if (wasActive)
    {
        Stop();
    }
    m_Context->GetAudioClient()->GetFormat(&m_Format);
    const bool restarted = ConfigureStream() && wasActive && NT_SUCCESS(Start());
    if (wasActive)
    {
        // Must follow the Start above, which clears the status flags and would wipe this one.
        AddStatusFlags(kAsioRestarted);
        // A session that cannot run on the new format stays stopped: its host must learn it from
        // a refused BUFFER_DONE rather than wait for halves that never come.
        if (!restarted)
        {
            WakeHostForStatus();
        }
    }
}

void AsioClientSession::OnStatusFlags(RingAudioStream*, ULONG flags)
{
    if ((flags & kAsioRestartRequest) != 0)
    {
        // Only noted here: BufferDone performs the restart. The bit is removed before the flags
        // are stored, so it does not cause a refusal by itself.
        m_RestartRequest = 1;
        flags &= ~kAsioRestartRequest;
    }
    AddStatusFlags(flags);
    if ((flags & kStreamFailedFlags) != 0)
    {
        WakeHostForStatus();
    }
}

// The host reads the status only when a BUFFER_DONE is refused, and sends that only after a half
// event: without one, a stream that stopped for good would leave it waiting for ever.
void AsioClientSession::WakeHostForStatus()
{
    if (m_Stream == nullptr)
    {
        return;
    }
    QueuedSpinLockGuard guard(*m_Stream->GetDeliverLock());
    // Uses the same event index as OnPacket, so the client, waiting for its next half, wakes as if
    // that half had arrived.
    if (m_Events[m_InputHalf] != nullptr)
    {
        KeSetEvent(m_Events[m_InputHalf], 8, FALSE);
    }
}

NTSTATUS AsioClientSession::QueueWait(PIRP irp)
{
    if (m_Context == nullptr || m_Context->GetPnpState() != PnpState::Started)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // Must precede the queueing: once in the queue, the request can be completed or cancelled on
    // another thread and must not be touched here. It also obliges the function to return
    // STATUS_PENDING, even if CompleteAllWaits has already finished the request.
    IoMarkIrpPending(irp);
    KsAddIrpToCancelableQueue(&m_WaitQueue, &m_WaitLock, irp, KsListEntryTail, nullptr);
    // The device may have gone between the check and the queueing, after its loss completed the
    // queue: nothing would complete this one then.
    UsbAudioDevice* device = m_Context->GetDevice();
    if (device == nullptr || !device->IsStarted())
    {
        CompleteAllWaits();
    }
    return STATUS_PENDING;
}

void AsioClientSession::CompleteWait()
{
    // Once removed from the queue, the request belongs to this function and cancellation can no
    // longer complete it a second time.
    PIRP irp = KsRemoveIrpFromCancelableQueue(&m_WaitQueue, &m_WaitLock, KsListEntryHead,
                                              KsAcquireAndRemoveOnlySingleItem);
    if (irp != nullptr)
    {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        KsCompletePendingRequest(irp);
    }
}

void AsioClientSession::CompleteAllWaits()
{
    for (;;)
    {
        PIRP irp = KsRemoveIrpFromCancelableQueue(&m_WaitQueue, &m_WaitLock, KsListEntryHead,
                                                  KsAcquireAndRemove);
        if (irp == nullptr)
        {
            return;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        KsCompletePendingRequest(irp);
    }
}

// Returns the request itself if it is valid, otherwise a neighbouring size or 0, so callers test
// validity by comparing the result with what they asked for. Requests at or beyond a limit return
// that limit, even if the maximum lies off the grid.
ULONG AsioClientSession::ValidateBufferSize(ULONG requested)
{
    if (!IsReady())
    {
        return 0;
    }
    UsbAudioDevice* device = m_Context->GetDevice();
    // A running stream keeps the size it streams with: its own, or the default when it has none,
    // which the session cannot take as its own while running. No other size validates.
    if (IsStreamActive())
    {
        return m_BufferSize;
    }
    AudioFormatRecord format;
    ULONG rateIndex = 0;
    ULONG tries = 0;
    for (;; ++tries)
    {
        if (tries == kConsistentReadTries)
        {
            return 0;
        }
        ULONG formatId = 0;
        device->GetAudioFormat(&format);
        rateIndex = device->GetSampleRateIndex(&formatId);
        // The format and the rate index come from separate calls and may straddle a format change.
        // Only equal ids show that the index belongs to this format's tables; after 8 failed tries
        // the answer is 0.
        if (formatId == format.FormatId)
        {
            break;
        }
    }
    ULONG minimum = 0;
    if (rateIndex < format.RateCount && format.MinimumBlockSizes != nullptr)
    {
        minimum = format.MinimumBlockSizes[rateIndex];
    }
    ULONG maximum = format.MaximumBufferFrames;
    const ULONG granularity = device->GetBufferGranularity(rateIndex);
    // With a stream present, the mapped half is a further upper limit, since a larger size would
    // not fit the client's buffers.
    if (m_Stream != nullptr && m_HalfFrames < maximum)
    {
        maximum = m_HalfFrames;
    }
    if (requested <= minimum)
    {
        return minimum;
    }
    if (requested >= maximum)
    {
        return maximum;
    }
    if (minimum > maximum)
    {
        return 0;
    }
    // A candidate that stops growing ends the grid.
    for (ULONG candidate = minimum > 1 ? minimum : 1;;)
    {
        if (requested == candidate)
        {
            return requested;
        }
        const ULONG next = granularity < 1 ? candidate * 2 : candidate + granularity;
        if (next <= candidate || next > maximum)
        {
            return 0;
        }
        if (requested < next)
        {
            return requested - candidate < next - requested ? candidate : next;
        }
        candidate = next;
    }
}

// Accepts only a size that validates to itself; nothing is rounded. With a client the size belongs
// to this session, without one it also becomes the shared default. While streaming, only the
// current size passes.
NTSTATUS AsioClientSession::SetBufferSize(ULONG requested)
{
    if (requested == 0 || ValidateBufferSize(requested) != requested)
    {
        return STATUS_UNSUCCESSFUL;
    }
    if (DefaultBufferSize != requested && m_ClientFile == nullptr)
    {
        DefaultBufferSize = requested;
        if (m_Context != nullptr)
        {
            // The new default concerns the other open handles too. The flag makes their next
            // BufferDone fail, which prompts those clients to read the status.
            ControlFilter::ForEachOpen(m_Context->GetKsDevice(), [](ControlFilter& control) {
                control.GetAsioSession().AddStatusFlags(kAsioDefaultSizeChanged);
            });
        }
        else
        {
            AddStatusFlags(kAsioDefaultSizeChanged);
        }
    }
    else if (m_BufferSize == requested || m_ClientFile == nullptr)
    {
        return STATUS_SUCCESS;
    }
    m_BufferSize = requested;
    // A running stream keeps its periods; the next start takes the new size.
    ComputePeriodsPerHalf();
    if (m_Context != nullptr)
    {
        m_Context->GenerateControlEvent(KSPROPSETID_DeviceControl);
    }
    return STATUS_SUCCESS;
}

ULONG AsioClientSession::GetReportedBufferSize() const
{
    // The session's own size counts only while it has a client, so after Reset the default is
    // reported even though m_BufferSize keeps its value.
    return m_ClientFile != nullptr && m_BufferSize != 0 ? m_BufferSize : DefaultBufferSize;
}

void AsioClientSession::NoteSampleRate(ULONG rate)
{
    RequestedSampleRate = rate;
    // The check below covers a rate noted earlier by another handle as well, so that note is
    // dropped.
    if (m_RateNoted != 0)
    {
        InterlockedExchange(&m_RateNoted, 0);
    }
    KeepBufferSizeValid();
}

void AsioClientSession::NoteSampleRateLater()
{
    InterlockedExchange(&m_RateNoted, 1);
}

void AsioClientSession::ApplyNotedRate()
{
    // The plain read avoids an interlocked operation in the usual case. The note is cleared before
    // the check, so one that arrives during it survives for the next request.
    if (m_RateNoted != 0 && InterlockedExchange(&m_RateNoted, 0) != 0)
    {
        KeepBufferSizeValid();
    }
}

void AsioClientSession::KeepBufferSizeValid()
{
    if (IsStreamActive())
    {
        return;
    }
    // If the own size is 96 and the grid becomes 64, 128, 256, this yields 128. A default of 256
    // is then preferred as it fits; a default of 100 does not, so 128 is taken. If nothing fits,
    // the 0 is refused by SetBufferSize and the old size stays.
    const ULONG own = ValidateBufferSize(m_BufferSize);
    if (own == m_BufferSize)
    {
        return;
    }
    const ULONG preferred = DefaultBufferSize;
    SetBufferSize(ValidateBufferSize(preferred) == preferred ? preferred : own);
}

bool AsioClientSession::CanUseSampleRate(ULONG rate)
{
    if (m_Context == nullptr || m_Context->GetDevice() == nullptr || m_Context->GetAudioClient() == nullptr)
    {
        return false;
    }
    UsbAudioDevice* device = m_Context->GetDevice();
    AudioEngineClient* client = m_Context->GetAudioClient();
    // When this session is the sole active stream and the clock is internal, the answer comes from
    // the current format's rate list. Otherwise the device decides.
    if (client->GetActiveStreamCount() == 1 && IsStreamActive() && !device->IsExternalClockSelected())
    {
        AudioFormatRecord format;
        client->GetFormat(&format);
        for (ULONG i = 0; i < format.RateCount && format.Rates != nullptr; ++i)
        {
            if (format.Rates[i] == rate)
            {
                return true;
            }
        }
        return false;
    }
    return device->IsSampleRateSupported(rate);
}

// Waiting requests are finished first, so none outlives the handle. The result of Stop is ignored:
// it refuses without a stream or a started device, and unmapping deactivates the stream anyway.
// Events are released after the stream is gone, and clearing the client file last returns the
// session to the state without a client.
void AsioClientSession::Reset()
{
    CompleteAllWaits();
    Stop();
    if (m_Context != nullptr)
    {
        m_Context->GenerateControlEvent(KSPROPSETID_DeviceControl);
    }
    UnmapBuffers(Direction::Input);
    UnmapBuffers(Direction::Output);
    ReleaseEvents();
    m_ClientFile = nullptr;
}
