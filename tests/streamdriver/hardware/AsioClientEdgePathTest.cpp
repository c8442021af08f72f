// The ASIO-client session off its main path, on the whole driver through user-mode handles: a format
// change and an engine restart under a running session, clock trouble met at BUFFER_DONE, the
// default buffer size changed under open sessions, sizes asked of a running session, sample rates
// noted and checked.

#include "tests/streamdriver/hardware/UserModeClient.h"

#include "machine/Machine.h"
#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/AsioClientSession.h"
#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

class AsioClientSessionProbe
{
public:
    static const void* Stream(const AsioClientSession& session) { return session.m_Stream; }
};

namespace
{

using drivertest::AsioHost;
using drivertest::ControlHandle;

constexpr UCHAR kInEndpoint = 0x82;

class AsioClientEdgePathTest : public drivertest::DriverFixture
{
protected:
    void TearDown() override
    {
        DefaultBufferSize = 512;
        RequestedSampleRate = 44100;
        DriverFixture::TearDown();
    }

    void Stream(AsioHost& host, ULONG ms)
    {
        for (ULONG t = 0; t < ms; ++t)
        {
            RunForMs(1);
            host.Service(static_cast<ULONGLONG>(NowMs()));
        }
    }
    static ULONGLONG Position(ControlHandle& handle)
    {
        ULONGLONG record[2] = {~0ULL, 0};
        EXPECT_EQ(handle.Property(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_POSITION, KSPROPERTY_TYPE_GET, record,
                                  sizeof record),
                  STATUS_SUCCESS);
        return record[0];
    }
    static ULONG Status(ControlHandle& handle)
    {
        ULONG flags = 0xFFFFFFFF;
        EXPECT_EQ(handle.Get(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_STATUS, flags), STATUS_SUCCESS);
        return flags;
    }
    static NTSTATUS SetBufferSize(ControlHandle& handle, ULONG frames)
    {
        return handle.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, frames);
    }
    static ULONG ReportedBufferSize(ControlHandle& handle)
    {
        ULONG frames = 0;
        EXPECT_EQ(handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, frames), STATUS_SUCCESS);
        return frames;
    }
    static NTSTATUS SetSampleRate(ControlHandle& handle, ULONG rate)
    {
        return handle.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, rate);
    }
    static NTSTATUS CanSampleRate(ControlHandle& handle, ULONG rate)
    {
        return handle.Set(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE, rate);
    }
    static std::pair<ULONG, ULONG> Latencies(ControlHandle& handle)
    {
        ULONG latencies[2] = {};
        EXPECT_EQ(handle.Property(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_LATENCIES, KSPROPERTY_TYPE_GET,
                                  latencies, sizeof latencies),
                  STATUS_SUCCESS);
        return {latencies[0], latencies[1]};
    }
    // Hands the session two events and nothing else: it has a client but no stream.
    static void GiveEvents(ControlHandle& handle, std::vector<HANDLE>& events)
    {
        UCHAR record[16] = {};
        for (int h = 0; h < 2; ++h)
        {
            HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            events.push_back(event);
            std::memcpy(record + 8 * h, &event, 8);
        }
        ASSERT_EQ(handle.Property(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_EVENTS, KSPROPERTY_TYPE_SET, record,
                                  sizeof record),
                  STATUS_SUCCESS);
    }
    // The device's format again under a new id, with the largest buffer given.
    void ChangeFormat(ULONG formatId, ULONG maximumBufferFrames = 2048)
    {
        UsbAudioDevice* device = Context()->GetDevice();
        AudioFormatRecord record;
        ASSERT_EQ(device->GetDefaultAudioFormat(formatId, &record), STATUS_SUCCESS);
        record.MaximumBufferFrames = maximumBufferFrames;
        ASSERT_TRUE(NT_SUCCESS(device->SetAudioFormat(record, UsbAudioDevice::kKeepRate)));
    }
};

// The product offers only its internal clock; a test selects the device's first external source
// behind the driver's back, as a device with external clocks would have it selected.
struct ClockSelection : UsbAudioDevice
{
    static constexpr auto Selected = &ClockSelection::m_SelectedClockSource;
};

