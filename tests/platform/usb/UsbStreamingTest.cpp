// Isochronous streaming against the simulated Q6M: ten simulated seconds of OUT and IN rings.

#include "IsoRing.h"
#include "UsbFixture.h"

namespace usbtest
{
namespace
{

// Streams audio through the simulated device in both directions and checks every sample frame. The
// first test fills OUT milliseconds with values computed from channel and frame number; the IN
// callback recomputes what each frame must hold from one running count, so completions have to
// arrive in order. Once both rings have stopped and drained, the device's sink is compared with
// the record kept while filling. The second test streams IN alone and compares frame totals with
// the device's clock rate and its ppm offset.
constexpr ULONG kRing = 10;
constexpr ULONG kPacketsPerMs = 8;
constexpr LONGLONG kStreamMs = 10000;

// OUT frame j, channel c: never zero, unique for 2^20 frames.
LONG OutSample(ULONG channel, ULONGLONG frame)
{
    // The channel takes the top four bits and the frame the next twenty; the low byte stays zero.
    // Channel 0, frame 0 gives 0x10000100. The + 1 on the channel keeps the value nonzero even
    // when the frame field wraps to 0.
    return static_cast<LONG>(((channel + 1) << 28) | ((static_cast<ULONG>(frame + 1) & 0xFFFFFu) << 8));
}

LONG ReadSample(const BYTE* p)
{
    // The top byte is widened to ULONG first, so the shift by 24 can't run into the sign bit of an
    // int.
    return static_cast<LONG>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24);
}

void WriteSample(BYTE* p, LONG value)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<BYTE>(static_cast<ULONG>(value) >> (8 * i));
    }
}

struct OutMillisecond
{
    ULONG BusFrame;
    ULONGLONG First;
    ULONG Frames;
};

class UsbStreaming : public UsbFixture, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(UsbStreaming, LoopsEveryOutSampleBackInOrderAfterTheDelay)
{
    const ULONG rate = GetParam();
    sim::Q6MSettings settings;
    // Room for 524288 frames. Ten seconds at 48000 make 480000 and the ring's tail adds little, so
    // frame 0 is still kept for the comparison at the end.
    settings.OutSinkFrames = 1u << 19;
    settings.LoopbackDelayFrames = 37;
    PlugStreaming(settings);
    BYTE value[4];
    WriteSample(value, static_cast<LONG>(rate));
    ULONG length = 4;
    ASSERT_EQ(m_Client->ClassRequest(false, 1, 0x0100, sim::kQ6MInternalClockId << 8, value, length),
              STATUS_SUCCESS);
    ASSERT_EQ(m_Device->Rate(), rate);

    // OUT: the nominal frames per millisecond, the fraction carried over, spread over 8 packets.
    ULONGLONG outFrames = 0;
    // Thousandths of a frame still owed. At 44100 each millisecond adds 100, so nine milliseconds
    // carry 44 frames and the tenth 45; at 48000 it stays 0.
    ULONG fraction = 0;
    std::vector<OutMillisecond> sent;
    sent.reserve(kStreamMs + kRing);
    IsoRing out(*m_Client, sim::kQ6MAudioOutEndpoint, kRing, kPacketsPerMs);
    // The captured counters run on from call to call, so milliseconds must be filled in stream
    // order.
    auto fill = [&](ULONG frame, BYTE* buffer, ULONG* bytes) {
        fraction += rate % 1000;
        ULONG frames = rate / 1000;
        if (fraction >= 1000)
        {
            fraction -= 1000;
            ++frames;
        }
        sent.push_back({frame, outFrames, frames});
        for (ULONG f = 0; f < frames; ++f, ++outFrames)
        {
            for (ULONG c = 0; c < sim::kQ6MOutChannels; ++c)
            {
                WriteSample(buffer + f * sim::kQ6MOutFrameBytes + c * 4, OutSample(c, outFrames));
            }
        }
        for (ULONG i = 0; i < kPacketsPerMs; ++i)
        {
            // Differences of a rounded-down running total, so the packets add up to exactly the
            // millisecond: 44 frames split 5, 6, 5, 6 and so on.
            bytes[i] =
                ((i + 1) * frames / kPacketsPerMs - i * frames / kPacketsPerMs) * sim::kQ6MOutFrameBytes;
        }
    };

