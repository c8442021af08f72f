#pragma once

// What the audio engine client tells the device context. Called at IRQL <= DISPATCH_LEVEL with
// no lock of the client held.

#include "kernel/ntddk.h"

// Reasons of OnStreamingChanged.
constexpr ULONG kStreamingStopped = 0;
constexpr ULONG kStreamingPaused = 1;   // stopped until the stream manager starts again
constexpr ULONG kStreamingStarting = 2; // about to start or restart

class EngineClientOwner
{
public:
    virtual void OnStreamingChanged(ULONG reason) = 0;
    virtual void OnSampleRateChanged(ULONG formatId, ULONG rate) = 0;

protected:
    ~EngineClientOwner() = default;
};
