#include "streamdriver/hardware/UsbStreamManager.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/DeferredWorkItem.h"
#include "streamdriver/hardware/EngineClientOwner.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QpcToHundredNanoseconds.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbMidiPacket.h"

#include <cstring>

namespace
{

constexpr ULONGLONG kStopHoldOffMs = 100;
constexpr ULONG kWarmUpAfterRateWriteMs = 25;
constexpr LONG kMidiOutBudget = 8;
constexpr USHORT kClockValidControl = 0x0200;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr UCHAR kFirstClockEntity = 41;
constexpr UCHAR kClockInterface = 1;
constexpr UCHAR kInterfaceRequest = 0xF2;
constexpr USHORT kDefaultInterfaceIndex = 4;
constexpr ULONG kCyclePortRepeats = 3;

// Both streaming interfaces in alternate setting 1, the last configuration.
constexpr InterfaceProfile kStreamingProfile = {{0, 24}, {0, 1, 1, 0, 0, 0, 0, 0}, 1, 0, 0};

} // namespace

UsbStreamManager::UsbStreamManager(UsbAudioDevice* device, DeviceBinding* binding, PCWSTR basePath)
    : m_ClientOutputAllocator(NonPagedPoolNx, kPoolTagClientOutputRing),
      m_Engine(this, &m_OutputAllocator, &m_ClientOutputAllocator), m_AudioFormat{}, m_MidiFormat{},
      m_Device(device), m_Binding(binding),
      m_CallbackDelay(
          CallbackDelay::Identity{basePath, 0, 0, nullptr, &UsbStreamManager::QueryTopology, this}),
      m_CycleTimer(binding, &UsbStreamManager::RunCycle, this), m_Io(this)
{
    m_AudioFormat.FormatId = UsbAudioDevice::kNoFormat;
    m_MidiFormat.FormatId = UsbAudioDevice::kNoFormat;
    KeInitializeMutex(&m_Mutex, 0);
    KeInitializeEvent(&m_CycleIdle, NotificationEvent, TRUE);
    ULONG outputPorts = 0;
    ULONG inputPorts = 0;
    device->GetMidiPortCounts(&outputPorts, &inputPorts);
    m_MidiPort.Initialize(this, outputPorts, m_MidiFormat);
}

// IRQL == PASSIVE_LEVEL. The device object has stopped the transport by now.
UsbStreamManager::~UsbStreamManager()
{
    m_CycleTimer.Cancel();
    m_Engine.Destroy();
}

PDEVICE_OBJECT UsbStreamManager::GetLowerDevice()
{
    return m_Binding->GetLowerDevice();
}

PIO_REMOVE_LOCK UsbStreamManager::GetRemoveLock()
{
    return m_Binding->GetRemoveLock();
}

void UsbStreamManager::AcquireMutex()
{
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
}

void UsbStreamManager::ReleaseMutex()
{
    KeReleaseMutex(&m_Mutex, FALSE);
}

bool UsbStreamManager::AtPassiveLevel()
{
    return KeGetCurrentIrql() == PASSIVE_LEVEL;
}

ULONGLONG UsbStreamManager::TickCountMs()
{
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    return static_cast<ULONGLONG>(ticks.QuadPart) * KeQueryTimeIncrement() / 10000;
}

LONGLONG UsbStreamManager::PerformanceTime100ns()
{
    return QpcToHundredNanoseconds();
}

bool UsbStreamManager::IsStreaming()
{
    return m_Streaming != 0;
}

bool UsbStreamManager::IsMidiStarted()
{
    return m_MidiState == kMidiStartPending || m_MidiState == kMidiRunning;
}

NTSTATUS UsbStreamManager::Start()
{
    AcquireMutex();
    if (m_UsbStarted)
    {
        ReleaseMutex();
        return STATUS_SUCCESS;
    }
    m_ForceRateWrite = 1;
    const NTSTATUS status = m_Io.Start(kStreamingProfile);
    m_UsbStarted = NT_SUCCESS(status) ? 1 : 0;
    if (!NT_SUCCESS(status))
    {
        ReleaseMutex();
        return status;
    }
    if (m_Streaming)
    {
        m_RestartMarkerPending = 1;
        if (!m_RestartQueued && !m_StartQueued)
        {
            SwitchStreaming(kActionRestart, false);
        }
    }
    if (m_MidiState == kMidiStartPending || m_MidiState == kMidiRunning)
    {
        StartCycleTimer();
        m_MidiState = kMidiRunning;
    }
    ReleaseMutex();
    return status;
}

