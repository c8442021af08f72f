#pragma once

// The consumer of a ring audio stream: a capture pin or a control-filter session. Called at
// DISPATCH_LEVEL from the engine cycle (OnBufferComplete with the stream's deliver lock held) or
// from RingAudioStream::Drain with no stream lock held.

#include "kernel/ntddk.h"

class RingAudioStream;

// The status of a stream whose streaming stopped for good: the same bit as a session restarted
// for a format change, which a session's host answers by resetting (stop and start) it.
constexpr ULONG kStreamFailedFlags = 0x20;

class RingStreamCallback
{
public:
    // The current block is full; hand the next one with RingAudioStream::Drain.
    virtual void OnBufferComplete(RingAudioStream* stream) = 0;
    // The stream was configured for another format id; reconfigure it.
    virtual void OnFormatMismatch(RingAudioStream* stream, ULONG formatId) = 0;
    // 2: input frames were dropped for want of room; kStreamFailedFlags: streaming stopped and
    // could not restart; other bits are the engine cycle's flags.
    virtual void OnStatusFlags(RingAudioStream* stream, ULONG flags) = 0;

protected:
    ~RingStreamCallback() = default;
};
