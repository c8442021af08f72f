#pragma once

// What the system's streaming clients do with a filter's pins, for tests and the simulated
// audio stack: create a pin with a connection format, change its state, queue frames and
// close it. Runs at PASSIVE_LEVEL on the caller's thread.

#include "ks/KsObjects.h"

namespace sim
{

class KsClient
{
public:
    // The pin's format is matched against the descriptor's data ranges (major format, subformat,
    // specifier); STATUS_NO_MATCH when none fits.
    static NTSTATUS CreatePin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT& format, PKSPIN* pin);
    // Takes the pin to KSSTATE_STOP, then closes it.
    static void ClosePin(PKSPIN pin);
    static NTSTATUS SetState(PKSPIN pin, KSSTATE state);

    using FrameDone = void (*)(void* context, const KSSTREAM_HEADER& header, NTSTATUS status);
    // Queues a frame (STATUS_PENDING); done runs when it completes or is cancelled.
    static NTSTATUS SubmitFrame(PKSPIN pin, const KSSTREAM_HEADER& header, FrameDone done, void* context);
    static ULONG QueuedFrames(PKSPIN pin);
    // Gives the pin a reference clock (referenced by the pin), or none.
    static void SetClock(PKSPIN pin, PIKSREFERENCECLOCK clock);
};

} // namespace sim
