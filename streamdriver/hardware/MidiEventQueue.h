#pragma once

// The time-ordered events of one MIDI input stream that its owner could not take at once: a
// fixed ring of 1024 entries (at most 1023 in use). Short messages live in the entry; a
// system-exclusive message of any length lives in a MidiByteQueue the entry owns. A full
// ring gives up its oldest event so that the newest are kept. The byte queues of a ring grow
// beyond their first chunks by kGrowthChunks together at most: system-exclusive data that a stalled
// reader leaves is lost beyond that, instead of taking pool memory without end.
// Every operation takes the queue's lock, before any byte queue's lock; IRQL <= DISPATCH_LEVEL.

#include "kernel/ntddk.h"

class MidiByteQueue;

struct EventEntry
{
    LONGLONG TimeStamp;
    UCHAR InlineLength;
    UCHAR InlineBytes[3];
    MidiByteQueue* ByteQueue;
    ULONG Reserved;

    // With `small` set and fewer than 4 bytes the bytes go to the byte queue when the entry has
    // one, else inline; otherwise into the byte queue, created on demand. A failed creation loses
    // the bytes.
    static void Append(EventEntry* entry, const UCHAR* data, ULONG length, bool small);
    // Zeroes the entry and deletes its byte queue.
    static void Clear(EventEntry* entry);
};

class MidiEventQueue
{
public:
    static constexpr ULONG kEntryCount = 1024;
    static constexpr ULONG kGrowthChunks = 1024;

    MidiEventQueue();
    ~MidiEventQueue();
    MidiEventQueue(const MidiEventQueue&) = delete;
    MidiEventQueue& operator=(const MidiEventQueue&) = delete;

    // `complete` clear marks a part of a system-exclusive message. Answers the entries in use,
    // or kMidiResultInvalidArg for null data or length 0.
    LONG Push(LONGLONG timeStamp, const UCHAR* data, ULONG length, bool complete);
    // Answers the bytes copied, kMidiResultFail when empty, kMidiResultInvalidArg when a short
    // message does not fit (it stays). System-exclusive data is read in pieces of any size.
    LONG Pop(LONGLONG* timeStamp, UCHAR* buffer, ULONG size, bool* complete);
    bool HasData();
    bool IsEmpty();
    void Clear();

private:
    // Caller holds the lock.
    EventEntry* Claim();
    ULONG CountInUse() const;
    // EventEntry::Append and EventEntry::Clear, keeping the byte queues' growth within the budget.
    void Append(EventEntry* entry, const UCHAR* data, ULONG length, bool small);
    void Release(EventEntry* entry);

    EventEntry m_Entries[kEntryCount];
    ULONG m_ReadIndex = 0;
    ULONG m_WriteIndex = 0;
    // Chunks the byte queues hold beyond their first ones.
    ULONG m_GrownChunks = 0;
    KSPIN_LOCK m_Lock;
};
