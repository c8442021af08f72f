#pragma once

// The MIDI output half of the stream manager's 1 ms cycle: serves the output ports round
// robin, takes each port's due events from its queue into bulk OUT packets within the cycle's
// send budget, and holds rate-limited ports to their byte rate with a 12-byte burst (a leaky
// bucket per port).
// Run holds the bucket lock for the whole cycle, before the port and transport locks, so that
// a format change never frees the buckets under a running cycle.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/MidiFormat.h"

class MidiOutTransport;
class UsbMidiPort;

class MidiOutCycle
{
public:
    static constexpr LONG kBurstBytes = 12;
    // Time-stamp units per second; bucket fractions are counted in them.
    static constexpr LONG kUnitsPerSecond = 10000000;

    MidiOutCycle();
    ~MidiOutCycle();
    MidiOutCycle(const MidiOutCycle&) = delete;
    MidiOutCycle& operator=(const MidiOutCycle&) = delete;

    // Takes the record: one empty bucket per output port draining its rate limit each
    // millisecond; the next cycle starts with port 0. IRQL <= DISPATCH_LEVEL.
    NTSTATUS SetFormat(const MidiFormat& format);
    // Empties every bucket (MIDI starts).
    void ZeroLevels();

    // One cycle: sends at most `budget` packets of the events due up to `horizon`, then flushes
    // the transport. Answers 0; -1 when the port has no client or no active stream (MIDI is to
    // stop); kMidiResultInvalidArg for a port without a queue; a queue's failure. DISPATCH_LEVEL.
    LONG Run(LONGLONG horizon, ULONG budget, UsbMidiPort* port, MidiOutTransport* transport);

private:
    struct Bucket
    {
        ULONG DrainWhole;
        ULONG DrainFraction;
        LONG LevelWhole;
        LONG LevelFraction;
    };

    static void Drain(Bucket* bucket);
    // Caller holds the bucket lock. Sends from one port; answers its status.
    LONG ServePort(ULONG index, bool limited, LONGLONG horizon, ULONG budget, ULONG* sent,
                   UsbMidiPort* port, MidiOutTransport* transport);

    MidiFormat m_Format;
    Bucket* m_Buckets = nullptr;
    ULONG m_BucketCount = 0;
    ULONG m_LastServed = 0;
    KSPIN_LOCK m_Lock;
};
