#pragma once

// An OUT packet that could not be sent straight from the output ring and is copied into its
// transfer's own buffer instead: remembered so that a later write into the source region can
// repeat the copy before the transfer is sent. A packet that lies beyond the clients' write
// position when its transfer is built would only be copied twice (now, and again when the
// clients write it), so it is copied as the writes come and completed from the ring once the
// clients' write position has passed its end.

#include "kernel/ntddk.h"

struct DeferredPacketCopy
{
    ULONG Group;
    const UCHAR* FirstSource;
    ULONG FirstLength;
    const UCHAR* SecondSource;
    ULONG SecondLength;
    // The transfer's buffer; null once released.
    UCHAR* Destination;
    bool Refreshed;
    // Ring frame at which the packet begins, and its frames.
    ULONG Position;
    ULONG Frames;
    // While Pending, only the destination bytes [CopiedStart, CopiedEnd) hold the ring's bytes.
    ULONG CopiedStart;
    ULONG CopiedEnd;
    bool Pending;
};
