/*
 * Feeds the frames of a MIDI output pin to its stream. Process works through the leading edge;
 * SendRaw or SendDirectMusic checks one record and works out its time, and SendMessage gives the
 * stream the address of the bytes inside the frame. A clone of the stream pointer keeps that frame
 * in place until OnSendComplete finds it by the same address and deletes it. SetDeviceState swaps
 * the stream pointer under the pin lock, which Process holds for its whole pass.
 */
#include "streamdriver/hardware/MidiRenderPin.h"

#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/QpcToHundredNanoseconds.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

#include <cstring>

const KSPIN_DISPATCH MidiRenderPinDispatch = {&MidiRenderPin::Create,
                                              &MidiRenderPin::Close,
                                              &MidiRenderPin::Process,
                                              nullptr,
                                              &MidiPin::SetDataFormat,
                                              &MidiRenderPin::SetDeviceState,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};

namespace
{

constexpr LONGLONG kHundredNsPerMs = 10000;

// The whole DirectMusic record: header and bytes padded to 8.
ULONGLONG DirectMusicRecordBytes(ULONG count)
{
    // 27 is the 20-byte header plus 7 for rounding up: 3 event bytes give 30, cut to 24, and 5
    // give 32. The 64-bit sum keeps a count near the ULONG limit from wrapping.
    return (static_cast<ULONGLONG>(count) + 27) & ~7ull;
}

} // namespace

MidiRenderPin::MidiRenderPin(PKSPIN pin) : MidiPin(pin) {}

