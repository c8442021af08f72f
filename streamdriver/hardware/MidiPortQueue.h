#pragma once

// The output queue of one MIDI port: splits the streams' time-stamped byte runs into messages
// (running status, system exclusive kept in the senders' buffers), keeps them ordered by time
// stamp with real-time messages on a list of their own, and gives the 1 ms cycle one 4-byte
// event at a time when it is due.
// Lock order: port lock, then a list lock or a pool lock; the port lock is held while the
// owner's client is called (its list lock follows).

#include "kernel/ntddk.h"

class MidiOutStream;
class MidiPool;
class UsbMidiPort;
struct MidiMessage;

class MidiPortQueue
{
public:
    static constexpr LONGLONG kNothingQueued = 0x7FFFFFFFFFFFFFFF;

    MidiPortQueue(UsbMidiPort* owner, MidiPool* pool);
    // Frees every message of both lists, giving their buffers back.
    ~MidiPortQueue();
    MidiPortQueue(const MidiPortQueue&) = delete;
    MidiPortQueue& operator=(const MidiPortQueue&) = delete;

    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    // Answers 0; 1 when a system-exclusive message refers to `data`, which the caller keeps until
    // it is reported complete; kMidiResultInvalidArg without an owner, a known stream or data.
    // IRQL <= DISPATCH_LEVEL.
    LONG Queue(LONGLONG timeStamp, const UCHAR* data, ULONG length, MidiOutStream* stream);

    // At most one event due at `now` (event[0] kNoMidiEvent when none) and the time until the next
    // one (0 = at once, kNothingQueued = nothing queued). Answers 0. DISPATCH_LEVEL.
    LONG GetNextEvent(LONGLONG now, UCHAR event[4], LONGLONG* wait);

    // Drops the stream's system-exclusive and unfinished messages from the main list.
    void FlushStream(MidiOutStream* stream);
    // Drops every system-exclusive message of the main list.
    void Reset();

private:
    struct MessageList
    {
        MidiMessage* Head;
        MidiMessage* Tail;
        KSPIN_LOCK Lock;
    };

    // Inserts after the last message whose time stamp is not later; true when it became the head.
    static bool Insert(MessageList* list, MidiMessage* message);
    static void Unlink(MessageList* list, MidiMessage* message);
    static MidiMessage* PopHead(MessageList* list);

    // Gives the message's buffers back and returns it to the pool.
    void Recycle(MidiMessage* message);
    // Removes a message from the main list and recycles it, forgetting it wherever it is held.
    void Discard(MidiMessage* message);
    // Caller holds the port lock.
    MidiMessage* FirstSendable() const;
    // Caller holds the port lock. Wait until the first sendable message of the main list is due.
    LONGLONG MainWait(LONGLONG now) const;
    void DrainList(MessageList* list);

    MessageList m_Main;
    MessageList m_RealTime;
    UsbMidiPort* m_Owner;
    MidiMessage* m_CurrentSysEx = nullptr;
    KSPIN_LOCK m_PortLock;
    MidiPool* m_Pool;
};
