// The simulated Q6M's OUT side: the sample sink and the loop-back line, fed whole packets.

#include "../IsoPacketTable.h"
#include "usb/q6m/Q6MAudio.h"
#include "usb/q6m/Q6MSampleSink.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace
{

using usbtest::IsoPacketTable;

LONG Tag(ULONG channel, ULONGLONG frame)
{
    return static_cast<LONG>((channel << 28) | (static_cast<ULONG>(frame) & 0xFFFFFFF));
}

// `frames` OUT frames tagged from `first` on, as the bus carries them.
std::vector<BYTE> OutFrames(ULONGLONG first, ULONG frames)
{
    std::vector<LONG> samples(static_cast<size_t>(frames) * sim::kQ6MOutChannels);
    for (ULONG f = 0; f < frames; ++f)
    {
        for (ULONG c = 0; c < sim::kQ6MOutChannels; ++c)
        {
            samples[static_cast<size_t>(f) * sim::kQ6MOutChannels + c] = Tag(c, first + f);
        }
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(samples.data());
    return std::vector<BYTE>(bytes, bytes + samples.size() * sizeof(LONG));
}

// A device at 48 kHz looping its OUT frames back to its inputs after `delay` frames.
sim::Q6MSettings LoopbackAt48k(ULONG delay)
{
    sim::Q6MSettings settings;
    settings.PowerOnRate = 48000;
    settings.InputMode = sim::Q6MInputMode::Loopback;
    settings.LoopbackDelayFrames = delay;
    return settings;
}

// Packets that wrap the sink, fill it exactly, and outgrow it: the sink keeps the newest frames,
// each with its own samples and bus frame. A sink of no capacity only counts them.
TEST(Q6MSampleSink, KeepsTheNewestFramesOfWholePackets)
{
    struct Case
    {
        const char* Name;
        std::vector<ULONG> Packets;
        ULONG Capacity = 8;
    };
    const Case cases[] = {
        {"one frame at a time", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"packets across the end", {3, 5, 4, 6, 2}},
        {"exactly the capacity", {8}},
        {"a packet larger than the sink", {3, 21, 2}},
        {"two larger packets", {17, 19}},
        {"keeping nothing", {3, 5}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        sim::Q6MSampleSink sink(c.Capacity, sim::kQ6MOutChannels);
        ULONGLONG total = 0;
        std::vector<ULONG> busFrameOf;
        ULONG bus = 500;
        for (ULONG frames : c.Packets)
        {
            const std::vector<BYTE> data = OutFrames(total, frames);
            sink.PushPacket(bus, data.data(), frames);
            total += frames;
            busFrameOf.insert(busFrameOf.end(), frames, bus);
            ++bus;
        }
        ASSERT_EQ(sink.TotalFrames(), total);
        ASSERT_EQ(sink.FirstKept(), total > c.Capacity ? total - c.Capacity : 0);
        for (ULONGLONG f = sink.FirstKept(); f < total; ++f)
        {
            for (ULONG ch = 0; ch < sim::kQ6MOutChannels; ++ch)
            {
                ASSERT_EQ(sink.Sample(f, ch), Tag(ch, f)) << "frame " << f;
            }
            ASSERT_EQ(sink.BusFrame(f), busFrameOf[f]) << "frame " << f;
        }
        EXPECT_THROW(sink.Sample(total, 0), std::out_of_range);
        sink.Clear();
        const LONG one[sim::kQ6MOutChannels] = {1, 2, 3, 4};
        sink.Push(7, one);
        ASSERT_EQ(sink.TotalFrames(), 1u);
        if (c.Capacity == 0)
        {
            EXPECT_THROW(sink.Sample(0, 3), std::out_of_range);
            continue;
        }
        EXPECT_EQ(sink.Sample(0, 3), 4);
        EXPECT_EQ(sink.BusFrame(0), 7u);
    }
}

// OUT frames come back on IN channels 0-3 after the delay; a full line drops its oldest frames,
// an empty one sends silence, and both are counted.
TEST(Q6MAudio, LoopsOutFramesBackThroughABoundedLine)
{
    struct Case
    {
        const char* Name;
        ULONG OutFrames; // sent before any IN frame is read
        ULONG InFrames;  // read afterwards, whole milliseconds
    };
    // The line holds the delay plus 16384 frames, rounded up to 32768.
    constexpr ULONG kLine = 32768;
    constexpr ULONG kDelay = 32;
    const Case cases[] = {
        {"within the line, then dry", 1000, 1104},
        {"exactly full", kLine - kDelay, 192},
        {"overrun", kLine + 5000, 288},
        {"overrun, read across the line's end", 2 * kLine - 100, 288},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        sim::Q6MAudio audio(LoopbackAt48k(kDelay));
        audio.SetInStreaming(true);
        audio.SetOutStreaming(true);
        // Packets of up to 97 frames.
        for (ULONG sent = 0; sent < c.OutFrames;)
        {
            const ULONG frames = std::min<ULONG>(97, c.OutFrames - sent);
            std::vector<BYTE> data = OutFrames(sent, frames);
            IsoPacketTable table(data.data());
            table.AddOut(0, frames * sim::kQ6MOutFrameBytes);
            audio.ConsumeOut(10, table.Packets());
            sent += frames;
        }
        const ULONGLONG held = std::min<ULONGLONG>(ULONGLONG{kDelay} + c.OutFrames, kLine);
        const ULONGLONG dropped = kDelay + c.OutFrames - held;
        EXPECT_EQ(audio.LoopbackOverruns(), dropped);

        // IN frame i carries line entry dropped + i: the delay's silence first, then OUT frames.
        std::vector<BYTE> in(static_cast<size_t>(c.InFrames) * sim::kQ6MInFrameBytes);
        ULONG read = 0;
        ULONG bus = 11;
        while (read < c.InFrames)
        {
            const ULONG frames = std::min<ULONG>(48, c.InFrames - read);
            IsoPacketTable table(in.data());
            table.AddIn(read * sim::kQ6MInFrameBytes, frames * sim::kQ6MInFrameBytes);
            // One packet a millisecond, as many frames as the clock gives (48 at 48 kHz).
            audio.ProduceIn(bus++, table.Packets());
            read += table.Length(0) / sim::kQ6MInFrameBytes;
        }
        const LONG* frames = reinterpret_cast<const LONG*>(in.data());
        for (ULONG i = 0; i < c.InFrames; ++i)
        {
            const ULONGLONG entry = dropped + i;
            for (ULONG ch = 0; ch < sim::kQ6MOutChannels; ++ch)
            {
                LONG expected = 0;
                if (entry >= kDelay && entry < kDelay + c.OutFrames)
                {
                    expected = Tag(ch, entry - kDelay);
                }
                ASSERT_EQ(frames[static_cast<size_t>(i) * sim::kQ6MInChannels + ch], expected) << "IN frame " << i;
            }
            for (ULONG ch = sim::kQ6MOutChannels; ch < sim::kQ6MInChannels; ++ch)
            {
                ASSERT_EQ(frames[static_cast<size_t>(i) * sim::kQ6MInChannels + ch], sim::Q6MCounterSample(ch, i));
            }
        }
        EXPECT_EQ(audio.LoopbackUnderruns(), held > c.InFrames ? 0 : c.InFrames - held);
    }
}

// A bus frame's packets reach the sink and the loop-back line frame for frame in packet order,
// however they lie in memory: back to back (moved as one run), apart, out of memory order, empty,
// or ending in a partial frame (its whole frames kept, the packet counted malformed).
TEST(Q6MAudio, ConsumesEveryPacketLayoutOfABusFrameInOrder)
{
    struct Case
    {
        const char* Name;
        std::vector<ULONG> Offsets; // bytes into the frame's buffer
        std::vector<ULONG> Lengths;
        ULONG Malformed;
    };
    constexpr ULONG F = sim::kQ6MOutFrameBytes;
    const Case cases[] = {
        {"back to back", {0, 6 * F, 12 * F, 18 * F}, {6 * F, 6 * F, 6 * F, 6 * F}, 0},
        {"apart", {0, 8 * F, 16 * F, 24 * F}, {6 * F, 6 * F, 6 * F, 6 * F}, 0},
        {"out of memory order", {18 * F, 12 * F, 6 * F, 0}, {6 * F, 6 * F, 6 * F, 6 * F}, 0},
        {"an empty packet between", {0, 6 * F, 6 * F, 12 * F}, {6 * F, 0, 6 * F, 6 * F}, 0},
        {"a partial frame ends a packet", {0, 6 * F + 4, 12 * F + 4}, {6 * F + 4, 6 * F, 6 * F}, 1},
    };
    // The delay and the frame's frames fit into the next millisecond's 48 IN frames.
    constexpr ULONG kDelay = 8;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        sim::Q6MAudio audio(LoopbackAt48k(kDelay));
        audio.SetInStreaming(true);
        audio.SetOutStreaming(true);
        // Each packet's whole frames tagged on from where the previous packet's ended.
        std::vector<BYTE> buffer(32 * F);
        IsoPacketTable packets(buffer.data());
        ULONG frames = 0;
        for (size_t i = 0; i < c.Offsets.size(); ++i)
        {
            const std::vector<BYTE> data = OutFrames(frames, c.Lengths[i] / F);
            std::copy(data.begin(), data.end(), buffer.begin() + c.Offsets[i]);
            packets.AddOut(c.Offsets[i], c.Lengths[i]);
            frames += c.Lengths[i] / F;
        }
        audio.ConsumeOut(7, packets.Packets());
        EXPECT_EQ(audio.MalformedOutPackets(), c.Malformed);
        const sim::Q6MSampleSink& sink = audio.OutSink();
        ASSERT_EQ(sink.TotalFrames(), frames);
        std::vector<BYTE> in(48 * sim::kQ6MInFrameBytes);
        IsoPacketTable table(in.data());
        table.AddIn(0, static_cast<ULONG>(in.size()));
        audio.ProduceIn(8, table.Packets());
        ASSERT_EQ(table.Length(0), 48 * sim::kQ6MInFrameBytes);
        const LONG* looped = reinterpret_cast<const LONG*>(in.data());
        for (ULONG f = 0; f < frames; ++f)
        {
            for (ULONG ch = 0; ch < sim::kQ6MOutChannels; ++ch)
            {
                ASSERT_EQ(sink.Sample(f, ch), Tag(ch, f)) << "frame " << f;
                ASSERT_EQ(looped[static_cast<size_t>(kDelay + f) * sim::kQ6MInChannels + ch], Tag(ch, f))
                    << "frame " << f;
            }
            ASSERT_EQ(sink.BusFrame(f), 7u);
        }
    }
}

// The sine generator runs on through every millisecond, sent or missed: generator channels carry
// the same sample, the sine of the frame's time since the stream started.
TEST(Q6MAudio, SineGeneratorKeepsItsPhaseAcrossMilliseconds)
{
    constexpr ULONG kRate = 48000;
    constexpr double kAmplitude = 0x40000000;
    for (sim::Q6MInputMode mode : {sim::Q6MInputMode::Generator, sim::Q6MInputMode::Loopback})
    {
        const bool loopback = mode == sim::Q6MInputMode::Loopback;
        SCOPED_TRACE(loopback ? "loop-back" : "generator");
        sim::Q6MSettings settings;
        settings.PowerOnRate = kRate;
        settings.InputMode = mode;
        settings.Generator = sim::Q6MGenerator::Sine;
        settings.SineHz = 750; // three quarters of a period a millisecond
        sim::Q6MAudio audio(settings);
        audio.SetInStreaming(true);
        // Bus frames 20, 21, then 23: millisecond 22 is produced but never read.
        for (ULONG bus : {20u, 21u, 23u})
        {
            std::vector<LONG> in(kRate / 1000 * sim::kQ6MInChannels);
            IsoPacketTable table(reinterpret_cast<BYTE*>(in.data()));
            table.AddIn(0, static_cast<ULONG>(in.size() * sizeof(LONG)));
            audio.ProduceIn(bus, table.Packets());
            ASSERT_EQ(table.Length(0), in.size() * sizeof(LONG));
            for (ULONG f = 0; f < kRate / 1000; ++f)
            {
                const ULONG frame = (bus - 20) * (kRate / 1000) + f;
                const double expected = kAmplitude * std::sin(2 * M_PI * 750.0 * frame / kRate);
                const LONG* samples = &in[static_cast<size_t>(f) * sim::kQ6MInChannels];
                const ULONG first = loopback ? sim::kQ6MOutChannels : 0;
                for (ULONG c = 0; c < sim::kQ6MInChannels; ++c)
                {
                    if (c < first)
                    {
                        ASSERT_EQ(samples[c], 0) << "frame " << frame << " channel " << c;
                    }
                    else
                    {
                        // The table has 4096 steps a period.
                        ASSERT_NEAR(samples[c], expected, kAmplitude * 2 * M_PI / 4096) << "frame " << frame
                                                                                          << " channel " << c;
                    }
                }
            }
        }
        EXPECT_EQ(audio.InFramesProduced(), 4 * kRate / 1000);
    }
}

} // namespace
