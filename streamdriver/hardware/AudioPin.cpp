/*
 * Holds what capture and render pins share: joining the pin's bag and filter, the reference clock,
 * returning queued frames and the audio position property. Attach sets up the context, wave format
 * and channel range that the other methods read, and Detach undoes the filter listing. The
 * position handlers work on two byte counters and the time of the last period, which the clone
 * lock keeps consistent with one another.
 */
#include "streamdriver/hardware/AudioPin.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioFilter.h"
#include "streamdriver/hardware/AudioFilterFactory.h"
#include "streamdriver/hardware/AudioPinFormat.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/QpcToHundredNanoseconds.h"

#include <cstring>

namespace
{

constexpr ULONGLONG kHundredNsPerSecond = 10000000;

// The two sizes are minimums that kernel streaming checks before it calls a handler, so the
// handlers copy a whole KSAUDIO_POSITION without testing the length.
const KSPROPERTY_ITEM kAudioProperties[] = {
    {KSPROPERTY_AUDIO_POSITION, AudioPin::GetPosition, sizeof(KSPROPERTY), sizeof(KSAUDIO_POSITION),
     AudioPin::SetPosition, nullptr, 0, nullptr, nullptr, 0},
};

const KSPROPERTY_SET kPropertySets[] = {
    {&KSPROPSETID_Audio, 1, kAudioProperties, 0, nullptr},
};

// Bytes that nAvgBytesPerSec moves in `elapsed` 100-ns units, without overflowing.
ULONGLONG BytesIn(ULONGLONG elapsed, ULONG bytesPerSecond)
{
    // Whole seconds and the remainder are scaled apart; the remainder stays below 10000000, so its
    // product with a 32-bit rate fits in 64 bits. For 15000000 units at 192000 bytes per second
    // this gives 192000 + 96000 = 288000.
    return elapsed / kHundredNsPerSecond * bytesPerSecond +
           elapsed % kHundredNsPerSecond * bytesPerSecond / kHundredNsPerSecond;
}

} // namespace

const KSAUTOMATION_TABLE AudioPinAutomation = {1, sizeof(KSPROPERTY_ITEM), kPropertySets, 0, 0, nullptr, 0, 0,
                                               nullptr};

AudioPin::AudioPin(PKSPIN pin) : m_Pin(pin)
{
    KeInitializeSpinLock(&m_CloneLock);
    KeInitializeSpinLock(&m_ProcessLock);
    PKSDEVICE device = KsGetDevice(pin);
    m_Context = device == nullptr ? nullptr : DeviceContext::FromDevice(device);
    m_Filter = AudioFilter::FromFilter(KsPinGetParentFilter(pin));
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS AudioPin::Attach(AudioPin* object, PKSPIN pin, bool capture)
{
    KsAcquireControl(pin);
    const NTSTATUS status = object->AddToBag(pin->Bag);
    KsReleaseControl(pin);
    if (!NT_SUCCESS(status))
    {
        // The bag did not take the object, so nothing else would free it.
        delete object;
        return status;
    }
    // From here the bag owns the object, so a later failure returns without deleting it.
    pin->Context = object;
    // A pin that fails its create is freed without Close, so it must not be listed first.
    if (!NT_SUCCESS(CopyPinWaveFormat(pin, &object->m_Wave)))
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (object->m_Filter != nullptr)
    {
        object->m_Filter->PinOpened();
        object->m_Filter->AddPin(capture, pin);
    }
    const AudioFilterFactory* factory =
        AudioFilterFactory::FromFactory(static_cast<PKSFILTERFACTORY>(KsGetParent(KsPinGetParentFilter(pin))));
    // For a factory that is not an audio one, the pin keeps its defaults of first channel 0 and
    // two channels.
    if (factory != nullptr)
    {
        object->m_FirstChannel = factory->GetDescription().FirstChannel;
        object->m_ChannelCount = factory->GetDescription().ChannelCount;
    }
    return STATUS_SUCCESS;
}

void AudioPin::Detach(bool capture)
{
    if (m_Filter != nullptr)
    {
        m_Filter->RemovePin(capture, m_Pin);
        m_Filter->PinClosed();
    }
}

bool AudioPin::IsDeviceGone() const
{
    // Depends on the order of PnpState: a state that compares greater than Started counts as gone.
    return m_Context == nullptr || m_Context->GetPnpState() > PnpState::Started;
}

bool AudioPin::EnsureWaveFormat()
{
    return m_Wave != nullptr || NT_SUCCESS(CopyPinWaveFormat(m_Pin, &m_Wave));
}

ULONG AudioPin::BytesPerSample() const
{
    // Rounds up to whole bytes: 24 bits give 31 / 8 = 3, and 20 bits give 27 / 8 = 3.
    return m_Wave == nullptr ? 0 : (m_Wave->Format.wBitsPerSample + 7u) / 8u;
}

void AudioPin::AcquireClock()
{
    PIKSREFERENCECLOCK clock = nullptr;
    // Having no clock is not an error; StampHeader then writes time 0. A clock obtained here
    // carries a reference that ReleaseClock must give back.
    m_Clock = NT_SUCCESS(KsPinGetReferenceClockInterface(m_Pin, &clock)) ? clock : nullptr;
}

void AudioPin::ReleaseClock()
{
    PIKSREFERENCECLOCK clock = m_Clock;
    m_Clock = nullptr;
    if (clock != nullptr)
    {
        clock->Release();
    }
}

void AudioPin::DeleteClones()
{
    const bool gone = IsDeviceGone();
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
    while (clone != nullptr)
    {
        // Fetched before the delete, after which the clone can no longer be used to find its
        // successor.
        PKSSTREAM_POINTER next = KsStreamPointerGetNextClone(clone);
        clone->StreamHeader->DataUsed = 0;
        if (gone)
        {
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        }
        KsStreamPointerDelete(clone);
        clone = next;
    }
    if (!gone)
    {
        return;
    }
    // Ejecting moves the leading edge past a frame although no bytes were consumed.
    // STATUS_DEVICE_NOT_READY means no further frame is queued, which ends the loop.
    for (PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
         edge != nullptr; edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED))
    {
        if (m_Pin->DataFlow == KSPIN_DATAFLOW_OUT)
        {
            edge->StreamHeader->DataUsed = 0;
        }
        KsStreamPointerSetStatusCode(edge, STATUS_DEVICE_NOT_CONNECTED);
        if (KsStreamPointerAdvanceOffsets(edge, 0, 0, TRUE) == STATUS_DEVICE_NOT_READY)
        {
            break;
        }
    }
}