    // IN: generator channels count frames; loop-back channels carry OUT frame k - start - delay.
    ULONGLONG inFrames = 0;
    ULONGLONG mismatches = 0;
    std::string firstMismatch;
    IsoRing in(*m_Client, sim::kQ6MAudioInEndpoint, kRing, kPacketsPerMs);
    auto take = [&](const _URB_ISOCH_TRANSFER& urb) {
        const auto* buffer = static_cast<const BYTE*>(urb.TransferBuffer);
        const sim::Q6MAudio& audio = m_Device->Audio();
        for (ULONG i = 0; i < urb.NumberOfPackets; ++i)
        {
            const BYTE* p = buffer + urb.IsoPacket[i].Offset;
            for (ULONG f = 0; f < urb.IsoPacket[i].Length / sim::kQ6MInFrameBytes; ++f, ++inFrames)
            {
                // Signed, so frames before the first looped one come out negative and expect
                // silence. With a delay of 37, the 36th frame after the loop-back start gives -1
                // and the 37th gives OUT frame 0.
                const LONGLONG looped = audio.LoopbackActive()
                                            ? static_cast<LONGLONG>(inFrames - audio.LoopbackStartInFrame()) -
                                                  settings.LoopbackDelayFrames
                                            : -1;
                for (ULONG c = 0; c < sim::kQ6MInChannels; ++c)
                {
                    const LONG expected = c >= sim::kQ6MOutChannels ? sim::Q6MCounterSample(c, inFrames)
                                          : looped >= 0 ? OutSample(c, static_cast<ULONGLONG>(looped))
                                                        : 0;
                    const LONG actual = ReadSample(p + f * sim::kQ6MInFrameBytes + c * 4);
                    if (actual != expected && mismatches++ == 0)
                    {
                        firstMismatch =
                            "IN frame " + std::to_string(inFrames) + " channel " + std::to_string(c);
                    }
                }
            }
        }
    };

    const ULONG first = m_Client->FrameNumber() + 8;
    out.Start(first, fill, nullptr);
    in.Start(first, nullptr, take);
    Machine().RunForMs(kStreamMs);
    out.Stop();
    in.Stop();
    // Lets requests still in flight complete while the buffers and callbacks they use exist; the
    // pending count is checked next.
    Machine().RunForMs(2 * kRing);

    EXPECT_EQ(out.Failed() + in.Failed(), 0u);
    EXPECT_EQ(m_Host->PendingRequests(), 0u);
    EXPECT_GE(in.Completed(), kStreamMs);
    EXPECT_EQ(mismatches, 0u) << firstMismatch;
    EXPECT_EQ(m_Device->Audio().LoopbackUnderruns(), 0u);
    EXPECT_EQ(inFrames, m_Device->Audio().InFramesProduced());
    EXPECT_EQ(inFrames, static_cast<ULONGLONG>(in.Completed()) * rate / 1000);

    const sim::Q6MSampleSink& sink = m_Device->Audio().OutSink();
    ASSERT_EQ(sink.TotalFrames(), outFrames);
    ASSERT_EQ(sink.FirstKept(), 0u);
    ULONGLONG wrong = 0;
    for (const OutMillisecond& ms : sent)
    {
        for (ULONGLONG j = ms.First; j < ms.First + ms.Frames; ++j)
        {
            // The frame must also have arrived in the bus frame it was filled for.
            bool ok = sink.BusFrame(j) == ms.BusFrame;
            for (ULONG c = 0; c < sim::kQ6MOutChannels; ++c)
            {
                ok = ok && sink.Sample(j, c) == OutSample(c, j);
            }
            wrong += ok ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, UsbStreaming, ::testing::Values(44100u, 48000u));

struct ClockCase
{
    const char* Name;
    ULONG Rate;
    LONG Ppm;
};

constexpr ClockCase kClockCases[] = {
    {"48k nominal", 48000, 0},
    {"48k 200 ppm fast", 48000, 200},
    {"44.1k 200 ppm fast", 44100, 200},
    {"96k 150 ppm slow", 96000, -150},
};

TEST_F(UsbFixture, DeviceClockDecidesTheInFrameCounts)
{
    for (const ClockCase& c : kClockCases)
    {
        SCOPED_TRACE(c.Name);
        // The framework has already run SetUp once, so this order keeps the calls paired and gives
        // each case a fresh fixture.
        TearDown();
        SetUp();
        sim::Q6MSettings settings;
        settings.PowerOnRate = c.Rate;
        settings.RateOffsetPpm = c.Ppm;
        settings.InputMode = sim::Q6MInputMode::Generator;
        PlugStreaming(settings);

        ULONGLONG frames = 0;
        ULONG smallest = ~0u;
        ULONG largest = 0;
        IsoRing in(*m_Client, sim::kQ6MAudioInEndpoint, kRing, kPacketsPerMs);
        in.Start(m_Client->FrameNumber() + 2, nullptr, [&](const _URB_ISOCH_TRANSFER& urb) {
            ULONG ms = 0;
            for (ULONG i = 0; i < urb.NumberOfPackets; ++i)
            {
                ms += urb.IsoPacket[i].Length / sim::kQ6MInFrameBytes;
            }
            frames += ms;
            smallest = std::min(smallest, ms);
            largest = std::max(largest, ms);
        });
        Machine().RunForMs(kStreamMs);
        in.Stop();
        Machine().RunForMs(2 * kRing);

        const ULONGLONG ms = in.Completed();
        // Multiplies before the one division, so only the final total is rounded down: 10000 ms at
        // 48000 and 200 ppm give 480096 frames.
        const ULONGLONG expected = ms * c.Rate * static_cast<ULONGLONG>(1000000 + c.Ppm) / 1000000000ull;
        EXPECT_EQ(frames, expected);
        EXPECT_GE(ms, static_cast<ULONGLONG>(kStreamMs));
        // One frame either way covers the carried fraction and the ppm offset: 44 to 45 at 44100,
        // with 43 still allowed.
        EXPECT_GE(smallest, c.Rate / 1000 - 1);
        EXPECT_LE(largest, c.Rate / 1000 + 1);
    }
}

} // namespace
} // namespace usbtest
