/*
 * Passes timed events from Push to Pop through a ring guarded by one lock. The read index names
 * the oldest event and the write index the next slot to fill; equal indexes mean empty. Complete
 * events of up to three bytes normally sit in the entry, while longer ones and the parts of an
 * unfinished message go through a byte queue, whose presence tells Pop how to read the entry. The
 * ring's own Append and Release wrap those of EventEntry to keep the shared count of grown chunks
 * in step.
 */
#include "streamdriver/hardware/MidiEventQueue.h"

#include "streamdriver/hardware/ByteQueue.h"
#include "streamdriver/hardware/MidiFormat.h"

#include <cstring>

void EventEntry::Append(EventEntry* entry, const UCHAR* data, ULONG length, bool small)
{
    // InlineBytes holds three bytes. An entry that already has a byte queue uses it for short data
    // too, because Pop goes by that pointer alone and would not look at the inline bytes.
    if (small && length < 4 && entry->ByteQueue == nullptr)
    {
        std::memcpy(entry->InlineBytes, data, length);
        entry->InlineLength = static_cast<UCHAR>(length);
        return;
    }
    if (entry->ByteQueue == nullptr)
    {
        entry->ByteQueue = MidiByteQueue::Create();
        if (entry->ByteQueue == nullptr)
        {
            return;
        }
    }
    entry->ByteQueue->Write(data, length);
}

void EventEntry::Clear(EventEntry* entry)
{
    // Has to come before the memset, which wipes the pointer.
    delete entry->ByteQueue;
    std::memset(entry, 0, sizeof(*entry));
}

MidiEventQueue::MidiEventQueue()
{
    std::memset(m_Entries, 0, sizeof(m_Entries));
    KeInitializeSpinLock(&m_Lock);
}

MidiEventQueue::~MidiEventQueue()
{
    Clear();
}

void MidiEventQueue::Append(EventEntry* entry, const UCHAR* data, ULONG length, bool small)
{
    // Assumed for an entry without a byte queue: the first chunks of one created below are not
    // charged to the growth budget.
    ULONG before = MidiByteQueue::kInitialChunks;
    if (entry->ByteQueue != nullptr)
    {
        before = entry->ByteQueue->ChunkCount();
        // What is left of the budget all queues share. With 1000 chunks grown, room is 24, so a
        // queue of 5 chunks may reach 29; with the budget spent, the limit is its present size.
        const ULONG room = m_GrownChunks < kGrowthChunks ? kGrowthChunks - m_GrownChunks : 0;
        entry->ByteQueue->SetChunkLimit(before + room);
    }
    EventEntry::Append(entry, data, length, small);
    if (entry->ByteQueue != nullptr)
    {
        m_GrownChunks += entry->ByteQueue->ChunkCount() - before;
    }
}

void MidiEventQueue::Release(EventEntry* entry)
{
    if (entry->ByteQueue != nullptr)
    {
        // Returns this queue's growth to the budget, 6 for a queue 6 chunks above its first ones.
        // It must precede the clearing, which deletes the queue.
        m_GrownChunks -= entry->ByteQueue->ChunkCount() - MidiByteQueue::kInitialChunks;
    }
    EventEntry::Clear(entry);
}

ULONG MidiEventQueue::CountInUse() const
{
    // Adding kEntryCount keeps the difference from going below zero after a wrap: with read index
    // 1020 and write index 3, 7 entries are in use.
    return (m_WriteIndex + kEntryCount - m_ReadIndex) % kEntryCount;
}

EventEntry* MidiEventQueue::Claim()
{
    const ULONG next = (m_WriteIndex + 1) % kEntryCount;
    // One slot stays unused, since filling it would make the indexes equal and the ring look
    // empty. With read index 5 and write index 4, next is 5, so entry 5 is given up and reading
    // goes on at 6.
    if (next == m_ReadIndex)
    {
        // Full: the oldest event is given up so that the newest are kept.
        Release(&m_Entries[m_ReadIndex]);
        m_ReadIndex = (m_ReadIndex + 1) % kEntryCount;
    }
    EventEntry* entry = &m_Entries[m_WriteIndex];
    // Pop leaves the bytes of an inline event in its slot, so the slot is zeroed before it is used
    // again.
    Release(entry);
    m_WriteIndex = next;
    return entry;
}

