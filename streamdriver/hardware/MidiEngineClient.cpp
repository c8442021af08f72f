/*
 * Keeps the lists of MIDI streams opened on one port and stands between them and that port. A
 * stream is added inactive, activated, stopped and removed, while incoming events, format changes
 * and buffer completions travel from the port to the streams and their sinks. Three spin locks
 * divide the state: one for the format record, one for the lists with their hidden totals, one for
 * the active counts. The buffer-tracking methods compare the stream pointer they are given with
 * the list members before using it, so a stream already unlinked is not touched. The port is woken
 * only when the total of active streams leaves or reaches zero, and then after the locks are
 * dropped.
 */
#include "streamdriver/hardware/MidiEngineClient.h"

#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/MidiStreamSinks.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbMidiPort.h"

template <typename Stream> bool MidiEngineClient::UnlinkStream(Stream** head, Stream* stream)
{
    // Walks the links and not the nodes, so removing the head needs no case of its own. With the
    // list A, B, C and stream B, the walk ends on A's m_Next, which then takes C.
    for (Stream** link = head; *link != nullptr; link = &(*link)->m_Next)
    {
        if (*link == stream)
        {
            *link = stream->m_Next;
            stream->m_Next = nullptr;
            return true;
        }
    }
    return false;
}

MidiEngineClient::MidiEngineClient(UsbMidiPort* port) : m_Format{}, m_Port(port)
{
    // The locks are set up before SetClient, because from then on the port can call methods that
    // take them.
    KeInitializeSpinLock(&m_ListLock);
    KeInitializeSpinLock(&m_CountLock);
    KeInitializeSpinLock(&m_FormatLock);
    m_Port->SetClient(this);
    m_Port->GetFormat(&m_Format);
}

MidiEngineClient::~MidiEngineClient()
{
    m_Port->SetClient(nullptr);
}

ULONG MidiEngineClient::GetFormatId()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    const ULONG formatId = m_Format.FormatId;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return formatId;
}

void MidiEngineClient::OnFormatChanged(const MidiFormat& format)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    m_Format = format;
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    // The format lock is taken alone, so it is released before the list lock is acquired. The
    // loops therefore compare with the caller's record and not with m_Format.
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    for (MidiOutStream* stream = m_OutStreams; stream != nullptr; stream = stream->m_Next)
    {
        if (stream->m_Sink != nullptr && stream->m_FormatId != format.FormatId && stream->IsActive())
        {
            stream->m_Sink->OnFormatChanged(stream, format.FormatId);
        }
    }
    for (MidiInStream* stream = m_InStreams; stream != nullptr; stream = stream->m_Next)
    {
        if (stream->m_Sink != nullptr && stream->m_FormatId != format.FormatId && stream->IsActive())
        {
            stream->m_Sink->OnFormatChanged(stream, format.FormatId);
        }
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

LONG MidiEngineClient::DeliverMidiIn(ULONG formatId, LONGLONG timeStamp, ULONG cable, const UCHAR event[4])
{
    // Each test takes and releases its own lock, so none is held when the list lock is acquired.
    // The total includes output streams: with only an output stream active, an event of the
    // current format passes, reaches no input stream and is still answered with 0.
    if (!HasActiveStreams() || formatId != GetFormatId())
    {
        return -1;
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    for (MidiInStream* stream = m_InStreams; stream != nullptr; stream = stream->m_Next)
    {
        // Unlike OnFormatChanged, this does not ask whether the stream is active, so an input
        // stream that was idle during the change is told with the next event that gets this far.
        if (stream->m_FormatId != formatId && stream->m_Sink != nullptr)
        {
            stream->m_Sink->OnFormatChanged(stream, formatId);
        }
        // A stream that adopted the id just now takes this event too.
        if (stream->m_FormatId == formatId && stream->m_PortIndex == cable && stream->IsActive())
        {
            stream->DeliverEvent(timeStamp, event);
        }
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return 0;
}

bool MidiEngineClient::HasActiveStreams()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_CountLock, &lockHandle);
    const bool active = m_ActiveIn + m_ActiveOut > 0;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return active;
}

bool MidiEngineClient::HasActiveUnmappedStreams()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_CountLock, &lockHandle);
    const bool active = m_HiddenActiveIn + m_HiddenActiveOut > 0;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return active;
}

bool MidiEngineClient::HasUnmappedStreams()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    // The hidden totals change together with the lists, so they belong to the list lock; the
    // hidden active counts belong to the count lock.
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    const bool any = m_HiddenIn + m_HiddenOut > 0;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return any;
}

