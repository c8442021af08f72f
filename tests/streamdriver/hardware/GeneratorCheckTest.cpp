#include "StreamingRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace streaming;

struct Layout
{
    ULONG Channels;
    ULONG FirstChannel;
    ULONG CheckedFrom;
    ULONG BlockFrames;
};

enum class Damage
{
    None,
    SkippedFrame,  // the index jumps ahead by one
    RepeatedFrame, // the index stays
    WrongChannel,  // the channel bits of another channel
    LowByte,       // a non-zero low byte
    Unchecked,     // garbage in a channel not checked
};

// The counter generator as the device sends it: kBlocks blocks from a device index just before
// the 2^20 wrap, one sample damaged in the middle of block 1, one at the end of block 2 and one a
// little past the middle of block 3.
std::vector<LONG> Stream(const Layout& layout, Damage damage, ULONG blocks)
{
    const ULONG frames = layout.BlockFrames * blocks;
    std::vector<LONG> samples(static_cast<size_t>(frames) * layout.Channels);
    const ULONGLONG start = (1u << 20) - layout.BlockFrames - 5;
    for (ULONG f = 0; f < frames; ++f)
    {
        for (ULONG c = 0; c < layout.Channels; ++c)
        {
            samples[static_cast<size_t>(f) * layout.Channels + c] =
                sim::Q6MCounterSample(layout.FirstChannel + c, start + f);
        }
    }
    const ULONG last = layout.Channels - 1;
    for (ULONG frame : {layout.BlockFrames + layout.BlockFrames / 2, 3 * layout.BlockFrames - 1,
                        3 * layout.BlockFrames + layout.BlockFrames / 2 + 3})
    {
        LONG& sample = samples[static_cast<size_t>(frame) * layout.Channels + last];
        switch (damage)
        {
        case Damage::None:
            break;
        case Damage::SkippedFrame:
            sample = sim::Q6MCounterSample(layout.FirstChannel + last, start + frame + 1);
            break;
        case Damage::RepeatedFrame:
            sample = sim::Q6MCounterSample(layout.FirstChannel + last, start + frame - 1);
            break;
        case Damage::WrongChannel:
            sample = sim::Q6MCounterSample(layout.FirstChannel + last + 1, start + frame);
            break;
        case Damage::LowByte:
            sample |= 1;
            break;
        case Damage::Unchecked:
            samples[static_cast<size_t>(frame) * layout.Channels] = 0x1234567;
            break;
        }
    }
    return samples;
}

// Each sample on its own, frame by frame: what the check must find, in the same order.
Faults Reference(const Layout& layout, const std::vector<LONG>& samples, ULONG* lastIndex)
{
    Faults faults;
    std::vector<CounterFollower> followers(layout.Channels);
    const ULONG frames = static_cast<ULONG>(samples.size() / layout.Channels);
    for (ULONG f = 0; f < frames; ++f)
    {
        for (ULONG c = layout.CheckedFrom; c < layout.Channels; ++c)
        {
            const LONG sample = samples[static_cast<size_t>(f) * layout.Channels + c];
            const LONG expected = followers[c].Expected(layout.FirstChannel + c);
            if (!followers[c].Next(sample, layout.FirstChannel + c))
            {
                faults.Add("generator", f, sample, expected);
            }
        }
    }
    *lastIndex = followers[layout.CheckedFrom].Last();
    return faults;
}

// Whole-block comparison and the per-sample walk agree on every count, the first fault's text and
// where the followers end, across the index wrap, for layouts the fast path takes and for those it
// leaves to the per-sample walk (3 channels, blocks not whole chunks).
TEST(GeneratorCheck, FindsWhatEachSampleOnItsOwnFinds)
{
    const Layout layouts[] = {
        {8, 0, 4, 128}, {8, 0, 0, 256}, {4, 4, 0, 128}, {1, 7, 0, 128}, {2, 6, 0, 100}, {3, 0, 0, 64}, {8, 0, 4, 7},
    };
    const Damage damages[] = {Damage::None,    Damage::SkippedFrame, Damage::RepeatedFrame,
                              Damage::WrongChannel, Damage::LowByte,      Damage::Unchecked};
    constexpr ULONG kBlocks = 5;
    for (const Layout& layout : layouts)
    {
        for (Damage damage : damages)
        {
            SCOPED_TRACE(testing::Message() << layout.Channels << " channels from " << layout.FirstChannel
                                            << ", checked from " << layout.CheckedFrom << ", blocks of "
                                            << layout.BlockFrames << ", damage " << static_cast<int>(damage));
            const std::vector<LONG> samples = Stream(layout, damage, kBlocks);
            ULONG expectedLast = 0;
            const Faults expected = Reference(layout, samples, &expectedLast);
            GeneratorCheck check(layout.Channels, layout.FirstChannel, layout.CheckedFrom);
            Faults found;
            for (ULONG b = 0; b < kBlocks; ++b)
            {
                check.Block(samples.data() + static_cast<size_t>(b) * layout.BlockFrames * layout.Channels,
                            layout.BlockFrames, static_cast<ULONGLONG>(b) * layout.BlockFrames, found);
            }
            EXPECT_EQ(expected.Count, found.Count);
            EXPECT_EQ(std::string(expected.First), std::string(found.First));
            EXPECT_EQ(expectedLast, check.LastIndex());
            const bool seen = damage != Damage::None && !(damage == Damage::Unchecked && layout.CheckedFrom > 0);
            EXPECT_EQ(seen, found.Count != 0);
        }
    }
}

// The tags of a filled block are OutputTag's, across the index wrap and with a partial chunk.
TEST(GeneratorCheck, OutputTagsMatchEachFrame)
{
    for (ULONG frames : {128u, 7u, 1u})
    {
        const ULONGLONG first = (1ull << 20) - 3 + (1ull << 32);
        std::vector<LONG> block(static_cast<size_t>(frames) * kOutChannels);
        FillOutputTags(block.data(), first, frames);
        for (ULONG f = 0; f < frames; ++f)
        {
            for (ULONG c = 0; c < kOutChannels; ++c)
            {
                ASSERT_EQ(OutputTag(c, first + f), block[static_cast<size_t>(f) * kOutChannels + c])
                    << frames << " frames, frame " << f << " channel " << c;
            }
        }
    }
}

} // namespace