LONG MidiEventQueue::Push(LONGLONG timeStamp, const UCHAR* data, ULONG length, bool complete)
{
    if (data == nullptr || length == 0)
    {
        return kMidiResultInvalidArg;
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    EventEntry* last = nullptr;
    if (m_ReadIndex != m_WriteIndex)
    {
        last = &m_Entries[(m_WriteIndex + kEntryCount - 1) % kEntryCount];
    }
    if (complete)
    {
        EventEntry* entry;
        // A drained message in the newest entry has nothing left to read and the complete event
        // ends it, so its slot is taken over without moving an index.
        if (last != nullptr && last->ByteQueue != nullptr && last->ByteQueue->IsDrained())
        {
            Release(last);
            entry = last;
        }
        else
        {
            entry = Claim();
        }
        entry->TimeStamp = timeStamp;
        Append(entry, data, length, true);
    }
    else if (last != nullptr && last->ByteQueue != nullptr &&
             (data[0] != 0xF0 || last->ByteQueue->IsDrained()))
    {
        // A further part of the message in the newest entry, which keeps its time stamp.
        Append(last, data, length, false);
    }
    else
    {
        // Reached when the ring is empty, when the newest event has no byte queue, or when the
        // part begins with 0xF0, the system-exclusive start byte, while the newest entry still has
        // unread bytes. The last case keeps two messages apart.
        EventEntry* entry = Claim();
        entry->TimeStamp = timeStamp;
        Append(entry, data, length, false);
    }
    const LONG inUse = static_cast<LONG>(CountInUse());
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return inUse;
}

LONG MidiEventQueue::Pop(LONGLONG* timeStamp, UCHAR* buffer, ULONG size, bool* complete)
{
    if (IsEmpty())
    {
        return kMidiResultFail;
    }
    if (timeStamp == nullptr || complete == nullptr || (buffer == nullptr && size != 0))
    {
        return kMidiResultInvalidArg;
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    // IsEmpty has released the lock again, so another reader or Clear may have emptied the ring
    // since.
    if (m_ReadIndex == m_WriteIndex)
    {
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return kMidiResultFail;
    }
    EventEntry* entry = &m_Entries[m_ReadIndex];
    *timeStamp = entry->TimeStamp;
    *complete = true;
    LONG result;
    if (entry->ByteQueue == nullptr)
    {
        // An entry whose byte queue could not be created has length 0 here and comes out as a
        // complete event of 0 bytes.
        if (size < entry->InlineLength)
        {
            KeReleaseInStackQueuedSpinLock(&lockHandle);
            return kMidiResultInvalidArg;
        }
        std::memcpy(buffer, entry->InlineBytes, entry->InlineLength);
        result = entry->InlineLength;
    }
    else
    {
        *complete = false;
        result = static_cast<LONG>(entry->ByteQueue->Read(buffer, size));
        // Push adds parts to the newest entry alone, so once another entry follows, a drained
        // message can gain nothing more and is released.
        const bool onlyEntry = CountInUse() == 1;
        // More of the message may still arrive while it is the newest event and unterminated.
        if (!entry->ByteQueue->IsReadComplete() && (!entry->ByteQueue->IsDrained() || onlyEntry))
        {
            KeReleaseInStackQueuedSpinLock(&lockHandle);
            return result;
        }
        Release(entry);
    }
    m_ReadIndex = (m_ReadIndex + 1) % kEntryCount;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return result;
}

bool MidiEventQueue::HasData()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    bool hasData = false;
    if (m_ReadIndex != m_WriteIndex)
    {
        const EventEntry& oldest = m_Entries[m_ReadIndex];
        // Pop may keep a drained entry for further parts, so this can be false while IsEmpty is
        // false too.
        hasData = oldest.ByteQueue == nullptr || !oldest.ByteQueue->IsDrained();
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return hasData;
}

bool MidiEventQueue::IsEmpty()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    const bool empty = m_ReadIndex == m_WriteIndex;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return empty;
}

void MidiEventQueue::Clear()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    // Only entries in use can own a byte queue: an entry's queue is deleted before the entry
    // leaves the ring, and every entry is cleared again when it is claimed.
    for (ULONG i = m_ReadIndex; i != m_WriteIndex; i = (i + 1) % kEntryCount)
    {
        Release(&m_Entries[i]);
    }
    m_ReadIndex = 0;
    m_WriteIndex = 0;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}
