// Six simulated hours at 192 kHz: the sample position passes 2^32 frames and goes on counting in
// its high half, one buffer per switch, with no half missed or repeated.

#include "tests/asio/WavebridgeFixture.h"

namespace
{

using SamplePosition = asiotest::WavebridgeFixture;

TEST_F(SamplePosition, CountsPastTwoToThe32Frames)
{
    constexpr ULONG kRate = 192000;
    constexpr ULONGLONG kFrames = 1ull << 32;
    LONG frames = 0;
    {
        asiohost::AsioHost& probe = LoadedHost();
        ASSERT_TRUE(probe.Init());
        ASSERT_EQ(probe.Driver()->setSampleRate(kRate), ASE_OK);
        frames = probe.Describe().MaxSize;
        probe.Unload();
    }
    asiohost::SequenceOptions options;
    options.LibraryPath = asiotest::kLibraryPath;
    options.Rate = kRate;
    options.BufferFrames = frames;
    options.Milliseconds = static_cast<ULONG>(kFrames * 1000 / kRate + 20000);
    options.StepMs = 60000;
    asiohost::HostSequence sequence(options);
    const asiohost::SequenceResult r = sequence.Run();
    ASSERT_EQ(r.Start, ASE_OK);
    EXPECT_GT(r.Stats.LastPosition, kFrames);
    EXPECT_EQ(r.Stats.LastPosition, r.Stats.Switches * static_cast<ULONGLONG>(frames));
    EXPECT_EQ(r.Stats.PositionErrors, 0u);
    EXPECT_EQ(r.Stats.RepeatedHalves, 0u);
    EXPECT_EQ(sequence.Signal().Result().GeneratorFaults, 0u);
}

} // namespace
