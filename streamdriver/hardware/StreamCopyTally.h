#pragma once

// The audio bytes the streaming path has copied and cleared on the calling thread: rings, packet
// buffers and client blocks, not descriptors or set-up. Benchmarks weigh them against the audio the
// path carries. Per thread, so counting takes no lock and no atomic; never reset by the driver.

#include "kernel/ntddk.h"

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
