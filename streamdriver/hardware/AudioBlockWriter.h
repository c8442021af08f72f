#pragma once

// Writes a client's output block into the engine's output ring under the engine client's current
// format id; handed to control-filter sessions through their ring stream.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/SampleFormat.h"

class AudioBlockWriter
{
public:
    // *position is the output-ring frame of the block, advanced by the frames whether written or
    // not. One buffer per client block: one interleaved buffer when interleavedChannels is not 0,
    // else one per output channel. 0 written, -1 no room, -2 late, 0x8000000A stale format or
    // unset position. IRQL <= DISPATCH_LEVEL.
    virtual LONG WriteBlock(LONG* position, const void* const* buffers, ULONG frames, SampleFormatCode format,
                            ULONG interleavedChannels, ULONG firstChannel) = 0;

protected:
    ~AudioBlockWriter() = default;
};
