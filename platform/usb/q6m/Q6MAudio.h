#pragma once

// The simulated Q6M's audio clock and converters. The device clock runs at the nominal rate
// plus an offset in ppm and decides the frames of every millisecond; the IN stream carries the
// generator or the loop-back of the OUT stream, the OUT stream goes into the sample sink, and the
// optional feedback endpoint reports the clock. Per-frame work allocates nothing.

#include "usb/UsbDevice.h"
#include "usb/q6m/Q6MSampleSink.h"
#include "usb/q6m/Q6MSettings.h"

#include <vector>

namespace sim
{

// Faults applied to the next IN milliseconds, one kind at a time.
enum class Q6MInFault
{
    None,
    EmptyPacket,      // one packet of the millisecond carries no data
    ShortMillisecond, // three frames fewer than the clock produced (the rest is lost)
    PacketError,      // one packet arrives garbled (bus error status)
};

// Feedback fault: the value is sent in the other bus speed's number format (10.14 frames per
// millisecond at high speed, 16.16 frames per microframe at full speed), in this speed's length.
enum class Q6MFeedbackFault
{
    None,
    WrongFormat,
};

class Q6MAudio
{
public:
    explicit Q6MAudio(const Q6MSettings& settings);

    void SetRate(ULONG rate);
    ULONG Rate() const { return m_Rate; }
    void SetRateOffsetPpm(LONG ppm) { m_Ppm = ppm; }
    LONG RateOffsetPpm() const { return m_Ppm; }
    void SetInputMode(Q6MInputMode mode) { m_Mode = mode; }
    void SetGenerator(Q6MGenerator generator) { m_Generator = generator; }

    // Alternate setting 1 selected (true) or 0 (false) on the OUT / IN streaming interface.
    void SetOutStreaming(bool on);
    void SetInStreaming(bool on);

    void ConsumeOut(ULONG busFrame, const UsbIsoPackets& packets);
    void ProduceIn(ULONG busFrame, UsbIsoPackets& packets);
    void ProduceFeedback(UsbIsoPackets& packets, bool highSpeed);
    // The next millisecond of the device clock as whole IN frames at out (kQ6MInFrameBytes each),
    // for a device that hands one millisecond to several IN pipes; frames beyond capacity are lost.
    ULONG ProduceMillisecond(BYTE* out, ULONG capacityFrames);
    void AddInFramesLost(ULONG frames) { m_InFramesLost += frames; }

    void InjectInFault(Q6MInFault fault, ULONG milliseconds);
    void SetFeedbackFault(Q6MFeedbackFault fault) { m_FeedbackFault = fault; }

    Q6MSampleSink& OutSink() { return m_Sink; }
    const Q6MSampleSink& OutSink() const { return m_Sink; }
    // Frames the device clock produced since the IN stream started (delivered or not).
    ULONGLONG InFramesProduced() const { return m_InFrames; }
    ULONGLONG InFramesLost() const { return m_InFramesLost; }
    ULONGLONG MalformedOutPackets() const { return m_MalformedOut; }
    bool LoopbackActive() const { return m_LoopActive; }
    // IN frame index (as counted by InFramesProduced) that carries loop-back frame 0.
    ULONGLONG LoopbackStartInFrame() const { return m_LoopStartInFrame; }
    ULONGLONG LoopbackUnderruns() const { return m_LoopUnderruns; }
    ULONGLONG LoopbackOverruns() const { return m_LoopOverruns; }
    // Frames in the loop-back line: its delay plus what the host has sent ahead of the clock.
    ULONGLONG LoopbackHeldFrames() const { return m_LoopWrite - m_LoopRead; }

private:
    ULONG NextMillisecondFrames();
    // Whole OUT frames of one bus frame into the sink and, while looping back, the delay line.
    void StoreOut(ULONG busFrame, const BYTE* data, ULONG frames, bool loop);
    void CatchUp(ULONG busFrame);
    // The generators: the next IN frames of the clock in order, written (Write) or produced for
    // nobody (Skip), the state kept in locals until Finish.
    template <bool Loopback> class CounterFrames;
    template <bool Loopback> class SineFrames;
    // Spreads a millisecond's frames over the packets and counts the frames lost.
    template <class Frames>
    void FillPackets(Frames&& frames, UsbIsoPackets& packets, ULONG produced, ULONG sent, Q6MInFault fault);
    template <class Frames> ULONG FillFrames(Frames&& frames, BYTE* out, ULONG capacityFrames, ULONG produced);
    // Moves the generator and the loop-back line on by frames nobody receives.
    void SkipIn(ULONG frames);
    // Loop-back frames for the next `frames` IN frames (the rest are silence), counting underruns.
    ULONG TakeLooped(ULONG frames);
    void ResetLoop();

    Q6MInputMode m_Mode;
    Q6MGenerator m_Generator;
    ULONG m_Rate;
    LONG m_Ppm;
    LONGLONG m_Accumulator = 0; // units of 10^-9 frames

    bool m_OutStreaming = false;
    bool m_InStreaming = false;
    bool m_HaveLastInFrame = false;
    ULONG m_LastInFrame = 0;
    ULONGLONG m_InFrames = 0;
    ULONGLONG m_InFramesLost = 0;
    ULONGLONG m_MalformedOut = 0;

    Q6MSampleSink m_Sink;

    // Loop-back delay line: OUT frames in, IN frames out, prefilled with the delay.
    ULONG m_LoopDelay;
    std::vector<LONG> m_Loop;
    ULONGLONG m_LoopMask;
    ULONGLONG m_LoopWrite = 0;
    ULONGLONG m_LoopRead = 0;
    bool m_LoopActive = false;
    ULONGLONG m_LoopStartInFrame = 0;
    ULONGLONG m_LoopUnderruns = 0;
    ULONGLONG m_LoopOverruns = 0;

    std::vector<LONG> m_SineTable;
    ULONG m_SineHz;
    ULONG m_SinePhase = 0;
    ULONG m_SineStep = 0;

    Q6MInFault m_InFault = Q6MInFault::None;
    ULONG m_InFaultMs = 0;
    Q6MFeedbackFault m_FeedbackFault = Q6MFeedbackFault::None;
    ULONGLONG m_FeedbackRemainder = 0;
};

} // namespace sim
