#pragma once

// The test signal a host plays into the simulated Q6M in loop-back, and the checks on what comes
// back. Output 0 carries an impulse once per period at a known frame, the way latency tools measure
// a round trip; the other looped outputs carry each frame's index, tagged with the channel, so every
// frame that comes back names the frame it was; the inputs the device feeds with its counter must
// count on without a gap, which shows a missed or repeated half. Optionally keeps the inputs for a
// WAV file, in memory set aside before streaming.

#include "tests/support/asio/AsioHost.h"

#include <cstdio>
#include <vector>

namespace asiohost
{

struct LoopbackResult
{
    ULONGLONG Frames = 0;          // input frames seen
    LONGLONG RoundTripFrames = -1; // impulse written at frame p comes back at input frame p + this
    ULONGLONG Impulses = 0;        // impulses found
    ULONGLONG ImpulseFaults = 0;   // impulses at another round trip than the first
    ULONGLONG TaggedFrames = 0;    // looped frames carrying a tag
    ULONGLONG LoopFaults = 0;      // looped samples that are neither silence nor the expected tag
    ULONGLONG GeneratorFaults = 0; // counter channels not counting on
};

class LoopbackSignal final : public HalfProcessor
{
public:
    // loopedChannels: outputs the device plays back on the input of the same number.
    LoopbackSignal(ULONG rate, ULONG loopedChannels);

    // Keeps up to frames input frames of every input channel (allocated here, not while streaming).
    void Record(ULONG channels, ULONGLONG frames);
    // Forgets the counters and the round trip (a stream restarted, or its rate changed).
    void Resync(ULONG rate);

    void Process(ULONGLONG firstFrame, ULONG frames, const LONG* const* inputs, ULONG inputCount,
                 LONG* const* outputs, ULONG outputCount) override;

    const LoopbackResult& Result() const { return m_Result; }
    ULONG Rate() const { return m_Rate; }
    // The recorded inputs as a 32-bit PCM WAV file, into a file the caller opened (before streaming,
    // so that a path that cannot be written is known at once) and closes; false when a write failed.
    bool WriteWav(std::FILE* file) const;

    static LONG Tag(ULONG channel, ULONGLONG frame);
    static constexpr LONG kImpulse = 0x7FFFFF00;
    static constexpr ULONG kImpulseOffset = 1000;

private:
    // The samples from frame on that pass every check the way the current state expects them
    // (a whole half, as a rule), counted in one pass; the first that does not goes to CheckInput.
    ULONG CheckRun(ULONGLONG frame, ULONG channel, const LONG* in, ULONG n);
    void CheckInput(ULONGLONG frame, ULONG channel, LONG sample);

    ULONG m_Rate;
    ULONG m_Looped;
    ULONGLONG m_Period;
    LoopbackResult m_Result;
    LONGLONG m_TagRoundTrip[32];
    ULONG m_LastCounter[32];
    bool m_CounterStarted[32];
    std::vector<LONG> m_Recording;
    ULONG m_RecordChannels = 0;
    ULONGLONG m_RecordedFrames = 0;
};

} // namespace asiohost