void UsbStreamManager::Stop()
{
    AcquireMutex();
    if (m_UsbStarted)
    {
        SwitchStreaming(kActionStop, true);
        SetMidiRunning(0, true);
        // A MIDI stop still waiting for its work item would otherwise leave the cycle armed, and
        // the armed timer holds the remove lock that removal waits for.
        if (m_CycleTimer.IsArmed())
        {
            StopCycleTimer();
        }
        if (m_MidiState == kMidiStopPending)
        {
            m_MidiState = kMidiStopped;
        }
        m_UsbStarted = 0;
        // Transfers still in flight would reach the pipes that the transport frees.
        if (m_Io.IsStreaming())
        {
            m_Io.StopIsoStreaming();
        }
        m_Io.Stop();
    }
    ReleaseMutex();
}

void UsbStreamManager::SetAudioFormat(const AudioFormatRecord& record)
{
    if (record.FormatId == m_AudioFormat.FormatId)
    {
        return;
    }
    if (m_UsbStarted)
    {
        SwitchStreaming(kActionStop, false);
    }
    m_AudioFormat = record;
    m_Io.ForgetFeedbackVerdict();
    const ULONG blocks =
        record.Inputs.Blocks.Count < kMaxChannelBlocks ? record.Inputs.Blocks.Count : kMaxChannelBlocks;
    const ULONG active = record.EngineInputChannels != 0 ? ActiveInputBlockCount(record) : 0;
    m_ActiveInputBlocks = active < blocks ? active : blocks;
    memset(m_InputSlots, 0, sizeof m_InputSlots);
}

void UsbStreamManager::SetMidiFormat(const MidiFormat& format)
{
    if (format.FormatId == m_MidiFormat.FormatId)
    {
        return;
    }
    m_MidiFormat = format;
    if (m_UsbStarted)
    {
        SetMidiRunning(0, false);
    }
    // The cycle swaps its buckets under the lock that a running cycle holds.
    m_MidiOut.SetFormat(format);
}

