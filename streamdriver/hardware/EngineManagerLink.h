#pragma once

// The stream manager's operations that the stream engine calls; the stream manager implements them.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/AudioFormatRecord.h"

class EngineManagerLink
{
public:
    // The isochronous streams run (or are to run).
    virtual bool IsStreaming() = 0;
    // Frames mirrored after the end of the engine's rings (400).
    virtual ULONG GetRingGuardFrames() = 0;
    // Milliseconds of slack the isochronous ring keeps; sizes the engine's rings.
    virtual ULONG GetCallbackDelay() = 0;
    // Takes the record the engine now runs with.
    virtual void SetAudioFormat(const AudioFormatRecord& record) = 0;
    // Switches the device to the record's rate at rateIndex; negative on failure. Called with
    // the engine lock held: above PASSIVE_LEVEL the switch is deferred and success is answered.
    virtual NTSTATUS SetSampleRate(ULONG formatId, ULONG rateIndex) = 0;
    // 0 stops streaming, 1 and 2 start it when it is not running. Called with engine spin locks
    // held: above PASSIVE_LEVEL the request is deferred.
    virtual void SetStreaming(ULONG mode) = 0;

protected:
    ~EngineManagerLink() = default;
};
