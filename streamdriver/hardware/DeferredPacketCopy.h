#pragma once

// An OUT packet that could not be sent straight from the output ring and was copied into its
// transfer's own buffer instead: remembered so that a later write into the source region can
// repeat the copy before the transfer is sent.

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
    // The ring frames the copy came from, [Position, + Frames) round the ring or fewer, so a write
    // passes by the copies it cannot touch without working out their bytes.
    ULONG Position;
    ULONG Frames;
};