NTSTATUS UsbStreamManager::SetSampleRate(ULONG formatId, ULONG rateIndex)
{
    if (formatId != m_AudioFormat.FormatId)
    {
        return kNotSupported;
    }
    if (!AtPassiveLevel())
    {
        DeferredWorkItem::Queue(m_Binding, kPoolTagManagerWork, DeferredWorkItem::RunWhen::Started,
                                &UsbStreamManager::RateWorkItem, this, formatId, rateIndex);
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    AcquireMutex();
    if (m_UsbStarted && !m_Device->IsExternalClockSelected())
    {
        if (rateIndex >= m_AudioFormat.RateCount || m_AudioFormat.Rates == nullptr)
        {
            status = STATUS_INVALID_PARAMETER;
        }
        else
        {
            const ULONG rate = m_AudioFormat.Rates[rateIndex];
            m_RateWritten = 1;
            if (rate != m_Io.NominalRate() || m_ForceRateWrite)
            {
                // A stop deferred before this write is skipped when a client streams again by the
                // time it runs (a host's STOP, rate, START): the stream must not go on at the old
                // rate with the device retuned under it, so it restarts around the write.
                const bool restart = m_Streaming != 0 && rate != m_Io.NominalRate();
                if (restart)
                {
                    StopHalf(false);
                }
                status = m_Io.SetClockFrequency(rate);
                m_Io.SetClockSelector(m_ClockSelectorInput);
                m_ForceRateWrite = 0;
                if (restart && !NT_SUCCESS(StartHalf(true)))
                {
                    RetryRestart(1);
                }
            }
        }
    }
    ReleaseMutex();
    return status;
}

void UsbStreamManager::SetStreaming(ULONG mode)
{
    if (!AtPassiveLevel())
    {
        DeferredWorkItem::Queue(m_Binding, kPoolTagManagerWork, DeferredWorkItem::RunWhen::Started,
                                &UsbStreamManager::StreamingWorkItem, this, mode, 0);
        return;
    }
    AcquireMutex();
    if (mode == 0 || !m_Streaming)
    {
        SwitchStreaming(mode == 0 ? kActionStop : kActionStart, false);
    }
    ReleaseMutex();
}

void UsbStreamManager::SetMidiState(ULONG)
{
    if (m_MidiState == kMidiStopPending || m_MidiState == kMidiStopped)
    {
        SetMidiRunning(1, false);
    }
}

ULONGLONG UsbStreamManager::GetInputFrameCount()
{
    return m_Io.InFramesDelivered();
}

ULONG UsbStreamManager::GetRingGuardFrames()
{
    return kRingGuardFrames;
}

ULONG UsbStreamManager::GetCallbackDelay()
{
    return m_CallbackDelay.GetCallbackDelay();
}

USHORT UsbStreamManager::GetUsbVendorId()
{
    if (m_Io.DeviceDescriptor() == nullptr)
    {
        m_Io.ReadDescriptors();
    }
    const USB_DEVICE_DESCRIPTOR* descriptor = m_Io.DeviceDescriptor();
    return descriptor != nullptr ? descriptor->idVendor : 0;
}

USHORT UsbStreamManager::GetUsbProductId()
{
    if (m_Io.DeviceDescriptor() == nullptr)
    {
        m_Io.ReadDescriptors();
    }
    const USB_DEVICE_DESCRIPTOR* descriptor = m_Io.DeviceDescriptor();
    return descriptor != nullptr ? descriptor->idProduct : 0;
}

NTSTATUS UsbStreamManager::DeviceRequest(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes,
                                         bool read, ULONG* returned)
{
    if (returned != nullptr)
    {
        *returned = 0;
    }
    if (request == nullptr || data == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    if (request->DataLength != kDeviceRequestDataLength)
    {
        return kNotSupported;
    }
    // The device would read or write past the caller's buffer.
    if (request->Request.Length > dataBytes || request->Request.Length > kDeviceRequestDataLength)
    {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG flags = read ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    if (read || !IsClockEntityRequest(*request))
    {
        return m_Io.ClassRequest(flags, request->Request, data, returned);
    }
    // Under the mutex, so that no start comes between the check and the request.
    AcquireMutex();
    NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
    if (!m_Streaming)
    {
        status = m_Io.ClassRequest(flags, request->Request, data, returned);
        if (NT_SUCCESS(status))
        {
            m_ForceRateWrite = 1;
        }
    }
    ReleaseMutex();
    return status;
}

bool UsbStreamManager::IsClockEntityRequest(const DeviceRequestRecord& request) const
{
    const USHORT entity = request.Request.Index >> 8;
    return entity != 0 && (entity == m_Io.ClockSourceId() || entity == m_Io.ClockSelectorId());
}

NTSTATUS UsbStreamManager::ReadDeviceRequest(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes,
                                             ULONG* returned)
{
    return DeviceRequest(request, data, dataBytes, true, returned);
}

NTSTATUS UsbStreamManager::WriteDeviceRequest(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes)
{
    return DeviceRequest(request, data, dataBytes, false, nullptr);
}

void UsbStreamManager::GetDeviceRelease(bool decimal, PULONG major, PULONG minor, PULONG sub, PULONG reserved)
{
    const USB_DEVICE_DESCRIPTOR* descriptor = m_Io.DeviceDescriptor();
    const ULONG bcd = descriptor != nullptr ? descriptor->bcdDevice : 0;
    const ULONG d3 = (bcd >> 12) & 0xF;
    const ULONG d2 = (bcd >> 8) & 0xF;
    const ULONG d1 = (bcd >> 4) & 0xF;
    const ULONG d0 = bcd & 0xF;
    if (decimal)
    {
        *major = 10 * d3 + d2;
        *minor = d1;
    }
    else
    {
        *major = d3;
        *minor = 10 * d2 + d1;
    }
    *sub = d0;
    *reserved = 0;
}

NTSTATUS UsbStreamManager::SendInterfaceRequest(bool cyclePort, USHORT value, LONG index, LONG requestFlag)
{
    UsbClassRequestRecord request = {};
    request.Request = requestFlag > 0 ? kInterfaceRequest : 0;
    request.Value = value;
    request.Index = index < 0 ? kDefaultInterfaceIndex : static_cast<USHORT>(index);
    NTSTATUS status = m_Io.ClassRequest(0, request, nullptr);
    if (NT_SUCCESS(status) && cyclePort)
    {
        for (ULONG i = 0; i < kCyclePortRepeats; ++i)
        {
            status = m_Io.CyclePort();
        }
    }
    return status;
}

ULONG UsbStreamManager::SwitchStreaming(ULONG action, bool keep)
{
    if (!m_UsbStarted)
    {
        return kSwitchFailed;
    }
    const bool passive = AtPassiveLevel();
    if (action == kActionRestart && m_RestartQueued)
    {
        return kSwitchAlreadyQueued;
    }
    if (action == kActionStop && m_StopQueued && !passive)
    {
        return kSwitchAlreadyQueued;
    }
    if (m_StartQueued)
    {
        return kSwitchFailed;
    }
    if (!passive)
    {
        return NT_SUCCESS(QueueSwitch(action)) ? kSwitchQueued : kSwitchFailed;
    }

    AcquireMutex();
    ULONG result = kSwitchDone;
    if (!m_UsbStarted)
    {
        result = kSwitchFailed;
    }
    else if (action == kActionStart && m_Streaming)
    {
        m_StreamStartTime = TickCountMs();
        result = kSwitchNothingToDo;
    }
    else if (action != kActionStart && !m_Streaming)
    {
        result = kSwitchNothingToDo;
    }
    else if (action == kActionStop && !keep && TickCountMs() - m_StreamStartTime <= kStopHoldOffMs)
    {
        result = kSwitchTooSoon;
    }
    else
    {
        if (action != kActionStart)
        {
            StopHalf(keep);
        }
        else
        {
            m_Io.ForgetRefusedRestarts();
        }
        // Restarting a schedule the bus keeps refusing would go on for ever: the clients decide.
        if (action == kActionRestart && m_Io.RefusedRestartsExhausted())
        {
            AudioEngineClient* client = m_Engine.GetClient();
            if (client != nullptr)
            {
                client->ReportStreamFailure();
            }
        }
        else if (action != kActionStop && !NT_SUCCESS(StartHalf(action == kActionRestart)) &&
                 action == kActionRestart)
        {
            RetryRestart(1);
        }
    }
    ReleaseMutex();
    return result;
}

NTSTATUS UsbStreamManager::QueueSwitch(ULONG action)
{
    volatile UCHAR* mark = action == kActionStop    ? &m_StopQueued
                           : action == kActionStart ? &m_StartQueued
                                                    : &m_RestartQueued;
    *mark = 1;
    const NTSTATUS status =
        DeferredWorkItem::Queue(m_Binding, kPoolTagManagerWork, DeferredWorkItem::RunWhen::Always,
                                &UsbStreamManager::SwitchWorkItem, this, action, 0);
    if (!NT_SUCCESS(status))
    {
        *mark = 0;
    }
    return status;
}

// Caller holds the mutex.
void UsbStreamManager::StopHalf(bool keep)
{
    m_Io.StopIsoStreaming();
    m_Engine.ResetRings();
    AudioEngineClient* client = m_Engine.GetClient();
    if (client != nullptr)
    {
        client->OnStreamingChanged(keep ? kStreamingPaused : kStreamingStopped);
    }
    if (!keep)
    {
        TakeMarginFromTransport();
        if (m_CallbackDelay.HasBeenRead())
        {
            WriteCallbackDelay(m_CallbackDelay.GetCallbackDelay());
        }
        m_Streaming = 0;
    }
}

// Caller holds the mutex.
NTSTATUS UsbStreamManager::StartHalf(bool restart)
{
    ULONG formatId = 0;
    ULONG rateIndex = 0;
    m_Engine.GetState(&formatId, &rateIndex);
    const ULONG rate = rateIndex < m_AudioFormat.RateCount && m_AudioFormat.Rates != nullptr
                           ? m_AudioFormat.Rates[rateIndex]
                           : 0;
    const NTSTATUS status = RestartStreaming(rate, restart);
    if (NT_SUCCESS(status) && status != kStartDeferred)
    {
        m_Streaming = 1;
        m_StreamStartTime = TickCountMs();
    }
    return status;
}

NTSTATUS UsbStreamManager::RestartStreaming(ULONG rate, bool restart)
{
    if (!m_UsbStarted)
    {
        return kUnsuccessful;
    }
    if (m_Io.IsStreaming())
    {
        return STATUS_SUCCESS;
    }
    m_Engine.PrepareStart(restart);
    // Milliseconds half gathered before belong to no frame of the new stream.
    memset(m_InputSlots, 0, sizeof m_InputSlots);
    AudioEngineClient* client = m_Engine.GetClient();
    if (client != nullptr)
    {
        client->OnStreamingChanged(kStreamingStarting);
    }
    NTSTATUS status;
    // An external clock sets the device's rate: SetSampleRate writes nothing then, so a start that
    // waited for the write would queue itself again for ever. The transport expects the engine's
    // rate, which follows the external clock, and streaming starts at once; force rate write stays
    // set, so the rate is written again once the internal clock is back.
    const bool external = m_Device->IsExternalClockSelected();
    if (external && rate != 0)
    {
        m_Io.FollowClockRate(rate);
    }
    if ((rate == m_Io.NominalRate() && !m_ForceRateWrite) || external)
    {
        m_Io.SetWarmUpMilliseconds(m_RateWritten ? kWarmUpAfterRateWriteMs : 0);
        m_RateWritten = 0;
        m_Io.SetTargetFramesPerUrb(1);
        m_Io.SetOutputCallbacks(&UsbStreamManager::FillIsoOutput, &UsbStreamManager::ReleaseIsoOutput, this);
        m_Io.SetInputCallback(&UsbStreamManager::OnIsoInput, this);
        m_Io.SetStreamErrorCallback(&UsbStreamManager::OnStreamError, this);
        GiveMarginToTransport();
        GiveFrameLayoutToTransport();
        status = m_Io.BuildIsoTransfers();
    }
    else
    {
        ULONG formatId = 0;
        ULONG rateIndex = 0;
        m_Engine.GetState(&formatId, &rateIndex);
        status = SetSampleRate(m_AudioFormat.FormatId, rateIndex);
        if (NT_SUCCESS(status))
        {
            // The start completes in a work item once the new rate is in the device.
            status = NT_SUCCESS(QueueSwitch(kActionStart)) ? kStartDeferred : kNotSupported;
        }
    }
    if (NT_SUCCESS(status))
    {
        return status;
    }
    m_Engine.ResetRings();
    if (client != nullptr)
    {
        client->OnStreamingChanged(kStreamingStopped);
    }
    return status;
}

void UsbStreamManager::SetMidiRunning(ULONG start, bool keep)
{
    if (!m_UsbStarted)
    {
        return;
    }
    if (!AtPassiveLevel())
    {
        const ULONG state = m_MidiState;
        const bool started = state == kMidiStartPending || state == kMidiRunning;
        if ((start != 0) == started)
        {
            return;
        }
        m_MidiState = start != 0 ? kMidiStartPending : kMidiStopPending;
        if (!NT_SUCCESS(
                DeferredWorkItem::Queue(m_Binding, kPoolTagManagerWork, DeferredWorkItem::RunWhen::Always,
                                        &UsbStreamManager::MidiWorkItem, this, start != 0 ? 1 : 0, 0)))
        {
            // Nothing will carry the change: a pending state would block every later request.
            m_MidiState = state;
        }
        return;
    }
    AcquireMutex();
    if (m_UsbStarted)
    {
        const ULONG state = m_MidiState;
        if (start != 0)
        {
            if (state != kMidiStartPending && state != kMidiRunning)
            {
                m_MidiState = kMidiStartPending;
                StartCycleTimer();
                m_MidiState = kMidiRunning;
            }
        }
        else if (state != kMidiStopPending && state != kMidiStopped)
        {
            if (!keep)
            {
                m_MidiState = kMidiStopPending;
            }
            StopCycleTimer();
            if (!keep)
            {
                m_MidiState = kMidiStopped;
            }
        }
    }
    ReleaseMutex();
}

NTSTATUS UsbStreamManager::StartCycleTimer()
{
    if (!m_UsbStarted)
    {
        return kUnsuccessful;
    }
    ExSetTimerResolution(10000, TRUE);
    m_CycleTimer.Arm(-10000, 1);
    m_MidiOut.ZeroLevels();
    m_Io.SetMidiInCallback(&UsbStreamManager::OnMidiIn, this);
    if (!m_Io.PipesStarted())
    {
        return m_Io.StartPipes();
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbStreamManager::StopCycleTimer()
{
    if (!m_UsbStarted)
    {
        return STATUS_SUCCESS;
    }
    // Cancel also flushes a cycle already queued; the event covers one that is running.
    m_CycleTimer.Cancel();
    KeWaitForSingleObject(&m_CycleIdle, Executive, KernelMode, FALSE, nullptr);
    ExSetTimerResolution(0, FALSE);
    return m_Io.StopPipes();
}

// IRQL == DISPATCH_LEVEL, every millisecond while MIDI runs, under the remove lock.
void UsbStreamManager::RunCycle(PVOID context)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    KeClearEvent(&self->m_CycleIdle);
    if (self->m_CycleTimer.IsArmed())
    {
        const LONGLONG now = PerformanceTime100ns();
        PipeRecord* midiOut = nullptr;
        PipeRecord* pipe = nullptr;
        ULONG index = 0;
        while (self->m_Io.NextPipe(&pipe, &index))
        {
            if (pipe->Info.Midi && pipe->Info.DirectionOut)
            {
                midiOut = pipe;
            }
        }
        LONG budget = kMidiOutBudget;
        if (midiOut != nullptr)
        {
            budget -= midiOut->PendingOut;
            if (budget < 0)
            {
                budget = 0;
            }
        }
        const LONG result = self->m_MidiOut.Run(now + self->m_MidiOutHorizon, static_cast<ULONG>(budget),
                                                &self->m_MidiPort, &self->m_Io);
        if (result == -1)
        {
            self->SetMidiRunning(0, false);
        }
    }
    KeSetEvent(&self->m_CycleIdle, 1, FALSE);
}

// IRQL == DISPATCH_LEVEL, MIDI IN completion.
void UsbStreamManager::OnMidiIn(PVOID context, ULONG, const UCHAR* data, ULONG length)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    if (data == nullptr || self->m_MidiState != kMidiRunning)
    {
        return;
    }
    const LONGLONG timeStamp = PerformanceTime100ns() - self->m_MidiInTimeOffset;
    if (DeliverUsbMidiPackets(self->m_MidiPort.GetClient(), self->m_MidiFormat.FormatId, timeStamp, data,
                              length) != 0)
    {
        self->SetMidiRunning(0, false);
    }
}

void UsbStreamManager::FillIsoOutput(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex,
                                     PVOID* bufferSlot, ULONG bufferBytes, bool forceCopy,
                                     LONG previousStartFrame, ULONG previousFrames)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    self->m_Engine.FillOutputPacket(startFrame, frames, pairIndex, bufferSlot, bufferBytes, forceCopy,
                                    previousStartFrame, previousFrames);
}

void UsbStreamManager::ReleaseIsoOutput(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex,
                                        PVOID buffer)
{
    static_cast<UsbStreamManager*>(context)->m_Engine.ReleaseOutputCopy(startFrame, frames, pairIndex,
                                                                        buffer);
}

// IRQL == DISPATCH_LEVEL; allocates nothing.
void UsbStreamManager::OnIsoInput(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex,
                                  PUCHAR buffer, ULONG statusFlags, ULONG outFrames, LONG safetyMargin)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    ULONG flags = statusFlags;
    if (self->m_RestartMarkerPending)
    {
        self->m_RestartMarkerPending = 0;
        flags |= kResyncFlag;
    }
    // Every entry cleared: the engine reads one per block of its own record, which need not have
    // this manager's count of blocks, and fills those beyond the active ones itself.
    PUCHAR single[kMaxChannelBlocks] = {};
    PUCHAR* buffers = single;
    InputSlot* slot = nullptr;
    ULONG frameCount = frames;
    const ULONG active = self->m_ActiveInputBlocks;
    if (active > 1)
    {
        if (pairIndex >= active)
        {
            return;
        }
        slot = self->FindInputSlot(static_cast<ULONG>(startFrame));
        if (slot == nullptr)
        {
            return;
        }
        if (slot->Count == 0 || slot->StartFrame != static_cast<ULONG>(startFrame))
        {
            memset(slot, 0, sizeof *slot);
            slot->StartFrame = static_cast<ULONG>(startFrame);
            slot->Frames = frames;
        }
        // Only a pipe not yet heard counts: the engine must never get a missing buffer.
        if (slot->Buffers[pairIndex] == nullptr)
        {
            ++slot->Count;
        }
        slot->Buffers[pairIndex] = buffer;
        slot->Flags |= flags;
        // The pipes of one millisecond may hold different counts (a short millisecond that still
        // looks whole, or one repaired to the expected length): the engine reads every block up to
        // one count, so it takes the fewest and never reads past what a pipe delivered.
        if (frames < slot->Frames)
        {
            slot->Frames = frames;
        }
        if (slot->Count < active)
        {
            return;
        }
        buffers = slot->Buffers;
        flags = slot->Flags;
        frameCount = slot->Frames;
    }
    else
    {
        // Only the first block's pipe is the engine's, as with several blocks a pipe beyond the
        // active ones is dropped: handed on as well, its millisecond would run the cycle again with
        // another block's channels. The null buffer of an OUT master comes alone.
        if (buffer != nullptr && pairIndex != 0)
        {
            return;
        }
        single[0] = buffer;
    }

    // The engine multiplies the margin by its current rate's output offset itself.
    const ULONG margin = safetyMargin > 0 ? static_cast<ULONG>(safetyMargin) : 0;
    const LONG status =
        self->m_Engine.ProcessInputPacket(startFrame, buffers, frameCount, flags, outFrames, margin);
    if (slot != nullptr)
    {
        memset(slot, 0, sizeof *slot);
    }
    if (status < 0)
    {
        self->SwitchStreaming(kActionStop, false);
    }
    else
    {
        self->m_Io.SetTargetFramesPerUrb(1);
    }
}

UsbStreamManager::InputSlot* UsbStreamManager::FindInputSlot(ULONG startFrame)
{
    InputSlot* free = nullptr;
    InputSlot* oldest = nullptr;
    for (InputSlot& slot : m_InputSlots)
    {
        if (slot.Count != 0 && slot.StartFrame == startFrame)
        {
            return &slot;
        }
        if (slot.Count == 0)
        {
            free = free != nullptr ? free : &slot;
        }
        // The largest unsigned difference: a packet older than every slot evicts the slot nearest
        // ahead of it, which the next packet of the pipes in time evicts again.
        else if (oldest == nullptr || startFrame - slot.StartFrame > startFrame - oldest->StartFrame)
        {
            oldest = &slot;
        }
    }
    return free != nullptr ? free : oldest;
}

void UsbStreamManager::OnStreamError(PVOID context)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    if (!self->m_UsbStarted || self->m_RestartQueued || self->m_StartQueued)
    {
        return;
    }
    if (!AtPassiveLevel())
    {
        self->QueueSwitch(kActionRestart);
        return;
    }
    self->SwitchStreaming(kActionRestart, false);
}

