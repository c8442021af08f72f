/*
 * Streams audio between UsbDeviceIo and the simulated device and checks it frame by frame with
 * counter signals in both directions. Start plugs the device and sets rate and callbacks, Build
 * begins streaming, and simulated time then drives the callbacks: Fill writes the OUT counter,
 * which CheckOutSink later reads back from the device's sink, and Input follows the device's own
 * counter. All of them record into m_Seen, which a test must clear before it begins another case.
 * Finish and Restart stop streaming and check that nothing stays pending. Some tests call the
 * planning, feedback and URB-building methods directly, without streaming.
 */
#include "UsbDeviceIoRig.h"

#include <climits>

namespace usbio
{
namespace
{

constexpr ULONG kOutChannels = sim::kQ6MOutChannels;
constexpr ULONG kInChannels = sim::kQ6MInChannels;

// Callbacks standing in for the engine: a counter signal out, the device's counter signal in.
class UsbIsoStreamingTest : public UsbDeviceIoRig
{
protected:
    // Leaves streaming to Build. The rate has to be set by then: without one, BuildIsoTransfers
    // fails with STATUS_INVALID_DEVICE_STATE.
    void Start(sim::Q6MSettings settings, ULONG rate, const InterfaceProfile& profile = StreamingProfile(),
               Patch patch = nullptr)
    {
        // The sink keeps 262144 frames, about 5.4 s at 48 kHz, so a test that checks it must come
        // back before older frames are dropped. Run does so after each 100 ms.
        settings.OutSinkFrames = 1u << 18;
        Plug(settings, patch);
        ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(profile));
        ASSERT_EQ(STATUS_SUCCESS, m_Io->SetClockFrequency(rate));
        m_Io->SetOutputCallbacks(&UsbIsoStreamingTest::Fill, &UsbIsoStreamingTest::OutputDone, this);
        m_Io->SetInputCallback(&UsbIsoStreamingTest::Input, this);
        m_Io->SetStreamErrorCallback(&UsbIsoStreamingTest::StreamError, this);
    }

    // As the owner starts streaming: one millisecond per URB.
    NTSTATUS Build()
    {
        m_Io->SetTargetFramesPerUrb(1);
        return m_Io->BuildIsoTransfers();
    }

    // What the owner does after a stream error: stop, then start again.
    void Restart()
    {
        m_Io->StopIsoStreaming();
        ExpectNothingPending();
        ForgetContinuity();
        ASSERT_EQ(STATUS_SUCCESS, Build());
    }

    // A new start begins new bus frames, a new OUT counter run in the engine and a new IN counter.
    void ForgetContinuity()
    {
        m_Seen.FillContinues = false;
        m_Seen.InContinues = false;
        m_Seen.HaveIn = false;
    }

    void Finish()
    {
        m_Io->StopIsoStreaming();
        ExpectNothingPending();
        m_Io->Stop();
    }

    void ExpectNothingPending()
    {
        EXPECT_FALSE(m_Io->IsStreaming());
        EXPECT_EQ(0u, m_Host->PendingRequests());
        // An idle remove lock has a count of 1; a request still holding the lock would add to it.
        EXPECT_EQ(1, m_Owner->GetRemoveLock()->IoCount);
        // Alternate setting 0 is the idle one: the stop must give it back on both interfaces, also
        // after a start that failed halfway.
        EXPECT_EQ(0, m_Device->AlternateSetting(sim::kQ6MOutInterface));
        EXPECT_EQ(0, m_Device->AlternateSetting(sim::kQ6MInInterface));
    }

    // Walks the OUT sink from where the last call stopped: silence first, then the counter
    // without a gap.
    void CheckOutSink()
    {
        const sim::Q6MSampleSink& sink = m_Device->Audio().OutSink();
        ASSERT_GE(m_Seen.SinkChecked, sink.FirstKept()) << "the sink dropped frames before they were checked";
        for (; m_Seen.SinkChecked < sink.TotalFrames(); ++m_Seen.SinkChecked)
        {
            const LONG value = sink.Sample(m_Seen.SinkChecked, 1);
            // The signal starts at the first non-zero sample, which relies on channel 1's counter
            // sample for frame 0 not being zero. After that a zero counts as a gap, not as
            // silence.
            if (!m_Seen.SinkStarted && value == 0)
            {
                ++m_Seen.SilentOut;
                continue;
            }
            m_Seen.SinkStarted = true;
            // Two channels are compared, so that samples slipped between channels show as well as
            // lost frames.
            if (value != sim::Q6MCounterSample(1, m_Seen.SinkNext) ||
                sink.Sample(m_Seen.SinkChecked, kOutChannels - 1) != sim::Q6MCounterSample(kOutChannels - 1, m_Seen.SinkNext))
            {
                ++m_Seen.OutGaps;
            }
            // Moves on by one after a mismatch too, without catching up with the sink: after one
            // lost frame, the frames behind it count as gaps as well.
            ++m_Seen.SinkNext;
        }
    }

    // Runs for `ms` milliseconds, checking the OUT sink and sampling how far the frames the device
    // received lead the frames its clock produced.
    void Run(ULONG ms, ULONG settleMs = 1000)
    {
        // Time passes in steps of 100 ms, so `ms` is in effect rounded up to a multiple of 100.
        for (ULONG t = 0; t < ms; t += 100)
        {
            Machine().RunForMs(100);
            CheckOutSink();
            m_Seen.Elapsed += 100;
            // Elapsed adds up over several calls, so the start-up is left out once per streaming
            // run. The distance between MinLead and MaxLead then shows drift; the lead itself may
            // be negative, hence the signed types.
            if (m_Seen.Elapsed >= settleMs)
            {
                const LONGLONG lead = static_cast<LONGLONG>(m_Device->Audio().OutSink().TotalFrames()) -
                                      static_cast<LONGLONG>(m_Device->Audio().InFramesProduced());
                m_Seen.MinLead = std::min(m_Seen.MinLead, lead);
                m_Seen.MaxLead = std::max(m_Seen.MaxLead, lead);
            }
        }
    }

