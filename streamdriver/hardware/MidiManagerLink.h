#pragma once

// The stream manager's operations that the MIDI port calls; the stream manager implements them.

#include "kernel/ntddk.h"

struct MidiFormat;

class MidiManagerLink
{
public:
    // MIDI is starting or running.
    virtual bool IsMidiStarted() = 0;
    // Takes a new port configuration; called only while MIDI is not started.
    virtual void SetMidiFormat(const MidiFormat& format) = 0;
    // State 0: starts the MIDI side (1 ms cycle and pipes) when it is stopped. May wait at
    // PASSIVE_LEVEL: never called with a spin lock held.
    virtual void SetMidiState(ULONG state) = 0;

protected:
    ~MidiManagerLink() = default;
};
