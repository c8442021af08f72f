// End-to-end proofs of the audio road: the product's device object and engine client on the
// simulated Q6M, in virtual time. Consumers check every frame (see StreamingRig.h for the loop-back
// delay they expect).

#include "StreamingRigFixture.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <gtest/gtest.h>

namespace streaming
{
namespace
{

constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr ULONG kCallbackDelay = 3; // nothing stored yet: the default
constexpr ULONG kBlock = 128;
constexpr ULONG kStatusInvalid = 0xC0000001;
// How far the loop-back line may stray from its delay while the host follows the device's clock.
constexpr ULONGLONG kLineSlackFrames = 1;
// Simulated seconds of the clock-offset runs. Two minutes prove the drift bound through the fill of
// the loop-back line; the long label runs the hour at 48 kHz (Q6M_CLOCK_OFFSET_HOUR; the streaming
// benchmark runs it at 192 kHz).
constexpr LONGLONG kDriftSeconds = 120;
constexpr LONGLONG kHourSeconds = 3600;

LONGLONG ClockOffsetMilliseconds()
{
    return (std::getenv("Q6M_CLOCK_OFFSET_HOUR") != nullptr ? kHourSeconds : kDriftSeconds) * 1000;
}

class AudioStreamingProof : public StreamingRigFixture
{
protected:
    StreamingRig& Plug(const sim::Q6MSettings& settings = {})
    {
        m_Rig = std::make_unique<StreamingRig>(settings);
        EXPECT_EQ(STATUS_SUCCESS, m_Rig->StartStatus);
        return *m_Rig;
    }

    static sim::Q6MSettings GeneratorSettings()
    {
        sim::Q6MSettings settings;
        settings.InputMode = sim::Q6MInputMode::Generator;
        return settings;
    }

    // Runs in steps of 100 ms, checking the OUT sink after each; stops at the first fault.
    void Stream(LONGLONG milliseconds, const BlockConsumer& consumer)
    {
        Stream(milliseconds, consumer, [](LONGLONG) { return true; });
    }

    // The same, with `step` (given the milliseconds run so far) checking after each step as well;
    // it answers false to stop.
    template <class Step> void Stream(LONGLONG milliseconds, const BlockConsumer& consumer, const Step& step)
    {
        bool going = true;
        for (LONGLONG done = 0; going && done < milliseconds && consumer.Fault.Count == 0 && m_SinkFaults == 0;)
        {
            const LONGLONG ms = std::min<LONGLONG>(100, milliseconds - done);
            RunForMs(ms);
            done += ms;
            CheckSink();
            going = step(done);
        }
    }

    // Every OUT frame the device received is silence until the session's first tagged frame, and
    // from there the session's frames in order, none lost or repeated.
    void CheckSink()
    {
        const sim::Q6MSampleSink& sink = m_Rig->Q6M().Audio().OutSink();
        if (m_SinkChecked < sink.FirstKept())
        {
            ++m_SinkFaults;
            ADD_FAILURE() << "OUT sink overtook the check";
            return;
        }
        for (; m_SinkChecked < sink.TotalFrames() && m_SinkFaults == 0; ++m_SinkChecked)
        {
            const ULONGLONG k = m_SinkChecked;
            const ULONG first = static_cast<ULONG>(sink.Sample(k, 0));
            if (m_FirstTagged < 0 && first != 0)
            {
                m_FirstTagged = static_cast<LONGLONG>(k) - ((first >> 8) & kCounterMask);
            }
            for (ULONG c = 0; c < kOutChannels; ++c)
            {
                const LONG expected =
                    m_FirstTagged < 0 ? 0 : OutputTag(c, k - static_cast<ULONGLONG>(m_FirstTagged));
                if (sink.Sample(k, c) != expected)
                {
                    ++m_SinkFaults;
                    ADD_FAILURE() << "OUT frame " << k << " channel " << c << ": 0x" << std::hex
                                  << static_cast<ULONG>(sink.Sample(k, c)) << ", expected 0x" << expected;
                    break;
                }
            }
        }
    }

    void ExpectIntact(const BlockConsumer& consumer)
    {
        EXPECT_EQ(0u, consumer.Fault.Count) << consumer.Fault.First;
        EXPECT_EQ(0u, consumer.Flags);
        EXPECT_EQ(0u, consumer.Mismatches);
    }

