#pragma once

// The MIDI streams that the MIDI engine client opens on the device's ports. A MidiOutStream
// hands time-stamped bytes to the UsbMidiPort; a MidiInStream passes incoming events to its
// sink, or keeps them in its MidiEventQueue when the sink cannot take them at once.
// Created and removed only by MidiEngineClient; pool memory.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/MidiEventQueue.h"
#include "streamdriver/hardware/MidiMessage.h"

class MidiEngineClient;
class MidiInStreamSink;
class MidiOutStreamSink;

class MidiStreamBase
{
public:
    MidiStreamBase(const MidiStreamBase&) = delete;
    MidiStreamBase& operator=(const MidiStreamBase&) = delete;

    // Reads the flag under the stream lock.
    bool IsActive();
    ULONG GetFormatId() const { return m_FormatId; }
    // The stream adopts a new format id, so its sends and deliveries go on after a format change.
    void SetFormatId(ULONG formatId);
    ULONG GetPortIndex() const { return m_PortIndex; }

    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

protected:
    MidiStreamBase(MidiEngineClient* owner, ULONG formatId, ULONG portIndex, bool hidden);
    ~MidiStreamBase() = default;

    ULONG m_FormatId;
    ULONG m_PortIndex;
    bool m_Active = false;
    KSPIN_LOCK m_StreamLock;
    MidiEngineClient* m_Owner;
    // Counted as a stream on a hidden port from its creation to its removal.
    bool m_Hidden;

    friend class MidiEngineClient;
};

class MidiOutStream : public MidiStreamBase
{
public:
    MidiOutStream(MidiEngineClient* owner, MidiOutStreamSink* sink, ULONG formatId, ULONG portIndex,
                  bool hidden);
    ~MidiOutStream();

    // Activates the stream on its first call. 0 queued; 1 queued and `data` stays referenced
    // until the sink's OnSendComplete; kMidiResultStaleFormat; kMidiResultInvalidArg.
    // `timeStamp` is in 100-ns units of the performance counter. IRQL <= DISPATCH_LEVEL.
    LONG Send(LONGLONG timeStamp, const UCHAR* data, ULONG length);

private:
    // A caller buffer that several queued messages refer to.
    struct BufferNode
    {
        const UCHAR* Buffer;
        LONG References;
        BufferNode* Next;
    };

    MidiOutStreamSink* m_Sink;
    MidiOutStream* m_Next = nullptr;
    LONGLONG m_TimeStamp = 0;
    const UCHAR* m_Data = nullptr;
    ULONG m_Length = 0;
    MidiCarryOver m_CarryOver = {};
    BufferNode* m_InFlight = nullptr;
    BufferNode* m_FreeNodes = nullptr;
    KSPIN_LOCK m_NodeLock;

    friend class MidiEngineClient;
};

class MidiInStream : public MidiStreamBase
{
public:
    MidiInStream(MidiEngineClient* owner, MidiInStreamSink* sink, ULONG formatId, ULONG portIndex,
                 bool hidden);
    ~MidiInStream() = default;

    // Bytes read: 0 with time stamp 0 and complete false when nothing is queued; otherwise as
    // MidiEventQueue::Pop.
    LONG Read(LONGLONG* timeStamp, UCHAR* buffer, ULONG size, bool* complete);
    // One incoming event (CIN in byte 0). Called by the client under its list lock, DISPATCH_LEVEL.
    void DeliverEvent(LONGLONG timeStamp, const UCHAR event[4]);

    bool HasData() { return m_Queue.HasData(); }
    // Nonzero while an event is being delivered; readers use it to tell a delivery under way.
    LONG GetDeliveriesInProgress() const { return m_DeliveriesInProgress; }
    LONG GetEventsDelivered() const { return m_EventsDelivered; }

private:
    MidiInStreamSink* m_Sink;
    MidiInStream* m_Next = nullptr;
    MidiEventQueue m_Queue;
    volatile LONG m_DeliveriesInProgress = 0;
    volatile LONG m_EventsDelivered = 0;

    friend class MidiEngineClient;
};