void UsbStreamManager::RateWorkItem(PVOID context, ULONG formatId, ULONG rateIndex)
{
    static_cast<UsbStreamManager*>(context)->SetSampleRate(formatId, rateIndex);
}

void UsbStreamManager::StreamingWorkItem(PVOID context, ULONG mode, ULONG)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    if (mode == 0 && self->ClientStreams())
    {
        return;
    }
    self->SetStreaming(mode);
}

// A stop deferred from a raised level was asked for when no client streamed. A client that
// started since found the streams still running and asked for nothing: stopping now would leave
// it without a cycle for good.
bool UsbStreamManager::ClientStreams()
{
    AudioEngineClient* client = m_Engine.GetClient();
    return client != nullptr && client->IsStreaming();
}

// Runs whatever the PnP state: the queued mark must always be cleared.
void UsbStreamManager::SwitchWorkItem(PVOID context, ULONG action, ULONG)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    const bool started = self->m_Binding->IsStarted();
    if (action == kActionStop)
    {
        if (started && !self->ClientStreams() && self->SwitchStreaming(kActionStop, false) == kSwitchTooSoon)
        {
            LARGE_INTEGER interval;
            interval.QuadPart = -static_cast<LONGLONG>(kStopHoldOffMs) * 10000;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
        self->m_StopQueued = 0;
    }
    else if (action == kActionStart)
    {
        self->m_StartQueued = 0;
        if (started)
        {
            self->SwitchStreaming(kActionStart, false);
        }
    }
    else
    {
        self->m_RestartQueued = 0;
        if (started)
        {
            self->SwitchStreaming(kActionRestart, false);
        }
    }
}

