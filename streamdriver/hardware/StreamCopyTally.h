#pragma once

// The audio bytes the streaming path has copied and cleared on the calling thread: rings, packet
// buffers and client blocks, not descriptors or set-up. Benchmarks weigh them against the audio the
// path carries. Per thread, so counting takes no lock and no atomic; never reset by the driver.
// Only benchmark builds count (Q6M_STREAM_TALLY): a kernel driver has no implicit thread-local
// storage, and the path pays nothing for the count elsewhere.

#include "kernel/ntddk.h"

#if defined(Q6M_STREAM_TALLY)

struct StreamCopyTally
{
    ULONGLONG CopiedBytes;
    ULONGLONG ClearedBytes;
};

constinit inline thread_local StreamCopyTally g_StreamCopyTally = {};

inline void TallyCopied(SIZE_T bytes)
{
    g_StreamCopyTally.CopiedBytes += bytes;
}

inline void TallyCleared(SIZE_T bytes)
{
    g_StreamCopyTally.ClearedBytes += bytes;
}

#else

inline void TallyCopied(SIZE_T)
{
}

inline void TallyCleared(SIZE_T)
{
}

#endif
