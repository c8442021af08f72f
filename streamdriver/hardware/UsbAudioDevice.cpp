/*
 * Puts the device's query and control interface on top of the stream manager and its engine, which
 * GetStreamManager and GetStreamEngine reach; much of the class forwards there, and the rest
 * answers from constants or from the clock and format state kept here. Start brings up the manager
 * first, then publishes the rate list, chooses the clock source and sets the rate; Stop undoes
 * this and cancels the clock timer. While a source other than 0 is selected, timer ticks lead to
 * UpdateClockStatus, which compares the external rate with the engine's and reports changes to the
 * event sink. SetAudioFormat swaps the format id under a spin lock but reconfigures the engine
 * outside it, under the manager mutex when the caller's IRQL allows waiting.
 */
#include "streamdriver/hardware/UsbAudioDevice.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/CallbackDelay.h"
#include "streamdriver/hardware/MixerMatrix.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbStreamManager.h"

#include <cstring>

namespace
{

constexpr ULONG kBugCheckNoHardwareId = 0xDEADDEAD;
constexpr ULONG kAudioOutputs = 4;
constexpr ULONG kAudioInputs = 8;
constexpr ULONG kMidiPorts = 1;
constexpr ULONG kBufferGranularity = 16;
constexpr ULONG kDeviceInfoValue = 512;
constexpr ULONG kDeviceInfoExtra = 96;

constexpr WCHAR kProductNameW[] = u"Pexlo Q6M";
constexpr CHAR kProductNameA[] = "Pexlo Q6M";

// The rates of the latency table, in its order.
constexpr ULONG kSampleRates[] = {kLatencyTable[0].Rate, kLatencyTable[1].Rate, kLatencyTable[2].Rate,
                                  kLatencyTable[3].Rate, kLatencyTable[4].Rate, kLatencyTable[5].Rate};
// kSampleRates is spelled out element by element, so a row added to or removed from kLatencyTable
// stops the build here until the list is brought into line.
static_assert(sizeof(kSampleRates) / sizeof(kSampleRates[0]) ==
              sizeof(kLatencyTable) / sizeof(kLatencyTable[0]));

// The default MIDI record: one port each way named after the product, not hidden, not limited.
const WCHAR* const kMidiPortNames[] = {kProductNameW};
constexpr LONG kMidiPortMap[] = {0};
constexpr ULONG kMidiByteRates[] = {0};

// Waiting for the manager mutex is possible at passive level only; above it the caller goes on
// without. True when the caller holds the mutex and must release it.
bool AcquireMutexAtPassiveLevel(UsbStreamManager* manager)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
    {
        return false;
    }
    manager->AcquireMutex();
    return true;
}

// The caller must not already hold the format lock: a queued spin lock is not recursive, so a
// second acquire on the same processor would hang.
void StoreFormatId(KSPIN_LOCK& formatLock, ULONG* id, ULONG value)
{
    QueuedSpinLockGuard guard(formatLock);
    *id = value;
}

} // namespace

// Because it is noexcept, a failed allocation makes the new expression yield null without running
// the constructor, so whoever creates the device must test the pointer.
void* UsbAudioDevice::operator new(SIZE_T bytes) noexcept
{
    return ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagDevice);
}

void UsbAudioDevice::operator delete(void* memory)
{
    if (memory != nullptr)
    {
        ExFreePoolWithTag(memory, kPoolTagDevice);
    }
}

// The timer receives this before construction has finished. That holds because nothing here starts
// it; it first runs through UpdateClockTimer.
UsbAudioDevice::UsbAudioDevice(DeviceBinding* binding, PCWSTR basePath)
    : m_Binding(binding), m_ClockTimer(binding, kClockPollMs, &UsbAudioDevice::ClockTimerCallback, this)
{
    KeInitializeSpinLock(&m_FormatLock);
    if (basePath != nullptr)
    {
        // The copy is cut to 255 characters plus the terminator when the path is longer. With a
        // null path m_BasePath stays the empty string from its initializer.
        RtlStringCchCopyW(m_BasePath, kBasePathChars, basePath);
    }
}

UsbAudioDevice::~UsbAudioDevice()
{
    // The timer callback carries a raw pointer to this object, so the timer must be off before the
    // members go. The derived part is already destroyed here and GetStreamManager is pure virtual,
    // so nothing in this destructor may go through the manager.
    m_ClockTimer.Cancel();
}

