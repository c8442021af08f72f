// The host's loop-back checks against a modelled device: each fault kind, at block edges and within
// a block, must be counted exactly as often as the per-sample rules count it.

#include "tests/support/asio/LoopbackSignal.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using asiohost::LoopbackSignal;

constexpr ULONG kRate = 48000;
constexpr ULONG kHalf = 64;
constexpr ULONG kHalves = 40;
constexpr ULONG kInputs = 8;
constexpr ULONG kOutputs = 4;
constexpr ULONG kDelay = 100;            // the modelled device's round trip
constexpr ULONG kCounterStart = 0xFFF00; // the counter wraps within the run

ULONG CounterSample(ULONG channel, ULONG index)
{
    return channel << 28 | (index & 0xFFFFF) << 8;
}

// Plays halves through the signal; inputs come from what it wrote kDelay frames before (silence
// before that) on the looped channels and from a counter on the rest, then pass through fault.
struct ModelledDevice
{
    using Fault = std::function<void(ULONG channel, ULONGLONG frame, LONG& sample)>;

    asiohost::LoopbackResult Run(const Fault& fault)
    {
        LoopbackSignal signal(kRate, kOutputs);
        std::vector<std::vector<LONG>> played(kOutputs, std::vector<LONG>(kHalf * kHalves));
        std::vector<std::vector<LONG>> in(kInputs, std::vector<LONG>(kHalf));
        for (ULONG h = 0; h < kHalves; ++h)
        {
            const ULONGLONG first = static_cast<ULONGLONG>(h) * kHalf;
            LONG* outputs[kOutputs];
            const LONG* inputs[kInputs];
            for (ULONG c = 0; c < kOutputs; ++c)
            {
                outputs[c] = played[c].data() + first;
            }
            for (ULONG c = 0; c < kInputs; ++c)
            {
                for (ULONG i = 0; i < kHalf; ++i)
                {
                    const ULONGLONG frame = first + i;
                    LONG& sample = in[c][i];
                    if (c < kOutputs)
                    {
                        sample = frame >= kDelay ? played[c][frame - kDelay] : 0;
                    }
                    else
                    {
                        sample =
                            static_cast<LONG>(CounterSample(c, kCounterStart + static_cast<ULONG>(frame)));
                    }
                    fault(c, frame, sample);
                }
                inputs[c] = in[c].data();
            }
            signal.Process(first, kHalf, inputs, kInputs, outputs, kOutputs);
        }
        return signal.Result();
    }
};

struct FaultCase
{
    const char* name;
    ModelledDevice::Fault fault;
    ULONGLONG loopFaults;
    ULONGLONG generatorFaults;
    ULONGLONG impulseFaults;
};

} // namespace

TEST(LoopbackSignal, CountsEachFaultWhereverItFallsInAHalf)
{
    ModelledDevice device;
    const asiohost::LoopbackResult clean = device.Run([](ULONG, ULONGLONG, LONG&) {});
    EXPECT_EQ(clean.Frames, kHalf * kHalves);
    EXPECT_EQ(clean.RoundTripFrames, kDelay);
    EXPECT_EQ(clean.Impulses, 1u);
    EXPECT_EQ(clean.TaggedFrames, 3ull * (kHalf * kHalves - kDelay));
    EXPECT_EQ(clean.LoopFaults + clean.GeneratorFaults + clean.ImpulseFaults, 0u);

    // A half's first sample, one inside a block, and a half's last sample, all after the impulse came back.
    for (const ULONGLONG at : {1152ull, 1189ull, 1663ull})
    {
        SCOPED_TRACE(at);
        const auto one = [at](ULONG target, auto change) {
            return [at, target, change](ULONG c, ULONGLONG frame, LONG& sample) {
                if (c == target && frame == at)
                {
                    sample = change(sample);
                }
            };
        };
        const FaultCase cases[] = {
            // Not counting on: the bad sample, then the next that does not follow the last good one.
            {"counter with another channel's bits",
             one(5, [](LONG s) { return static_cast<LONG>(static_cast<ULONG>(s) ^ 1u << 28); }), 0, 2, 0},
            {"counter with a low byte", one(6, [](LONG s) { return s | 1; }), 0, 2, 0},
            {"counter repeats a frame",
             [at](ULONG c, ULONGLONG frame, LONG& s) {
                 if (c == 7 && frame >= at)
                 {
                     s = static_cast<LONG>(CounterSample(7, kCounterStart + static_cast<ULONG>(frame) - 1));
                 }
             },
             0, 1, 0},
            {"looped sample lost to silence", one(2, [](LONG) { return 0; }), 1, 0, 0},
            {"looped sample of another frame", one(1, [](LONG s) { return s + 0x100; }), 1, 0, 0},
            {"looped sample of another channel",
             one(3, [](LONG s) { return static_cast<LONG>(static_cast<ULONG>(s) ^ 1u << 28); }), 1, 0, 0},
            {"stray impulse", one(0, [](LONG) { return LoopbackSignal::kImpulse; }), 0, 0, 1},
            {"impulse channel carries noise", one(0, [](LONG) { return 5; }), 0, 0, 1},
        };
        for (const FaultCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            const asiohost::LoopbackResult r = device.Run(c.fault);
            EXPECT_EQ(r.LoopFaults, c.loopFaults);
            EXPECT_EQ(r.GeneratorFaults, c.generatorFaults);
            EXPECT_EQ(r.ImpulseFaults, c.impulseFaults);
            EXPECT_EQ(r.TaggedFrames, clean.TaggedFrames - c.loopFaults);
            EXPECT_EQ(r.RoundTripFrames, kDelay);
        }
    }

    // A looped channel whose delay grows by one frame from a point on: every later sample is off.
    const ULONGLONG shift = 1500;
    const asiohost::LoopbackResult late = device.Run([&](ULONG c, ULONGLONG frame, LONG& s) {
        if (c == 2 && frame >= shift)
        {
            s = LoopbackSignal::Tag(2, frame - kDelay - 1);
        }
    });
    EXPECT_EQ(late.LoopFaults, kHalf * kHalves - shift);
    EXPECT_EQ(late.TaggedFrames, clean.TaggedFrames - late.LoopFaults);
}

TEST(LoopbackSignal, WritesTheImpulseOncePerPeriodAndTagsOnTheLoopedOutputs)
{
    LoopbackSignal signal(44100, 3);
    // Halves straddling the second period's impulse, one of them at an odd start.
    for (const ULONGLONG first : {44100ull + 990, 44100ull + 1000, 2 * 44100ull - 5})
    {
        std::vector<std::vector<LONG>> out(4, std::vector<LONG>(20, -1));
        LONG* outputs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        signal.Process(first, 20, nullptr, 0, outputs, 4);
        for (ULONG i = 0; i < 20; ++i)
        {
            const ULONGLONG frame = first + i;
            EXPECT_EQ(out[0][i],
                      frame % 44100 == LoopbackSignal::kImpulseOffset ? LoopbackSignal::kImpulse : 0)
                << frame;
            EXPECT_EQ(out[1][i], LoopbackSignal::Tag(1, frame));
            EXPECT_EQ(out[2][i], LoopbackSignal::Tag(2, frame));
            EXPECT_EQ(out[3][i], 0);
        }
    }
}