void AudioPin::StampHeader(PKSSTREAM_HEADER header)
{
    header->Duration = 0;
    // A 1/1 fraction leaves Time in plain 100-ns units.
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    if (m_Clock != nullptr)
    {
        header->PresentationTime.Time = m_Clock->GetTime();
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    }
    else
    {
        header->PresentationTime.Time = 0;
    }
}

NTSTATUS AudioPin::GetPosition(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    AudioPin* self = FromPin(KsGetPinFromIrp(irp));
    if (self == nullptr)
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    KSAUDIO_POSITION position = {};
    const bool interpolate =
        self->IsCapture() && self->m_Context != nullptr && self->m_Context->GetPnpState() == PnpState::Started;
    const ULONG bytesPerSecond = self->m_Wave == nullptr ? 0 : self->m_Wave->Format.nAvgBytesPerSec;
    const auto now = static_cast<ULONGLONG>(QpcToHundredNanoseconds());
    {
        QueuedSpinLockGuard guard(self->m_CloneLock);
        position.PlayOffset = self->m_BytesCompleted;
        position.WriteOffset = self->m_BytesWritten;
        // The time was read before the lock was taken, so a period may have ended since; the
        // comparison keeps the unsigned subtraction from wrapping. With 1000 bytes completed, 4800
        // written and 1 ms elapsed at 192000 bytes per second, the play offset becomes 1192. It is
        // capped at the write offset, so it cannot pass the data queued.
        if (interpolate && now > self->m_LastPeriodTime)
        {
            const ULONGLONG played = position.PlayOffset + BytesIn(now - self->m_LastPeriodTime, bytesPerSecond);
            position.PlayOffset = played < position.WriteOffset ? played : position.WriteOffset;
        }
    }
    std::memcpy(data, &position, sizeof position);
    irp->IoStatus.Information = sizeof position;
    return STATUS_SUCCESS;
}

NTSTATUS AudioPin::SetPosition(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    AudioPin* self = FromPin(KsGetPinFromIrp(irp));
    if (self == nullptr)
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    KSAUDIO_POSITION position;
    std::memcpy(&position, data, sizeof position);
    const ULONG align = self->BlockAlign();
    const auto now = static_cast<ULONGLONG>(QpcToHundredNanoseconds());
    QueuedSpinLockGuard guard(self->m_CloneLock);
    // Interpolation in GetPosition restarts from the new offsets, not from the old period.
    self->m_LastPeriodTime = now;
    self->m_BytesCompleted = position.PlayOffset;
    // The write offset is cut to a whole frame: 1003 with 4-byte frames becomes 1000. Without a
    // format there is no frame size, and the offset is stored unchanged.
    self->m_BytesWritten = align != 0 ? position.WriteOffset - position.WriteOffset % align : position.WriteOffset;
    return STATUS_SUCCESS;
}