TEST_F(AsioClientEdgePathTest, AClockThatIsNotLockedOrRunsAtAnotherRateFailsBufferDoneButStreamsOn)
{
    ControlHandle handle;
    AsioHost host(handle, 256);
    ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
    Stream(host, 200);
    ASSERT_EQ(host.FlagsSeen, 0u);
    UsbAudioDevice* device = Context()->GetDevice();

    struct Case
    {
        LONG source;
        bool locked;
        ULONG flags;
        const char* why;
    };
    const Case cases[] = {
        {1, true, kAsioClockRateMismatch, "external clock at 48 kHz under a 44.1 kHz engine"},
        {1, false, kAsioClockUnlocked, "external clock not locked"},
        {0, false, 0, "internal clock again"},
    };
    for (const Case& c : cases)
    {
        Q6M().SetExternalClockLocked(c.locked);
        device->*ClockSelection::Selected = c.source;
        // Every BUFFER_DONE meanwhile is refused and followed by a STATUS read; the halves still
        // move on, so the host keeps getting its events.
        host.FlagsSeen = 0;
        host.ResetSilence(NowMs());
        const ULONGLONG halves = host.Halves;
        Stream(host, 200);
        EXPECT_EQ(host.FlagsSeen, c.flags) << c.why;
        EXPECT_GT(host.Halves, halves + 20) << c.why;
        EXPECT_LT(host.LongestSilenceMs, 20u) << c.why;
    }
}

// The engine takes a new format only while the device does not stream: a session meets it when
// it starts on a stream configured before the change, or when the change comes while its stream
// stands still after failed restarts. Either way it restarts on the new format and says so.
TEST_F(AsioClientEdgePathTest, AFormatChangeRestartsARunningSessionAndTellsItsHost)
{
    ControlHandle handle;
    AsioHost host(handle, 256);
    ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
    ChangeFormat(0x77);
    RunForMs(50);
    EXPECT_EQ(Status(handle), 0u) << "not running: nothing to report yet";
    ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
    Stream(host, 300);
    EXPECT_EQ(host.FlagsSeen, kAsioRestarted);
    EXPECT_EQ(host.Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING), 1u);
    EXPECT_GT(host.Halves, 20u);

    // Restarts that keep failing leave the session running on a stream that stands still.
    host.FlagsSeen = 0;
    Host().CompleteIsoInsideCall(1000000);
    Q6M().StallEndpoint(kInEndpoint);
    Stream(host, 1000);
    ASSERT_EQ(host.FlagsSeen, kAsioRestarted) << "the failure itself";
    host.FlagsSeen = 0;
    Host().CompleteIsoInsideCall(0);

    ChangeFormat(0x78);
    // Restarted inside the change: the position starts over.
    EXPECT_EQ(Position(handle), 0u);
    EXPECT_EQ(host.Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING), 1u);
    const ULONGLONG halves = host.Halves;
    host.ResetSilence(NowMs());
    Stream(host, 300);
    EXPECT_EQ(host.FlagsSeen, kAsioRestarted);
    EXPECT_GT(host.Halves, halves + 20);
    EXPECT_LT(host.SilenceSince(NowMs()), 20u);

    // A format whose buffers are too small for the session's periods: it cannot run on it, and
    // its host must hear so rather than wait for halves that never come.
    Host().CompleteIsoInsideCall(1000000);
    Q6M().StallEndpoint(kInEndpoint);
    Stream(host, 1000);
    ASSERT_EQ(host.FlagsSeen, kAsioRestarted);
    host.FlagsSeen = 0;
    Host().CompleteIsoInsideCall(0);
    const ULONGLONG beforeUnservable = host.Halves;
    ChangeFormat(0x79, 128);
    Stream(host, 100);
    EXPECT_EQ(host.Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING), 0u);
    EXPECT_GT(host.Halves, beforeUnservable) << "the host was not woken";
    EXPECT_EQ(host.FlagsSeen, kAsioRestarted);
}

