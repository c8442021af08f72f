// A running ASIO session under device faults on the whole driver: restarts that fail are retried
// and, when they keep failing, the host is told; explicit feedback found unusable stays given up
// across restarts; the device-request passthrough cannot retune the clock under a stream.

#include "tests/streamdriver/hardware/DeviceRequestRecord.h"
#include "tests/streamdriver/hardware/UserModeClient.h"

#include "streamdriver/hardware/DeviceRequestProperties.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbStreamManager.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using drivertest::AsioHost;
using drivertest::ControlHandle;

constexpr UCHAR kInEndpoint = 0x82;

class StreamFaultTest : public drivertest::DriverFixture
{
protected:
    // Serves the host every millisecond for ms milliseconds.
    void Stream(AsioHost& host, ULONG ms)
    {
        for (ULONG t = 0; t < ms; ++t)
        {
            RunForMs(1);
            host.Service(static_cast<ULONGLONG>(NowMs()));
        }
    }
    // A host streaming for a while, with its silence forgotten.
    void StartHost(AsioHost& host)
    {
        ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
        ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
        Stream(host, 300);
        ASSERT_GT(host.Halves, 20u);
        host.ResetSilence(NowMs());
    }
    UsbDeviceIo& Io() { return *Context()->GetDevice()->GetStreamManager()->GetDeviceIo(); }
};

class FeedbackFaultTest : public StreamFaultTest
{
protected:
    sim::Q6MSettings Settings() const override
    {
        sim::Q6MSettings settings;
        settings.ExplicitFeedback = true;
        return settings;
    }
};

TEST_F(StreamFaultTest, AFailedRestartIsRetriedAndAudioComesBack)
{
    ControlHandle handle;
    AsioHost host(handle, 256);
    StartHost(host);
    // A stall stops the stream; its restart fails while transfers complete inside their submission.
    Host().CompleteIsoInsideCall(3);
    Q6M().StallEndpoint(kInEndpoint);
    Stream(host, 1000);
    EXPECT_LT(host.LongestSilenceMs, 200u);
    EXPECT_LT(host.SilenceSince(NowMs()), 20u);
    EXPECT_EQ(host.FlagsSeen & kAsioRestarted, 0u);
}