    ULONGLONG m_SinkChecked = 0;
    LONGLONG m_FirstTagged = -1; // OUT frame index of the session's output frame 0
    ULONG m_SinkFaults = 0;
};

// ---------------------------------------------------------------------------------------------
// Input: the generator reaches a capture stream intact at every rate.

class AudioStreamingInput : public AudioStreamingProof, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(AudioStreamingInput, RingStreamReceivesEveryGeneratorFrameInOrder)
{
    const ULONG rate = GetParam();
    StreamingRig& rig = Plug(GeneratorSettings());
    ASSERT_EQ(rate, rig.SetRate(rate));
    EXPECT_EQ(rate, rig.Q6M().Rate());
    GeneratorConsumer consumer(256, kInChannels, 0);
    LONG answer = -1;
    rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);
    ASSERT_TRUE(rig.Io()->IsStreaming());

    Stream(60000, consumer);

    ExpectIntact(consumer);
    EXPECT_EQ(0u, rig.Q6M().Audio().InFramesLost());
    EXPECT_GT(consumer.FramesSeen, 59900ull * rate / 1000);
    // Nothing is held back beyond the block being filled, its ring and one millisecond.
    const ULONG produced = static_cast<ULONG>(rig.Q6M().Audio().InFramesProduced() - 1) & kCounterMask;
    EXPECT_LT((produced - consumer.LastIndex()) & kCounterMask, 2 * 256 + 2 * rate / 1000);
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioStreamingInput, ::testing::ValuesIn(kRates));

// ---------------------------------------------------------------------------------------------
// Output and loop-back: client blocks reach the device intact and return after the predicted delay.

struct LoopbackCase
{
    ULONG Rate;
    LONG Ppm;
    bool ExplicitFeedback;
    LONGLONG Milliseconds;
    bool FullSpeed = false;
};

std::string LoopbackCaseName(const LoopbackCase& test)
{
    std::string name = std::to_string(test.Rate) + "Hz";
    if (test.Ppm != 0)
    {
        name += (test.Ppm > 0 ? "_fast" : "_slow") + std::to_string(test.Ppm > 0 ? test.Ppm : -test.Ppm) + "ppm";
    }
    return name + (test.ExplicitFeedback ? "_explicit_feedback" : "") + (test.FullSpeed ? "_full_speed" : "");
}

std::string LoopbackTestName(const ::testing::TestParamInfo<LoopbackCase>& info)
{
    return LoopbackCaseName(info.param);
}

void PrintTo(const LoopbackCase& test, std::ostream* out)
{
    *out << LoopbackCaseName(test) << ", " << test.Milliseconds << " ms";
}

class AudioStreamingLoopback : public AudioStreamingProof, public ::testing::WithParamInterface<LoopbackCase>
{
protected:
    // Streams the session and checks output, loop-back delay and generator.
    void Prove(const LoopbackCase& test)
    {
        sim::Q6MSettings settings;
        settings.RateOffsetPpm = test.Ppm;
        settings.ExplicitFeedback = test.ExplicitFeedback;
        settings.HighSpeed = !test.FullSpeed;
        // At full speed the driver looks for no clock entities and writes no rate: the device must
        // already run at it.
        if (test.FullSpeed)
        {
            settings.PowerOnRate = test.Rate;
        }
        StreamingRig& rig = Plug(settings);
        ASSERT_EQ(test.Rate, rig.SetRate(test.Rate));
        LoopbackSession session(rig.Client(), kBlock);
        LONG answer = -1;
        rig.AddSession(session, &answer);
        ASSERT_EQ(0, answer);
        ASSERT_TRUE(rig.Io()->IsStreaming());

        // The line holds its delay plus what the host has sent ahead of the device's clock. A host
        // that plans every millisecond from the clock's own counts or from its feedback stays within
        // a frame of it either way; a drift it fails to follow leaves that window within seconds,
        // long before the line runs dry or over (300 ppm is 14 frames a second at 48 kHz).
        const sim::Q6MAudio& audio = rig.Q6M().Audio();
        const ULONGLONG line = settings.LoopbackDelayFrames;
        Stream(test.Milliseconds, session, [&](LONGLONG elapsed) {
            const ULONGLONG held = audio.LoopbackActive() ? audio.LoopbackHeldFrames() : 0;
            if (held + kLineSlackFrames >= line && held <= line + kLineSlackFrames)
            {
                return true;
            }
            ADD_FAILURE() << "after " << elapsed << " ms the loop-back line holds " << held << " frames, not "
                          << line << " +/- " << kLineSlackFrames;
            return false;
        });

        ExpectIntact(session);
        EXPECT_EQ(0u, m_SinkFaults);
        EXPECT_EQ(0u, session.LoopFaults);
        EXPECT_EQ(0u, session.Late);
        EXPECT_EQ(0u, session.NoRoom);
        EXPECT_EQ(0u, session.OtherWriteErrors);
        EXPECT_EQ(0u, rig.Q6M().Audio().LoopbackUnderruns());
        EXPECT_EQ(0u, rig.Q6M().Audio().LoopbackOverruns());
        EXPECT_EQ(0u, rig.Q6M().Audio().MalformedOutPackets());
        // The device's own clock paces the session: 300 ppm slow is 52 k frames fewer in an hour.
        const double deviceRate = test.Rate * (1.0 + test.Ppm / 1e6);
        EXPECT_GT(static_cast<double>(session.FramesWritten()), (test.Milliseconds - 100) * deviceRate / 1000);

        // Output-ring position p is the device's OUT frame p: the session's frame 0 went out at
        // its start position plus the block of silence it wrote first.
        const ULONG capacity = rig.OutputRingCapacity(kCallbackDelay);
        ASSERT_GE(m_FirstTagged, 0);
        EXPECT_EQ(static_cast<ULONG>(m_FirstTagged) % capacity,
                  (static_cast<ULONG>(session.StartPosition()) + kBlock) % capacity);

        // The frames of the millisecond whose cycle gave the start position, from the engine
        // input frame that was the session's first (the device's IN frame minus the loop-back's
        // first, both counted by the device).
        const ULONG offset = rig.OutputOffset(test.Rate);
        const ULONG lead = offset * (kCallbackDelay + 1);
        const ULONG firstInput = static_cast<ULONG>(
            (session.FirstDeviceIndex() - rig.Q6M().Audio().LoopbackStartInFrame()) & kCounterMask);
        const ULONG o = (firstInput + lead + capacity - static_cast<ULONG>(session.StartPosition()) % capacity) %
                        capacity;
        const ULONGLONG deviceFramesPerSecond =
            static_cast<ULONGLONG>(test.Rate) * static_cast<ULONGLONG>(1000000 + test.Ppm);
        const ULONG fewest = static_cast<ULONG>(deviceFramesPerSecond / 1000000000);
        EXPECT_GE(o, fewest);
        EXPECT_LE(o, fewest + 1);
        const LONGLONG predicted = kBlock + lead + settings.LoopbackDelayFrames - o;
        EXPECT_EQ(predicted, session.Delay());
        if (test.Rate % 1000 == 0 && test.Ppm == 0)
        {
            EXPECT_EQ(test.Rate / 1000, o);
        }
    }
};

TEST_P(AudioStreamingLoopback, OutputArrivesIntactAndComesBackAfterThePredictedDelay)
{
    Prove(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioStreamingLoopback,
                         ::testing::Values(LoopbackCase{44100, 0, false, 10000}, LoopbackCase{48000, 0, false, 10000},
                                           LoopbackCase{88200, 0, false, 10000}, LoopbackCase{96000, 0, false, 10000},
                                           LoopbackCase{176400, 0, false, 10000},
                                           LoopbackCase{192000, 0, false, 10000}),
                         LoopbackTestName);

// Full speed: one packet per millisecond and the 10.14 feedback format.
INSTANTIATE_TEST_SUITE_P(FullSpeed, AudioStreamingLoopback,
                         ::testing::Values(LoopbackCase{48000, 0, false, 10000, true},
                                           LoopbackCase{192000, 300, true, 30000, true}),
                         LoopbackTestName);

// The device clock off by 300 ppm either way, with implicit feedback (the IN stream's frame counts)
// and with the feedback endpoint: no underrun, no overrun, the delay never moves, the loop-back
// line never strays.
INSTANTIATE_TEST_SUITE_P(ClockOffset, AudioStreamingLoopback,
                         ::testing::Values(LoopbackCase{48000, 300, false, ClockOffsetMilliseconds()},
                                           LoopbackCase{48000, -300, false, ClockOffsetMilliseconds()},
                                           LoopbackCase{48000, 300, true, ClockOffsetMilliseconds()},
                                           LoopbackCase{48000, -300, true, ClockOffsetMilliseconds()},
                                           LoopbackCase{192000, 300, false, kDriftSeconds * 1000},
                                           LoopbackCase{192000, 300, true, kDriftSeconds * 1000}),
                         LoopbackTestName);

// A render pin's blocks reach the device intact, in order and in time.
class AudioStreamingRender : public AudioStreamingProof, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(AudioStreamingRender, PinBlocksArriveInTheOutSinkIntact)
{
    const ULONG rate = GetParam();
    StreamingRig& rig = Plug();
    ASSERT_EQ(rate, rig.SetRate(rate));
    RenderPin pin(200);
    LONG answer = -1;
    PinAudioStream* stream = rig.AddRender(pin, 200, &answer);
    ASSERT_EQ(0, answer);
    ASSERT_TRUE(rig.Io()->IsStreaming());
    GeneratorConsumer capture(256, kInChannels, 0, kInChannels); // keeps a ring client beside it
    rig.AddCapture(capture, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);

    Stream(10000, capture);

    EXPECT_EQ(0u, m_SinkFaults);
    EXPECT_EQ(0u, pin.Late);
    EXPECT_EQ(0u, pin.Refused);
    EXPECT_EQ(0u, pin.Flags);
    EXPECT_EQ(0u, pin.Mismatches);
    ASSERT_GE(m_FirstTagged, 0);
    EXPECT_GT(rig.Q6M().Audio().OutSink().TotalFrames() - static_cast<ULONGLONG>(m_FirstTagged),
              9900ull * rate / 1000);
    // The stream's position has moved on by exactly the frames written since the device's first.
    const ULONGLONG written = (pin.Blocks - (stream->IsWaiting() ? 1 : 0)) * 200;
    const ULONG capacity = rig.OutputRingCapacity(kCallbackDelay);
    EXPECT_EQ((static_cast<ULONGLONG>(m_FirstTagged) + written) % capacity,
              static_cast<ULONG>(stream->GetPosition()));
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioStreamingRender, ::testing::Values(44100u, 192000u));

// ---------------------------------------------------------------------------------------------
// Switches and faults while streaming.

TEST_F(AudioStreamingProof, RateSwitchWhileAClientStreamsIsRefusedAndTheStreamGoesOn)
{
    StreamingRig& rig = Plug(GeneratorSettings());
    ASSERT_EQ(48000u, rig.SetRate(48000));
    GeneratorConsumer consumer(256, kInChannels, 0);
    LONG answer = -1;
    rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);
    RunForMs(1000);
    const ULONG changes = rig.Owner.Changes;

    EXPECT_EQ(48000u, rig.SetRate(96000));
    Stream(2000, consumer);

    EXPECT_EQ(48000u, rig.Q6M().Rate());
    EXPECT_EQ(changes, rig.Owner.Changes);
    ExpectIntact(consumer);
    EXPECT_GT(consumer.FramesSeen, 2900ull * 48);
}

TEST_F(AudioStreamingProof, RateSwitchUnderKeepStreamingRestartsAtTheNewRate)
{
    StreamingRig& rig = Plug(GeneratorSettings());
    ASSERT_EQ(48000u, rig.SetRate(48000));
    ASSERT_EQ(STATUS_SUCCESS, rig.Device()->SetKeepStreaming(1));
    RunForMs(500);
    ASSERT_TRUE(rig.Io()->IsStreaming());

    EXPECT_EQ(96000u, rig.SetRate(96000));
    RunForMs(100);

    EXPECT_EQ(96000u, rig.Q6M().Rate());
    EXPECT_TRUE(rig.Io()->IsStreaming());
    GeneratorConsumer consumer(256, kInChannels, 0);
    LONG answer = -1;
    rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);
    Stream(2000, consumer);
    ExpectIntact(consumer);
    EXPECT_GT(consumer.FramesSeen, 1900ull * 96);
    EXPECT_EQ(0u, rig.Q6M().Audio().InFramesLost());
    EXPECT_EQ(STATUS_SUCCESS, rig.Device()->SetKeepStreaming(0));
}