// Runs whatever the PnP state, so that a pending state always settles: a stop pending would
// otherwise leave the cycle armed.
void UsbStreamManager::MidiWorkItem(PVOID context, ULONG start, ULONG)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    self->AcquireMutex();
    if (self->m_UsbStarted)
    {
        if (start != 0 && self->m_MidiState == kMidiStartPending && self->m_Binding->IsStarted())
        {
            self->StartCycleTimer();
            self->m_MidiState = kMidiRunning;
        }
        else if (start == 0 && self->m_MidiState == kMidiStopPending)
        {
            self->StopCycleTimer();
            self->m_MidiState = kMidiStopped;
        }
    }
    self->ReleaseMutex();
}

NTSTATUS UsbStreamManager::QueryExternalClock(PULONG valid, PULONG frequency)
{
    ClockSourceState state = {};
    m_Device->GetClockSourceState(&state);
    const USHORT entity = static_cast<USHORT>(kFirstClockEntity + state.SelectedSource);
    const USHORT index = static_cast<USHORT>(entity << 8 | kClockInterface);
    UCHAR validByte = 0;
    NTSTATUS status = m_Io.ClockRequest(kClockValidControl, index, &validByte, sizeof validByte, false);
    *valid = NT_SUCCESS(status) ? validByte : 0;
    *frequency = m_Io.MeasuredRate();
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    if (*valid != 0)
    {
        UCHAR bytes[4] = {};
        status = m_Io.ClockRequest(kSamplingFrequencyControl, index, bytes, sizeof bytes, false);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        *frequency = static_cast<ULONG>(bytes[0]) | static_cast<ULONG>(bytes[1]) << 8 |
                     static_cast<ULONG>(bytes[2]) << 16 | static_cast<ULONG>(bytes[3]) << 24;
    }
    return status;
}

