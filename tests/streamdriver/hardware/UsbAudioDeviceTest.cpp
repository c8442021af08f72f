/*
 * Tests a started UsbAudioDevice through its public calls, on a simulated Q6M that a StreamingRig
 * brings up. A test calls Start first, which builds the rig with the settings that test wants, and
 * then reaches the device through Device(). Tests that watch events attach a local RecordingSink
 * after that, so it misses what the first start reported, and detach it before it goes out of
 * scope, because the rig lives on until TearDown. One test builds a ProductAudioDevice by hand
 * instead, to ask for latencies before any start.
 */
#include "streamdriver/hardware/UsbAudioDevice.h"

#include "StreamingRigFixture.h"
#include "kernel/ntddk.h"
#include "streamdriver/hardware/MixerMatrix.h"
#include "streamdriver/hardware/ProductAudioDevice.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Keeps a clock event as one row of source, status and rate, so that a test can compare the whole
// event with a single list. The other events are merely counted, except OnDeviceChanged, which no
// test here looks at.
struct RecordingSink : DeviceEventSink
{
    void OnClockStateChanged(const ClockSourceState& state, ULONG clockStatus, ULONG sampleRate) override
    {
        clockStates.push_back({state.SelectedSource, clockStatus, sampleRate});
    }
    void OnFormatChanged() override { ++formatChanges; }
    void OnExternalRateChanged() override { ++externalRateChanges; }
    void OnStarted() override { ++starts; }
    void OnDeviceChanged() override {}

    std::vector<std::vector<ULONG>> clockStates;
    int formatChanges = 0;
    int externalRateChanges = 0;
    int starts = 0;
};

class UsbAudioDeviceTest : public streaming::StreamingRigFixture
{
protected:
    // Not done in SetUp because the settings must be known when the rig is built. It returns void
    // since ASSERT_EQ can only be used in a void function.
    void Start(const sim::Q6MSettings& settings = {})
    {
        m_Rig = std::make_unique<streaming::StreamingRig>(settings);
        ASSERT_EQ(STATUS_SUCCESS, m_Rig->StartStatus);
    }

    // Call this only after Start, as m_Rig is null until then.
    UsbAudioDevice& Device() { return *m_Rig->Device(); }
};

TEST_F(UsbAudioDeviceTest, AnswersTheProductsIdentityCountsAndLimits)
{
    sim::Q6MSettings settings;
    // Four different digits, so that the checks below can tell how each reader groups them.
    settings.FirmwareBcd = 0x1234;
    Start(settings);

    ULONG outputs = 0;
    ULONG inputs = 0;
    Device().GetAudioChannelCounts(&outputs, &inputs);
    EXPECT_EQ(outputs, 4u);
    EXPECT_EQ(inputs, 8u);
    Device().GetMidiPortCounts(&outputs, &inputs);
    EXPECT_EQ(outputs, 1u);
    EXPECT_EQ(inputs, 1u);
    EXPECT_EQ(std::u16string(Device().GetHardwareId()), u"USB\\VID_3A51&PID_0106");
    EXPECT_EQ(std::u16string(Device().GetProductNameW()), u"Pexlo Q6M");
    EXPECT_STREQ(Device().GetProductNameA(), "Pexlo Q6M");
    EXPECT_EQ(Device().GetDeviceInfoValue(), 512u);
    EXPECT_EQ(Device().GetDeviceInfoExtra(), 96u);
    EXPECT_EQ(Device().GetDefaultBufferGranularity(), 16u);
    EXPECT_EQ(Device().GetBufferGranularity(5), 16u);
    EXPECT_TRUE(Device().IsHighSpeed());
    EXPECT_FALSE(Device().IsDataFormatLocked());

    ULONG major = 0;
    ULONG minor = 0;
    ULONG sub = 0;
    // The starting 7 makes the zero expected below proof that the call wrote this value.
    ULONG reserved = 7;
    Device().GetFirmwareVersion(&major, &minor, &sub, &reserved);
    EXPECT_EQ(std::vector<ULONG>({major, minor, sub, reserved}), std::vector<ULONG>({12, 3, 4, 0}))
        << "read as binary-coded decimal";
    // The manager groups the same digits another way: 0x1234 gives 1, 23 and 4 here, against 12, 3
    // and 4 from the device.
    m_Rig->Manager()->GetDeviceRelease(false, &major, &minor, &sub, &reserved);
    EXPECT_EQ(std::vector<ULONG>({major, minor, sub}), std::vector<ULONG>({1, 23, 4}));

    ULONG count = 0;
    const ULONG* rates = nullptr;
    Device().GetSampleRateList(&count, &rates);
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(std::vector<ULONG>(rates, rates + count),
              std::vector<ULONG>({44100, 48000, 88200, 96000, 176400, 192000}));

    AudioFormatRecord format;
    Device().GetAudioFormat(&format);
    EXPECT_EQ(format.FormatId, 0u);
    EXPECT_EQ(format.Outputs.ChannelCount, 4u);
    EXPECT_EQ(format.Inputs.ChannelCount, 8u);
    MidiFormat midi;
    Device().GetMidiFormat(&midi);
    EXPECT_EQ(midi.FormatId, 0u);
    ASSERT_EQ(midi.OutputPortCount, 1u);
    EXPECT_EQ(std::u16string(midi.OutputPortNames[0]), u"Pexlo Q6M");

    UCHAR block[UsbAudioDevice::kReservedBlockBytes];
    // Filled with a non-zero pattern, so that the zeros must come from the call.
    std::memset(block, 0xCC, sizeof block);
    Device().GetReservedBlock(block);
    EXPECT_EQ(std::vector<UCHAR>(block, block + sizeof block), std::vector<UCHAR>(sizeof block, 0));

    // The refused read still clears its output, from 5 to 0. The codes mix two families, E_NOTIMPL
    // and E_FAIL from COM with STATUS_UNSUCCESSFUL from the kernel, so each call is held to its
    // exact value.
    ULONG legacy = 5;
    EXPECT_EQ(Device().GetLegacyValue(&legacy), static_cast<NTSTATUS>(0x80004001));
    EXPECT_EQ(legacy, 0u);
    EXPECT_EQ(Device().SetLegacyValue(true, 1), static_cast<NTSTATUS>(0x80004005));
    EXPECT_EQ(Device().SetExternalSampleRate(48000), static_cast<NTSTATUS>(0xC0000001));
    EXPECT_EQ(Device().NotifyRenderStream(true), static_cast<NTSTATUS>(0xC0000001));
}