    static void Fill(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex, PVOID* bufferSlot,
                     ULONG bufferBytes, bool forceCopy, LONG previousStartFrame, ULONG previousFrames)
    {
        auto* self = static_cast<UsbIsoStreamingTest*>(context);
        EXPECT_FALSE(forceCopy);
        EXPECT_EQ(0u, pairIndex);
        // The frames asked for must fit the buffer, as the loop below writes all of them.
        EXPECT_LE(frames * sim::kQ6MOutFrameBytes, bufferBytes);
        if (self->m_Seen.FillContinues && self->m_Seen.CheckOrder)
        {
            // Built in bus order, each right after its predecessor.
            EXPECT_EQ(self->m_Seen.LastFillStart + 1, startFrame);
            EXPECT_EQ(self->m_Seen.LastFillStart, previousStartFrame);
            EXPECT_EQ(self->m_Seen.LastFillFrames, previousFrames);
        }
        self->m_Seen.LastFillStart = startFrame;
        self->m_Seen.LastFillFrames = frames;
        self->m_Seen.FillContinues = true;
        ++self->m_Seen.FillCalls;
        // A null slot asks for silence. The counter does not advance, as none of its samples were
        // written.
        if (self->m_Seen.SendSilence)
        {
            *bufferSlot = nullptr;
            return;
        }
        auto* out = static_cast<LONG*>(*bufferSlot);
        for (ULONG f = 0; f < frames; ++f)
        {
            for (ULONG c = 0; c < kOutChannels; ++c)
            {
                out[f * kOutChannels + c] = sim::Q6MCounterSample(c, self->m_Seen.OutWritten);
            }
            // Counts frames rather than calls, so a lost, repeated or reordered buffer breaks the
            // sequence in the sink.
            ++self->m_Seen.OutWritten;
        }
    }

    static void OutputDone(PVOID context, LONG, ULONG frames, ULONG, PVOID buffer)
    {
        auto* self = static_cast<UsbIsoStreamingTest*>(context);
        EXPECT_NE(nullptr, buffer);
        // Compared with OutWritten after a stop: a buffer that was filled but never handed back
        // would leave this total behind.
        self->m_Seen.OutDoneFrames += frames;
    }

    static void Input(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex, PUCHAR buffer,
                      ULONG statusFlags, ULONG outFrames, LONG safetyMargin)
    {
        auto* self = static_cast<UsbIsoStreamingTest*>(context);
        EXPECT_EQ(0u, pairIndex);
        EXPECT_EQ(self->m_Io->SafetyMargin(), safetyMargin);
        if (self->m_Seen.InContinues && self->m_Seen.CheckOrder)
        {
            EXPECT_EQ(self->m_Seen.LastInStart + 1, startFrame);
        }
        self->m_Seen.InContinues = true;
        self->m_Seen.LastInStart = startFrame;
        ++self->m_Seen.InCalls;
        self->m_Seen.InFrames += frames;
        self->m_Seen.OutFramesReported += outFrames;
        self->m_Seen.Flags |= statusFlags;
        // Counts calls with any flag set, while Flags collects which flags occurred.
        self->m_Seen.FlaggedCalls += statusFlags != 0 ? 1 : 0;
        self->m_Seen.FramesPerCall.push_back(frames);
        self->m_Seen.NullBuffers += buffer == nullptr ? 1 : 0;
        // Without an IN stream the callback still runs, paced by OUT, but has no data.
        if (buffer == nullptr)
        {
            return;
        }
        const LONG* in = reinterpret_cast<const LONG*>(buffer);
        for (ULONG f = 0; f < frames; ++f)
        {
            // Takes the last channel of each frame, so that samples shifted within the buffer show
            // up too.
            const LONG value = in[f * kInChannels + kInChannels - 1];
            // The frame index sits in 20 bits from bit 8 up: a sample with 0x1200 in its low bytes
            // belongs to frame 0x12. The cast comes first so that a negative sample shifts as
            // unsigned.
            const ULONG index = (static_cast<ULONG>(value) >> 8) & 0xFFFFF;
            if ((statusFlags & kUsbIsoInTrouble) != 0)
            {
                // Repaired milliseconds are silence; the counter resumes after them.
                self->m_Seen.HaveIn = false;
                ++self->m_Seen.RepairedFrames;
                continue;
            }
            // The index wraps at 1048576, about every 22 s at 48 kHz, so NextIn is masked before
            // it is compared: after 0xFFFFF comes 0. The second comparison covers the rest of the
            // sample.
            if (self->m_Seen.HaveIn && (index != (self->m_Seen.NextIn & 0xFFFFF) ||
                                   value != sim::Q6MCounterSample(kInChannels - 1, self->m_Seen.NextIn)))
            {
                ++self->m_Seen.InGaps;
            }
            self->m_Seen.HaveIn = true;
            // Takes up the count from the frame just seen, so one break counts as one gap, unlike
            // in the OUT check.
            self->m_Seen.NextIn = index + 1;
        }
    }

    // Only records: streaming is already off when this runs, and the stop and new start are left
    // to the test through Restart. The flags are read here because a restart may clear them.
    static void StreamError(PVOID context)
    {
        auto* self = static_cast<UsbIsoStreamingTest*>(context);
        EXPECT_FALSE(self->m_Io->IsStreaming());
        ++self->m_Seen.StreamErrors;
        self->m_Seen.ErrorFlags |= self->m_Io->StatusFlags();
    }