// Counts one part of a buffer as done and tells the sink when the last one is. After QueueOutNode
// with a count of 3, the first two calls lower References to 2 and 1, and the third brings it to
// 0, retires the node and calls OnSendComplete.
void MidiEngineClient::CompleteOutNode(MidiOutStream* stream, const UCHAR* buffer)
{
    KLOCK_QUEUE_HANDLE listHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &listHandle);
    MidiOutStream* found = m_OutStreams;
    while (found != nullptr && found != stream)
    {
        found = found->m_Next;
    }
    // The list lock stays held from the search to the sink call, so RemoveOutStream cannot unlink
    // and delete the stream in between.
    if (found == nullptr || found->m_Sink == nullptr)
    {
        KeReleaseInStackQueuedSpinLock(&listHandle);
        return;
    }
    // Stays true when no node matches: QueueOutNode does not track a buffer of one part, so its
    // single completion has to be reported at once.
    bool complete = true;
    KLOCK_QUEUE_HANDLE nodeHandle;
    KeAcquireInStackQueuedSpinLock(&found->m_NodeLock, &nodeHandle);
    for (MidiOutStream::BufferNode** link = &found->m_InFlight; *link != nullptr; link = &(*link)->Next)
    {
        MidiOutStream::BufferNode* node = *link;
        // QueueOutNode inserts at the head, so if the same buffer is in flight twice, the node
        // queued last is matched first.
        if (node->Buffer == buffer)
        {
            complete = InterlockedDecrement(&node->References) == 0;
            if (complete)
            {
                *link = node->Next;
                // The node goes to the stream's own free list, where QueueOutNode looks before it
                // allocates from the pool.
                node->Next = found->m_FreeNodes;
                found->m_FreeNodes = node;
            }
            break;
        }
    }
    KeReleaseInStackQueuedSpinLock(&nodeHandle);
    if (complete)
    {
        // The node lock is free by now but the list lock is not. Spin locks are not recursive, so
        // the sink must not call back into methods that take the list lock, such as QueueOutNode
        // or RemoveOutStream.
        found->m_Sink->OnSendComplete(found, buffer);
    }
    KeReleaseInStackQueuedSpinLock(&listHandle);
}

void MidiEngineClient::QueueOutNode(MidiOutStream* stream, ULONG count, const UCHAR* buffer)
{
    if (count < 2)
    {
        return;
    }
    KLOCK_QUEUE_HANDLE listHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &listHandle);
    MidiOutStream* found = m_OutStreams;
    while (found != nullptr && found != stream)
    {
        found = found->m_Next;
    }
    if (found != nullptr)
    {
        KLOCK_QUEUE_HANDLE nodeHandle;
        KeAcquireInStackQueuedSpinLock(&found->m_NodeLock, &nodeHandle);
        MidiOutStream::BufferNode* node = found->m_FreeNodes;
        if (node != nullptr)
        {
            found->m_FreeNodes = node->Next;
        }
        else
        {
            node = static_cast<MidiOutStream::BufferNode*>(
                ExAllocatePoolWithTag(NonPagedPool, sizeof(MidiOutStream::BufferNode), kPoolTagMidi));
        }
        // Without a node the buffer is reported complete after its first released part.
        if (node != nullptr)
        {
            node->Buffer = buffer;
            node->References = static_cast<LONG>(count);
            node->Next = found->m_InFlight;
            found->m_InFlight = node;
        }
        KeReleaseInStackQueuedSpinLock(&nodeHandle);
    }
    KeReleaseInStackQueuedSpinLock(&listHandle);
}

MidiCarryOver* MidiEngineClient::FindOutStreamData(MidiOutStream* stream)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    MidiOutStream* found = m_OutStreams;
    while (found != nullptr && found != stream)
    {
        found = found->m_Next;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    // The address lies inside the stream object and the lock covers the search alone, so the
    // caller may use it only while the stream is not removed.
    return found != nullptr ? &found->m_CarryOver : nullptr;
}

MidiOutStream* MidiEngineClient::AddOutStream(MidiOutStreamSink* sink, ULONG portIndex)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    // The id and the hidden flag are read in one hold of the lock, so both describe the same
    // format record.
    const ULONG formatId = m_Format.FormatId;
    const bool hidden = IsHiddenMidiPort(m_Format.OutputPortMap, m_Format.OutputPortCount, portIndex);
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    auto* stream = new MidiOutStream(this, sink, formatId, portIndex, hidden);
    if (stream == nullptr)
    {
        return nullptr;
    }
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    stream->m_Next = m_OutStreams;
    m_OutStreams = stream;
    // RemoveOutStream goes by the stream's m_Hidden when it takes this back, so that flag has to
    // keep the value counted here or the total drifts.
    if (hidden)
    {
        ++m_HiddenOut;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return stream;
}

MidiInStream* MidiEngineClient::AddInStream(MidiInStreamSink* sink, ULONG portIndex)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    const ULONG formatId = m_Format.FormatId;
    // The input map decides here, so the same index may be hidden for input and visible for
    // output.
    const bool hidden = IsHiddenMidiPort(m_Format.InputPortMap, m_Format.InputPortCount, portIndex);
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    auto* stream = new MidiInStream(this, sink, formatId, portIndex, hidden);
    if (stream == nullptr)
    {
        return nullptr;
    }
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    stream->m_Next = m_InStreams;
    m_InStreams = stream;
    if (hidden)
    {
        ++m_HiddenIn;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return stream;
}

