/*
 * Turns the byte runs of output streams into time-ordered messages and hands them out as 4-byte
 * events. Queue parses a run under the port lock, gathers the messages on a private list and then
 * inserts them into the main or the real-time list. GetNextEvent serves a due real-time message
 * first; in the main list, a system-exclusive message once begun is held in m_CurrentSysEx and
 * finished before another one starts. A message cut off at the end of a run is also remembered in
 * its stream's carry-over, so the next Queue call can continue it.
 */
#include "streamdriver/hardware/MidiPortQueue.h"

#include "streamdriver/hardware/MidiFormat.h"
#include "streamdriver/hardware/MidiMessage.h"
#include "streamdriver/hardware/MidiPool.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbMidiPacket.h"
#include "streamdriver/hardware/UsbMidiPort.h"

namespace
{
LONGLONG Until(LONGLONG timeStamp, LONGLONG now)
{
    // A time stamp already reached gives 0, not a negative wait: stamp 500 gives 300 at now 200,
    // and 0 at now 800.
    return timeStamp > now ? timeStamp - now : 0;
}

LONGLONG Earlier(LONGLONG a, LONGLONG b)
{
    return a < b ? a : b;
}

// Wait after a packet of the system-exclusive message being sent.
LONGLONG SysExWait(MidiMessage* message)
{
    // A closed message, or one with 3 bytes ready, can go on at once. An open one with fewer waits
    // one time unit for its stream, since a USB-MIDI packet that does not end the message carries
    // exactly 3 bytes.
    return !message->IsOpen() || message->CountReady() >= 3 ? 0 : 1;
}
} // namespace

void* MidiPortQueue::operator new(SIZE_T bytes) noexcept
{
    // Answers null on failure; as the operator is noexcept, the new expression then skips the
    // constructor and yields null.
    return ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTagMidi);
}

void MidiPortQueue::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagMidi);
}

MidiPortQueue::MidiPortQueue(UsbMidiPort* owner, MidiPool* pool) : m_Owner(owner), m_Pool(pool)
{
    m_Main.Head = nullptr;
    m_Main.Tail = nullptr;
    KeInitializeSpinLock(&m_Main.Lock);
    m_RealTime.Head = nullptr;
    m_RealTime.Tail = nullptr;
    KeInitializeSpinLock(&m_RealTime.Lock);
    KeInitializeSpinLock(&m_PortLock);
}

MidiPortQueue::~MidiPortQueue()
{
    m_CurrentSysEx = nullptr;
    DrainList(&m_Main);
    DrainList(&m_RealTime);
}

void MidiPortQueue::DrainList(MessageList* list)
{
    while (MidiMessage* message = PopHead(list))
    {
        Recycle(message);
    }
}

bool MidiPortQueue::Insert(MessageList* list, MidiMessage* message)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&list->Lock, &lockHandle);
    // The search runs back from the tail and stops at an equal stamp, which keeps messages of the
    // same time in arrival order: a second 20 put into 10, 20, 30 lands between the first 20 and
    // 30.
    MidiMessage* after = list->Tail;
    while (after != nullptr && after->TimeStamp > message->TimeStamp)
    {
        after = after->Previous;
    }
    message->Previous = after;
    // With no earlier message the new one goes before the old head. In an empty list that head is
    // null, so Head and Tail both end up at the new message.
    message->Next = after != nullptr ? after->Next : list->Head;
    if (message->Next != nullptr)
    {
        message->Next->Previous = message;
    }
    else
    {
        list->Tail = message;
    }
    if (after != nullptr)
    {
        after->Next = message;
    }
    else
    {
        list->Head = message;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return after == nullptr;
}

void MidiPortQueue::Unlink(MessageList* list, MidiMessage* message)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&list->Lock, &lockHandle);
    if (message->Previous != nullptr)
    {
        message->Previous->Next = message->Next;
    }
    else
    {
        list->Head = message->Next;
    }
    if (message->Next != nullptr)
    {
        message->Next->Previous = message->Previous;
    }
    else
    {
        list->Tail = message->Previous;
    }
    message->Previous = nullptr;
    message->Next = nullptr;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

MidiMessage* MidiPortQueue::PopHead(MessageList* list)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&list->Lock, &lockHandle);
    MidiMessage* message = list->Head;
    if (message != nullptr)
    {
        list->Head = message->Next;
        if (list->Head != nullptr)
        {
            list->Head->Previous = nullptr;
        }
        else
        {
            list->Tail = nullptr;
        }
        message->Next = nullptr;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return message;
}

void MidiPortQueue::Recycle(MidiMessage* message)
{
    // The chunks go back first, because FreeMessage accepts only a message without chunks.
    message->ReleaseChunks(m_Pool);
    m_Pool->FreeMessage(message);
}