TEST_F(AsioClientEdgePathTest, TheEnginesRestartRequestIsCarriedOutWhenTheHostReleasesHalfOne)
{
    ControlHandle handle;
    AsioHost host(handle, 256);
    ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
    // The host side by hand: each BUFFER_DONE releases the halves 0, 1, 0, ... from a START on; a
    // restart shows as the position starting over inside one BUFFER_DONE.
    ULONG released = 1;
    ULONG restarts = 0;
    ULONG answers = 0;
    ULONG flags = 0;
    auto serve = [&](ULONG ms) {
        for (ULONG t = 0; t < ms; ++t)
        {
            RunForMs(1);
            for (ULONG half = 0; half < 2; ++half)
            {
                if (WaitForSingleObject(host.Events()[half], 0) != WAIT_OBJECT_0)
                {
                    continue;
                }
                released = 1 - released;
                const ULONGLONG before = Position(handle);
                if (!NT_SUCCESS(host.Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE)))
                {
                    flags |= Status(handle);
                }
                ++answers;
                if (Position(handle) < before)
                {
                    ++restarts;
                    EXPECT_EQ(released, 1u) << "restarted at the release of half 0";
                    released = 1;
                }
            }
        }
    };
    serve(300);
    ASSERT_EQ(restarts, 0u);
    ASSERT_GT(answers, 40u);
    ASSERT_EQ(flags, 0u);

    // A stall on the IN pipe makes the stream manager restart streaming; the engine marks the
    // restart to its clients. Stalls at several points of the halves.
    for (ULONG stall = 1; stall <= 4; ++stall)
    {
        Q6M().StallEndpoint(kInEndpoint);
        serve(300 + 7 * stall);
        EXPECT_EQ(restarts, stall);
    }
    // The request is no status flag: what the stalls leave is the engine's per-cycle trouble.
    flags |= Status(handle);
    EXPECT_EQ(flags & ~0xFu, 0u);
    EXPECT_GT(Position(handle), 44100u / 10);
}

TEST_F(AsioClientEdgePathTest, ADefaultSizeChangedWithoutAClientIsFlaggedOnEveryOpenSession)
{
    ControlHandle running;
    AsioHost host(running, 256);
    ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
    ControlHandle armed;
    std::vector<HANDLE> events;
    GiveEvents(armed, events);
    ControlHandle panel;
    Stream(host, 100);
    ASSERT_EQ(host.FlagsSeen, 0u);

    ASSERT_EQ(SetBufferSize(panel, 256), STATUS_SUCCESS);
    EXPECT_EQ(DefaultBufferSize, 256u);
    EXPECT_EQ(Status(armed), kAsioDefaultSizeChanged);
    EXPECT_EQ(Status(panel), kAsioDefaultSizeChanged);
    EXPECT_EQ(Status(panel), 0u);
    // The running host's next BUFFER_DONE is refused until it has read the flag.
    Stream(host, 50);
    EXPECT_EQ(host.FlagsSeen, kAsioDefaultSizeChanged);

    struct Case
    {
        ControlHandle* from;
        ULONG frames;
        NTSTATUS answer;
        ULONG defaultAfter;
        const char* why;
    };
    const Case cases[] = {
        {&panel, 256, STATUS_SUCCESS, 256, "the same default again"},
        {&panel, 100, STATUS_UNSUCCESSFUL, 256, "off the grid"},
        {&armed, 128, STATUS_SUCCESS, 256, "a session with a client takes its own size"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SetBufferSize(*c.from, c.frames), c.answer) << c.why;
        EXPECT_EQ(DefaultBufferSize, c.defaultAfter) << c.why;
        EXPECT_EQ(Status(armed), 0u) << c.why;
        EXPECT_EQ(Status(panel), 0u) << c.why;
    }
    EXPECT_EQ(ReportedBufferSize(armed), 128u);
    EXPECT_EQ(ReportedBufferSize(panel), 256u);
    host.FlagsSeen = 0;
    Stream(host, 50);
    EXPECT_EQ(host.FlagsSeen, 0u);
}