void MidiEngineClient::RemoveOutStream(MidiOutStream* stream)
{
    // The stream is stopped while it is still listed, so a completion reported during the flush
    // can still find it and reach its sink.
    StopOutStream(stream);
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    // The total drops only if the stream was really unlinked. The delete below happens in either
    // case, and the pointer is dead after it.
    if (UnlinkStream(&m_OutStreams, stream) && stream->m_Hidden)
    {
        --m_HiddenOut;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    delete stream;
}

void MidiEngineClient::RemoveInStream(MidiInStream* stream)
{
    SetInStreamActive(stream, false);
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    if (UnlinkStream(&m_InStreams, stream) && stream->m_Hidden)
    {
        --m_HiddenIn;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    // Cleared after unlinking, when DeliverMidiIn can no longer reach the stream and add an event
    // behind the clearing.
    stream->m_Queue.Clear();
    delete stream;
}

bool MidiEngineClient::CountActive(bool out, bool hidden, LONG delta)
{
    const LONG before = m_ActiveIn + m_ActiveOut;
    (out ? m_ActiveOut : m_ActiveIn) += delta;
    // The hidden counts are a subset and not a separate share: a hidden active stream is counted
    // in both pairs.
    if (hidden)
    {
        (out ? m_HiddenActiveOut : m_HiddenActiveIn) += delta;
    }
    const LONG after = m_ActiveIn + m_ActiveOut;
    // An output stream starting beside one active input stream takes the total from 1 to 2, which
    // gives false. Stopping both takes it to 1 and then 0, and only the last step gives true.
    return (before == 0) != (after == 0);
}

void MidiEngineClient::ActivateOutStream(MidiOutStream* stream)
{
    bool wake = false;
    KLOCK_QUEUE_HANDLE countHandle;
    KeAcquireInStackQueuedSpinLock(&m_CountLock, &countHandle);
    KLOCK_QUEUE_HANDLE streamHandle;
    KeAcquireInStackQueuedSpinLock(&stream->m_StreamLock, &streamHandle);
    // Tested under the locks, so two callers arriving together count the stream once.
    if (!stream->m_Active)
    {
        stream->m_Active = true;
        wake = CountActive(true, stream->m_Hidden, 1);
    }
    KeReleaseInStackQueuedSpinLock(&streamHandle);
    KeReleaseInStackQueuedSpinLock(&countHandle);
    // Outside the spin locks: starting the MIDI side may wait at PASSIVE_LEVEL.
    if (wake)
    {
        m_Port->WakeMidi();
    }
}

LONG MidiEngineClient::StopOutStream(MidiOutStream* stream)
{
    if (!stream->IsActive())
    {
        return 1;
    }
    m_Port->FlushOut(stream);
    bool wake = false;
    KLOCK_QUEUE_HANDLE countHandle;
    KeAcquireInStackQueuedSpinLock(&m_CountLock, &countHandle);
    KLOCK_QUEUE_HANDLE streamHandle;
    KeAcquireInStackQueuedSpinLock(&stream->m_StreamLock, &streamHandle);
    // The first test was made before the flush and without the count lock. Another caller may have
    // stopped the stream since, and subtracting twice would leave the total too low.
    if (stream->m_Active)
    {
        stream->m_Active = false;
        wake = CountActive(true, stream->m_Hidden, -1);
    }
    KeReleaseInStackQueuedSpinLock(&streamHandle);
    KeReleaseInStackQueuedSpinLock(&countHandle);
    if (wake)
    {
        m_Port->WakeMidi();
    }
    return 0;
}

LONG MidiEngineClient::SetInStreamActive(MidiInStream* stream, bool active)
{
    bool changed = false;
    bool wake = false;
    KLOCK_QUEUE_HANDLE countHandle;
    KeAcquireInStackQueuedSpinLock(&m_CountLock, &countHandle);
    KLOCK_QUEUE_HANDLE streamHandle;
    KeAcquireInStackQueuedSpinLock(&stream->m_StreamLock, &streamHandle);
    // The count moves only on a real change of state, so repeating a call with the same value
    // neither shifts the total nor wakes the port.
    if (stream->m_Active != active)
    {
        stream->m_Active = active;
        changed = true;
        wake = CountActive(false, stream->m_Hidden, active ? 1 : -1);
    }
    KeReleaseInStackQueuedSpinLock(&streamHandle);
    KeReleaseInStackQueuedSpinLock(&countHandle);
    if (wake)
    {
        m_Port->WakeMidi();
    }
    return changed ? 1 : 0;
}
