// The sample position past 2^32 frames, without streaming for hours: the test build of the
// driver starts its frame count just below 2^32, and the real session carries it over.

#include "WavebridgeFixture.h"

namespace
{

class SamplePosition : public asiotest::WavebridgeFixture
{
protected:
    const char* ModuleName() const override { return "WavebridgeTestSeams"; }
};

TEST_F(SamplePosition, GoesOnCountingInTheHighHalfPastTwoToThe32Frames)
{
    constexpr LONG kFrames = 256;
    constexpr ULONGLONG kStart = (1ull << 32) - 100 * kFrames;
    asiohost::HostOptions options;
    options.StartPosition = kStart;
    asiohost::AsioHost& host = LoadedHost(options);
    using Seed = void (*)(ULONGLONG);
    const auto seed = reinterpret_cast<Seed>(GetProcAddress(host.Module(), "WavebridgeTest_SeedFrameCount"));
    ASSERT_NE(seed, nullptr);
    seed(kStart);
    ASSERT_TRUE(host.Init());
    asiohost::LoopbackSignal signal(48000, 4);
    host.SetProcessor(&signal);
    ASSERT_EQ(host.CreateAllBuffers(kFrames), ASE_OK);
    ASSERT_EQ(host.Start(), ASE_OK);
    RunForMs(2000);

    const asiohost::SwitchStats& s = host.Stats();
    ASSERT_GT(s.Switches, 300u);
    EXPECT_EQ(s.PositionErrors, 0u) << "a position not one buffer on from the last";
    EXPECT_EQ(s.LastPosition, kStart + s.Switches * kFrames);
    EXPECT_EQ(s.LastPosition >> 32, 1u);
    EXPECT_EQ(s.RepeatedHalves, 0u);
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    ASSERT_EQ(host.Driver()->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 1u);
    EXPECT_EQ((static_cast<ULONGLONG>(position.hi) << 32) | position.lo, s.LastPosition);
    // The host's frames index from the position: the loop-back still lines up across the wrap.
    EXPECT_EQ(signal.Result().LoopFaults, 0u);
    EXPECT_EQ(signal.Result().GeneratorFaults, 0u);
    EXPECT_GT(signal.Result().TaggedFrames, 48000u);
    EXPECT_EQ(host.Stop(), ASE_OK);
}

} // namespace