ULONG UsbStreamManager::GetCurrentSampleRate()
{
    if (m_Streaming && m_Device->IsExternalClockSelected())
    {
        ULONG valid = 0;
        ULONG frequency = 0;
        QueryExternalClock(&valid, &frequency);
        return frequency;
    }
    ULONG formatId = 0;
    ULONG rateIndex = 0;
    return m_Engine.GetState(&formatId, &rateIndex);
}

NTSTATUS UsbStreamManager::QueryTopology(PVOID context, PUSB_TOPOLOGY_ADDRESS address)
{
    return static_cast<UsbStreamManager*>(context)->m_Io.SendInternalIoctl(address);
}

// The key is named from the attached device's ids, read from its descriptor on first use.
void UsbStreamManager::ApplyDeviceIdentity()
{
    if (!m_IdentityApplied)
    {
        m_IdentityApplied = 1;
        m_CallbackDelay.SetDeviceIdentity(GetUsbVendorId(), GetUsbProductId(), m_Device->GetHardwareId());
    }
}

ULONG UsbStreamManager::ReadCallbackDelay()
{
    ApplyDeviceIdentity();
    return m_CallbackDelay.ReadCallbackDelay();
}

NTSTATUS UsbStreamManager::WriteCallbackDelay(ULONG value)
{
    ApplyDeviceIdentity();
    return m_CallbackDelay.WriteCallbackDelay(value);
}