TEST_F(AudioStreamingProof, ClockSourceSwitchWhileStreamingIsRefusedAndTheStreamGoesOn)
{
    StreamingRig& rig = Plug(GeneratorSettings());
    ASSERT_EQ(48000u, rig.SetRate(48000));
    GeneratorConsumer consumer(256, kInChannels, 0);
    LONG answer = -1;
    rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);
    RunForMs(1000);
    const ULONG changes = rig.Owner.Changes;

    // The internal clock is the product's only source and is already selected.
    EXPECT_EQ(kStatusInvalid, static_cast<ULONG>(rig.Device()->SetClockSource(0)));
    EXPECT_EQ(kStatusInvalid, static_cast<ULONG>(rig.Device()->SetClockSource(1)));
    Stream(2000, consumer);

    EXPECT_FALSE(rig.Device()->IsExternalClockSelected());
    EXPECT_EQ(changes, rig.Owner.Changes);
    ExpectIntact(consumer);
    EXPECT_GT(consumer.FramesSeen, 2900ull * 48);
}

TEST_F(AudioStreamingProof, SurpriseRemovalInsideACompletionStopsCleanly)
{
    StreamingRig& rig = Plug(GeneratorSettings());
    ASSERT_EQ(48000u, rig.SetRate(48000));
    GeneratorConsumer consumer(256, kInChannels, 0);
    consumer.OnBlock = [&] {
        if (consumer.Blocks == 200)
        {
            rig.Host().Unplug();
        }
    };
    LONG answer = -1;
    rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);

    RunForMs(3000);
    const ULONGLONG blocks = consumer.Blocks;
    EXPECT_GE(blocks, 200u);
    EXPECT_LE(blocks, 202u);
    EXPECT_FALSE(rig.Io()->IsStreaming());
    rig.Binding().SetPnpState(PnpState::SurpriseRemoved);
    rig.Device()->Stop(kStopDeviceGone);
    RunForMs(1000);

    EXPECT_FALSE(rig.Device()->IsStarted());
    EXPECT_EQ(kStreamingPaused, rig.Owner.LastReason);
    EXPECT_EQ(blocks, consumer.Blocks);
    EXPECT_EQ(0u, consumer.Fault.Count) << consumer.Fault.First;
}