MidiOutStream* MidiRenderPin::Stream() const
{
    // The cast holds because this class sets m_Stream only to null or to what AddOutStream
    // returns.
    return static_cast<MidiOutStream*>(m_Stream);
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS MidiRenderPin::Create(PKSPIN pin, PIRP)
{
    auto* object = new MidiRenderPin(pin);
    if (object == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return Attach(object, pin, false);
}

NTSTATUS MidiRenderPin::Close(PKSPIN pin, PIRP)
{
    return Detach(pin, false);
}

NTSTATUS MidiRenderPin::SetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState)
{
    auto* self = static_cast<MidiRenderPin*>(FromPin(pin));
    if (self == nullptr)
    {
        return STATUS_SUCCESS;
    }
    // Stored before anything else: on leaving RUN, a pass in progress has ended and no new one
    // starts by the time the stream is stopped or removed.
    self->StoreState(toState);
    MidiEngineClient* client = self->GetClient();
    if (toState == KSSTATE_STOP)
    {
        MidiOutStream* stream = nullptr;
        {
            QueuedSpinLockGuard guard(self->m_PinLock);
            stream = self->Stream();
            // Cleared first, so that nothing can reach the stream through the pin while the client
            // removes it.
            self->m_Stream = nullptr;
        }
        if (stream != nullptr)
        {
            // Drops the stream's unfinished and system-exclusive messages; their buffers come back
            // through OnSendComplete.
            client->RemoveOutStream(stream);
        }
        // Runs with m_Stream already null, which makes Flush delete the remaining clones too.
        self->Flush();
    }
    else if (toState == KSSTATE_ACQUIRE && fromState == KSSTATE_STOP)
    {
        // Without a client the stream stays null and the transition still succeeds; Process then
        // returns the frames through DropFrame.
        MidiOutStream* stream = client == nullptr ? nullptr : client->AddOutStream(self, self->m_PortIndex);
        QueuedSpinLockGuard guard(self->m_PinLock);
        self->m_Stream = stream;
    }
    else if (toState == KSSTATE_PAUSE && fromState == KSSTATE_RUN && self->m_Stream != nullptr)
    {
        client->StopOutStream(self->Stream());
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiRenderPin::FrameStatus() const
{
    return IsDeviceGone() ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
}

NTSTATUS MidiRenderPin::Flush()
{
    const NTSTATUS frameStatus = FrameStatus();
    QueuedSpinLockGuard guard(m_CloneLock);
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (edge != nullptr)
    {
        NTSTATUS status = STATUS_SUCCESS;
        // Each advance gives up one frame, and the loop ends when an advance fails for want of
        // another. The status is set first, because the advance may complete the frame.
        while (NT_SUCCESS(status))
        {
            if (frameStatus != STATUS_SUCCESS)
            {
                KsStreamPointerSetStatusCode(edge, frameStatus);
            }
            status = KsStreamPointerAdvance(edge);
        }
        KsStreamPointerUnlock(edge, FALSE);
    }
    // While a stream exists it may still refer to the cloned frames, so those clones wait for
    // OnSendComplete.
    if (m_Stream == nullptr)
    {
        DeleteClones(frameStatus != STATUS_SUCCESS, false);
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiRenderPin::Process(PKSPIN pin)
{
    return ProcessRunning<MidiRenderPin>(pin, [pin](MidiRenderPin& self) {
        // Read once, so records without a presentation time share one base within the pass.
        const LONGLONG now = QpcToHundredNanoseconds();
        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (edge == nullptr)
        {
            return STATUS_PENDING;
        }
        NTSTATUS status = STATUS_SUCCESS;
        while (status == STATUS_SUCCESS)
        {
            status = self.m_Stream == nullptr ? self.DropFrame(edge)
                     : self.IsDirectMusic()   ? self.SendDirectMusic(edge, now)
                                              : self.SendRaw(edge, now);
        }
        // An advance that runs out of frames answers STATUS_DEVICE_NOT_READY and leaves the
        // pointer unlocked; for other results, such as STATUS_PENDING, it is still locked.
        if (status != STATUS_DEVICE_NOT_READY)
        {
            KsStreamPointerUnlock(edge, FALSE);
        }
        return status;
    });
}

// Without a stream nothing can be sent: the frame goes back unsent, marked so.
NTSTATUS MidiRenderPin::DropFrame(PKSSTREAM_POINTER edge)
{
    KsStreamPointerSetStatusCode(edge, STATUS_INSUFFICIENT_RESOURCES);
    return KsStreamPointerAdvance(edge);
}

// A port that has not yet taken the stream's format keeps the frame for a later pass.
NTSTATUS MidiRenderPin::SendMessage(PKSSTREAM_POINTER edge, ULONG headerBytes, LONGLONG time, ULONG count,
                                    ULONG step)
{
    PKSSTREAM_POINTER clone = nullptr;
    {
        QueuedSpinLockGuard guard(m_CloneLock);
        if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone)))
        {
            // Without a clone nothing would keep the bytes in place, so the message is skipped,
            // not retried.
            return KsStreamPointerAdvanceOffsets(edge, step, 0, FALSE);
        }
        // The clone sits on the message's bytes: the port reports that position back when done.
        KsStreamPointerAdvanceOffsets(clone, headerBytes, 0, FALSE);
    }
    // Called without the clone lock, because OnSendComplete takes that lock and a spin lock cannot
    // be taken twice.
    const LONG result = Stream()->Send(time, clone->OffsetIn.Data, count);
    // A result of 1 means the bytes are still referred to, so the clone must outlive this call;
    // otherwise it has served its purpose.
    if (result != 1)
    {
        QueuedSpinLockGuard guard(m_CloneLock);
        KsStreamPointerDelete(clone);
    }
    if (result == kMidiResultStaleFormat)
    {
        // A stream inactive at a format change is never told of it: it adopts the new id here and
        // the record goes out on the next pass.
        MidiEngineClient* client = GetClient();
        if (client != nullptr && Stream()->GetFormatId() != client->GetFormatId())
        {
            Stream()->SetFormatId(client->GetFormatId());
            KsPinAttemptProcessing(m_Pin, TRUE);
        }
        // Ends the loop in Process without moving the edge, so the same record is read again.
        return STATUS_PENDING;
    }
    return KsStreamPointerAdvanceOffsets(edge, step, 0, FALSE);
}

// One raw record per frame: only the first record of a frame is sent, the rest of the frame is
// passed over. A record whose bytes would run past the frame is damaged and passed over whole.
NTSTATUS MidiRenderPin::SendRaw(PKSSTREAM_POINTER edge, LONGLONG now)
{
    const ULONG remaining = edge->OffsetIn.Remaining;
    KSMUSICFORMAT header = {};
    if (remaining < sizeof header)
    {
        return KsStreamPointerAdvance(edge);
    }
    std::memcpy(&header, edge->OffsetIn.Data, sizeof header);
    // The size test above keeps this subtraction from wrapping. With 20 bytes left and an 8-byte
    // header, a count of 12 passes and 13 does not.
    if (header.ByteCount == 0 || header.ByteCount > remaining - sizeof header)
    {
        return KsStreamPointerAdvance(edge);
    }
    const LONGLONG presentation = edge->StreamHeader->PresentationTime.Time;
    // Milliseconds become 100 ns units: a presentation time of 5000000 and a delta of 20 give
    // 5200000. Widening before the multiplication keeps deltas above about 429 seconds from
    // overflowing 32 bits.
    const LONGLONG time = (presentation != 0 ? presentation : now) +
                          static_cast<LONGLONG>(header.TimeDeltaMs) * kHundredNsPerMs;
    return SendMessage(edge, sizeof header, time, header.ByteCount, remaining);
}

NTSTATUS MidiRenderPin::SendDirectMusic(PKSSTREAM_POINTER edge, LONGLONG now)
{
    const ULONG remaining = edge->OffsetIn.Remaining;
    DMUS_EVENTHEADER header = {};
    if (remaining < sizeof header)
    {
        return KsStreamPointerAdvance(edge);
    }
    std::memcpy(&header, edge->OffsetIn.Data, sizeof header);
    // An event that claims more bytes than the frame holds passes nothing on; the frame is given up.
    if (header.cbEvent == 0 || header.cbEvent > remaining - sizeof header)
    {
        return KsStreamPointerAdvance(edge);
    }
    const LONGLONG presentation = edge->StreamHeader->PresentationTime.Time;
    // Without a presentation time the delta has no base and is ignored, unlike in SendRaw, which
    // adds it to the current time.
    const LONGLONG time = presentation != 0 ? presentation + header.rtDelta : now;
    const ULONGLONG record = DirectMusicRecordBytes(header.cbEvent);
    // The last record of a frame may come without its padding: 3 event bytes with 23 left make a
    // record of 24, so the step is held to 23.
    const ULONG step = record < remaining ? static_cast<ULONG>(record) : remaining;
    return SendMessage(edge, sizeof header, time, header.cbEvent, step);
}

void MidiRenderPin::OnSendComplete(MidiOutStream*, const UCHAR* buffer)
{
    QueuedSpinLockGuard guard(m_CloneLock);
    for (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin); clone != nullptr;
         clone = KsStreamPointerGetNextClone(clone))
    {
        // SendMessage moved the clone past the header, so its data address equals the one given to
        // Send. An address with no clone left is ignored.
        if (clone->OffsetIn.Data == buffer)
        {
            KsStreamPointerDelete(clone);
            return;
        }
    }
}

void MidiRenderPin::OnFormatChanged(MidiOutStream* stream, ULONG)
{
    MidiEngineClient* client = GetClient();
    if (client != nullptr)
    {
        // The id comes from the client, not from the unused argument; without a client the stream
        // keeps its old one.
        stream->SetFormatId(client->GetFormatId());
    }
}