TEST_F(UsbAudioDeviceTest, LatenciesFollowTheRateTheBufferAndTheCallbackDelay)
{
    Start();
    struct Case
    {
        ULONG rate;
        ULONG delay;
        ULONG input;
        ULONG output;
    };
    // The input latency grows by one packet for each callback of delay beyond the first. At 48000
    // a packet is 50 frames and the fixed extras are 115, so a delay of 3 gives 512 + 2 * 50 + 115
    // = 727, while a delay of 1 gives 627. A delay of 0 counts like 1 and must not wrap below
    // zero. The output latency at 48000 stays at 627 for all three delays.
    const Case cases[] = {
        {44100, 3, 714, 622},
        {48000, 3, 727, 627},
        {96000, 3, 867, 669},
        {192000, 3, 1153, 763},
        {48000, 1, 627, 627},
        {48000, 0, 627, 627},
        // Not in the table: the nearest rate's packet size (46, from 44100) and no extras.
        {32000, 3, 512 + 46 * 2 + 69, 512 + 69},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.delay);
        // GetLatencies takes no delay argument; it uses the one stored here, so the delay has to
        // be set before each query.
        Device().SetCallbackDelay(c.delay);
        ULONG input = 0;
        ULONG output = 0;
        EXPECT_EQ(STATUS_SUCCESS, Device().GetLatencies(c.rate, 512, &input, &output));
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(output, c.output);
    }
}

TEST_F(UsbAudioDeviceTest, LatenciesBeforeAnyStartUseTheDefaultDelayWithoutHalting)
{
    // No rig and no Start: the device has only an empty binding, so the answer must come from
    // defaults. The default delay adds two packets, just as a delay of 3 does in the test above,
    // and the sum is again 727.
    DeviceBinding binding(nullptr, nullptr, streaming::kRemoveLockTag);
    ProductAudioDevice device(&binding, streaming::kBasePath);
    ULONG input = 0;
    ULONG output = 0;
    EXPECT_EQ(STATUS_SUCCESS, device.GetLatencies(48000, 512, &input, &output));
    // No format yet: a packet is rate / 1000 + 2 frames.
    EXPECT_EQ(input, 512u + 50 * 2 + 75 + 40);
    EXPECT_EQ(output, 512u + 75 + 40);
}

