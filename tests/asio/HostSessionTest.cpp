// Whole host sessions through the ASIO driver, the kernel driver and the simulated Q6M in
// loop-back: the host sequence at the rates and buffer sizes the driver offers, the half order
// when the host falls behind, rate changes, stopping, device loss, and a 32-bit host.

#include "WavebridgeFixture.h"
#include "win32/Avrt.h"
#include "win32/MMSystem.h"
#include "win32/Win32Process.h"

#include <cmath>
#include <ostream>

namespace
{

using asiotest::WavebridgeFixture;

enum class Size
{
    Minimum,
    Preferred,
    Maximum,
};

struct SessionCase
{
    const char* name;
    ULONG rate;
    Size size;
    LONGLONG pathFrames; // round trip less the host's two buffers, as the kernel driver's own proofs find it
};

// Listed by its name, not its bytes.
void PrintTo(const SessionCase& value, std::ostream* out)
{
    *out << value.name;
}

// Every rate once; the extreme sizes where the driver's halves are shortest and longest.
const SessionCase kSessions[] = {
    {"44100_min", 44100, Size::Minimum, 172},           {"48000_preferred", 48000, Size::Preferred, 184},
    {"88200_max", 88200, Size::Maximum, 308},           {"96000_min", 96000, Size::Minimum, 332},
    {"176400_preferred", 176400, Size::Preferred, 576}, {"192000_max", 192000, Size::Maximum, 620},
};

// The stream starts some 50 ms after IASIO::start: that many switches fewer than the run's length.
double SwitchSlack(ULONG rate, LONG frames)
{
    return 4.0 + 0.1 * rate / frames;
}

LONG Pick(const asiohost::DriverDescription& d, Size size)
{
    switch (size)
    {
    case Size::Minimum:
        return d.MinSize;
    case Size::Maximum:
        return d.MaxSize;
    default:
        return d.PreferredSize;
    }
}

class HostSession : public WavebridgeFixture, public ::testing::WithParamInterface<SessionCase>
{
};

TEST_P(HostSession, SixtySecondsWithoutAHalfMissedOrRepeated)
{
    const SessionCase& c = GetParam();
    LONG frames = 0;
    {
        asiohost::AsioHost& probe = LoadedHost();
        ASSERT_TRUE(probe.Init());
        ASSERT_EQ(probe.Driver()->setSampleRate(c.rate), ASE_OK);
        frames = Pick(probe.Describe(), c.size);
        probe.Unload();
    }
    asiohost::SequenceOptions options;
    options.LibraryPath = asiotest::kLibraryPath;
    options.Rate = c.rate;
    options.BufferFrames = frames;
    options.Milliseconds = 60000;
    options.StepMs = 5000;
    asiohost::HostSequence sequence(options);
    const asiohost::SequenceResult r = sequence.Run();
    const asiohost::LoopbackResult& loop = sequence.Signal().Result();

    ASSERT_EQ(r.LoadResult, S_OK);
    ASSERT_TRUE(r.Initialised) << r.InitError;
    EXPECT_EQ(r.RateAfter, c.rate);
    ASSERT_EQ(r.Create, ASE_OK);
    ASSERT_EQ(r.Start, ASE_OK);
    EXPECT_EQ(r.Stop, ASE_OK);
    EXPECT_EQ(r.Dispose, ASE_OK);
    EXPECT_EQ(r.CanUnload, S_OK);
    EXPECT_NEAR(static_cast<double>(r.Switches), static_cast<double>(r.ExpectedSwitches),
                SwitchSlack(c.rate, frames));
    EXPECT_EQ(r.Stats.RepeatedHalves, 0u);
    EXPECT_EQ(r.Stats.PositionErrors, 0u);
    EXPECT_EQ(r.Stats.TimeStampErrors, 0u);
    EXPECT_EQ(r.Stats.FlagErrors, 0u);
    EXPECT_TRUE(r.Stats.TimeInfoCalls);
    EXPECT_EQ(loop.GeneratorFaults, 0u) << "a gap in the device's counter: a half missed or repeated";
    EXPECT_EQ(loop.LoopFaults, 0u);
    EXPECT_GT(loop.TaggedFrames, 59ull * c.rate);
    EXPECT_GE(loop.Impulses, 59u);
    EXPECT_EQ(loop.ImpulseFaults, 0u);
    // The host writes a half one buffer before the kernel driver takes it and reads a half one
    // buffer after it is complete: the round trip is those two buffers and the driver's own path
    // (rings, transfers and the device's loop-back). The reported latencies also hold the real
    // device's converters and the callback delay's full margin, so they stay above it.
    const LONGLONG reported = r.Description.InputLatency + r.Description.OutputLatency;
    EXPECT_EQ(loop.RoundTripFrames - 2 * frames, c.pathFrames) << "buffer " << frames;
    EXPECT_LT(loop.RoundTripFrames, reported);
    EXPECT_EQ(sim::TimerPeriodRequests(), 0) << "timer resolution not restored";
    EXPECT_EQ(sim::ActiveMmcssTasks(), 0) << "MMCSS task not reverted";
}

INSTANTIATE_TEST_SUITE_P(RatesAndSizes, HostSession, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

// Stalls the host once inside a switch, so that both halves complete before the thread waits again.
class StallingProcessor final : public asiohost::HalfProcessor
{
public:
    StallingProcessor(ULONG rate, ULONG stallAtSwitch, DWORD stallMs)
        : m_Signal(rate, 4), m_StallAt(stallAtSwitch), m_StallMs(stallMs)
    {
    }
    void Process(ULONGLONG firstFrame, ULONG frames, const LONG* const* inputs, ULONG inputCount,
                 LONG* const* outputs, ULONG outputCount) override
    {
        if (++m_Switches == m_StallAt)
        {
            Sleep(m_StallMs);
        }
        m_Signal.Process(firstFrame, frames, inputs, inputCount, outputs, outputCount);
    }

private:
    asiohost::LoopbackSignal m_Signal;
    ULONG m_StallAt;
    DWORD m_StallMs;
    ULONG m_Switches = 0;
};

using HalfOrder = WavebridgeFixture;

TEST_F(HalfOrder, BothEventsSetBeforeTheThreadWakesKeepTheHalvesAlternating)
{
    // 1.5 and 2.5 buffers: the host comes back to both events set, the unexpected one lower.
    for (const double buffers : {1.5, 2.5})
    {
        SCOPED_TRACE(buffers);
        StallingProcessor processor(48000, 20,
                                    static_cast<DWORD>(std::lround(buffers * 256 * 1000.0 / 48000)));
        asiohost::AsioHost& host = StreamingHost(&processor, 256);
        RunForMs(1000);
        EXPECT_GT(host.Stats().Switches, 150u);
        EXPECT_EQ(host.Stats().RepeatedHalves, 0u);
        EXPECT_EQ(host.Stats().PositionErrors, 0u);
        EXPECT_EQ(host.Stop(), ASE_OK);
        EXPECT_EQ(host.DisposeBuffers(), ASE_OK);
        EXPECT_EQ(host.Unload(), S_OK);
    }
}

using Streaming = WavebridgeFixture;

TEST_F(Streaming, StopBeforeStartAnswersOkAndLeavesNoThread)
{
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init());
    ASSERT_EQ(host.CreateAllBuffers(host.Describe().PreferredSize), ASE_OK);
    EXPECT_EQ(host.Stop(), ASE_OK);
    RunForMs(100);
    EXPECT_EQ(host.Stats().Switches, 0u);
    EXPECT_EQ(sim::TimerPeriodRequests(), 0) << "a buffer-switch thread ran";
    EXPECT_EQ(host.DisposeBuffers(), ASE_OK);
    EXPECT_EQ(host.Unload(), S_OK);
}

TEST_F(Streaming, RateChangeWhileStreamingReachesTheHostAndStreamingGoesOn)
{
    asiohost::LoopbackSignal signal(48000, 4);
    asiohost::AsioHost& host = StreamingHost(&signal, 256);
    RunForMs(1000);
    const ULONGLONG before = host.Stats().Switches;
    ASSERT_GT(before, 150u);
    EXPECT_EQ(host.Stats().RepeatedHalves, 0u);
    EXPECT_EQ(host.Driver()->setSampleRate(96000), ASE_OK);
    RunForMs(1000);
    EXPECT_EQ(host.RateChanges(), std::vector<ASIOSampleRate>{96000});
    ASIOSampleRate rate = 0;
    EXPECT_EQ(host.Driver()->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 96000);
    // The kernel stream restarted under the running thread, which switches on; the time
    // information says the rate changed exactly once.
    EXPECT_GT(host.Stats().Switches - before, 100u);
    EXPECT_EQ(host.Stats().RateChangedFlags, 1u);
    EXPECT_EQ(host.Stats().PositionErrors, 0u);
    // The kernel driver restarts its halves at half 0: the thread's expected half may stand for
    // the other one once.
    EXPECT_LE(host.Stats().RepeatedHalves, 1u);

    // The device runs at the new rate and the loop-back carries the host's frames again: the
    // kernel stream did not go on at the old rate while the device was retuned under it.
    EXPECT_EQ(Rig().Q6M().Rate(), 96000u);
    signal.Resync(96000);
    RunForMs(1000);
    EXPECT_GT(signal.Result().TaggedFrames, 90000u) << "inputs silent after the rate change";
    EXPECT_EQ(signal.Result().LoopFaults, 0u);
    EXPECT_EQ(signal.Result().GeneratorFaults, 0u);
    EXPECT_EQ(host.Stop(), ASE_OK);
}

TEST_F(Streaming, UnplugReachesTheHostAsResetAndTheRecreatedDriverStreamsAgain)
{
    asiohost::LoopbackSignal signal(48000, 4);
    asiohost::AsioHost& host = StreamingHost(&signal, 256);
    RunForMs(1000);
    Rig().Unplug();
    RunForMs(200);
    EXPECT_GE(host.ResetRequests(), 1u);
    LONG inputs = -1, outputs = -1;
    EXPECT_EQ(host.Driver()->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 0);
    const ULONGLONG frozen = host.Stats().Switches;
    RunForMs(200);
    EXPECT_EQ(host.Stats().Switches, frozen) << "the stream stopped with the device";

    // The host's reset: let the driver go, and create it anew once the device is back.
    host.DisposeBuffers();
    host.ReleaseDriver();
    ASSERT_EQ(Rig().Plug(), STATUS_SUCCESS);
    ASSERT_TRUE(Rig().WaitForControlFilter());
    ASSERT_EQ(host.Load(asiotest::kLibraryPath), S_OK);
    ASSERT_TRUE(host.Init()) << host.Error();
    signal.Resync(48000);
    ASSERT_EQ(host.CreateAllBuffers(256), ASE_OK);
    ASSERT_EQ(host.Start(), ASE_OK);
    RunForMs(1000);
    EXPECT_GT(host.Stats().Switches, 150u);
    EXPECT_EQ(signal.Result().LoopFaults, 0u);
    EXPECT_GT(signal.Result().TaggedFrames, 0u);
}

class ThirtyTwoBitHost : public WavebridgeFixture
{
protected:
    unsigned ProcessBits() const override { return 32; }
};

TEST_F(ThirtyTwoBitHost, WholeSessionWithTheNarrowRecords)
{
    ASSERT_EQ(sim::Win32Process::Current().WordSizeBits(), 32u);
    asiohost::SequenceOptions options;
    options.LibraryPath = asiotest::kLibraryPath;
    options.Rate = 48000;
    options.Milliseconds = 5000;
    asiohost::HostSequence sequence(options);
    const asiohost::SequenceResult r = sequence.Run();
    ASSERT_TRUE(r.Initialised) << r.InitError;
    ASSERT_EQ(r.Start, ASE_OK);
    EXPECT_NEAR(static_cast<double>(r.Switches), static_cast<double>(r.ExpectedSwitches),
                SwitchSlack(48000, r.BufferFrames));
    EXPECT_EQ(r.Stats.RepeatedHalves, 0u);
    EXPECT_EQ(sequence.Signal().Result().GeneratorFaults, 0u);
    EXPECT_EQ(sequence.Signal().Result().LoopFaults, 0u);
    EXPECT_GT(sequence.Signal().Result().TaggedFrames, 4ull * 48000);
    EXPECT_GE(sequence.Signal().Result().Impulses, 4u);
}

} // namespace
