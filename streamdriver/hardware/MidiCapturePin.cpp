/*
 * Moves incoming MIDI from a stream into empty frames supplied by kernel streaming. Process clones
 * the stream pointer of each waiting frame, and these clones are the stock that gets filled.
 * OnMidiData writes straight into the first clone; when it cannot, it returns 1 and Drain, run by
 * a work item, reads the bytes from the stream later. The pin lock guards changes of the stream
 * pointer and the drain, the clone lock guards the clones, and where both are needed the pin lock
 * is taken first.
 */
#include "streamdriver/hardware/MidiCapturePin.h"

#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiFilter.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QpcToHundredNanoseconds.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"

#include <cstring>

const KSPIN_DISPATCH MidiCapturePinDispatch = {&MidiCapturePin::Create,
                                               &MidiCapturePin::Close,
                                               &MidiCapturePin::Process,
                                               nullptr,
                                               &MidiPin::SetDataFormat,
                                               &MidiCapturePin::SetDeviceState,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr};

namespace
{

constexpr ULONG kNtddiVista = 0x06000000;
constexpr ULONG kDirectMusicBytesPerRead = 44;
constexpr ULONG kRawBytesPerRead = 256;
constexpr ULONG kOldSystemBytesPerRead = 4;
constexpr ULONG kDirectMusicFramesPerDrain = 1;
constexpr ULONG kRawFramesPerDrain = 8;
constexpr ULONG kCloneContextBytes = 8;
constexpr LONGLONG kHundredNsPerMs = 10000;

// Header of 20 bytes plus the data, rounded up to a multiple of 8: 4 bytes of data give 31 & ~7 =
// 24, and 5 bytes give 32.
ULONG DirectMusicRecordBytes(ULONG count)
{
    return (count + 27) & ~7u;
}

} // namespace

// What a queued drain carries. Pin and Stream may be stale by the time it runs: Pin is used only
// after KsPin was found in an open filter, and Stream is only compared until it proves to be the
// pin's current stream.
struct MidiCapturePin::DrainRecord
{
    PIO_WORKITEM WorkItem;
    DeviceContext* Device;
    MidiCapturePin* Pin;
    PKSPIN KsPin;
    MidiInStream* Stream;
};

MidiCapturePin::MidiCapturePin(PKSPIN pin) : MidiPin(pin) {}

// Kernel streaming stops a pin before it closes it; this only covers a pin that never got there.
MidiCapturePin::~MidiCapturePin()
{
    MidiEngineClient* client = GetClient();
    if (m_Stream != nullptr && client != nullptr)
    {
        client->RemoveInStream(Stream());
    }
    if (m_Clock != nullptr)
    {
        m_Clock->Release();
    }
}