void UsbStreamManager::RefreshCallbackDelay()
{
    ApplyDeviceIdentity();
    m_CallbackDelay.Refresh();
}

void UsbStreamManager::SetCallbackDelay(ULONG value)
{
    m_CallbackDelay.SetCallbackDelay(value);
}

void UsbStreamManager::GetLatencies(ULONG rate, ULONG bufferFrames, ULONG framesPerPacket,
                                    PULONG inputLatency, PULONG outputLatency) const
{
    m_CallbackDelay.GetLatencies(rate, bufferFrames, framesPerPacket, inputLatency, outputLatency);
}

void UsbStreamManager::GiveMarginToTransport()
{
    m_Io.SetSafetyMargin(static_cast<LONG>(m_CallbackDelay.HasBeenRead() ? m_CallbackDelay.GetCallbackDelay()
                                                                         : CallbackDelay::kDefault));
}

void UsbStreamManager::GiveFrameLayoutToTransport()
{
    auto layoutOf = [](const ChannelBlock& block) {
        return UsbFrameLayout{block.ChannelsPerFrame, BytesPerSample(block.Format)};
    };
    UsbFrameLayout layouts[kUsbMaxPipes] = {};
    // The engine reads the pipe of each input block it takes; OnIsoInput drops the others.
    for (ULONG i = 0; i < m_ActiveInputBlocks && i < kUsbMaxPipes; ++i)
    {
        layouts[i] = layoutOf(m_AudioFormat.Inputs.Blocks.Blocks[i]);
    }
    m_Io.SetFrameLayout(false, layouts, kUsbMaxPipes);
    // It fills the pipe of each output block, and a pipe beyond them from the first block.
    const ChannelBlockSet& outputs = m_AudioFormat.Outputs.Blocks;
    for (ULONG i = 0; i < kUsbMaxPipes; ++i)
    {
        layouts[i] = m_AudioFormat.Outputs.ChannelCount != 0 && outputs.Count != 0 && outputs.Blocks != nullptr
                         ? layoutOf(outputs.Blocks[i < outputs.Count ? i : 0])
                         : UsbFrameLayout{};
    }
    m_Io.SetFrameLayout(true, layouts, kUsbMaxPipes);
}

// Late completions may have grown the margin while streaming; that is the delay to keep.
void UsbStreamManager::TakeMarginFromTransport()
{
    if (!m_CallbackDelay.HasBeenRead())
    {
        return;
    }
    const LONG margin = m_Io.SafetyMargin();
    const ULONG value = margin < 0 ? 0 : static_cast<ULONG>(margin);
    m_CallbackDelay.SetCallbackDelay(value > CallbackDelay::kMaximum ? CallbackDelay::kMaximum : value);
}