TEST_F(AsioClientEdgePathTest, ARunningSessionKeepsTheSizeItStreamsWith)
{
    struct Case
    {
        ULONG own;
        const char* why;
    };
    for (const Case& c : {Case{0, "no size of its own"}, Case{1024, "a size of its own"}})
    {
        SCOPED_TRACE(c.why);
        RunForMs(100);
        ControlHandle handle;
        AsioHost host(handle, 1024);
        ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
        if (c.own != 0)
        {
            ASSERT_EQ(SetBufferSize(handle, c.own), STATUS_SUCCESS);
        }
        const ULONG streaming = c.own != 0 ? c.own : DefaultBufferSize;
        ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
        Stream(host, 50);
        const auto latencies = Latencies(handle);

        for (ULONG frames : {1u, 16u, 256u, 2048u})
        {
            EXPECT_EQ(SetBufferSize(handle, frames), STATUS_UNSUCCESSFUL) << frames;
        }
        EXPECT_EQ(SetBufferSize(handle, streaming), c.own != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        EXPECT_EQ(ReportedBufferSize(handle), streaming);
        EXPECT_EQ(Latencies(handle), latencies);
        Stream(host, 50);
        EXPECT_EQ(host.FlagsSeen, 0u);

        // Stopped, the size can change again.
        ASSERT_EQ(host.Set(KSPROPERTY_ASIOCLIENT_STOP), STATUS_SUCCESS);
        EXPECT_EQ(SetBufferSize(handle, 256), STATUS_SUCCESS);
        EXPECT_EQ(ReportedBufferSize(handle), 256u);
        EXPECT_NE(Latencies(handle), latencies);
    }
}

TEST_F(AsioClientEdgePathTest, ANotedRateKeepsTheSessionsSizeValid)
{
    // A session whose own size no longer fits its halves, and the default neither, takes the
    // nearest size that does.
    ControlHandle handle;
    std::vector<HANDLE> events;
    GiveEvents(handle, events);
    ASSERT_EQ(SetBufferSize(handle, 1024), STATUS_SUCCESS);
    AsioHost host(handle, 384);
    ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
    EXPECT_EQ(ReportedBufferSize(handle), 1024u);
    const auto before = Latencies(handle);
    ASSERT_EQ(SetSampleRate(handle, 96000), STATUS_SUCCESS);
    EXPECT_EQ(RequestedSampleRate, 96000u);
    EXPECT_EQ(ReportedBufferSize(handle), 384u);
    // Latencies follow the noted rate and the new size.
    EXPECT_NE(Latencies(handle), before);

    // With a default that fits, the default; a session with a client and no size of its own
    // takes it as its own.
    ControlHandle panel;
    ASSERT_EQ(SetBufferSize(panel, 256), STATUS_SUCCESS);
    ASSERT_EQ(SetBufferSize(handle, 1024), STATUS_UNSUCCESSFUL);
    ControlHandle armed;
    GiveEvents(armed, events);
    ASSERT_EQ(SetSampleRate(armed, 48000), STATUS_SUCCESS);
    EXPECT_EQ(RequestedSampleRate, 48000u);
    EXPECT_EQ(ReportedBufferSize(handle), 384u) << "still valid: kept";
    ASSERT_EQ(SetBufferSize(panel, 128), STATUS_SUCCESS);
    EXPECT_EQ(ReportedBufferSize(armed), 256u);
    EXPECT_EQ(ReportedBufferSize(panel), 128u);
}

// A rate set on one handle while another handle's host releases its buffers, which frees that
// session's stream: the set's walk over the open sessions must not read the stream. The release
// runs, through the machine's step hook, where a thread at passive level takes a lock inside that
// stream (where another processor's thread could run it). The session's size follows the new rate
// at its own next request, which reads the stream too: it applies the rate under the handle's
// request lock, which keeps the release out until it is done.
TEST_F(AsioClientEdgePathTest, ARateSetOnOneHandleWhileAnotherReleasesItsBuffers)
{
    ControlHandle handle;
    std::vector<HANDLE> events;
    GiveEvents(handle, events);
    ASSERT_EQ(SetBufferSize(handle, 1024), STATUS_SUCCESS);
    AsioHost host(handle, 384);
    ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
    const UCHAR* stream = nullptr;
    ControlFilter::ForEachOpen(KsDevice(), [&stream](ControlFilter& control) {
        if (stream == nullptr)
        {
            stream = static_cast<const UCHAR*>(AsioClientSessionProbe::Stream(control.GetAsioSession()));
        }
    });
    ASSERT_NE(stream, nullptr);
    ControlHandle panel;

    struct Release
    {
        ControlHandle* Handle;
        HANDLE Go;
        NTSTATUS Status = STATUS_PENDING;
        volatile bool Done = false;
        static DWORD WINAPI Run(LPVOID context)
        {
            auto* self = static_cast<Release*>(context);
            WaitForSingleObject(self->Go, INFINITE);
            self->Status = self->Handle->Set(KSPROPSETID_AsioClient,
                                             KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS_RELEASE, ULONG{0});
            self->Done = true;
            return 0;
        }
    };
    Release release{&handle, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, &Release::Run, &release, 0, nullptr);
    RunForMs(1);
    sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
    scheduler.SetStepHook([&](sim::Scheduler::Step step, void* object) {
        const auto* at = static_cast<const UCHAR*>(object);
        if (step == sim::Scheduler::Step::AcquireSpinLock && at >= stream &&
            at < stream + sizeof(ClientRingAudioStream))
        {
            SetEvent(release.Go);
            scheduler.YieldToRunnable();
            EXPECT_FALSE(release.Done) << "the release ran inside a request of its handle that reads the stream";
        }
        return false;
    });
    EXPECT_EQ(SetSampleRate(panel, 96000), STATUS_SUCCESS);
    EXPECT_EQ(RequestedSampleRate, 96000u);
    EXPECT_FALSE(release.Done) << "the walk took a lock inside the other session's stream";
    // The half no longer holds the session's own size at the new rate.
    EXPECT_EQ(ReportedBufferSize(handle), 384u);
    scheduler.SetStepHook(nullptr);
    SetEvent(release.Go);
    RunForMs(1);
    ASSERT_TRUE(release.Done);
    EXPECT_EQ(release.Status, STATUS_SUCCESS);
    EXPECT_EQ(host.Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING), 0u);
    CloseHandle(thread);
    CloseHandle(release.Go);
}