// Being const, this picks the const overload of GetStreamManager, also when the caller goes on to
// change the engine's state.
StreamEngine* UsbAudioDevice::GetStreamEngine() const
{
    return GetStreamManager()->GetStreamEngine();
}

// A null sink is allowed and turns reporting off; the places that report test for it first.
void UsbAudioDevice::SetEventSink(DeviceEventSink* sink)
{
    m_Sink = sink;
}

NTSTATUS UsbAudioDevice::RefreshCallbackDelay(ULONG)
{
    GetStreamManager()->RefreshCallbackDelay();
    return STATUS_SUCCESS;
}

// A second call on a started device changes nothing. Only a failure of the manager's own start is
// returned: the clock source and rate steps that follow are best effort and leave the result as it
// was.
NTSTATUS UsbAudioDevice::Start()
{
    if (m_Started)
    {
        return STATUS_SUCCESS;
    }
    UsbStreamManager* manager = GetStreamManager();
    const NTSTATUS status = manager->Start();
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    InitSampleRateList();
    AudioFormatRecord record;
    GetAudioFormat(&record);
    // A format without channels in either direction has nothing to clock, so source and rate are
    // left alone.
    if (record.Outputs.ChannelCount != 0 || record.Inputs.ChannelCount != 0)
    {
        ULONG formatId = 0;
        ULONG rateIndex = 0;
        GetStreamEngine()->GetState(&formatId, &rateIndex);
        // With -1 stored, source 0 does not look selected already. The base SetClockSource
        // compares its index with this field, so it answers kNotSupported here (0 against -1) and
        // control goes to the else branch; an override can do a real selection instead.
        m_SelectedClockSource = kNoClockSource;
        if (NT_SUCCESS(SetClockSource(0)))
        {
            manager->SetSampleRate(formatId, rateIndex);
        }
        else
        {
            // Second try in the other order: fall back to source 0, set the rate, then ask for the
            // source once more. Whatever fails, m_SelectedClockSource ends at 0 on this path, so
            // the -1 marker does not outlive it unless an override accepts the source and leaves
            // it there.
            m_SelectedClockSource = 0;
            if (NT_SUCCESS(manager->SetSampleRate(formatId, rateIndex)))
            {
                m_SelectedClockSource = kNoClockSource;
                if (!NT_SUCCESS(SetClockSource(0)))
                {
                    m_SelectedClockSource = 0;
                }
            }
        }
    }
    if (m_Sink != nullptr)
    {
        // The sink is called while m_Started is still 0, so IsStarted answers false from inside
        // OnStarted.
        m_Sink->OnStarted();
    }
    m_Started = 1;
    return status;
}

// There is no early return for a device that is not started, so it also cleans up after a start
// that failed halfway. The MIDI port is reset only when the device itself has gone.
void UsbAudioDevice::Stop(ULONG reason)
{
    UsbStreamManager* manager = GetStreamManager();
    manager->Stop();
    if (reason == kStopDeviceGone)
    {
        manager->GetMidiPort()->Reset();
    }
    m_ClockTimer.Cancel();
    m_Started = 0;
}

bool UsbAudioDevice::IsStarted()
{
    return m_Started != 0;
}

