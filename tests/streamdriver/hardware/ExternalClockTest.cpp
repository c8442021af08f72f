// The external clock: the simulated Q6M with a clock selector in front of its internal and two
// external clock sources, and a device object that lists the external ones. With an external clock
// selected the driver writes no rate; streaming starts at the rate the clock runs at, and the clock
// status follows the clock's presence and rate.

#include "ExternalClockDevice.h"
#include "StreamingRigFixture.h"
#include "streamdriver/hardware/DeviceEventSink.h"

#include <gtest/gtest.h>

#include <vector>

namespace streaming
{
namespace
{

constexpr ULONG kBlock = 128;
constexpr UCHAR kSelectorExternal = 2; // selector input 2: clock source 42
constexpr ULONG kExternalSource = 1;   // its index among the device object's clock sources
constexpr ULONG kNotLocked = 0;
constexpr ULONG kInSync = 1;
constexpr ULONG kRateDiffers = 2;

struct ClockSink final : DeviceEventSink
{
    struct Change
    {
        ULONG Source;
        ULONG Status;
        ULONG Rate;
        bool operator==(const Change&) const = default;
    };
    void OnClockStateChanged(const ClockSourceState& state, ULONG status, ULONG rate) override
    {
        Changes.push_back({state.SelectedSource, status, rate});
    }
    void OnFormatChanged() override {}
    void OnExternalRateChanged() override { ++ExternalRateChanges; }
    void OnStarted() override {}
    void OnDeviceChanged() override {}

    std::vector<Change> Changes;
    int ExternalRateChanges = 0;
};

class ExternalClockTest : public StreamingRigFixture
{
protected:
    StreamingRig& Plug(ULONG externalRate)
    {
        sim::Q6MSettings settings;
        settings.ClockSelector = true;
        settings.ExternalRate = externalRate;
        m_Rig = std::make_unique<StreamingRig>(settings, &ExternalClockDevice::Create);
        EXPECT_EQ(STATUS_SUCCESS, m_Rig->StartStatus);
        EXPECT_EQ(44100u, m_Rig->SetRate(44100));
        m_Rig->Device()->SetEventSink(&m_Sink);
        return *m_Rig;
    }

    // The device's selector picks the external clock (as the control panel does, through the
    // device-request passthrough), and the driver selects that source.
    void SelectExternal(StreamingRig& rig)
    {
        DeviceRequestRecord request = {UsbStreamManager::kDeviceRequestDataLength, {1, 0, 0x0100, 40 << 8, 0, 1}};
        std::vector<UCHAR> data(UsbStreamManager::kDeviceRequestDataLength);
        data[0] = kSelectorExternal;
        ASSERT_EQ(STATUS_SUCCESS,
                  rig.Manager()->WriteDeviceRequest(&request, data.data(), static_cast<ULONG>(data.size())));
        ASSERT_EQ(STATUS_SUCCESS, rig.Device()->SetClockSource(kExternalSource));
        ASSERT_TRUE(rig.Device()->IsExternalClockSelected());
    }

    ULONG EngineRate()
    {
        ULONG formatId = 0;
        ULONG rateIndex = 0;
        return m_Rig->Engine()->GetState(&formatId, &rateIndex);
    }

    static ULONG RateWrites(const sim::Q6MDevice& device)
    {
        ULONG writes = 0;
        for (const sim::Q6MControlRecord& record : device.ControlLog())
        {
            writes += record.Setup.bmRequestType == 0x21 && record.Setup.wValue == 0x0100 &&
                      (record.Setup.wIndex >> 8) == sim::kQ6MInternalClockId;
        }
        return writes;
    }

