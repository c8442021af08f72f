#pragma once

// Full-duplex isochronous streaming against the device's audio endpoints: a ring of
// one-millisecond URBs per direction, each resubmitted from its completion for the frame one
// ring later. OUT carries a counting signal on every channel, sized by implicit feedback (the
// frames of the latest IN millisecond); IN is checked frame by frame for that signal coming back
// through the device's loop-back and for gaps in the device's own counter channels. Completions
// run at DISPATCH_LEVEL on the machine's processor and allocate nothing.

#include "usb/UsbClient.h"

#include <vector>

namespace demo
{

struct StreamStats
{
    ULONG OutUrbs = 0;
    ULONG InUrbs = 0;
    ULONG FailedUrbs = 0;
    ULONG LateUrbs = 0;
    ULONG SkippedFrames = 0; // bus frames a ring skipped (lost URBs)
    ULONGLONG FramesSent = 0;
    ULONGLONG FramesReceived = 0;
    bool SignalFound = false;
    LONGLONG LatencyFrames = 0; // IN stream position minus OUT stream position of the same sample
    LONGLONG HostRoundTrip = 0; // ticks from filling the first OUT frame to capturing it
    ULONGLONG SignalErrors = 0; // looped frames that did not carry the expected OUT frame
    ULONGLONG CounterGaps = 0;  // discontinuities in the device's counter channels
};

class IsoClient
{
public:
    IsoClient(sim::UsbClient& client, ULONG rate, ULONG packetsPerMs, ULONG ring);
    IsoClient(const IsoClient&) = delete;
    IsoClient& operator=(const IsoClient&) = delete;

    // Both rings start at the same bus frame, which must lie in the future.
    void Start(ULONG firstFrame);
    // No more resubmissions; what is in flight still completes.
    void Stop() { m_Running = false; }
    const StreamStats& Stats() const { return m_Stats; }

    // The counting signal: channel in the top nibble, frame + 1 (20 bits) above the low byte so
    // it survives a 24-bit path and is never zero.
    static LONG OutSample(ULONG channel, ULONGLONG frame);

private:
    struct Direction
    {
        USBD_PIPE_HANDLE Pipe = nullptr;
        ULONG MaxPacket = 0;
        bool HaveFirst = false;
        ULONG FirstStart = 0;
        LONGLONG FirstCompletion = 0;
        ULONG NextStart = 0;
        ULONG* Urbs = nullptr;
    };

    void Completed(sim::UsbTransfer& t, Direction& d, bool in);
    void Track(Direction& d, const _URB_ISOCH_TRANSFER& urb, LONGLONG completedAt);
    void SubmitOut(sim::UsbTransfer& t, ULONG frame);
    void SubmitIn(sim::UsbTransfer& t, ULONG frame);
    void TakeIn(const _URB_ISOCH_TRANSFER& urb, LONGLONG completedAt);
    void CheckInFrame(const BYTE* frame, LONGLONG completedAt);

    sim::UsbClient& m_Client;
    ULONG m_Rate;
    ULONG m_Packets;
    ULONG m_Ring;
    bool m_Running = false;
    Direction m_Out;
    Direction m_In;
    ULONG m_Fraction = 0;
    ULONG m_LastInMsFrames = 0;
    LONGLONG m_FirstFillTime = -1;
    bool m_HaveCounter = false;
    ULONG m_LastCounter = 0;
    StreamStats m_Stats;
};

} // namespace demo