    // What the callbacks and the sink checks saw during one streaming run.
    struct Observations
    {
        bool SendSilence = false;
        // Off where a late completion is expected, since bus frames then reach the callbacks out
        // of order.
        bool CheckOrder = true;
        bool FillContinues = false;
        bool InContinues = false;
        ULONG FillCalls = 0;
        LONG LastFillStart = 0;
        ULONG LastFillFrames = 0;
        ULONGLONG OutWritten = 0;
        ULONGLONG OutDoneFrames = 0;
        ULONG InCalls = 0;
        LONG LastInStart = 0;
        ULONGLONG InFrames = 0;
        ULONGLONG OutFramesReported = 0;
        ULONG Flags = 0;
        ULONG FlaggedCalls = 0;
        ULONG NullBuffers = 0;
        std::vector<ULONG> FramesPerCall;
        bool HaveIn = false;
        ULONG NextIn = 0;
        ULONG InGaps = 0;
        ULONG RepairedFrames = 0;
        ULONG StreamErrors = 0;
        ULONG ErrorFlags = 0;
        ULONGLONG SinkChecked = 0;
        bool SinkStarted = false;
        ULONGLONG SinkNext = 0;
        ULONGLONG SilentOut = 0;
        ULONG OutGaps = 0;
        ULONG Elapsed = 0;
        // Start at opposite extremes, so that the first sample sets both.
        LONGLONG MinLead = LLONG_MAX;
        LONGLONG MaxLead = LLONG_MIN;
    };
    // The fixture object outlives a TearDown and SetUp made within a test, so loops over cases
    // assign {} themselves; otherwise gaps and totals carry over.
    Observations m_Seen;
};

// A plain TEST without the rig: SpreadFrames is static and needs neither machine nor device.
TEST(UsbIsoSpreadTest, FramesAreSpreadEvenlyOverThePackets)
{
    struct Case
    {
        ULONG frames;
        ULONG packets;
        std::vector<ULONG> lengths;
    };
    // The lengths of a row add up to its frames and differ by at most one: 44 over 8 gives four
    // sixes and four fives, 5 over 8 leaves three packets empty, and no frames at all give only
    // empty packets.
    const Case kCases[] = {
        {48, 8, {6, 6, 6, 6, 6, 6, 6, 6}}, {49, 8, {6, 6, 6, 6, 6, 7, 6, 6}}, {44, 8, {6, 6, 5, 6, 5, 6, 5, 5}},
        {7, 8, {1, 1, 1, 1, 1, 1, 1, 0}},  {5, 8, {1, 1, 1, 1, 0, 1, 0, 0}},  {45, 1, {45}},
        {0, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : kCases)
    {
        // Filled with 99 first, so that an entry left unwritten is not taken for a zero.
        std::vector<ULONG> lengths(c.packets, 99);
        UsbDeviceIo::SpreadFrames(c.frames, c.packets, lengths.data());
        EXPECT_EQ(c.lengths, lengths) << c.frames << " over " << c.packets;
    }
}

TEST_F(UsbIsoStreamingTest, EveryFrameArrivesInOrderAtEveryRate)
{
    for (const ULONG rate : sim::kQ6MRates)
    {
        SCOPED_TRACE(rate);
        TearDown();
        SetUp();
        m_Seen = {};
        Start({}, rate);
        ASSERT_EQ(STATUS_SUCCESS, Build());
        EXPECT_TRUE(m_Io->IsStreaming());
        // The default safety margin of 3 plus 7 more URBs of one millisecond.
        EXPECT_EQ(10u, m_Io->RingLength());
        Run(2000, 500);

        EXPECT_EQ(0u, m_Seen.InGaps);
        EXPECT_EQ(0u, m_Seen.OutGaps);
        EXPECT_EQ(0u, m_Seen.Flags);
        EXPECT_EQ(0u, m_Seen.StreamErrors);
        // Two seconds make about 2000 calls; the 20 missing ones allow for the start and for URBs
        // still out.
        EXPECT_GT(m_Seen.InCalls, 1980u);
        EXPECT_EQ(m_Seen.InFrames, m_Io->InFramesDelivered());
        // At 48 kHz this is 96000 frames, give or take 960, which is 20 ms.
        EXPECT_NEAR(static_cast<double>(rate) * 2, static_cast<double>(m_Seen.InFrames), rate / 50.0);
        // The device may trail the IN count by 50 ms at most, which covers the OUT frames still
        // queued in the ring.
        EXPECT_GT(m_Seen.SinkNext, m_Seen.InFrames - rate / 20);
        EXPECT_NEAR(rate, m_Io->MeasuredRate(), 1);
        EXPECT_EQ(0u, m_Seen.SilentOut) << "the OUT pipe joins the ring already filled";
        // The OUT pipe sends what the IN pipe received a ring earlier: the device sees its own rate.
        EXPECT_LE(m_Seen.MaxLead - m_Seen.MinLead, static_cast<LONGLONG>(rate / 1000 + 2));
        EXPECT_EQ(0u, m_Device->Audio().LoopbackUnderruns());
        EXPECT_EQ(0u, m_Device->Audio().MalformedOutPackets());
        Finish();
        // After the stop the three totals agree: what the engine filled was handed back, and all
        // of it reached the device.
        EXPECT_EQ(m_Seen.OutWritten, m_Seen.OutDoneFrames);
        EXPECT_EQ(m_Seen.OutWritten, m_Device->Audio().OutSink().TotalFrames());
    }
}

// The bus may report a packet longer than its whole frames: only the whole frames are kept, so the
// channels of every later packet stay aligned; nothing is flagged, as no frame was lost.
TEST_F(UsbIsoStreamingTest, PacketsBeyondWholeFramesKeepOnlyTheirWholeFrames)
{
    struct Case
    {
        const char* name;
        ULONG first;
        ULONG step;
    };
    const Case kCases[] = {{"every packet", 0, 1}, {"every other packet after the first", 1, 2}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Seen = {};
        // The patch changes nothing; it is given only so that Plug installs the wrapper, whose
        // InPackets hook this test needs.
        Start({}, 48000, StreamingProfile(), [](PatchedDevice&, std::vector<BYTE>&) {});
        m_Patched->InPackets = [c](sim::UsbIsoPackets& packets) {
            // With first 1 and step 2, packets 1, 3, 5 and 7 grow. Whole and overlong packets then
            // alternate, which would expose an offset carried from one packet into the next.
            for (ULONG k = c.first; k < packets.Count(); k += c.step)
            {
                // The hook adds two bytes, less than one 32-bit sample, and must stay within the
                // room the URB gave the packet.
                ASSERT_LE(packets.Length(k) + 2, packets.Capacity(k));
                packets.Deliver(k, packets.Length(k) + 2);
            }
        };
        ASSERT_EQ(STATUS_SUCCESS, Build());
        Run(300, 100);
        EXPECT_EQ(0u, m_Seen.InGaps);
        EXPECT_EQ(0u, m_Seen.Flags);
        EXPECT_EQ(0u, m_Seen.StreamErrors);
        EXPECT_GT(m_Seen.InCalls, 280u);
        // At 48 kHz a millisecond holds exactly 48 frames; the extra bytes must never add up to
        // another one.
        EXPECT_EQ(m_Seen.InCalls * 48ull, m_Seen.InFrames);
        Finish();
    }
}

TEST_F(UsbIsoStreamingTest, FullSpeedStreamsOnePacketPerMillisecond)
{
    sim::Q6MSettings settings;
    settings.HighSpeed = false;
    Start(settings, 44100);
    ASSERT_EQ(STATUS_SUCCESS, Build());
    Run(1000, 300);
    EXPECT_EQ(0u, m_Seen.InGaps);
    EXPECT_EQ(0u, m_Seen.OutGaps);
    EXPECT_EQ(0u, m_Seen.Flags);
    EXPECT_GT(m_Seen.InCalls, 980u);
    // One millisecond at 44.1 kHz plus two frames: 44 + 2.
    EXPECT_LE(m_Seen.MaxLead - m_Seen.MinLead, 46);
    Finish();
}

TEST_F(UsbIsoStreamingTest, OutFramesFollowTheDeviceClockForTenMinutes)
{
    struct Case
    {
        const char* name;
        LONG ppm;
        ULONG rate;
    };
    const Case kCases[] = {{"300 ppm fast", 300, 48000}, {"300 ppm slow", -300, 44100}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Seen = {};
        sim::Q6MSettings settings;
        settings.RateOffsetPpm = c.ppm;
        Start(settings, c.rate);
        ASSERT_EQ(STATUS_SUCCESS, Build());
        // Long enough for drift to show: 300 ppm of 48 kHz is 14.4 frames a second, or 8640 in ten
        // minutes, while the lead may vary by only 50. Sending at the nominal rate would fail by
        // far.
        Run(600000);

        const double deviceRate = c.rate * (1.0 + c.ppm / 1e6);
        // Whole frames over a window of about a second.
        EXPECT_NEAR(deviceRate, m_Io->MeasuredRate(), 2.0);
        EXPECT_EQ(0u, m_Seen.InGaps);
        EXPECT_EQ(0u, m_Seen.OutGaps);
        EXPECT_EQ(0u, m_Seen.StreamErrors);
        EXPECT_LE(m_Seen.MaxLead - m_Seen.MinLead, static_cast<LONGLONG>(c.rate / 1000 + 2));
        EXPECT_EQ(0u, m_Device->Audio().LoopbackUnderruns());
        EXPECT_EQ(0u, m_Device->Audio().LoopbackOverruns());
        Finish();
    }
}

TEST_F(UsbIsoStreamingTest, ExplicitFeedbackSetsTheRate)
{
    struct Case
    {
        const char* name;
        bool highSpeed;
        LONG ppm;
        ULONG rate;
    };
    const Case kCases[] = {{"high speed, exact", true, 0, 44100},
                           {"high speed, 300 ppm slow", true, -300, 48000},
                           {"full speed, 300 ppm fast", false, 300, 96000}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Seen = {};
        sim::Q6MSettings settings;
        settings.ExplicitFeedback = true;
        settings.HighSpeed = c.highSpeed;
        settings.RateOffsetPpm = c.ppm;
        // Without clock entities at full speed the rate is the device's own.
        settings.PowerOnRate = c.rate;
        Start(settings, c.rate);
        ASSERT_EQ(STATUS_SUCCESS, Build());
        const ULONG seconds = 600;
        Run(seconds * 1000);

        EXPECT_TRUE(m_Io->IsFeedbackValid());
        // The feedback value's fraction is truncated: at most one hertz below the device's rate,
        // never above it.
        const double deviceRate = c.rate * (1.0 + c.ppm / 1e6);
        EXPECT_LE(m_Io->MeasuredRate(), deviceRate);
        // At 48 kHz and 300 ppm slow the device runs at 47985.6 Hz: a measured 47985 passes, a
        // rounded 47986 would not.
        EXPECT_GE(m_Io->MeasuredRate(), deviceRate - 1.0);
        EXPECT_EQ(0u, m_Seen.InGaps);
        EXPECT_EQ(0u, m_Seen.OutGaps);
        EXPECT_EQ(0u, m_Seen.StreamErrors);
        // The device's values average to its true rate, so following them leaves no drift.
        EXPECT_LE(m_Seen.MaxLead - m_Seen.MinLead, static_cast<LONGLONG>(c.rate / 1000 + 2));
        Finish();
    }
}

TEST_F(UsbIsoStreamingTest, FeedbackThatNeverFitsAsksForRestartsTwelveTimes)
{
    // Off the nominal rate, so that the rate measured on the IN stream afterwards shows.
    sim::Q6MSettings settings;
    settings.ExplicitFeedback = true;
    settings.RateOffsetPpm = 300;
    Start(settings, 48000);
    // Must be set before the start, so that the first feedback to arrive is already unusable.
    m_Device->Audio().SetFeedbackFault(sim::Q6MFeedbackFault::WrongFormat);
    ASSERT_EQ(STATUS_SUCCESS, Build());
    for (ULONG restart = 1; restart <= 12; ++restart)
    {
        Machine().RunForMs(50);
        // An ASSERT, because each round builds on the one before: 50 ms must bring exactly one
        // error, and the count of restarts has to survive the stop and the new start.
        ASSERT_EQ(restart, m_Seen.StreamErrors);
        EXPECT_EQ(restart, m_Io->FeedbackRestarts());
        Restart();
    }
    // Long enough for the IN window to hold about a second.
    Machine().RunForMs(1200);
    EXPECT_EQ(12u, m_Seen.StreamErrors);
    // The thirteenth failure is still counted but raises no callback: streaming stays up and
    // feedback is no longer relied on.
    EXPECT_EQ(13u, m_Io->FeedbackRestarts());
    EXPECT_TRUE(m_Io->IsStreaming());
    EXPECT_FALSE(m_Io->IsFeedbackValid());
    // The rate then comes from the IN stream: the device's, not the nominal one.
    EXPECT_NEAR(48000 * 1.0003, m_Io->MeasuredRate(), 2.0);
    Finish();
}

TEST_F(UsbIsoStreamingTest, ParseFeedbackAcceptsOnlyPlausibleValues)
{
    Start({}, 44100);
    struct Case
    {
        std::vector<UCHAR> bytes;
        bool accepted;
        ULONG rate;
        ULONG fraction;
    };
    // The measured rate truncates the value's fraction (44.0999.. frames per millisecond is 44099
    // Hz); a refused value leaves the nominal rate.
    const Case kCases[] = {
        {{0x33, 0x83, 0x05, 0x00}, true, 44099, 99},  // 5.51249.. frames per microframe, 16.16
        {{0x66, 0x06, 0x0B}, true, 44099, 99},        // 44.0998.. frames per millisecond, 10.14
        {{0x00, 0x00, 0x0A}, false, 44100, 100},      // 40: below 96 %
        {{0x00, 0x00, 0x0C}, false, 44100, 100},      // 48: above 105 %
        {{0x00, 0x00, 0x06, 0x00}, false, 44100, 100}, // 6 per microframe: above 105 %
        {{0x66, 0x06}, false, 44100, 100},
        {{0x66, 0x06, 0x0B, 0x00, 0x00}, false, 44100, 100},
    };
    for (const Case& c : kCases)
    {
        // Rate and state are set afresh for each row, so that a refused value shows the nominal
        // rate and not the one accepted before it.
        ASSERT_EQ(STATUS_SUCCESS, m_Io->SetClockFrequency(44100));
        m_Io->ResetIsoState();
        EXPECT_EQ(c.accepted, m_Io->ParseFeedback(c.bytes.data(), static_cast<ULONG>(c.bytes.size())))
            << c.bytes.size();
        EXPECT_EQ(c.rate, m_Io->MeasuredRate());
        EXPECT_EQ(c.fraction, m_Io->FractionPerMs());
    }
    // The same bytes were refused above: 6 per microframe is 48 per millisecond, nearly 9 % over
    // 44.1 but exact at 48 kHz. Plausibility is measured against the nominal rate.
    const UCHAR slow[4] = {0x00, 0x00, 0x06, 0x00};
    ASSERT_EQ(STATUS_SUCCESS, m_Io->SetClockFrequency(48000));
    EXPECT_TRUE(m_Io->ParseFeedback(slow, 4));
    EXPECT_EQ(48000u, m_Io->MeasuredRate());
    EXPECT_EQ(0u, m_Io->FractionPerMs());
    m_Io->Stop();
}

TEST_F(UsbIsoStreamingTest, PlannedMillisecondsCarryTheFraction)
{
    Start({}, 44100);
    m_Io->ResetIsoState();
    std::vector<ULONG> frames;
    // Twenty milliseconds go twice round ten slots, so a slot's count is read before the slot is
    // planned again.
    for (ULONG i = 0; i < 20; ++i)
    {
        m_Io->PlanSlot(i % 10);
        frames.push_back(m_Io->Slot(i % 10).Frames);
    }
    // 44100 Hz leaves 100 thousandths of a frame over in each millisecond; after ten they make a
    // whole one, so the tenth gets 45. The remainder must survive the return to slot 0 for the
    // twentieth to get it too.
    const std::vector<ULONG> expected = {44, 44, 44, 44, 44, 44, 44, 44, 44, 45,
                                         44, 44, 44, 44, 44, 44, 44, 44, 44, 45};
    EXPECT_EQ(expected, frames);
    m_Io->Stop();
}

// A transfer built again for the same pipe keeps nothing the bus wrote into its URB: header and
// packet table come out as they did when the URB was first built.
TEST_F(UsbIsoStreamingTest, ARebuiltUrbKeepsNothingTheBusLeftInIt)
{
    Start({}, 48000);
    // The streaming endpoints belong to the selected alternate settings, so this comes before
    // PipeAt and the transfers.
    ASSERT_EQ(STATUS_SUCCESS, m_Io->ApplyAlternateSettings(true));
    m_Io->ResetIsoState();
    // The URB is built for slot 0, so the slot's frame count has to be planned first.
    m_Io->PlanSlot(0);
    for (const UCHAR endpoint : {sim::kQ6MAudioInEndpoint, sim::kQ6MAudioOutEndpoint})
    {
        SCOPED_TRACE(endpoint);
        PipeRecord* pipe = PipeAt(endpoint);
        ASSERT_NE(nullptr, pipe);
        // In warm-up: built without the output callback.
        IsoTransfer* transfer = m_Io->AllocIsoTransfer(pipe, 0, 1);
        ASSERT_NE(nullptr, transfer);
        m_Io->SetupIsoUrb(transfer);
        _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
        const BYTE* urb = reinterpret_cast<const BYTE*>(transfer->Urb);
        // Hdr.Length covers the header and the packet table, so the copy holds the whole URB as
        // built.
        const std::vector<BYTE> built(urb, urb + iso.Hdr.Length);
        ASSERT_EQ(8u, iso.NumberOfPackets);

        // Overwrites the fields with values the builder would not choose, so that one it fails to
        // set again differs from the copy.
        iso.Hdr.Status = USBD_STATUS_CRC;
        iso.Hdr.UsbdDeviceHandle = &iso;
        iso.Hdr.UsbdFlags = 1;
        iso.TransferBufferMDL = reinterpret_cast<PMDL>(&iso);
        iso.UrbLink = transfer->Urb;
        memset(&iso.hca, 0xA5, sizeof(iso.hca));
        iso.StartFrame = 12345;
        iso.ErrorCount = 2;
        for (ULONG i = 0; i < iso.NumberOfPackets; ++i)
        {
            // The bus reports lengths of IN packets only.
            if (endpoint == sim::kQ6MAudioInEndpoint)
            {
                iso.IsoPacket[i].Length = i + 1;
            }
            iso.IsoPacket[i].Status = USBD_STATUS_CRC;
        }
        m_Io->SetupIsoUrb(transfer);
        // `urb` and `iso` still point to the same memory, as the rebuild reuses the URB. The
        // length comes from the rebuilt header, so a wrong one shows as a different size.
        EXPECT_EQ(built, std::vector<BYTE>(urb, urb + iso.Hdr.Length));
        m_Io->CancelPipeTransfers(pipe);
    }
    m_Io->Stop();
}

TEST_F(UsbIsoStreamingTest, RingLengthFollowsTheSafetyMargin)
{
    Start({}, 48000);
    // The margin is held between 0 and 8 and 7 is added: 3 gives 10, -5 counts as 0 and gives 7,
    // and 20 counts as 8 and gives 15.
    const std::pair<LONG, ULONG> kCases[] = {{3, 10}, {0, 7}, {-5, 7}, {8, 15}, {20, 15}};
    for (const auto& [margin, ring] : kCases)
    {
        // Set while stopped, so that the next Build sizes the ring by it.
        m_Io->SetSafetyMargin(margin);
        ASSERT_EQ(STATUS_SUCCESS, Build());
        EXPECT_EQ(ring, m_Io->RingLength()) << margin;
        EXPECT_EQ(1u, m_Io->MsPerIsoUrb());
        Machine().RunForMs(50);
        EXPECT_EQ(0u, m_Seen.InGaps);
        m_Io->StopIsoStreaming();
        ExpectNothingPending();
        ForgetContinuity();
    }
    m_Io->Stop();
}

TEST_F(UsbIsoStreamingTest, WarmUpIsSilentAndDelaysTheOutPipe)
{
    InterfaceProfile outOnly = StreamingProfile();
    // With the IN interface left at setting 0 nothing is received, and the OUT completions have to
    // pace the stream.
    outOnly.AlternateSettings[sim::kQ6MInInterface] = 0;
    struct Case
    {
        const char* name;
        ULONG warmUpMs;
        bool outOnly;
        ULONG silentMs;
        ULONG outDelayMs;
    };
    // Warm-up takes whole rounds of the ring of ten: 0 ms still costs one round of 10 ms, and 25
    // ms becomes three rounds, 30 ms. When OUT paces, it sends silence for that long; when IN
    // paces, OUT joins that much later, with no silence.
    const Case kCases[] = {{"OUT paces, no warm-up", 0, true, 10, 0},
                           {"OUT paces, after a rate switch", 25, true, 30, 0},
                           {"IN paces, no warm-up", 0, false, 0, 10},
                           {"IN paces, after a rate switch", 25, false, 0, 30}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Seen = {};
        Start({}, 48000, c.outOnly ? outOnly : StreamingProfile());
        m_Io->SetWarmUpMilliseconds(c.warmUpMs);
        ASSERT_EQ(STATUS_SUCCESS, Build());
        Machine().RunForMs(200);
        CheckOutSink();
        // 48 frames a millisecond: 480 silent frames for one round, 1440 for three.
        EXPECT_EQ(c.silentMs * 48, m_Seen.SilentOut);
        EXPECT_EQ(0u, m_Seen.OutGaps);
        const sim::Q6MSampleSink& sink = m_Device->Audio().OutSink();
        ASSERT_GT(sink.TotalFrames(), 0u);
        if (c.outOnly)
        {
            // The OUT completions drive the input callback with no IN data.
            EXPECT_EQ(m_Seen.InCalls, m_Seen.NullBuffers);
            EXPECT_GT(m_Seen.InCalls, 150u);
            EXPECT_EQ(m_Seen.InFrames, m_Io->InFramesDelivered());
        }
        else
        {
            // The first IN URB's frame is the first delivered one minus the silent rounds.
            const ULONG firstIn = static_cast<ULONG>(m_Seen.LastInStart) - (m_Seen.InCalls - 1) - c.outDelayMs;
            EXPECT_EQ(firstIn + c.outDelayMs, sink.BusFrame(0));
            EXPECT_EQ(0u, m_Seen.NullBuffers);
        }
        Finish();
    }
}

TEST_F(UsbIsoStreamingTest, LateCompletionsGrowTheMarginAfterFiveSeconds)
{
    Start({}, 48000);
    // A late completion arrives after the URBs behind it.
    m_Seen.CheckOrder = false;
    ASSERT_EQ(STATUS_SUCCESS, Build());
    EXPECT_EQ(3, m_Io->SafetyMargin());
    Machine().RunForMs(1000);
    m_Host->DelayIsoCompletions(4, 2);
    Machine().RunForMs(100);
    EXPECT_EQ(3, m_Io->SafetyMargin()) << "left alone in the first 5 s";
    Machine().RunForMs(5000);
    m_Host->DelayIsoCompletions(4, 2);
    Machine().RunForMs(100);
    // The same delay that was ignored in the first seconds now raises the margin from 3 to 5,
    // while the stream keeps running.
    EXPECT_EQ(5, m_Io->SafetyMargin());
    EXPECT_EQ(0u, m_Seen.StreamErrors);
    EXPECT_TRUE(m_Io->IsStreaming());

    // Five minutes without lag bring it down to the largest lag of the window.
    m_Seen.CheckOrder = true;
    // The late completions were delivered out of order and counted as gaps, so the count starts
    // again for the quiet stretch.
    m_Seen.InGaps = 0;
    ForgetContinuity();
    // One second more than the five-minute window, so that the lag from before has left it.
    Machine().RunForMs(301000);
    EXPECT_EQ(1, m_Io->SafetyMargin());
    EXPECT_EQ(0u, m_Seen.InGaps);
    EXPECT_EQ(0u, m_Seen.StreamErrors);
    Finish();
}

TEST_F(UsbIsoStreamingTest, ScheduleFailuresAskForARestart)
{
    struct Case
    {
        const char* name;
        // A plain function pointer: the lambdas below capture nothing and get host and device as
        // arguments, because both are created anew for each case.
        void (*inject)(sim::UsbHostController& host, sim::Q6MDevice& device);
        // The status flags expected when the error is raised: 0 where only the timing failed, a
        // trouble flag where the bus or an endpoint refused a transfer.
        ULONG flags;
    };
    const Case kCases[] = {
        {"completion too late for the ring", [](sim::UsbHostController& host, sim::Q6MDevice&) { host.DelayIsoCompletions(9, 2); }, 0},
        {"completion inside the submission", [](sim::UsbHostController& host, sim::Q6MDevice&) { host.CompleteIsoInsideCall(1); },
         0},
        // Sent again, a refused URB would be refused again without bus time passing.
        {"URB refused by the bus", [](sim::UsbHostController& host, sim::Q6MDevice&) { host.RefuseIsoTransfers(1); },
         kUsbIsoOutTrouble},
        {"IN endpoint stalls",
         [](sim::UsbHostController&, sim::Q6MDevice& device) { device.StallEndpoint(sim::kQ6MAudioInEndpoint); }, kUsbIsoInTrouble},
        {"OUT endpoint stalls",
         [](sim::UsbHostController&, sim::Q6MDevice& device) { device.StallEndpoint(sim::kQ6MAudioOutEndpoint); }, kUsbIsoOutTrouble},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Seen = {};
        // A late completion arrives after the URBs behind it.
        m_Seen.CheckOrder = false;
        Start({}, 48000);
        ASSERT_EQ(STATUS_SUCCESS, Build());
        Machine().RunForMs(100);
        c.inject(*m_Host, *m_Device);
        Machine().RunForMs(30);
        // Exactly one: streaming is off after the first error, so the other URBs of the ring must
        // not raise more while they end.
        EXPECT_EQ(1u, m_Seen.StreamErrors);
        EXPECT_FALSE(m_Io->IsStreaming());
        // The restart resets the pipes and streaming resumes.
        Restart();
        const ULONG calls = m_Seen.InCalls;
        Machine().RunForMs(100);
        EXPECT_TRUE(m_Io->IsStreaming());
        // 100 ms should bring about 100 calls; 20 are allowed for the warm-up and the URBs in
        // flight.
        EXPECT_GT(m_Seen.InCalls, calls + 80);
        EXPECT_EQ(1u, m_Seen.StreamErrors);
        EXPECT_EQ(c.flags, m_Seen.ErrorFlags);
        Finish();
    }
}

TEST_F(UsbIsoStreamingTest, BrokenInputIsRepairedAndFlagged)
{
    struct Case
    {
        const char* name;
        sim::Q6MInFault fault;
    };
    const Case kCases[] = {{"empty packet", sim::Q6MInFault::EmptyPacket},
                           {"short millisecond", sim::Q6MInFault::ShortMillisecond},
                           {"garbled packet", sim::Q6MInFault::PacketError}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Seen = {};
        Start({}, 48000);
        ASSERT_EQ(STATUS_SUCCESS, Build());
        Machine().RunForMs(100);
        // Marks where the calls after the fault begin, so that only these are checked for their
        // length.
        const size_t before = m_Seen.FramesPerCall.size();
        m_Device->Audio().InjectInFault(c.fault, 3);
        Machine().RunForMs(100);
        EXPECT_EQ(kUsbIsoInTrouble, m_Seen.Flags);
        // Three bad milliseconds give three flagged calls, each with its full 48 frames, 144 in
        // all. The engine sees silence in place of the lost data, but no shift in time.
        EXPECT_EQ(3u, m_Seen.FlaggedCalls);
        EXPECT_EQ(3u * 48, m_Seen.RepairedFrames);
        // Every millisecond still has its expected length.
        for (size_t i = before; i < m_Seen.FramesPerCall.size(); ++i)
        {
            EXPECT_EQ(48u, m_Seen.FramesPerCall[i]) << i;
        }
        // Input drops its expected counter at a flagged call, so a gap here would mean damage
        // outside the repaired milliseconds.
        EXPECT_EQ(0u, m_Seen.InGaps);
        EXPECT_EQ(0u, m_Seen.StreamErrors);
        EXPECT_TRUE(m_Io->IsStreaming());
        Finish();
    }
}

TEST_F(UsbIsoStreamingTest, SilenceFromTheEngineIsSent)
{
    Start({}, 48000);
    m_Seen.SendSilence = true;
    ASSERT_EQ(STATUS_SUCCESS, Build());
    Machine().RunForMs(100);
    CheckOutSink();
    // No sample other than zero reached the sink, so buffers left over from earlier use were not
    // sent.
    EXPECT_FALSE(m_Seen.SinkStarted);
    EXPECT_GT(m_Seen.SilentOut, 80u * 48);
    EXPECT_EQ(0u, m_Device->Audio().MalformedOutPackets());
    Finish();
}

// With valid explicit feedback each millisecond's frames come from the feedback value kept at its
// own resolution (16.16 frames per millisecond): a rate rounded to whole hertz first would send up
// to one frame per second less than the device takes.
TEST_F(UsbIsoStreamingTest, PlannedMillisecondsFollowTheFeedbackValueExactly)
{
    sim::Q6MSettings settings;
    settings.ExplicitFeedback = true;
    Start(settings, 44100);
    ASSERT_EQ(STATUS_SUCCESS, Build());
    // Real streaming makes the feedback valid, and the stop leaves it so; the planning below
    // relies on this, as it would otherwise go by another rate.
    Machine().RunForMs(100);
    ASSERT_TRUE(m_Io->IsFeedbackValid());
    m_Io->StopIsoStreaming();
    ASSERT_TRUE(m_Io->IsFeedbackValid());

    struct Case
    {
        const char* name;
        ULONG nominal;
        std::vector<UCHAR> bytes;
        std::vector<ULONG> first;
        ULONGLONG firstSecond;
        ULONGLONG hundredSeconds;
    };
    // First row: 0x00058333 times 8 is 2890136 in 16.16, or 44 frames and 6552 / 65536. Ten
    // fractions make 65520, just short of a frame, so the eleventh millisecond gets the 45. In 100
    // s this adds up to 4409997 frames; a rate cut to 44099 Hz would give 4409900.
    const Case kCases[] = {
        {"16.16, 5.5125 per microframe", 44100, {0x33, 0x83, 0x05, 0x00},
         {44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45}, 44099, 4409997},
        {"16.16, 48 kHz + 300 ppm", 48000, {0x76, 0x00, 0x06, 0x00},
         {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48}, 48014, 4801440},
        {"10.14, 44.1 per millisecond", 44100, {0x66, 0x06, 0x0B},
         {44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45}, 44099, 4409997},
        {"10.14, 88.2 per millisecond", 88200, {0xCC, 0x0C, 0x16},
         {88, 88, 88, 88, 88, 89, 88, 88, 88, 88, 89, 88, 88, 88, 88, 89}, 88199, 8819995},
        {"10.14, 96 kHz - 300 ppm", 96000, {0x28, 0xFE, 0x17},
         {95, 96, 96, 96, 96, 96, 96, 96, 96, 96, 96, 96}, 95971, 9597119},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(STATUS_SUCCESS, m_Io->SetClockFrequency(c.nominal));
        // Clears the fraction carried over from the row before, which would move the first longer
        // millisecond.
        m_Io->ResetIsoState();
        ASSERT_TRUE(m_Io->ParseFeedback(c.bytes.data(), static_cast<ULONG>(c.bytes.size())));
        std::vector<ULONG> first;
        ULONGLONG total = 0;
        for (ULONG ms = 0; ms < 100000; ++ms)
        {
            // Only one slot is looked at per step, so ten slots serve 100000 milliseconds.
            m_Io->PlanSlot(ms % 10);
            const ULONG frames = m_Io->Slot(ms % 10).Frames;
            if (ms < c.first.size())
            {
                first.push_back(frames);
            }
            total += frames;
            // The total after one second shows a wrong resolution, the one after a hundred seconds
            // a small error that adds up.
            if (ms + 1 == 1000)
            {
                EXPECT_EQ(c.firstSecond, total);
            }
        }
        EXPECT_EQ(c.first, first);
        EXPECT_EQ(c.hundredSeconds, total);
    }
    Finish();
}

// While audio streams at high speed every control request first waits for the next master
// completion, one after the other: each is sent within a millisecond or two, never after the wait's
// 15 ms bound.
TEST_F(UsbIsoStreamingTest, ControlRequestsWaitForTheNextMasterCompletion)
{
    Start({}, 48000);
    ASSERT_EQ(STATUS_SUCCESS, Build());
    Machine().RunForMs(100);
    m_Device->SetRequestHandler([](const sim::UsbSetupPacket&, BYTE* data) -> LONG {
        data[0] = 1;
        return 1;
    });
    UsbClassRequestRecord record = {};
    record.Request = 0x42;
    record.Length = 1;
    for (int i = 0; i < 5; ++i)
    {
        // With IN streaming, Input runs once per master completion, so its count shows whether one
        // passed during the request.
        const ULONG completions = m_Seen.InCalls;
        const LONGLONG start = Machine().Now();
        UCHAR data[1] = {};
        EXPECT_EQ(STATUS_SUCCESS, m_Io->ClassRequest(3, record, data));
        EXPECT_GT(m_Seen.InCalls, completions) << i;
        // Three milliseconds are far below the 15 ms bound: a request that ran into the bound
        // would fail here, although its status is success.
        EXPECT_LE(Machine().Now() - start, 3 * sim::kTicksPerMs) << i;
    }
    EXPECT_TRUE(m_Io->IsStreaming());
    Finish();
}

TEST_F(UsbIsoStreamingTest, UnplugEndsStreamingWithoutARestart)
{
    Start({}, 48000);
    ASSERT_EQ(STATUS_SUCCESS, Build());
    Machine().RunForMs(100);
    m_Host->Unplug();
    Machine().RunForMs(30);
    EXPECT_FALSE(m_Io->IsStreaming());
    EXPECT_EQ(0u, m_Seen.StreamErrors);
    m_Io->StopIsoStreaming();
    // Only the remove lock is checked: the device is gone, so its alternate settings say nothing
    // about the stop.
    EXPECT_EQ(1, m_Owner->GetRemoveLock()->IoCount);
    m_Io->Stop();
}

TEST_F(UsbIsoStreamingTest, StopWhileTransfersAreInFlightLeavesNothing)
{
    sim::Q6MSettings settings;
    settings.ExplicitFeedback = true;
    Start(settings, 96000);
    ASSERT_EQ(STATUS_SUCCESS, Build());
    // Not a multiple of the ring of ten, so the stop comes in the middle of a round.
    Machine().RunForMs(37);
    // More than one ring of ten is out, so the stop has several pipes to empty.
    EXPECT_GT(m_Host->PendingRequests(), 10u);
    m_Io->StopIsoStreaming();
    ExpectNothingPending();
    // A second stop and a new start work on the same buffers.
    m_Io->StopIsoStreaming();
    ForgetContinuity();
    ASSERT_EQ(STATUS_SUCCESS, Build());
    Machine().RunForMs(20);
    EXPECT_TRUE(m_Io->IsStreaming());
    Finish();
}

TEST_F(UsbIsoStreamingTest, StartFailsCleanlyWithoutARateOrWithATooSmallEndpoint)
{
    // Plugs directly instead of through the helper, which would set a rate: here Build has to fail
    // for want of one.
    Plug();
    ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, Build());
    ExpectNothingPending();
    m_Io->Stop();

    TearDown();
    SetUp();
    // An IN endpoint that cannot carry a millisecond at the highest rate: the selection fails and
    // nothing streams on the OUT interface already selected.
    Plug({}, [](PatchedDevice&, std::vector<BYTE>& c) {
        // Byte 2 of an endpoint descriptor is its address, and bytes 4 and 5 its maximum packet
        // size, low byte first: 0x80 and 0 make 128 bytes.
        const size_t at = FindDescriptor(c, USB_ENDPOINT_DESCRIPTOR_TYPE, 2, sim::kQ6MAudioInEndpoint);
        c[at + 4] = 0x80;
        c[at + 5] = 0;
    });
    ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
    ASSERT_EQ(STATUS_SUCCESS, m_Io->SetClockFrequency(48000));
    // Set only to prove the opposite: any completion in the 20 ms after the failed build would
    // raise InCalls.
    m_Io->SetInputCallback(&UsbIsoStreamingTest::Input, this);
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, Build());
    Machine().RunForMs(20);
    EXPECT_EQ(0u, m_Seen.InCalls);
    // The OUT interface was selected before IN failed, so the failed build must itself bring it
    // back to setting 0.
    ExpectNothingPending();
    m_Io->Stop();
}

} // namespace
} // namespace usbio
