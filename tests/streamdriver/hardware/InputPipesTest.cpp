// Input gathered from two IN pipes: the simulated Q6M's two-pipe variant sends IN channels 0-3 on
// one pipe and 4-7 on the other, and the driver runs a format whose input is two blocks of four.
// Every frame the engine hands on must carry one millisecond of both pipes, aligned.

#include "StreamingRigFixture.h"
#include "tests/streamdriver/hardware/UserModeClient.h"

#include <gtest/gtest.h>

#include <vector>

// The transport's side of the input assembly: one pipe's millisecond handed on as a completion does
// (at DISPATCH_LEVEL), and how many pipes the slot gathering a millisecond has heard (0: none does).
class UsbStreamManagerProbe
{
public:
    static void Deliver(UsbStreamManager* manager, ULONG startFrame, ULONG frames, ULONG pipe, PUCHAR buffer)
    {
        KIRQL irql = PASSIVE_LEVEL;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        UsbStreamManager::OnIsoInput(manager, static_cast<LONG>(startFrame), frames, pipe, buffer, 0, frames,
                                     0);
        KeLowerIrql(irql);
    }
    static ULONG PipesHeard(const UsbStreamManager* manager, ULONG startFrame)
    {
        for (const auto& slot : manager->m_InputSlots)
        {
            if (slot.Count != 0 && slot.StartFrame == startFrame)
            {
                return slot.Count;
            }
        }
        return 0;
    }
};

namespace streaming
{
namespace
{

constexpr ULONG kBlock = 128;
constexpr UCHAR kSlaveEndpoint = sim::kQ6MAudioInEndpoint;   // channels 0-3
constexpr UCHAR kMasterEndpoint = sim::kQ6MAudioIn2Endpoint; // channels 4-7: the last IN pipe paces
constexpr ChannelBlock kTwoInputBlocks[] = {{kSampleFormatLe32, 4, 0, 0}, {kSampleFormatLe32, 4, 0, 0}};

// Every frame must carry the generator on all eight channels at one frame index (both halves of one
// millisecond), one index after the previous frame. A frame whose halves differ is a fault; a jump
// of the index (lost milliseconds) is counted apart.
class AlignedConsumer final : public BlockConsumer
{
public:
    explicit AlignedConsumer(ULONG blockFrames) : BlockConsumer(blockFrames, kInChannels) {}

