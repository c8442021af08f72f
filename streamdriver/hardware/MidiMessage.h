#pragma once

// One MIDI message on its way out: a short message assembled from a sender's bytes, or a
// system-exclusive message whose bytes stay in the senders' buffers (a chain of SysExChunks)
// until they are packed into USB-MIDI events. Messages and chunks are recycled by MidiPool.
// Used under the port lock of the MidiPortQueue that holds the message.

#include "kernel/ntddk.h"

class MidiOutStream;
class MidiPool;
class UsbMidiPort;
struct MidiMessage;

// What a sending stream carries from one Send to the next; owned by the MIDI port.
struct MidiCarryOver
{
    UCHAR RunningStatus;
    MidiMessage* Unfinished;
};

// The part of one caller buffer that a system-exclusive message covers, read in place.
struct SysExChunk
{
    const UCHAR* Buffer;
    ULONG Start;
    ULONG Read;
    ULONG End;
    SysExChunk* Next;
};

struct MidiMessage
{
    enum ParseResult : LONG
    {
        kParseComplete = 0,
        kParseMore = 1,
        kParseError = -1
    };

    // State values besides a CIN (0x2-0xF) of a finished short message.
    static constexpr UCHAR kStateEmpty = 0xFF;
    static constexpr UCHAR kStateAwaitData1 = 0x10;
    static constexpr UCHAR kStateAwaitData2 = 0x11;
    // An undefined status byte with the data bytes it swallowed: gives no event.
    static constexpr UCHAR kStateVoid = 0x12;
    // System exclusive: flag bits and the number of bytes held in Status, Data1, Data2.
    static constexpr UCHAR kStateSysEx = 0x80;
    static constexpr UCHAR kStateOpen = 0x40;
    // A chunk could not be had: the rest of the message is skipped and never sent.
    static constexpr UCHAR kStateLost = 0x20;
    static constexpr UCHAR kStateHeldMask = 0x03;

    LONGLONG TimeStamp;
    UCHAR State;
    UCHAR Status;
    UCHAR Data1;
    UCHAR Data2;
    SysExChunk* Chunks;
    UsbMidiPort* Owner;
    MidiOutStream* Cookie;
    MidiMessage* Previous;
    MidiMessage* Next;
    // The chunk on the buffer of the Send being parsed; cleared before each Send continues it.
    SysExChunk* OpenChunk;

    // Parses data from *position. Stops before a real-time byte (0xF8 and above) with kParseMore,
    // so that the caller sends it as a message of its own. A new sysex chunk comes from the pool;
    // when none can be had the rest of the message is lost.
    LONG Parse(const UCHAR* data, ULONG length, ULONG* position, UCHAR* runningStatus, MidiPool* pool);

    // Packs the next event: 0 when the message is finished, 1 when more is to come. event[0] is
    // kNoMidiEvent when no event could be formed. Chunks read to their end give their buffers
    // back through the owner and return to the pool.
    static LONG BuildEvent(MidiMessage* message, UCHAR event[4], MidiPool* pool);

    // Gives every chunk's buffer back and returns the chunks; the message becomes empty.
    void ReleaseChunks(MidiPool* pool);
    // Gives back the fully read chunks at the front of the chain; `keepLast` spares the last one.
    void ReleaseReadChunks(MidiPool* pool, bool keepLast);

    void Reset();
    bool IsEmpty() const { return State == kStateEmpty; }
    bool IsSysEx() const { return State != kStateEmpty && (State & kStateSysEx) != 0; }
    bool IsOpen() const { return IsSysEx() && (State & kStateOpen) != 0; }
    // A finished short message that gives an event.
    bool IsComplete() const;
    // Bytes ready to be packed, counted up to 3.
    ULONG CountReady();

private:
    LONG ScanSysEx(const UCHAR* data, ULONG length, ULONG* position, MidiPool* pool);
    void AttachChunk(const UCHAR* data, ULONG position, MidiPool* pool);
    // Readable bytes in the chunks, counted up to `limit`.
    ULONG CountReadable(ULONG limit) const;
    bool TakeByte(UCHAR* byte);
};