TEST_F(UsbAudioDeviceTest, NearestRateIndexAndSupportedRates)
{
    Start();
    struct Case
    {
        ULONG rate;
        ULONG index;
    };
    // A rate exactly halfway between two entries goes to the lower one: 46050 lies 1950 from both
    // 44100 and 48000 and gives index 0, while 46051 gives 1. Likewise 92100 is the middle of
    // 88200 and 96000 and gives 2. Rates outside the list end at its first or last entry, as 0 and
    // 500000 show.
    const Case cases[] = {
        {0, 0},     {44100, 0}, {46000, 0}, {47000, 1},  {46050, 0},  {48000, 1},
        {90000, 2}, {92100, 2}, {92200, 3}, {500000, 5}, {192000, 5}, {46050 + 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ULONG formatId = 99;
        EXPECT_EQ(Device().GetNearestSampleRateIndex(c.rate, &formatId), c.index);
        EXPECT_EQ(formatId, 0u);
    }
    EXPECT_TRUE(Device().IsSampleRateSupported(88200));
    EXPECT_FALSE(Device().IsSampleRateSupported(32000));
    ULONG formatId = 99;
    EXPECT_EQ(Device().GetSampleRateIndex(&formatId), 0u);
    EXPECT_EQ(formatId, 0u);
    EXPECT_EQ(Device().GetCurrentSampleRate(), 44100u);
}

TEST_F(UsbAudioDeviceTest, TheInternalClockIsSelectedAtStartAndNeedsNoPolling)
{
    Start();
    RecordingSink sink;
    // Attached after the start, so an event recorded from here on could only come from the calls
    // below.
    Device().SetEventSink(&sink);
    EXPECT_FALSE(Device().IsExternalClockSelected());
    ClockSourceState state = {};
    Device().GetClockSourceState(&state);
    EXPECT_EQ(std::vector<ULONG>({state.Reserved0, state.Reserved1, state.SelectedSource}),
              std::vector<ULONG>({0, 1, 0}));

    ClockSourceList list;
    EXPECT_EQ(Device().GetClockSourceInfo(&list), 0);
    EXPECT_EQ(list.Count, 1u);
    EXPECT_EQ(list.Sources[0].IsCurrent, 1u);
    EXPECT_STREQ(list.Sources[0].Name, "Internal");
    // Non-zero at first, so that a zero Data1 shows the call filled the GUID in.
    GUID guid = {1, 2, 3, {4}};
    EXPECT_EQ(STATUS_SUCCESS, Device().GetClockSourceGuid(0, &guid));
    EXPECT_EQ(guid.Data1, 0u);
    EXPECT_EQ(Device().GetClockSourceGuid(1, &guid), static_cast<NTSTATUS>(0xC0000001));

    EXPECT_EQ(Device().SetClockSource(0), static_cast<NTSTATUS>(0xC0000001)) << "already selected";
    EXPECT_EQ(Device().SetClockSource(1), static_cast<NTSTATUS>(0xC0000001)) << "no such source";
    EXPECT_TRUE(sink.clockStates.empty());
    EXPECT_EQ(Device().UpdateClockStatus(), 1u);
    EXPECT_EQ(Device().GetClockStatus(), 1u);
    Device().SetEventSink(nullptr);
}

TEST_F(UsbAudioDeviceTest, StartReportsOnceAndStopIsIdempotent)
{
    Start();
    RecordingSink sink;
    Device().SetEventSink(&sink);
    // The second Stop, for another reason, finds the device already stopped and must change
    // nothing.
    Device().Stop(kStopPnp);
    Device().Stop(kStopDeviceGone);
    EXPECT_FALSE(Device().IsStarted());

    m_Rig->Device()->RefreshCallbackDelay(0);
    ASSERT_EQ(STATUS_SUCCESS, Device().Start());
    // Starting a started device succeeds but reports nothing, which is why one start and one clock
    // event are expected after two calls.
    ASSERT_EQ(STATUS_SUCCESS, Device().Start());
    EXPECT_EQ(sink.starts, 1);
    EXPECT_EQ(sink.formatChanges, 0) << "the product's format is already current";
    ASSERT_EQ(sink.clockStates.size(), 1u) << "the internal clock is selected again";
    EXPECT_EQ(sink.clockStates[0], std::vector<ULONG>({0, 0, 44100}));
    Device().SetEventSink(nullptr);
}

TEST_F(UsbAudioDeviceTest, FormatChangesReportOnlyWhatWasApplied)
{
    Start();
    RecordingSink sink;
    Device().SetEventSink(&sink);
    AudioFormatRecord record;
    Device().GetDefaultAudioFormat(0, &record);
    // The answer 1 is a success code that differs from STATUS_SUCCESS, and it comes without a
    // format event.
    EXPECT_EQ(Device().SetAudioFormat(record, UsbAudioDevice::kKeepRate), 1) << "the id is already current";
    EXPECT_EQ(sink.formatChanges, 0);

    Device().GetDefaultAudioFormat(4, &record);
    EXPECT_EQ(STATUS_SUCCESS, Device().SetAudioFormat(record, UsbAudioDevice::kKeepRate));
    EXPECT_EQ(sink.formatChanges, 1);
    EXPECT_EQ(Device().GetAudioFormatId(), 4u);
    EXPECT_EQ(m_Rig->Manager()->GetAudioFormatId(), 4u);

    // The record still carries the current id 4, yet the answer is E_INVALIDARG and not 1, so the
    // rate count is checked before the id is compared.
    record.RateCount = 7;
    EXPECT_EQ(Device().SetAudioFormat(record, UsbAudioDevice::kKeepRate), static_cast<NTSTATUS>(0x80070057));

    // Refused by the engine while streaming: the old record, and its id, stay current.
    m_Rig->Manager()->SetStreaming(1);
    Device().GetDefaultAudioFormat(5, &record);
    EXPECT_EQ(Device().SetAudioFormat(record, UsbAudioDevice::kKeepRate), static_cast<NTSTATUS>(0x80004005));
    EXPECT_EQ(Device().GetAudioFormatId(), 4u);
    EXPECT_EQ(sink.formatChanges, 1);
    Device().SetEventSink(nullptr);
}

TEST_F(UsbAudioDeviceTest, MixerAndPeakRequestsStayInsideTheirRecords)
{
    Start();
    auto record = std::make_unique<MixerRecord>();
    *record = {};
    // Two ranges that run out of bounds: a huge count from row 0, then 60 + 5, where neither
    // number is large by itself.
    record->FirstRow = 0;
    record->RowCount = 0xFFFFFFFF;
    record->ColumnCount = 4;
    EXPECT_EQ(Device().SetMixerValues(record.get()), static_cast<NTSTATUS>(0xC0000001));
    record->FirstRow = 60;
    record->RowCount = 5;
    EXPECT_EQ(Device().GetMixerValues(record.get()), static_cast<NTSTATUS>(0xC0000001));

    // Rows in the record are absolute: a request for two rows from row 1 fills Gains[1] and
    // Gains[2], not Gains[0] and Gains[1].
    record->FirstRow = 1;
    record->RowCount = 2;
    EXPECT_EQ(STATUS_SUCCESS, Device().GetMixerValues(record.get()));
    EXPECT_EQ(record->Gains[1][1], 0x100000000ull) << "client rows start as pass-through";
    EXPECT_EQ(record->Gains[2][1], 0u);
    // Half of the pass-through gain, 0x100000000. The local copy is cleared after the write, so
    // the value read back must come from the device.
    record->Gains[2][1] = 0x80000000;
    EXPECT_EQ(STATUS_SUCCESS, Device().SetMixerValues(record.get()));
    record->Gains[2][1] = 0;
    EXPECT_EQ(STATUS_SUCCESS, Device().GetMixerValues(record.get()));
    EXPECT_EQ(record->Gains[2][1], 0x80000000ull);
    record->RowCount = 20;
    EXPECT_EQ(Device().GetMixerValues(record.get()), static_cast<NTSTATUS>(0xC0000001))
        << "rows beyond the matrix fail, the others are still read";

    // The array has one element more than the calls may fill. Its 0xEE pattern shows whether a
    // write went past the end.
    ULONG peaks[UsbAudioDevice::kPeakValues + 1];
    std::memset(peaks, 0xEE, sizeof peaks);
    EXPECT_EQ(STATUS_SUCCESS, Device().ReadInputPeaks(peaks));
    EXPECT_EQ(peaks[UsbAudioDevice::kPeakValues], 0xEEEEEEEEu) << "at most 64 values";
    EXPECT_EQ(STATUS_SUCCESS, Device().ReadOutputPeaks(peaks));

    UCHAR keep = 7;
    EXPECT_EQ(STATUS_SUCCESS, Device().GetKeepStreaming(&keep));
    EXPECT_EQ(keep, 0);
    EXPECT_EQ(STATUS_SUCCESS, Device().SetKeepStreaming(1));
    Device().GetKeepStreaming(&keep);
    EXPECT_EQ(keep, 1);
    EXPECT_EQ(STATUS_SUCCESS, Device().SetKeepStreaming(0));
    RunForMs(200);
}

} // namespace