    ULONGLONG Jumps = 0;
    // Frames the index skipped forward, and frames it went back (handed on out of order).
    ULONGLONG Skipped = 0;
    ULONGLONG Repeated = 0;
    ULONGLONG SilentFrames = 0;
    ULONGLONG HalfSilentFrames = 0;

protected:
    void Check(RingAudioStream*, const LONG* block) override
    {
        for (ULONG f = 0; f < m_BlockFrames; ++f)
        {
            const LONG* frame = block + static_cast<size_t>(f) * kInChannels;
            // A millisecond one pipe could not deliver comes as silence on its half.
            const bool silent[2] = {frame[0] == 0, frame[4] == 0};
            if (silent[0] || silent[1])
            {
                ++(silent[0] && silent[1] ? SilentFrames : HalfSilentFrames);
                if (silent[0] && silent[1])
                {
                    continue;
                }
            }
            const ULONG index = (static_cast<ULONG>(frame[silent[0] ? 4 : 0]) >> 8) & kCounterMask;
            for (ULONG c = 0; c < kInChannels; ++c)
            {
                if (!silent[c / 4] && frame[c] != sim::Q6MCounterSample(c, index))
                {
                    Fault.Add("halves", FramesSeen + f, frame[c], sim::Q6MCounterSample(c, index));
                    break;
                }
            }
            if (m_Started && index != ((m_Last + 1) & kCounterMask))
            {
                ++Jumps;
                const LONG step = static_cast<LONG>((index - m_Last) << 12) >> 12; // 20-bit signed
                (step > 0 ? Skipped : Repeated) += step > 0 ? step - 1 : 1 - step;
            }
            m_Started = true;
            m_Last = index;
        }
    }

private:
    bool m_Started = false;
    ULONG m_Last = 0;
};

class InputPipesTest : public StreamingRigFixture
{
protected:
    // The two-pipe device with the driver running the two-block input format at the rate; the
    // engine takes the leading blocks whose channels fit in engineInputs.
    StreamingRig& Plug(ULONG rate, sim::Q6MInputMode mode, ULONG engineInputs = kInChannels)
    {
        sim::Q6MSettings settings;
        settings.InPipes = 2;
        settings.InputMode = mode;
        m_Rig = std::make_unique<StreamingRig>(settings);
        EXPECT_EQ(STATUS_SUCCESS, m_Rig->StartStatus);
        AudioFormatRecord record = m_Rig->Format();
        record.FormatId += 1;
        record.Inputs.Blocks = {2, kTwoInputBlocks};
        record.EngineInputChannels = engineInputs;
        EXPECT_EQ(STATUS_SUCCESS, m_Rig->Device()->SetAudioFormat(record, UsbAudioDevice::kKeepRate));
        EXPECT_EQ(rate, m_Rig->SetRate(rate));
        return *m_Rig;
    }
};

TEST_F(InputPipesTest, BothPipesArriveAsOneAlignedInput)
{
    for (ULONG rate : {44100u, 48000u, 192000u})
    {
        StreamingRig& rig = Plug(rate, sim::Q6MInputMode::Generator);
        AlignedConsumer consumer(kBlock);
        LONG answer = -1;
        rig.AddCapture(consumer, kInChannels, 0, &answer);
        ASSERT_EQ(0, answer);
        // The first pipe joins the stream a warm-up round after the second, whose first frames are
        // not delivered anyway; from then on every millisecond goes out on both.
        RunForMs(200);
        const ULONGLONG lost = rig.Q6M().Audio().InFramesLost();
        RunForMs(1800);
        EXPECT_EQ(0u, consumer.Fault.Count) << rate << ": " << consumer.Fault.First;
        EXPECT_EQ(0u, consumer.Jumps) << rate;
        EXPECT_EQ(lost, rig.Q6M().Audio().InFramesLost()) << rate;
        EXPECT_EQ(0u, consumer.Flags) << rate;
        EXPECT_GT(consumer.FramesSeen, rate * 19 / 10) << rate;
        m_Rig.reset();
    }
}

// With only the first block taken, the second pipe still streams (the device sends it), but its
// milliseconds are not the engine's: handed on in the first block's place they would run the cycle
// twice a millisecond with the other pipe's channels.
TEST_F(InputPipesTest, WithOnlyTheFirstBlockTakenTheOtherPipeIsNotHandedOn)
{
    for (ULONG rate : {48000u, 192000u})
    {
        StreamingRig& rig = Plug(rate, sim::Q6MInputMode::Generator, 4);
        GeneratorConsumer consumer(kBlock, 4, 0);
        LONG answer = -1;
        rig.AddCapture(consumer, 4, 0, &answer);
        ASSERT_EQ(0, answer);
        RunForMs(2000);
        EXPECT_EQ(0u, consumer.Fault.Count) << rate << ": " << consumer.Fault.First;
        EXPECT_EQ(0u, consumer.Flags) << rate;
        EXPECT_GT(consumer.FramesSeen, rate * 19 / 10) << rate;
        EXPECT_LT(consumer.FramesSeen, rate * 21 / 10) << rate;
        m_Rig.reset();
    }
}

TEST_F(InputPipesTest, ASessionGetsItsOutputBackThroughTheFirstPipeAndTheGeneratorThroughTheSecond)
{
    for (ULONG rate : {48000u, 96000u})
    {
        StreamingRig& rig = Plug(rate, sim::Q6MInputMode::Loopback);
        LoopbackSession session(rig.Client(), kBlock);
        LONG answer = -1;
        rig.AddSession(session, &answer);
        ASSERT_EQ(0, answer);
        RunForMs(2000);
        EXPECT_EQ(0u, session.Fault.Count) << rate << ": " << session.Fault.First;
        EXPECT_EQ(0u, session.LoopFaults) << rate;
        EXPECT_GT(session.Delay(), 0) << rate;
        EXPECT_EQ(0u, session.Late + session.NoRoom + session.OtherWriteErrors) << rate;
        EXPECT_GT(session.FramesWritten(), rate * 19 / 10) << rate;
        m_Rig.reset();
    }
}

// One pipe in trouble while the other runs. Late: its packets meet the other pipe's in the four
// assembly slots as long as they are at most a few milliseconds behind; further behind, the
// milliseconds whose halves cannot meet are given up (the slot furthest behind is evicted).
// Short: the transport repairs that pipe's millisecond with silence. Stalled: the stream restarts.
// In every case the input goes on aligned afterwards.
struct PipeFault
{
    const char* Name;
    void (*Inject)(StreamingRig& rig);
    ULONG MaxLostMs;      // milliseconds given up in all (frames skipped less frames repeated)
    ULONG HalfSilentMs;   // milliseconds silent on one half (one fewer when one was not repaired)
    ULONG Flags;          // status flags the consumer must see
    bool Restarts;
};

// A pipe whose millisecond completes twice (a resubmission racing its first completion) must not
// stand in for the other pipe: the engine would read a block nobody delivered.
TEST_F(InputPipesTest, APipeHeardTwiceInOneMillisecondStillWaitsForTheOther)
{
    StreamingRig& rig = Plug(48000, sim::Q6MInputMode::Generator);
    UsbStreamManager* manager = rig.Manager();
    std::vector<UCHAR> first(48 * 4 * sizeof(LONG), 0x11);
    std::vector<UCHAR> second(first.size(), 0x22);
    const ULONG frame = 0x40000;
    UsbStreamManagerProbe::Deliver(manager, frame, 48, 0, first.data());
    UsbStreamManagerProbe::Deliver(manager, frame, 48, 0, first.data());
    EXPECT_EQ(1u, UsbStreamManagerProbe::PipesHeard(manager, frame)) << "handed on without the second pipe";
    UsbStreamManagerProbe::Deliver(manager, frame, 48, 1, second.data());
    EXPECT_EQ(0u, UsbStreamManagerProbe::PipesHeard(manager, frame))
        << "both pipes heard, yet still gathered";
}

TEST_F(InputPipesTest, OnePipeInTroubleWhileTheOtherRuns)
{
    const PipeFault faults[] = {
        {"first pipe 3 ms late", [](StreamingRig& rig) { rig.Host().DelayIsoCompletions(3, 1, kSlaveEndpoint); },
         0, 0, 0, false},
        {"first pipe 3 ms late for 40 ms",
         [](StreamingRig& rig) { rig.Host().DelayIsoCompletions(3, 40, kSlaveEndpoint); }, 0, 0, 0, false},
        {"second pipe 3 ms late for 40 ms",
         [](StreamingRig& rig) { rig.Host().DelayIsoCompletions(3, 40, kMasterEndpoint); }, 0, 0, 0, false},
        {"first pipe 6 ms late for 40 ms",
         [](StreamingRig& rig) { rig.Host().DelayIsoCompletions(6, 40, kSlaveEndpoint); }, 40, 0, 0, false},
        {"second pipe 6 ms late for 40 ms",
         [](StreamingRig& rig) { rig.Host().DelayIsoCompletions(6, 40, kMasterEndpoint); }, 40, 0, 0, false},
        // Ten milliseconds three frames short. At 44.1 kHz one of them had 45 frames: its 42 still
        // look whole and are not repaired, so the engine takes 42 frames of both pipes (the other
        // pipe's last three are given up, the halves stay aligned).
        {"first pipe short",
         [](StreamingRig& rig) { rig.Q6M().InPipes().InjectFault(0, sim::Q6MInFault::ShortMillisecond, 10); }, 1,
         10, kUsbIsoInTrouble, false},
        {"second pipe short",
         [](StreamingRig& rig) { rig.Q6M().InPipes().InjectFault(1, sim::Q6MInFault::ShortMillisecond, 10); }, 1,
         10, kUsbIsoInTrouble, false},
        {"second pipe loses a packet",
         [](StreamingRig& rig) { rig.Q6M().InPipes().InjectFault(1, sim::Q6MInFault::EmptyPacket, 3); }, 0, 3,
         kUsbIsoInTrouble, false},
        {"first pipe stalled", [](StreamingRig& rig) { rig.Q6M().StallEndpoint(kSlaveEndpoint); }, 0, 0,
         UsbStreamManager::kResyncFlag, true},
        {"second pipe stalled", [](StreamingRig& rig) { rig.Q6M().StallEndpoint(kMasterEndpoint); }, 0, 0,
         UsbStreamManager::kResyncFlag, true},
    };
    for (const PipeFault& fault : faults)
    {
        for (ULONG rate : {44100u, 48000u})
        {
            SCOPED_TRACE(testing::Message() << fault.Name << " at " << rate);
            StreamingRig& rig = Plug(rate, sim::Q6MInputMode::Generator);
            AlignedConsumer consumer(kBlock);
            LONG answer = -1;
            rig.AddCapture(consumer, kInChannels, 0, &answer);
            ASSERT_EQ(0, answer);
            RunForMs(500);
            ASSERT_EQ(0u, consumer.Jumps);
            fault.Inject(rig);
            RunForMs(500);
            EXPECT_EQ(0u, consumer.Fault.Count) << consumer.Fault.First;
            EXPECT_EQ(fault.Flags, consumer.Flags & fault.Flags);
            const ULONG perMs = rate / 1000;
            if (fault.Restarts)
            {
                EXPECT_TRUE(rig.Q6M().IsEndpointHalted(kSlaveEndpoint) == false &&
                            rig.Q6M().IsEndpointHalted(kMasterEndpoint) == false);
            }
            else
            {
                EXPECT_LE(consumer.Skipped - consumer.Repeated, (perMs + 1) * fault.MaxLostMs);
                EXPECT_GE(consumer.HalfSilentFrames, fault.HalfSilentMs > 1 ? perMs * (fault.HalfSilentMs - 1)
                                                                            : perMs * fault.HalfSilentMs);
                EXPECT_LE(consumer.HalfSilentFrames, (perMs + 1) * fault.HalfSilentMs);
            }
            // Aligned and continuous again.
            const ULONGLONG jumps = consumer.Jumps;
            const ULONGLONG frames = consumer.FramesSeen;
            RunForMs(300);
            EXPECT_EQ(jumps, consumer.Jumps);
            EXPECT_EQ(0u, consumer.Fault.Count) << consumer.Fault.First;
            EXPECT_GT(consumer.FramesSeen - frames, perMs * 250);
            m_Rig.reset();
        }
    }
}

// The whole driver: an ASIO host's session on the control filter gets both pipes' channels of
// every frame in its input halves.
class InputPipesDriverTest : public drivertest::DriverFixture
{
protected:
    sim::Q6MSettings Settings() const override
    {
        sim::Q6MSettings settings;
        settings.InPipes = 2;
        settings.InputMode = sim::Q6MInputMode::Generator;
        return settings;
    }
};

TEST_F(InputPipesDriverTest, AnAsioSessionGetsEveryFrameOfBothPipes)
{
    UsbAudioDevice* device = Context()->GetDevice();
    AudioFormatRecord record = {};
    device->GetAudioFormat(&record);
    record.FormatId += 1;
    record.Inputs.Blocks = {2, kTwoInputBlocks};
    ASSERT_EQ(STATUS_SUCCESS, device->SetAudioFormat(record, UsbAudioDevice::kKeepRate));
    RunUntilIdle();

    constexpr ULONG kHalf = 256;
    drivertest::ControlHandle handle;
    drivertest::AsioHost host(handle, kHalf);
    ASSERT_EQ(STATUS_SUCCESS, host.Setup());
    ASSERT_EQ(STATUS_SUCCESS, host.Start(static_cast<ULONGLONG>(NowMs())));
    const HANDLE* events = host.Events();
    ULONG halves = 0;
    ULONG faults = 0;
    ULONG jumps = 0;
    bool started = false;
    ULONG last = 0;
    for (ULONG ms = 0; ms < 2000; ++ms)
    {
        RunForMs(1);
        for (ULONG h = 0; h < 2; ++h)
        {
            if (WaitForSingleObject(events[h], 0) != WAIT_OBJECT_0)
            {
                continue;
            }
            // The event of one half hands the host the other, just filled.
            const ULONG filled = h ^ 1;
            ++halves;
            for (ULONG f = 0; f < kHalf; ++f)
            {
                const LONG first = host.Input(0, filled)[f];
                if (first == 0)
                {
                    continue; // before the engine's first frames
                }
                const ULONG index = (static_cast<ULONG>(first) >> 8) & kCounterMask;
                for (ULONG c = 0; c < kInChannels; ++c)
                {
                    faults += host.Input(c, filled)[f] != sim::Q6MCounterSample(c, index);
                }
                jumps += started && index != ((last + 1) & kCounterMask);
                started = true;
                last = index;
            }
            ASSERT_EQ(STATUS_SUCCESS, host.Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE));
        }
    }
    EXPECT_GT(halves, 1900u * 44 / kHalf);
    EXPECT_TRUE(started);
    EXPECT_EQ(0u, faults);
    EXPECT_EQ(0u, jumps);
    ASSERT_EQ(STATUS_SUCCESS, host.Set(KSPROPERTY_ASIOCLIENT_STOP));
}

} // namespace
} // namespace streaming
