#pragma once

// The render pin behind a pin audio stream. Called by the audio engine client at
// IRQL <= DISPATCH_LEVEL with its list lock held.

#include "kernel/ntddk.h"

class PinAudioStream;

class PinStreamCallback
{
public:
    // A block that had to wait was written by a cycle; the pin may hand the next.
    virtual void OnTransferDone(PinAudioStream* stream) = 0;
    virtual void OnFormatMismatch(PinAudioStream* stream, ULONG formatId) = 0;
    // 1: a block was late.
    virtual void OnStatusFlags(PinAudioStream* stream, ULONG flags) = 0;
    // The reasons of EngineClientOwner::OnStreamingChanged.
    virtual void OnStreamingChanged(ULONG reason) = 0;

protected:
    ~PinStreamCallback() = default;
};
