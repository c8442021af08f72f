#pragma once

// What the owners of MIDI streams (the MIDI pins and the control filter's MIDI-client
// sessions) implement. Called while the MIDI engine client holds its list lock, at up to
// DISPATCH_LEVEL (OnSendComplete also under a MIDI port queue's port lock): a sink never
// creates, removes or sends on streams inside a call.

#include "kernel/ntddk.h"

class MidiInStream;
class MidiOutStream;

class MidiInStreamSink
{
public:
    // 0 when the sink took the bytes; non-zero to have them queued on the stream.
    virtual LONG OnMidiData(MidiInStream* stream, LONGLONG timeStamp, const UCHAR* bytes, ULONG count,
                            bool complete) = 0;
    // The stream's queue went from no readable data to readable data.
    virtual void OnWake(MidiInStream* stream) = 0;
    virtual void OnFormatChanged(MidiInStream* stream, ULONG formatId) = 0;

protected:
    ~MidiInStreamSink() = default;
};

class MidiOutStreamSink
{
public:
    // The MIDI port no longer needs the buffer of an earlier Send.
    virtual void OnSendComplete(MidiOutStream* stream, const UCHAR* buffer) = 0;
    virtual void OnFormatChanged(MidiOutStream* stream, ULONG formatId) = 0;

protected:
    ~MidiOutStreamSink() = default;
};