void MidiPortQueue::Discard(MidiMessage* message)
{
    Unlink(&m_Main, message);
    if (message == m_CurrentSysEx)
    {
        m_CurrentSysEx = nullptr;
    }
    // The stream's carry-over may still point at this message; left there, the next Queue call
    // would unlink and parse a message already recycled. The cookie has to be read before Recycle
    // resets it.
    MidiCarryOver* carry = m_Owner->FindOutStream(message->Cookie);
    if (carry != nullptr && carry->Unfinished == message)
    {
        carry->Unfinished = nullptr;
    }
    Recycle(message);
}

MidiMessage* MidiPortQueue::FirstSendable() const
{
    MidiMessage* message = m_Main.Head;
    // A short message still missing bytes is stepped over, so it does not block later ones. A
    // system-exclusive message qualifies even while open, as it goes out in pieces. The walk needs
    // no list lock, since the main list changes under the port lock.
    while (message != nullptr && !message->IsSysEx() && !message->IsComplete())
    {
        message = message->Next;
    }
    return message;
}

LONGLONG MidiPortQueue::MainWait(LONGLONG now) const
{
    const MidiMessage* message = FirstSendable();
    return message != nullptr ? Until(message->TimeStamp, now) : kNothingQueued;
}

LONG MidiPortQueue::Queue(LONGLONG timeStamp, const UCHAR* data, ULONG length, MidiOutStream* stream)
{
    if (m_Owner == nullptr || stream == nullptr || data == nullptr || length == 0)
    {
        return kMidiResultInvalidArg;
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_PortLock, &lockHandle);
    MidiCarryOver* carry = m_Owner->FindOutStream(stream);
    if (carry == nullptr)
    {
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return kMidiResultInvalidArg;
    }

    // The message left unfinished by the stream's previous Send is continued.
    MidiMessage* current = carry->Unfinished;
    carry->Unfinished = nullptr;
    if (current != nullptr)
    {
        // Taken out while it is parsed, because it is collected and inserted again below. It keeps
        // its first time stamp, as start is not called for it.
        Unlink(&m_Main, current);
        // Cleared so that the holder count below does not include this message for a chunk opened
        // on an earlier run's buffer.
        current->OpenChunk = nullptr;
    }

    MidiMessage* collected = nullptr;
    MidiMessage** collectedTail = &collected;
    // Appends at the end, so messages of one run, which share a time stamp, reach Insert in byte
    // order and stay in it.
    auto collect = [&collectedTail](MidiMessage* message) {
        message->Next = nullptr;
        *collectedTail = message;
        collectedTail = &message->Next;
    };
    auto start = [&](MidiMessage* message) {
        message->TimeStamp = timeStamp;
        message->Cookie = stream;
        message->Owner = m_Owner;
    };

    ULONG position = 0;
    while (position < length)
    {
        const UCHAR b = data[position];
        if (b >= 0xF8)
        {
            // A real-time byte is a message of its own, even inside another message.
            ++position;
            const UCHAR cin = StatusToCin(b);
            // A status without an event code, or a failed allocation, drops just this byte. The
            // current message is left untouched, so it goes on with the byte after.
            MidiMessage* realTime = cin != kNoMidiEvent ? m_Pool->AllocateMessage() : nullptr;
            if (realTime != nullptr)
            {
                start(realTime);
                realTime->Status = b;
                realTime->State = cin;
                collect(realTime);
            }
            continue;
        }
        if (current == nullptr)
        {
            current = m_Pool->AllocateMessage();
            if (current == nullptr)
            {
                // The byte is dropped for lack of memory. Parse is not reached, so the position
                // must move here or the loop would never end.
                ++position;
                continue;
            }
            start(current);
        }
        const LONG parsed = current->Parse(data, length, &position, &carry->RunningStatus, m_Pool);
        if (parsed == MidiMessage::kParseMore)
        {
            continue;
        }
        // A cut-off system-exclusive message still goes out; a short one is dropped, and so is a
        // system-exclusive message left with nothing to send.
        const bool sendable = current->IsSysEx() ? current->Chunks != nullptr ||
                                                       (current->State & MidiMessage::kStateHeldMask) != 0
                                                 : current->IsComplete();
        if (sendable)
        {
            collect(current);
        }
        else
        {
            // A message continued from an earlier run may already be partly sent, so GetNextEvent
            // must not find it here after it is recycled.
            if (current == m_CurrentSysEx)
            {
                m_CurrentSysEx = nullptr;
            }
            Recycle(current);
        }
        current = nullptr;
    }

    if (current != nullptr)
    {
        if (current->IsEmpty())
        {
            m_Pool->FreeMessage(current);
        }
        else
        {
            // Kept in both places: in the carry-over for the stream's next run, and in the list so
            // that a system-exclusive message can start going out before its end arrives.
            carry->Unfinished = current;
            if (current->IsSysEx())
            {
                current->ReleaseReadChunks(m_Pool, true);
            }
            collect(current);
        }
    }

    ULONG holders = 0;
    // Counts the messages that refer to the caller's data. The hold is registered before they are
    // inserted and under the port lock, so GetNextEvent cannot use up a chunk before the count is
    // known.
    for (MidiMessage* message = collected; message != nullptr; message = message->Next)
    {
        if (message->IsSysEx() && message->OpenChunk != nullptr)
        {
            ++holders;
        }
    }
    LONG result = 0;
    if (holders > 0)
    {
        m_Owner->HoldBuffer(stream, holders, data);
        result = 1;
    }

    bool wake = false;
    while (collected != nullptr)
    {
        MidiMessage* message = collected;
        // Read before Insert, which overwrites Next with the link of the target list.
        collected = message->Next;
        const bool realTime = !message->IsSysEx() && message->Status >= 0xF8;
        if (Insert(realTime ? &m_RealTime : &m_Main, message))
        {
            wake = true;
        }
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    // Comes after the port lock is released, so whatever the wake-up leads to does not run under
    // it. One call covers the run, even when both lists got a new head.
    if (wake)
    {
        m_Owner->WakeMidi();
    }
    return result;
}

LONG MidiPortQueue::GetNextEvent(LONGLONG now, UCHAR event[4], LONGLONG* wait)
{
    event[0] = kNoMidiEvent;
    event[1] = 0;
    event[2] = 0;
    event[3] = 0;
    *wait = kNothingQueued;

    MidiMessage* realTime = nullptr;
    {
        KLOCK_QUEUE_HANDLE lockHandle;
        KeAcquireInStackQueuedSpinLock(&m_RealTime.Lock, &lockHandle);
        // PopHead does not fit here, since a head that is not yet due must stay; the test and the
        // removal share one hold of the list lock.
        MidiMessage* head = m_RealTime.Head;
        if (head != nullptr && head->TimeStamp <= now)
        {
            realTime = head;
            m_RealTime.Head = head->Next;
            if (m_RealTime.Head != nullptr)
            {
                m_RealTime.Head->Previous = nullptr;
            }
            else
            {
                m_RealTime.Tail = nullptr;
            }
        }
        // The next real-time message sets the first limit on the wait; the main list can only
        // shorten it.
        if (m_RealTime.Head != nullptr)
        {
            *wait = Until(m_RealTime.Head->TimeStamp, now);
        }
        KeReleaseInStackQueuedSpinLock(&lockHandle);
    }

    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_PortLock, &lockHandle);
    if (realTime != nullptr)
    {
        MidiMessage::BuildEvent(realTime, event, m_Pool);
        m_Pool->FreeMessage(realTime);
        // The real-time message has used this call's one event, so the main list adds only its
        // wait. Real-time events can thus fall between the packets of a system-exclusive message.
        const LONGLONG mainWait = m_CurrentSysEx != nullptr ? SysExWait(m_CurrentSysEx) : MainWait(now);
        *wait = Earlier(*wait, mainWait);
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return 0;
    }

    MidiMessage* message = m_CurrentSysEx != nullptr ? m_CurrentSysEx : FirstSendable();
    if (message == nullptr)
    {
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return 0;
    }
    // A system-exclusive message already begun is not checked against the time again. For another
    // one at 1500 with now 1000 the wait is 500, or 300 if a real-time message is due at 1300.
    if (message != m_CurrentSysEx && message->TimeStamp > now)
    {
        *wait = Earlier(*wait, message->TimeStamp - now);
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return 0;
    }
    if (message->IsSysEx())
    {
        m_CurrentSysEx = message;
    }
    // On 0 the message is finished with and leaves the list, and m_CurrentSysEx is cleared before
    // the recycling. Otherwise it stays for the next call, and a result without an event asks for
    // a retry after one time unit.
    if (MidiMessage::BuildEvent(message, event, m_Pool) == 0)
    {
        Unlink(&m_Main, message);
        if (message == m_CurrentSysEx)
        {
            m_CurrentSysEx = nullptr;
        }
        Recycle(message);
        *wait = Earlier(*wait, MainWait(now));
    }
    else
    {
        *wait = Earlier(*wait, event[0] == kNoMidiEvent ? 1 : SysExWait(message));
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return 0;
}

void MidiPortQueue::FlushStream(MidiOutStream* stream)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_PortLock, &lockHandle);
    MidiMessage* message = m_Main.Head;
    while (message != nullptr)
    {
        MidiMessage* next = message->Next;
        // Complete short messages stay, so a note-off already queued still goes out. The real-time
        // list is not touched.
        if (message->Cookie == stream && (message->IsSysEx() || !message->IsComplete()))
        {
            Discard(message);
        }
        message = next;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

void MidiPortQueue::Reset()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_PortLock, &lockHandle);
    MidiMessage* message = m_Main.Head;
    while (message != nullptr)
    {
        MidiMessage* next = message->Next;
        // Unlike FlushStream, this keeps unfinished short messages, which their streams can still
        // continue.
        if (message->IsSysEx())
        {
            Discard(message);
        }
        message = next;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}
