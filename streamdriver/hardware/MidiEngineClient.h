#pragma once

// The MIDI side of the engine's clients, one per device, owned by the device context: every
// MIDI user of the driver (MIDI pins, MIDI-client sessions) opens its streams here. Counts the
// active streams to wake the MIDI side, delivers incoming events to the input streams and
// tracks the callers' buffers that queued system-exclusive messages still refer to.
// Lock order: list lock, then a stream's lock or node lock; count lock, then a stream's lock;
// the format lock alone. Sinks are called under the list lock.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/MidiFormat.h"

class MidiInStream;
class MidiInStreamSink;
class MidiOutStream;
class MidiOutStreamSink;
class UsbMidiPort;
struct MidiCarryOver;

class MidiEngineClient
{
public:
    // Registers itself as the port's client and takes the port's current format.
    explicit MidiEngineClient(UsbMidiPort* port);
    MidiEngineClient(const MidiEngineClient&) = delete;
    MidiEngineClient& operator=(const MidiEngineClient&) = delete;

    // Takes the record, then tells every active stream opened under another id, OUT streams first.
    virtual void OnFormatChanged(const MidiFormat& format);
    // One incoming event (CIN in byte 0): -1 without active streams or for another format id, else 0.
    // DISPATCH_LEVEL, MIDI IN completion.
    virtual LONG DeliverMidiIn(ULONG formatId, LONGLONG timeStamp, ULONG cable, const UCHAR event[4]);
    virtual bool HasActiveStreams();
    virtual bool HasActiveUnmappedStreams();
    virtual bool HasUnmappedStreams();
    // The port no longer needs one part of the stream's buffer.
    virtual void CompleteOutNode(MidiOutStream* stream, const UCHAR* buffer);
    // The port holds `count` parts of the stream's buffer (only 2 and more are tracked).
    virtual void QueueOutNode(MidiOutStream* stream, ULONG count, const UCHAR* buffer);
    // The stream's carry-over area, or null when the stream is not in the list.
    virtual MidiCarryOver* FindOutStreamData(MidiOutStream* stream);
    // Every stream must have been removed.
    virtual ~MidiEngineClient();

    // A new inactive stream, or null. IRQL <= DISPATCH_LEVEL.
    MidiOutStream* AddOutStream(MidiOutStreamSink* sink, ULONG portIndex);
    MidiInStream* AddInStream(MidiInStreamSink* sink, ULONG portIndex);
    void RemoveOutStream(MidiOutStream* stream);
    void RemoveInStream(MidiInStream* stream);
    // 1 when the stream was not active, else 0; drops its unfinished and system-exclusive messages.
    LONG StopOutStream(MidiOutStream* stream);
    // 0 when the stream already was in that state, else 1.
    LONG SetInStreamActive(MidiInStream* stream, bool active);

    ULONG GetFormatId();
    UsbMidiPort* GetPort() const { return m_Port; }

private:
    // Called by MidiOutStream::Send before its first message.
    void ActivateOutStream(MidiOutStream* stream);
    // Caller holds the count lock. True when the total of active streams crossed 0.
    bool CountActive(bool out, bool hidden, LONG delta);
    // Caller holds the list lock. False when the stream is not in the list.
    template <typename Stream> static bool UnlinkStream(Stream** head, Stream* stream);

    MidiFormat m_Format;
    UsbMidiPort* m_Port;
    MidiInStream* m_InStreams = nullptr;
    MidiOutStream* m_OutStreams = nullptr;
    LONG m_ActiveOut = 0;
    LONG m_ActiveIn = 0;
    LONG m_HiddenOut = 0;
    LONG m_HiddenIn = 0;
    LONG m_HiddenActiveOut = 0;
    LONG m_HiddenActiveIn = 0;
    KSPIN_LOCK m_ListLock;
    KSPIN_LOCK m_CountLock;
    KSPIN_LOCK m_FormatLock;

    friend class MidiOutStream;
};