TEST_F(AudioStreamingProof, LateCompletionGrowsTheMarginWhichIsStoredAtTheNextStop)
{
    StreamingRig& rig = Plug(GeneratorSettings());
    ASSERT_EQ(48000u, rig.SetRate(48000));
    EXPECT_TRUE(rig.StoredCallbackDelays().empty());
    GeneratorConsumer consumer(256, kInChannels, 0);
    LONG answer = -1;
    RingAudioStream* stream = rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);
    // The margin is left alone for the first five seconds.
    RunForMs(6000);
    EXPECT_EQ(static_cast<LONG>(kCallbackDelay), rig.Io()->SafetyMargin());
    const ULONG changes = rig.Owner.Changes;

    // The next IN and OUT transfers complete 5 ms after their frame: a lag of 6 ms.
    rig.Host().DelayIsoCompletions(5, 2);
    RunForMs(1000);

    EXPECT_EQ(6, rig.Io()->SafetyMargin());
    EXPECT_TRUE(rig.Io()->IsStreaming());
    EXPECT_EQ(changes, rig.Owner.Changes);
    EXPECT_EQ(0u, consumer.Flags);
    EXPECT_TRUE(rig.StoredCallbackDelays().empty());

    // The engine asks for the stop under a spin lock: a work item stops the streams.
    ASSERT_EQ(0, rig.Client()->SetRingStreamActive(stream, false));
    RunForMs(100);
    EXPECT_FALSE(rig.Io()->IsStreaming());
    const auto stored = rig.StoredCallbackDelays();
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(6u, stored[0].second);

    // The next start keeps the larger margin: a ring of 7 + 6 transfers.
    ASSERT_EQ(0, rig.Client()->SetRingStreamActive(stream, true));
    RunForMs(100);
    EXPECT_TRUE(rig.Io()->IsStreaming());
    EXPECT_EQ(13u, rig.Io()->RingLength());
}

} // namespace
} // namespace streaming
