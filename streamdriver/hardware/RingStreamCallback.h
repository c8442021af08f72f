#pragma once

// The consumer of a ring audio stream: a capture pin or a control-filter session. Called at
// DISPATCH_LEVEL from the engine cycle (OnBufferComplete with the stream's deliver lock held) or
// from RingAudioStream::Drain with no stream lock held.

#include "kernel/ntddk.h"

class RingAudioStream;

class RingStreamCallback
{
public:
    // The current block is full; hand the next one with RingAudioStream::Drain.
    virtual void OnBufferComplete(RingAudioStream* stream) = 0;
    // The stream was configured for another format id; reconfigure it.
    virtual void OnFormatMismatch(RingAudioStream* stream, ULONG formatId) = 0;
    // 2: input frames were dropped for want of room; other bits are the engine cycle's flags.
    virtual void OnStatusFlags(RingAudioStream* stream, ULONG flags) = 0;

protected:
    ~RingStreamCallback() = default;
};