NTSTATUS UsbAudioDevice::GetAudioChannelCounts(PULONG outputs, PULONG inputs)
{
    *outputs = kAudioOutputs;
    *inputs = kAudioInputs;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::GetMidiPortCounts(PULONG outputPorts, PULONG inputPorts)
{
    *outputPorts = kMidiPorts;
    *inputPorts = kMidiPorts;
    return STATUS_SUCCESS;
}

// Start, GetLatencies, UpdateClockStatus, IsSampleRateSupported and GetNearestSampleRateIndex read
// the format through this virtual call, so an override changes what they all see.
NTSTATUS UsbAudioDevice::GetAudioFormat(AudioFormatRecord* record)
{
    GetStreamEngine()->GetFormat(record);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::GetMidiFormat(MidiFormat* format)
{
    return GetStreamManager()->GetMidiPort()->GetFormat(format);
}

ULONGLONG UsbAudioDevice::GetInterruptTime()
{
    return KeQueryInterruptTime();
}

PCWSTR UsbAudioDevice::GetHardwareId()
{
    // KeBugCheckEx does not return, which is why no value follows it.
    KeBugCheckEx(kBugCheckNoHardwareId, 0, 0, 0, 0);
}

ULONG UsbAudioDevice::GetVendorId()
{
    return kVendorId;
}

ULONG UsbAudioDevice::GetProductId()
{
    return kProductId;
}

PCWSTR UsbAudioDevice::GetProductNameW()
{
    GetProductId();
    return kProductNameW;
}

PCSTR UsbAudioDevice::GetProductNameA()
{
    GetProductId();
    return kProductNameA;
}

ULONG UsbAudioDevice::GetDeviceInfoValue()
{
    return kDeviceInfoValue;
}

ULONG UsbAudioDevice::GetDeviceInfoExtra()
{
    return kDeviceInfoExtra;
}

NTSTATUS UsbAudioDevice::GetLatencies(ULONG rate, ULONG bufferFrames, PULONG inputLatency,
                                      PULONG outputLatency)
{
    UsbStreamManager* manager = GetStreamManager();
    AudioFormatRecord record;
    GetAudioFormat(&record);
    ULONG framesPerPacket = 0;
    if (record.RateCount != 0 && record.OutputOffsets != nullptr)
    {
        ULONG formatId = 0;
        const ULONG index = GetNearestSampleRateIndex(rate, &formatId);
        // The per-rate entry belongs to the record just read, so it is used only if that record's
        // id is the manager's current format and the index lies within its rates. Otherwise 0 goes
        // to the manager as the packet size.
        if (formatId == manager->GetAudioFormatId() && index < record.RateCount)
        {
            framesPerPacket = record.OutputOffsets[index];
        }
    }
    manager->GetLatencies(rate, bufferFrames, framesPerPacket, inputLatency, outputLatency);
    return STATUS_SUCCESS;
}

ULONG UsbAudioDevice::GetCallbackDelay()
{
    return GetStreamManager()->GetCallbackDelay();
}

void UsbAudioDevice::SetCallbackDelay(ULONG value)
{
    GetStreamManager()->SetCallbackDelay(value);
}

NTSTATUS UsbAudioDevice::GetClockSourceState(ClockSourceState* state)
{
    state->Reserved0 = 0;
    state->Reserved1 = 1;
    // kNoClockSource (-1) comes out as 0xFFFFFFFF in this unsigned field.
    state->SelectedSource = static_cast<ULONG>(m_SelectedClockSource);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::GetClockSourceGuid(ULONG index, GUID* guid)
{
    if (index != 0)
    {
        return kNotSupported;
    }
    memset(guid, 0, sizeof *guid);
    return STATUS_SUCCESS;
}

// Anything other than 0 counts as external, including the kNoClockSource that Start stores for a
// moment.
bool UsbAudioDevice::IsExternalClockSelected()
{
    return m_SelectedClockSource != 0;
}

LONG UsbAudioDevice::GetClockSourceInfo(ClockSourceList* list)
{
    // Clearing the whole list also sets Index, Channel and Group of the single entry to 0 and
    // blanks the eleven unused entries.
    memset(list, 0, sizeof *list);
    list->Count = 1;
    list->Sources[0].IsCurrent = m_SelectedClockSource == 0 ? 1 : 0;
    RtlStringCchCopyA(list->Sources[0].Name, sizeof list->Sources[0].Name, "Internal");
    return m_SelectedClockSource;
}

// The base class cannot switch sources: asking for the selected one succeeds and another index is
// refused. A product with more sources overrides this.
NTSTATUS UsbAudioDevice::SetClockSource(ULONG index)
{
    return static_cast<LONG>(index) == m_SelectedClockSource ? STATUS_SUCCESS : kNotSupported;
}

// Polls the external clock once, stores the verdict in m_ClockStatus and tells the sink what
// changed since the previous poll. With source 0 selected it answers 1 without asking the device.
ULONG UsbAudioDevice::UpdateClockStatus()
{
    if (!IsExternalClockSelected())
    {
        m_ClockStatus = 1;
        return 1;
    }
    // The flag lets one poll run at a time; an overlapping call gets the last known status. It is
    // cleared at the end, so a return added in between would block later polls.
    if (InterlockedExchange(&m_ClockPollBusy, 1) != 0)
    {
        return m_ClockStatus;
    }
    UsbStreamManager* manager = GetStreamManager();
    ULONG formatId = 0;
    ULONG rateIndex = 0;
    const ULONG engineRate = GetStreamEngine()->GetState(&formatId, &rateIndex);
    ULONG valid = 0;
    ULONG measured = 0;
    if (!NT_SUCCESS(manager->QueryExternalClock(&valid, &measured)))
    {
        // A clock that cannot be asked counts as locked at the rate the stream shows.
        valid = 1;
        measured = manager->IsStreaming() ? manager->GetDeviceIo()->MeasuredRate() : engineRate;
    }
    AudioFormatRecord record;
    GetAudioFormat(&record);
    ULONG nearest = 0;
    ULONG nearestIndex = 0;
    if (record.RateCount != 0 && record.Rates != nullptr)
    {
        ULONG ignored = 0;
        nearestIndex = measured <= record.Rates[0] ? 0 : GetNearestSampleRateIndex(measured, &ignored);
        // An override could answer an index outside this record, so it is checked before use; 0
        // then means that no rate was recognised.
        nearest = nearestIndex < record.RateCount ? record.Rates[nearestIndex] : 0;
    }
    // With the engine at 48000 and both rates in the list, a measured 47998 rounds to 48000 and
    // gives 1, a measured 44100 gives 2, and an invalid clock gives 0 whatever its rate.
    const ULONG status = valid == 0 ? 0 : (nearest == engineRate ? 1 : 2);
    const bool streaming = manager->IsStreaming();
    // Forgetting the last rate when a stream ends makes the test below see a change. If 44100
    // arrived while streaming at 48000, the engine could not follow then; the first poll after the
    // stream compares 44100 with 0 and moves the engine.
    if (m_WasStreaming && !streaming)
    {
        m_LastExternalRate = 0;
    }
    m_WasStreaming = streaming ? 1 : 0;
    if (status != m_ClockStatus || (valid != 0 && nearest != m_LastExternalRate))
    {
        m_ClockStatus = status;
        if (m_Sink != nullptr)
        {
            ClockSourceState state;
            GetClockSourceState(&state);
            m_Sink->OnClockStateChanged(state, status, nearest);
        }
        // The engine's rate is left alone while streaming. The status stored by this poll is still
        // the one from before the move; the next poll finds the rates equal and reports 1.
        if (valid != 0 && nearest != m_LastExternalRate && !streaming && nearest != engineRate)
        {
            // Follow the external clock.
            GetStreamEngine()->SetSampleRateIndex(&formatId, nearestIndex);
        }
    }
    else if (measured != m_LastMeasuredRate && m_Sink != nullptr)
    {
        // Reached when the measured value moved but still rounds to the same list rate with the
        // same status.
        m_Sink->OnExternalRateChanged();
    }
    // Saved after the comparisons above, which need the values of the previous poll.
    m_LastExternalRate = nearest;
    m_LastMeasuredRate = measured;
    InterlockedExchange(&m_ClockPollBusy, 0);
    return m_ClockStatus;
}

// Answers what the last poll stored and does not ask the device.
ULONG UsbAudioDevice::GetClockStatus()
{
    return m_ClockStatus;
}

ULONG UsbAudioDevice::GetCurrentSampleRate()
{
    return GetStreamManager()->GetCurrentSampleRate();
}

ULONG UsbAudioDevice::GetSampleRateIndex(PULONG formatId)
{
    ULONG rateIndex = 0;
    GetStreamEngine()->GetState(formatId, &rateIndex);
    return rateIndex;
}

bool UsbAudioDevice::IsSampleRateSupported(ULONG rate)
{
    StreamEngine* engine = GetStreamEngine();
    AudioEngineClient* client = engine->GetClient();
    // While a client streams, or an external clock sets the pace, the rate cannot be chosen
    // freely, so only the engine's present rate counts as supported.
    if ((client != nullptr && client->IsStreaming()) || IsExternalClockSelected())
    {
        ULONG formatId = 0;
        ULONG rateIndex = 0;
        return rate == engine->GetState(&formatId, &rateIndex);
    }
    AudioFormatRecord record;
    GetAudioFormat(&record);
    for (ULONG i = 0; i < record.RateCount && record.Rates != nullptr; ++i)
    {
        if (record.Rates[i] == rate)
        {
            return true;
        }
    }
    return false;
}

// The list must be in ascending order. Rates at or beyond its ends are clamped to the first or
// last index, and a missing or empty list gives 0, so the caller must still check the index
// against the count. Example with 44100 and 48000: 45000 is 900 from the lower and 3000 from the
// upper, giving 0; the midpoint 46050 also gives 0; 46051 gives 1.
ULONG UsbAudioDevice::GetNearestSampleRateIndex(ULONG rate, PULONG formatId)
{
    AudioFormatRecord record;
    GetAudioFormat(&record);
    *formatId = record.FormatId;
    const ULONG count = record.Rates != nullptr ? record.RateCount : 0;
    if (count == 0 || rate <= record.Rates[0])
    {
        return 0;
    }
    if (rate >= record.Rates[count - 1])
    {
        return count - 1;
    }
    for (ULONG i = 1; i < count; ++i)
    {
        if (rate == record.Rates[i])
        {
            return i;
        }
        if (rate < record.Rates[i])
        {
            // A tie goes to the lower rate.
            return rate - record.Rates[i - 1] <= record.Rates[i] - rate ? i - 1 : i;
        }
    }
    return count - 1;
}

ULONG UsbAudioDevice::GetBufferGranularity(ULONG)
{
    return kBufferGranularity;
}

ULONG UsbAudioDevice::GetDefaultBufferGranularity()
{
    return kBufferGranularity;
}

void UsbAudioDevice::GetFirmwareVersion(PULONG major, PULONG minor, PULONG sub, PULONG reserved)
{
    GetStreamManager()->GetDeviceRelease(true, major, minor, sub, reserved);
}

NTSTATUS UsbAudioDevice::ReadDeviceBlock(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes,
                                         ULONG* returned)
{
    return GetStreamManager()->ReadDeviceRequest(request, data, dataBytes, returned);
}

NTSTATUS UsbAudioDevice::WriteDeviceBlock(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes)
{
    return GetStreamManager()->WriteDeviceRequest(request, data, dataBytes);
}

NTSTATUS UsbAudioDevice::SetExternalSampleRate(ULONG)
{
    return kNotSupported;
}

NTSTATUS UsbAudioDevice::NotifyRenderStream(bool)
{
    return kNotSupported;
}

bool UsbAudioDevice::IsDataFormatLocked()
{
    return m_DataFormatLocked != 0;
}

bool UsbAudioDevice::IsHighSpeed()
{
    return GetStreamManager()->GetDeviceIo()->IsHighSpeed();
}

NTSTATUS UsbAudioDevice::SetLegacyValue(bool, USHORT)
{
    return kUnsuccessful;
}

NTSTATUS UsbAudioDevice::GetLegacyValue(PULONG value)
{
    *value = 0;
    return kNotImplemented;
}

NTSTATUS UsbAudioDevice::GetReservedBlock(PVOID buffer)
{
    // A null buffer is accepted and still answered with success.
    if (buffer != nullptr)
    {
        memset(buffer, 0, kReservedBlockBytes);
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::GetMixerValues(MixerRecord* record)
{
    return GetStreamEngine()->GetMixerValues(record);
}

NTSTATUS UsbAudioDevice::SetMixerValues(const MixerRecord* record)
{
    return GetStreamEngine()->SetMixerValues(*record);
}

NTSTATUS UsbAudioDevice::ReadInputPeaks(PULONG buffer)
{
    GetStreamEngine()->ReadClientPeaks(buffer, kPeakValues);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::ReadOutputPeaks(PULONG buffer)
{
    GetStreamEngine()->ReadOutputPeaks(buffer, kPeakValues);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::GetKeepStreaming(PUCHAR value)
{
    *value = GetStreamEngine()->GetKeepStreaming() ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::SetKeepStreaming(UCHAR value)
{
    // Whatever failure the engine reports, the caller sees kNotSupported.
    return NT_SUCCESS(GetStreamEngine()->SetKeepStreaming(value != 0)) ? STATUS_SUCCESS : kNotSupported;
}

// Answers 0 and null until InitSampleRateList has run, which Start does. The list is a constant
// table that the caller must not free.
void UsbAudioDevice::GetSampleRateList(PULONG count, const ULONG** list)
{
    *count = m_RateCount;
    *list = m_Rates;
}

NTSTATUS UsbAudioDevice::GetDefaultAudioFormat(ULONG formatId, AudioFormatRecord* record)
{
    FillDefaultAudioFormat(formatId, record);
    return STATUS_SUCCESS;
}

// The name, map and rate pointers lead to constant tables in this source, so the record stays
// usable after the call and nothing in it is to be freed.
NTSTATUS UsbAudioDevice::GetDefaultMidiFormat(ULONG formatId, MidiFormat* format)
{
    format->FormatId = formatId;
    format->InputPortCount = kMidiPorts;
    format->InputPortNames = kMidiPortNames;
    format->InputPortMap = kMidiPortMap;
    format->OutputPortCount = kMidiPorts;
    format->OutputPortNames = kMidiPortNames;
    format->OutputPortMap = kMidiPortMap;
    format->OutputByteRates = kMidiByteRates;
    return STATUS_SUCCESS;
}

void UsbAudioDevice::ReservedOperation() {}

// The format lock guards the ids only: the engine may free its contiguous ring storage, which
// needs IRQL <= APC_LEVEL, so it is reconfigured outside the spin lock, serialised by the
// manager mutex.
NTSTATUS UsbAudioDevice::SetAudioFormat(const AudioFormatRecord& record, ULONG rateIndex)
{
    // Refused before the id or the engine has been touched, so an oversized record leaves the
    // device as it was.
    if (record.RateCount > kMaxSampleRates)
    {
        return kInvalidArgument;
    }
    UsbStreamManager* manager = GetStreamManager();
    const bool mutexHeld = AcquireMutexAtPassiveLevel(manager);
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    // Comparison and replacement share one hold of the lock, so two callers bringing the same new
    // id cannot both find it missing.
    const bool current = record.FormatId == m_AudioFormatId;
    const ULONG previous = m_AudioFormatId;
    if (!current)
    {
        m_PreviousAudioFormatId = m_AudioFormatId;
        m_AudioFormatId = record.FormatId;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    // This positive value is a success code and is returned unchanged when the id was already
    // current; in that case neither the engine nor the sink is called.
    NTSTATUS status = 1;
    if (!current)
    {
        StreamEngine* engine = GetStreamEngine();
        status = engine->SetFormat(record, rateIndex);
        // The engine is left with an emptied record derived from the requested one, at its present
        // rate, and the stored id follows that record. The caller still receives kRingFailed, not
        // the result of the second SetFormat.
        if (status == StreamEngine::kRingFailed)
        {
            AudioFormatRecord emptied;
            MakeEmptiedAudioFormat(record, &emptied);
            StoreFormatId(m_FormatLock, &m_AudioFormatId, emptied.FormatId);
            engine->SetFormat(emptied, kKeepRate);
        }
        else if (status == kUnsuccessful)
        {
            // Refused while streaming: the engine kept the old record, so its id stays current.
            StoreFormatId(m_FormatLock, &m_AudioFormatId, previous);
        }
    }
    if (mutexHeld)
    {
        manager->ReleaseMutex();
    }
    // Told only after the manager mutex is released: the sink rebuilds the filter factories under
    // the device mutex, and no path holds the two at once. Nobody calls this with the manager
    // mutex already held; above PASSIVE_LEVEL the rebuild goes to a work item.
    if (!current && status >= 0 && m_Sink != nullptr)
    {
        m_Sink->OnFormatChanged();
    }
    return status;
}

NTSTATUS UsbAudioDevice::SetMidiFormat(const MidiFormat& format)
{
    UsbStreamManager* manager = GetStreamManager();
    const bool mutexHeld = AcquireMutexAtPassiveLevel(manager);
    // The format lock is dropped again before the port is called; the manager mutex, when held,
    // keeps the id and the port's format in step.
    StoreFormatId(m_FormatLock, &m_MidiFormatId, format.FormatId);
    const NTSTATUS status = manager->GetMidiPort()->SetFormat(format);
    if (mutexHeld)
    {
        manager->ReleaseMutex();
    }
    return status;
}

void UsbAudioDevice::InitSampleRateList()
{
    m_RateCount = sizeof(kSampleRates) / sizeof(kSampleRates[0]);
    m_Rates = kSampleRates;
}

void UsbAudioDevice::OnClockTimer()
{
    // Checked again because a tick may arrive after the selection has gone back to source 0.
    if (IsExternalClockSelected())
    {
        UpdateClockStatus();
    }
}

// The context is the this pointer given to the timer in the constructor. OnClockTimer is virtual,
// so a product's override receives the ticks.
void UsbAudioDevice::ClockTimerCallback(PVOID context)
{
    static_cast<UsbAudioDevice*>(context)->OnClockTimer();
}

// Acts on the present value of m_SelectedClockSource, so it has to run after a change of source,
// not before.
void UsbAudioDevice::UpdateClockTimer()
{
    if (IsExternalClockSelected())
    {
        m_ClockTimer.Start(0);
    }
    else
    {
        m_ClockTimer.Cancel();
    }
}