TEST_F(StreamFaultTest, RestartsThatKeepFailingTellTheHostWhichRestartsTheSession)
{
    ControlHandle handle;
    AsioHost host(handle, 256);
    StartHost(host);
    Host().CompleteIsoInsideCall(1000000);
    Q6M().StallEndpoint(kInEndpoint);
    Stream(host, 1000);
    EXPECT_NE(host.FlagsSeen & kAsioRestarted, 0u);
    // The host answers with a reset: stop and start.
    Host().CompleteIsoInsideCall(0);
    ASSERT_EQ(host.Set(KSPROPERTY_ASIOCLIENT_STOP), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
    host.ResetSilence(NowMs());
    Stream(host, 500);
    EXPECT_LT(host.SilenceSince(NowMs()), 20u);
}

// A bus that refuses the schedule's transfers, from the warm-up of every restart or some time into
// it, is restarted a bounded number of times; then the host is told, and nothing is submitted
// until it starts anew.
TEST_F(StreamFaultTest, RestartsAfterRefusedTransfersAreBoundedAndEndInTheHostsReset)
{
    for (const bool duringWarmUp : {true, false})
    {
        SCOPED_TRACE(duringWarmUp ? "refused during warm-up" : "refused after every restart");
        ControlHandle handle;
        AsioHost host(handle, 256);
        StartHost(host);
        constexpr ULONG kEndless = 1000000;
        ULONG refused = 0;
        if (duringWarmUp)
        {
            Host().RefuseIsoTransfers(kEndless);
            Stream(host, 1000);
            refused = kEndless - Host().IsoRefusalsLeft();
        }
        else
        {
            for (int round = 0; round < 8 && (host.FlagsSeen & kAsioRestarted) == 0; ++round)
            {
                Host().RefuseIsoTransfers(1);
                Stream(host, 150);
                refused += 1 - Host().IsoRefusalsLeft();
            }
            Host().RefuseIsoTransfers(kEndless);
        }
        EXPECT_NE(host.FlagsSeen & kAsioRestarted, 0u);
        EXPECT_LE(refused, 5u * (duringWarmUp ? 15u : 1u)) << "restarts went on";
        const ULONG left = Host().IsoRefusalsLeft();
        Stream(host, 1000);
        EXPECT_EQ(Host().IsoRefusalsLeft(), left) << "transfers submitted after the host was told";

        // The host's reset, once the bus takes transfers again.
        Host().RefuseIsoTransfers(0);
        ASSERT_EQ(host.Set(KSPROPERTY_ASIOCLIENT_STOP), STATUS_SUCCESS);
        ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
        host.ResetSilence(NowMs());
        Stream(host, 500);
        EXPECT_LT(host.SilenceSince(NowMs()), 20u);
        ASSERT_EQ(host.Set(KSPROPERTY_ASIOCLIENT_STOP), STATUS_SUCCESS);
        Stream(host, 100);
    }
}

TEST_F(FeedbackFaultTest, UnusableFeedbackIsNotTriedAgainAtEveryStreamError)
{
    ControlHandle handle;
    AsioHost host(handle, 256);
    Q6M().Audio().SetFeedbackFault(sim::Q6MFeedbackFault::WrongFormat);
    ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
    // Found unusable once, after its restarts; then long enough for the misses to pile up.
    Stream(host, 15000);
    EXPECT_TRUE(Io().IsFeedbackUnusable());
    for (int error = 0; error < 3; ++error)
    {
        host.ResetSilence(NowMs());
        Q6M().StallEndpoint(kInEndpoint);
        Stream(host, 2000);
        EXPECT_LT(host.LongestSilenceMs, 100u) << "stream error " << error;
    }
}

TEST_F(StreamFaultTest, TheClockCannotBeRetunedUnderARunningStream)
{
    ControlHandle handle;
    AsioHost host(handle, 256);
    StartHost(host);
    const ULONG rate = Q6M().Rate();
    const ULONG other = rate == 96000 ? 48000 : 96000;
    drivertest::RequestProperty property = drivertest::MakeRequest(KSPROPERTY_TYPE_SET, 1, 0x0100, 41 << 8, 4);
    UCHAR data[128] = {};
    std::memcpy(data, &other, 4);
    EXPECT_EQ(handle.SendProperty(&property, sizeof property, data, sizeof data), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Q6M().Rate(), rate);
    Stream(host, 200);
    EXPECT_LT(host.LongestSilenceMs, 20u);

    // Stopped, the request passes; the next start puts the driver's rate back into the device.
    ASSERT_EQ(host.Set(KSPROPERTY_ASIOCLIENT_STOP), STATUS_SUCCESS);
    RunForMs(300);
    EXPECT_EQ(handle.SendProperty(&property, sizeof property, data, sizeof data), STATUS_SUCCESS);
    EXPECT_EQ(Q6M().Rate(), other);
    ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
    host.ResetSilence(NowMs());
    Stream(host, 300);
    EXPECT_EQ(Q6M().Rate(), rate);
    EXPECT_LT(host.SilenceSince(NowMs()), 20u);
    EXPECT_EQ(host.FlagsSeen, 0u);
}

TEST_F(StreamFaultTest, ADeviceRequestGetReportsTheLengthTheDeviceReturned)
{
    Q6M().SetRequestHandler([](const sim::UsbSetupPacket&, BYTE* data) -> LONG {
        data[0] = 1;
        data[1] = 2;
        data[2] = 3;
        return 3;
    });
    ControlHandle handle;
    drivertest::RequestProperty property = drivertest::MakeRequest(KSPROPERTY_TYPE_GET, 0x42, 0x0300, 0x0500, 64);
    for (ULONG bytes : {128u, 512u})
    {
        std::vector<UCHAR> data(bytes, 0xAA);
        ULONG returned = 0;
        ASSERT_EQ(handle.SendProperty(&property, sizeof property, data.data(), bytes, &returned), STATUS_SUCCESS);
        EXPECT_EQ(returned, 3u);
        EXPECT_EQ(data[2], 3);
        EXPECT_EQ(data[3], 0xAA);
    }
}

} // namespace
