#pragma once

// The IN side of the two-pipe variant of the simulated Q6M. The device clock makes each
// millisecond once; every IN pipe sends its share of the channels of that millisecond when the
// host reads that bus frame on that pipe. The newest milliseconds are kept, so a pipe whose
// transfers run behind the other's still gets the frames of its own bus frame; older ones are
// gone (their packets come back empty). Buffers are sized at construction.

#include "usb/UsbDevice.h"
#include "usb/q6m/Q6MAudio.h"

#include <vector>

namespace sim
{

class Q6MInPipes
{
public:
    static constexpr ULONG kKeptMilliseconds = 16;
    static constexpr ULONG kMaxFramesPerMs = 256;

    explicit Q6MInPipes(ULONG pipes);

    ULONG Pipes() const { return m_Pipes; }
    // The IN interface went to alternate setting 1: nothing kept.
    void Reset();
    // The packets of one bus frame of pipe `pipe` (0: IN channels 0-3, 1: IN channels 4-7).
    void Produce(Q6MAudio& audio, ULONG pipe, ULONG busFrame, UsbIsoPackets& packets);
    // A fault on the next milliseconds of one pipe only (the kinds of Q6MAudio::InjectInFault).
    void InjectFault(ULONG pipe, Q6MInFault fault, ULONG milliseconds);

private:
    struct Millisecond
    {
        ULONG BusFrame = 0;
        ULONG Frames = 0;
        ULONG TakenMask = 0;
        bool Valid = false;
    };

    // The kept millisecond of busFrame, made first when it is newer than the newest; nullptr when
    // it is older than what is kept.
    Millisecond* Stage(Q6MAudio& audio, ULONG busFrame);
    BYTE* FramesOf(ULONG busFrame);
    void Recycle(Q6MAudio& audio, Millisecond& ms);
    Q6MInFault TakeFault(ULONG pipe);

    ULONG m_Pipes;
    ULONG m_PipeFrameBytes;
    std::vector<Millisecond> m_Kept;
    std::vector<BYTE> m_Frames;
    bool m_HaveNewest = false;
    ULONG m_Newest = 0;
    Q6MInFault m_Fault[2] = {Q6MInFault::None, Q6MInFault::None};
    ULONG m_FaultMs[2] = {};
};

} // namespace sim
