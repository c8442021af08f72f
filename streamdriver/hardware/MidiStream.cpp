/*
 * Carries MIDI bytes between the client's ports and the sinks of the stream owners. Outgoing data
 * enters at Send, which has the client activate a stream that is not yet active and then passes
 * the bytes to the port along with the stream itself. Incoming events enter at DeliverEvent, which
 * offers them to the sink and queues what the sink refuses until Read takes it out.
 */
#include "streamdriver/hardware/MidiStream.h"

#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiFormat.h"
#include "streamdriver/hardware/MidiStreamSinks.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbMidiPacket.h"
#include "streamdriver/hardware/UsbMidiPort.h"

// Returns null when the pool is exhausted; because it is noexcept, the new expression then yields
// null without running the constructor, so the creator must check. The memory is nonpaged since it
// holds spin locks and is used at DISPATCH_LEVEL.
void* MidiStreamBase::operator new(SIZE_T bytes) noexcept
{
    return ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTagMidi);
}

void MidiStreamBase::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagMidi);
}

MidiStreamBase::MidiStreamBase(MidiEngineClient* owner, ULONG formatId, ULONG portIndex, bool hidden)
    : m_FormatId(formatId), m_PortIndex(portIndex), m_Owner(owner), m_Hidden(hidden)
{
    KeInitializeSpinLock(&m_StreamLock);
}

void MidiStreamBase::SetFormatId(ULONG formatId)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_StreamLock, &lockHandle);
    m_FormatId = formatId;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

bool MidiStreamBase::IsActive()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_StreamLock, &lockHandle);
    const bool active = m_Active;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return active;
}

MidiOutStream::MidiOutStream(MidiEngineClient* owner, MidiOutStreamSink* sink, ULONG formatId,
                             ULONG portIndex, bool hidden)
    : MidiStreamBase(owner, formatId, portIndex, hidden), m_Sink(sink)
{
    KeInitializeSpinLock(&m_NodeLock);
}

// Frees only the list nodes, not the caller buffers they point to. It takes no lock, so nothing
// else may still be using the stream.
MidiOutStream::~MidiOutStream()
{
    BufferNode* lists[2] = {m_InFlight, m_FreeNodes};
    for (BufferNode* node : lists)
    {
        while (node != nullptr)
        {
            BufferNode* next = node->Next;
            ExFreePoolWithTag(node, kPoolTagMidi);
            node = next;
        }
    }
}

LONG MidiOutStream::Send(LONGLONG timeStamp, const UCHAR* data, ULONG length)
{
    // Checked before activation, so a bad first call leaves the stream inactive.
    if (data == nullptr || length == 0)
    {
        return kMidiResultInvalidArg;
    }
    m_TimeStamp = timeStamp;
    m_Data = data;
    m_Length = length;
    if (!IsActive())
    {
        m_Owner->ActivateOutStream(this);
    }
    return m_Owner->GetPort()->Send(m_FormatId, m_PortIndex, timeStamp, data, length, this);
}

MidiInStream::MidiInStream(MidiEngineClient* owner, MidiInStreamSink* sink, ULONG formatId, ULONG portIndex,
                           bool hidden)
    : MidiStreamBase(owner, formatId, portIndex, hidden), m_Sink(sink)
{
}

LONG MidiInStream::Read(LONGLONG* timeStamp, UCHAR* buffer, ULONG size, bool* complete)
{
    if (m_Queue.IsEmpty())
    {
        *timeStamp = 0;
        *complete = false;
        return 0;
    }
    return m_Queue.Pop(timeStamp, buffer, size, complete);
}

void MidiInStream::DeliverEvent(LONGLONG timeStamp, const UCHAR event[4])
{
    const ULONG count = CinByteCount(event[0]);
    if (count == 0)
    {
        return;
    }
    InterlockedIncrement(&m_EventsDelivered);
    InterlockedIncrement(&m_DeliveriesInProgress);
    // Sampled before the push, so that OnWake fires only when this event makes an empty queue
    // readable, not for every event added.
    const bool hadData = m_Queue.HasData();

    // Parts of a system-exclusive message are incomplete, except a single-byte system
    // common message (CIN 5 other than 0xF7).
    const UCHAR cin = event[0] & 0x0F;
    bool complete = true;
    // With CIN 5, a lone 0xF6 is complete but a lone 0xF7 is not; CIN 4, 6 and 7 are incomplete
    // whatever their bytes.
    if (cin >= 0x4 && cin <= 0x7)
    {
        complete = cin == 0x5 && event[1] != 0xF7;
    }
    const UCHAR* bytes = event + 1;
    // Queued events go first, so that the order is kept.
    bool queue = !m_Queue.IsEmpty();
    if (!queue)
    {
        queue = m_Sink == nullptr || m_Sink->OnMidiData(this, timeStamp, bytes, count, complete) != 0;
    }
    if (queue)
    {
        m_Queue.Push(timeStamp, bytes, count, complete);
    }
    if (!hadData && m_Sink != nullptr && m_Queue.HasData())
    {
        m_Sink->OnWake(this);
    }
    InterlockedDecrement(&m_DeliveriesInProgress);
}