TEST_F(AsioClientEdgePathTest, OnlyTheOneRunningSessionMayAskForAnotherRate)
{
    ControlHandle first;
    AsioHost one(first, 256);
    ASSERT_EQ(one.Setup(), STATUS_SUCCESS);
    ControlHandle second;
    AsioHost two(second, 256);
    ASSERT_EQ(two.Setup(), STATUS_SUCCESS);
    ControlHandle panel;

    struct Case
    {
        ControlHandle* asking;
        ULONG rate;
        NTSTATUS answer;
    };
    auto check = [](const char* phase, std::initializer_list<Case> cases) {
        for (const Case& c : cases)
        {
            EXPECT_EQ(CanSampleRate(*c.asking, c.rate), c.answer) << phase << " " << c.rate;
        }
    };
    check("nothing runs", {{&first, 96000, STATUS_SUCCESS}, {&panel, 12345, STATUS_UNSUCCESSFUL}});

    ASSERT_EQ(one.Start(NowMs()), STATUS_SUCCESS);
    Stream(one, 50);
    check("one session runs", {{&first, 96000, STATUS_SUCCESS},
                               {&first, 12345, STATUS_UNSUCCESSFUL},
                               {&second, 96000, STATUS_UNSUCCESSFUL},
                               {&second, 44100, STATUS_SUCCESS},
                               {&panel, 96000, STATUS_UNSUCCESSFUL}});
    // The rate of an external clock is not the driver's to choose.
    UsbAudioDevice* device = Context()->GetDevice();
    device->*ClockSelection::Selected = 1;
    check("external clock", {{&first, 96000, STATUS_UNSUCCESSFUL}, {&first, 44100, STATUS_SUCCESS}});
    device->*ClockSelection::Selected = 0;

    ASSERT_EQ(two.Start(NowMs()), STATUS_SUCCESS);
    Stream(two, 50);
    check("two sessions run", {{&first, 96000, STATUS_UNSUCCESSFUL},
                               {&first, 44100, STATUS_SUCCESS},
                               {&second, 96000, STATUS_UNSUCCESSFUL}});
}

} // namespace