    ClockSink m_Sink;
};

TEST_F(ExternalClockTest, StreamingStartsAndRestartsAtTheExternalRateWithoutARateWrite)
{
    StreamingRig& rig = Plug(48000);
    SelectExternal(rig);
    EXPECT_EQ(48000u, rig.Q6M().Rate());
    // The clock poll moves the engine to the external rate while nothing streams.
    RunForMs(800);
    ASSERT_EQ(48000u, EngineRate());
    rig.Q6M().ClearControlLog();

    LoopbackSession session(rig.Client(), kBlock);
    LONG answer = -1;
    rig.AddSession(session, &answer);
    ASSERT_EQ(0, answer);
    RunForMs(1000);
    EXPECT_TRUE(rig.Io()->IsStreaming());
    EXPECT_TRUE(rig.Manager()->IsStreaming());
    EXPECT_EQ(48000u, rig.Io()->NominalRate());
    EXPECT_GT(session.FramesWritten(), 900u * 48);
    EXPECT_EQ(0u, session.Fault.Count) << session.Fault.First;
    EXPECT_EQ(0u, session.LoopFaults);

    // A stream error restarts the stream at once too.
    rig.Q6M().StallEndpoint(sim::kQ6MAudioInEndpoint);
    RunForMs(1000);
    EXPECT_TRUE(rig.Io()->IsStreaming());
    EXPECT_NE(0u, session.Flags & UsbStreamManager::kResyncFlag);
    const ULONGLONG written = session.FramesWritten();
    RunForMs(500);
    EXPECT_GT(session.FramesWritten() - written, 450u * 48);
    EXPECT_EQ(0u, RateWrites(rig.Q6M()));
    EXPECT_EQ(48000u, rig.Q6M().Rate());
}

TEST_F(ExternalClockTest, BackOnTheInternalClockTheNextStartWritesTheRateAgain)
{
    StreamingRig& rig = Plug(48000);
    SelectExternal(rig);
    RunForMs(800);
    ASSERT_EQ(48000u, EngineRate());
    ASSERT_EQ(STATUS_SUCCESS, rig.Device()->SetClockSource(0));
    rig.Q6M().ClearControlLog();

    GeneratorConsumer consumer(kBlock, kInChannels, 0, kOutChannels);
    LONG answer = -1;
    rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);
    RunForMs(500);
    EXPECT_TRUE(rig.Io()->IsStreaming());
    EXPECT_EQ(1u, RateWrites(rig.Q6M()));
    EXPECT_EQ(48000u, rig.Q6M().InternalRate());
    EXPECT_EQ(0u, consumer.Fault.Count) << consumer.Fault.First;
}

TEST_F(ExternalClockTest, ClockStatusFollowsTheExternalClocksPresenceAndRate)
{
    StreamingRig& rig = Plug(48000);
    UsbAudioDevice& device = *rig.Device();
    EXPECT_EQ(kInSync, device.UpdateClockStatus()); // internal: in sync, nothing polled
    SelectExternal(rig);
    m_Sink.Changes.clear();

    // Locked at another rate: reported, and the engine follows while nothing streams.
    EXPECT_EQ(kRateDiffers, device.UpdateClockStatus());
    EXPECT_EQ(48000u, EngineRate());
    EXPECT_EQ(kInSync, device.UpdateClockStatus());
    const std::vector<ClockSink::Change> expected = {{kExternalSource, kRateDiffers, 48000},
                                                     {kExternalSource, kInSync, 48000}};
    EXPECT_EQ(expected, m_Sink.Changes);
    EXPECT_TRUE(device.IsSampleRateSupported(48000));
    EXPECT_FALSE(device.IsSampleRateSupported(44100));

    // A measured rate that moves within the nearest supported rate is only an external-rate change.
    rig.Q6M().SetExternalRate(48010);
    EXPECT_EQ(kInSync, device.UpdateClockStatus());
    EXPECT_EQ(1, m_Sink.ExternalRateChanges);
    EXPECT_EQ(2u, m_Sink.Changes.size());

    // Absent: not locked.
    rig.Q6M().SetExternalClockLocked(false);
    EXPECT_EQ(kNotLocked, device.UpdateClockStatus());
    EXPECT_EQ(kNotLocked, device.GetClockStatus());
    ASSERT_EQ(3u, m_Sink.Changes.size());
    EXPECT_EQ(kNotLocked, m_Sink.Changes.back().Status);

    // Back at 48 kHz and streaming; then the clock moves to 96 kHz under the stream: reported, the
    // engine stays at its rate, and the current rate is the clock's.
    rig.Q6M().SetExternalRate(48000);
    rig.Q6M().SetExternalClockLocked(true);
    EXPECT_EQ(kInSync, device.UpdateClockStatus());
    GeneratorConsumer consumer(kBlock, kInChannels, 0, kOutChannels);
    LONG answer = -1;
    RingAudioStream* stream = rig.AddCapture(consumer, kInChannels, 0, &answer);
    ASSERT_EQ(0, answer);
    RunForMs(300);
    ASSERT_TRUE(rig.Io()->IsStreaming());
    rig.Q6M().SetExternalRate(96000);
    EXPECT_EQ(kRateDiffers, device.UpdateClockStatus());
    EXPECT_EQ(48000u, EngineRate());
    EXPECT_EQ(96000u, device.GetCurrentSampleRate());
    EXPECT_EQ((ClockSink::Change{kExternalSource, kRateDiffers, 96000}), m_Sink.Changes.back());

    // Once the stream has stopped, the next poll reports the rate again and the engine follows it.
    rig.Client()->SetRingStreamActive(stream, false);
    RunForMs(300);
    ASSERT_FALSE(rig.Manager()->IsStreaming());
    const size_t changes = m_Sink.Changes.size();
    EXPECT_EQ(kRateDiffers, device.UpdateClockStatus());
    EXPECT_EQ(changes + 1, m_Sink.Changes.size());
    EXPECT_EQ(96000u, EngineRate());
    EXPECT_EQ(kInSync, device.UpdateClockStatus());
}

} // namespace
} // namespace streaming
