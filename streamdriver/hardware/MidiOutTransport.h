#pragma once

// The transport's MIDI OUT operations that the 1 ms cycle calls; the USB transport implements
// them. DISPATCH_LEVEL.

#include "kernel/ntddk.h"

class MidiOutTransport
{
public:
    // Adds one event, as cable `cable`, to the pending bulk OUT packet. Not negative on success:
    // 1 when a packet left for the device, else 0.
    virtual LONG QueueMidiOut(const UCHAR event[4], ULONG cable) = 0;
    // Sends the pending packet, if any.
    virtual void FlushMidiOut() = 0;

protected:
    ~MidiOutTransport() = default;
};