MidiInStream* MidiCapturePin::Stream() const
{
    return static_cast<MidiInStream*>(m_Stream);
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS MidiCapturePin::Create(PKSPIN pin, PIRP)
{
    auto* object = new MidiCapturePin(pin);
    if (object == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = Attach(object, pin, true);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    // Without a device context the version counts as Vista, which selects raw reads of 256 bytes;
    // anything lower, such as 0x05020000, selects 4.
    object->m_OsVersion =
        object->m_DeviceContext == nullptr ? kNtddiVista : object->m_DeviceContext->GetOsVersion();
    if (object->IsDirectMusic())
    {
        object->m_BytesPerRead = kDirectMusicBytesPerRead;
        object->m_FramesPerDrain = kDirectMusicFramesPerDrain;
    }
    else
    {
        object->m_BytesPerRead =
            object->m_OsVersion < kNtddiVista ? kOldSystemBytesPerRead : kRawBytesPerRead;
        object->m_FramesPerDrain = kRawFramesPerDrain;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiCapturePin::Close(PKSPIN pin, PIRP)
{
    return Detach(pin, true);
}

NTSTATUS MidiCapturePin::SetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState)
{
    auto* self = static_cast<MidiCapturePin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_SUCCESS;
    }
    self->StoreState(toState);
    MidiEngineClient* client = self->GetClient();
    if (toState == KSSTATE_STOP)
    {
        // The order matters: the clones are emptied, m_Stream is cleared under the pin lock, and
        // only then is the stream removed. A drain still queued with the old pointer sees that it
        // differs and leaves it alone.
        self->Flush();
        MidiInStream* stream = nullptr;
        {
            // A drain or processing that holds the pin lock finishes with the stream first.
            QueuedSpinLockGuard guard(self->m_PinLock);
            stream = self->Stream();
            self->m_Stream = nullptr;
        }
        // The clock goes also when no stream could be created: ACQUIRE takes a new reference.
        if (self->m_Clock != nullptr)
        {
            self->m_Clock->Release();
            self->m_Clock = nullptr;
        }
        if (stream != nullptr)
        {
            client->RemoveInStream(stream);
        }
    }
    else if (toState == KSSTATE_ACQUIRE && fromState == KSSTATE_STOP)
    {
        // A missing reference clock does not fail the transition; WriteFrame then falls back to
        // another time or marks none as valid.
        if (!NT_SUCCESS(KsPinGetReferenceClockInterface(pin, &self->m_Clock)))
        {
            self->m_Clock = nullptr;
        }
        MidiInStream* stream = client == nullptr ? nullptr : client->AddInStream(self, self->m_PortIndex);
        QueuedSpinLockGuard guard(self->m_PinLock);
        self->m_Stream = stream;
    }
    else if (toState == KSSTATE_PAUSE && fromState == KSSTATE_RUN)
    {
        if (self->m_Stream != nullptr)
        {
            client->SetInStreamActive(self->Stream(), false);
        }
        self->Flush();
    }
    else if (toState == KSSTATE_RUN)
    {
        // Taken before the stream is activated, because raw records carry their time as
        // milliseconds since this moment.
        self->m_StartTime = QpcToHundredNanoseconds();
        if (self->m_Stream != nullptr)
        {
            client->SetInStreamActive(self->Stream(), true);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiCapturePin::Flush()
{
    MidiEngineClient* client = GetClient();
    if (IsActive() && client != nullptr)
    {
        // Deactivated before the clones are deleted, and outside the clone lock, which the
        // delivery callback takes as well.
        client->SetInStreamActive(Stream(), false);
    }
    const bool gone = IsDeviceGone();
    QueuedSpinLockGuard guard(m_CloneLock);
    DeleteClones(gone, true);
    return STATUS_SUCCESS;
}

NTSTATUS MidiCapturePin::Process(PKSPIN pin)
{
    return ProcessRunning<MidiCapturePin>(pin, [](MidiCapturePin& self) {
        const NTSTATUS status = self.CloneFrames();
        MidiInStream* stream = self.Stream();
        // Bytes may have queued while no clone was free, and no further event need come to move
        // them, so new frames trigger a drain.
        if (stream != nullptr && stream->HasData())
        {
            self.QueueDrain(stream);
        }
        return status;
    });
}

// Caller holds the pin lock.
NTSTATUS MidiCapturePin::CloneFrames()
{
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr)
    {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    ULONG cloned = 0;
    // With 200 empty frames waiting, one call clones 128 and leaves the edge on the next one.
    while (cloned < kMaxClonesPerProcess)
    {
        // Stays 0 until WriteFrame fills the frame, so a clone deleted before that returns its
        // frame empty.
        edge->StreamHeader->DataUsed = 0;
        PKSSTREAM_POINTER clone = nullptr;
        {
            QueuedSpinLockGuard guard(m_CloneLock);
            // The clone holds its frame in the queue after the edge has moved on. It is unlocked
            // at once, so that a writer can lock it when data comes.
            status = KsStreamPointerClone(edge, nullptr, kCloneContextBytes, &clone);
            if (NT_SUCCESS(status))
            {
                KsStreamPointerUnlock(clone, FALSE);
            }
        }
        if (!NT_SUCCESS(status))
        {
            break;
        }
        ++cloned;
        status = KsStreamPointerAdvance(edge);
        if (!NT_SUCCESS(status))
        {
            break;
        }
    }
    // The last advance succeeded, so the edge is locked on a frame not yet cloned and is let go
    // for a later call.
    if (NT_SUCCESS(status))
    {
        KsStreamPointerUnlock(edge, FALSE);
    }
    // Advancing past the last queued frame gives STATUS_DEVICE_NOT_READY, which is the usual end
    // of the loop and no error.
    return status == STATUS_DEVICE_NOT_READY ? STATUS_SUCCESS : status;
}

// The answer may be outdated once the lock is dropped, so it only decides whether a drain is worth
// queuing. Must not be called with the clone lock held, as a queued spin lock cannot be taken
// twice.
bool MidiCapturePin::HasClone()
{
    QueuedSpinLockGuard guard(m_CloneLock);
    return KsPinGetFirstCloneStreamPointer(m_Pin) != nullptr;
}

// The remove lock stays held until DrainWorkItem ends, which keeps the device context usable
// meanwhile. Once queued, the record and the work item belong to DrainWorkItem; if either
// allocation fails, everything is undone here and no drain runs.
void MidiCapturePin::QueueDrain(MidiInStream* stream)
{
    DeviceContext* device = m_DeviceContext;
    if (device == nullptr || !device->AcquireRemoveLock())
    {
        return;
    }
    auto* record = static_cast<DrainRecord*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(DrainRecord), kPoolTagMidiDrain));
    PIO_WORKITEM workItem =
        record == nullptr ? nullptr : IoAllocateWorkItem(device->GetKsDevice()->FunctionalDeviceObject);
    if (workItem == nullptr)
    {
        if (record != nullptr)
        {
            ExFreePoolWithTag(record, kPoolTagMidiDrain);
        }
        device->ReleaseRemoveLock();
        return;
    }
    *record = {workItem, device, this, m_Pin, stream};
    IoQueueWorkItem(workItem, &MidiCapturePin::DrainWorkItem, DelayedWorkQueue, record);
}

// IRQL == PASSIVE_LEVEL. The pin may have closed since the drain was queued: it is used only while
// its filter lists it, and the drain runs under that filter's list lock so that it cannot close
// meanwhile.
void MidiCapturePin::DrainWorkItem(PDEVICE_OBJECT, PVOID context)
{
    auto* record = static_cast<DrainRecord*>(context);
    DeviceContext* device = record->Device;
    bool found = false;
    device->ForEachOpenFilter(DeviceContext::FilterKind::Midi, [record, &found](PKSFILTER filter) {
        MidiFilter* midiFilter = MidiFilter::FromFilter(filter);
        if (!found && midiFilter != nullptr)
        {
            found =
                midiFilter->WithCapturePin(record->KsPin, [record] { record->Pin->Drain(record->Stream); });
        }
    });
    IoFreeWorkItem(record->WorkItem);
    ExFreePoolWithTag(record, kPoolTagMidiDrain);
    device->ReleaseRemoveLock();
}

void MidiCapturePin::Drain(MidiInStream* stream)
{
    QueuedSpinLockGuard guard(m_PinLock);
    // The comparison comes before any call on the stream, because the pointer may name one that
    // STOP has removed since the drain was queued.
    if (GetState() != KSSTATE_RUN || Stream() != stream || stream == nullptr)
    {
        return;
    }
    const LONG draining = InterlockedIncrement(&m_Draining);
    // Noted before reading, so that the test at the end can tell whether events arrived during
    // this run.
    const LONG delivered = stream->GetEventsDelivered();
    const bool deliveryInProgress = stream->GetDeliveriesInProgress() != 0;
    // While a delivery is under way its callback may be writing straight into a frame, so the
    // queue is left alone to keep the order, and another run is queued below if a clone exists.
    if (!deliveryInProgress && draining == 1)
    {
        UCHAR buffer[kReadBufferBytes];
        const ULONG readBytes = m_BytesPerRead < kReadBufferBytes ? m_BytesPerRead : kReadBufferBytes;
        // Limits one run: 20 raw reads take three runs of 8, 8 and 4 frames. The clone lock is
        // taken anew for each frame.
        for (ULONG filled = 0; filled < m_FramesPerDrain && stream->HasData(); ++filled)
        {
            QueuedSpinLockGuard cloneGuard(m_CloneLock);
            PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
            if (clone == nullptr || !NT_SUCCESS(KsStreamPointerLock(clone)))
            {
                break;
            }
            LONGLONG timeStamp = 0;
            bool complete = false;
            const LONG count = stream->Read(&timeStamp, buffer, readBytes, &complete);
            // Nothing was read, so the clone is only unlocked and remains in stock for the next
            // event.
            if (count <= 0)
            {
                KsStreamPointerUnlock(clone, FALSE);
                break;
            }
            WriteFrame(clone, timeStamp, buffer, static_cast<ULONG>(count), complete);
        }
    }
    InterlockedDecrement(&m_Draining);
    // Done only when the queue is empty and nothing came in meanwhile, since OnMidiData turns
    // events away while m_Draining is set. Without a clone no run is queued here; Process does
    // that when frames arrive.
    if (!deliveryInProgress && !stream->HasData() && stream->GetEventsDelivered() == delivered)
    {
        return;
    }
    if (HasClone())
    {
        QueueDrain(stream);
    }
}

NTSTATUS MidiCapturePin::WriteFrame(PKSSTREAM_POINTER clone, LONGLONG timeStamp, const UCHAR* bytes,
                                    ULONG count, bool complete)
{
    if (clone == nullptr || bytes == nullptr || count == 0)
    {
        return kInvalidArgument;
    }
    const ULONG room = clone->OffsetOut.Remaining;
    const ULONG recordBytes = IsDirectMusic() ? DirectMusicRecordBytes(count) : sizeof(KSMUSICFORMAT) + count;
    if (room == 0 || count > kReadBufferBytes || recordBytes > room)
    {
        // The frame cannot take the message: it goes back empty so that the next one gets a frame.
        clone->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(clone);
        return kUnsuccessful;
    }
    PUCHAR data = clone->OffsetOut.Data;
    // Clears the whole frame, so that padding and the unused tail carry no old memory contents.
    std::memset(data, 0, room);
    if (IsDirectMusic())
    {
        DMUS_EVENTHEADER header = {};
        header.cbEvent = count;
        header.dwFlags = complete ? 0 : DMUS_EVENT_STRUCTURED;
        std::memcpy(data, &header, sizeof header);
        std::memcpy(data + sizeof header, bytes, count);
    }
    else
    {
        KSMUSICFORMAT header = {};
        // Both times count units of 100 ns: a stamp 125000 units after the start gives 12 ms, the
        // rest being cut off.
        header.TimeDeltaMs = static_cast<ULONG>((timeStamp - m_StartTime) / kHundredNsPerMs);
        header.ByteCount = count;
        std::memcpy(data, &header, sizeof header);
        std::memcpy(data + sizeof header, bytes, count);
    }
    PKSSTREAM_HEADER streamHeader = clone->StreamHeader;
    streamHeader->DataUsed = recordBytes;
    streamHeader->Duration = 0;
    streamHeader->PresentationTime.Numerator = 1;
    streamHeader->PresentationTime.Denominator = 1;
    // The reference clock takes precedence over the event's own stamp. With neither usable, a raw
    // record is timed only by the delta in its header.
    if (m_Clock != nullptr)
    {
        streamHeader->PresentationTime.Time = m_Clock->GetTime();
        streamHeader->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    }
    else if (IsDirectMusic())
    {
        streamHeader->PresentationTime.Time = timeStamp;
        streamHeader->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    }
    else
    {
        streamHeader->PresentationTime.Time = 0;
        streamHeader->OptionsFlags = 0;
    }
    KsStreamPointerDelete(clone);
    return STATUS_SUCCESS;
}

// True means that a clone was used up, even when WriteFrame dropped a message too large for it, so
// the caller does not offer the bytes again.
bool MidiCapturePin::WriteFirstClone(LONGLONG timeStamp, const UCHAR* bytes, ULONG count, bool complete)
{
    QueuedSpinLockGuard guard(m_CloneLock);
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
    if (clone == nullptr || !NT_SUCCESS(KsStreamPointerLock(clone)))
    {
        return false;
    }
    WriteFrame(clone, timeStamp, bytes, count, complete);
    return true;
}

// Returns 0 when the event is finished with, which includes empty ones and those of another
// stream, and 1 when the bytes must wait for a drain.
LONG MidiCapturePin::OnMidiData(MidiInStream* stream, LONGLONG timeStamp, const UCHAR* bytes, ULONG count,
                                bool complete)
{
    if (stream != Stream() || count == 0)
    {
        return 0;
    }
    // While a drain runs the bytes queue behind the ones it is moving, so that the order holds.
    if (m_Draining > 0)
    {
        return 1;
    }
    return WriteFirstClone(timeStamp, bytes, count, complete) ? 0 : 1;
}

void MidiCapturePin::OnWake(MidiInStream* stream)
{
    if (stream == Stream() && HasClone())
    {
        QueueDrain(stream);
    }
}

// The id passed in is ignored; the stream gets the one the client reports now.
void MidiCapturePin::OnFormatChanged(MidiInStream* stream, ULONG)
{
    MidiEngineClient* client = GetClient();
    if (client != nullptr)
    {
        stream->SetFormatId(client->GetFormatId());
    }
}
