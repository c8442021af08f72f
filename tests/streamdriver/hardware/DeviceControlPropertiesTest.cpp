// The device-control property set on the whole driver and the simulated Q6M, through user-mode
// IOCTL_KS_PROPERTY requests on a control-filter handle.

#include "streamdriver/hardware/DeviceControlProperties.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/MixerMatrix.h"
#include "streamdriver/hardware/RingStreamCallback.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbStreamManager.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{

using drivertest::ControlHandle;

// Fills output buffers before a read, so a field the driver never wrote shows up instead of
// passing as a plausible 0.
constexpr ULONG kPattern = 0xAAAAAAAA;

// Opens one control handle per test and sends the property requests through it. The buffer size
// and the requested rate are driver globals that these tests change, so both are saved and put
// back around each test.
class DeviceControlPropertiesTest : public drivertest::DriverFixture
{
protected:
    void SetUp() override
    {
        // Saved before the driver starts, so that changes made during start-up are undone as well.
        m_SavedBufferSize = DefaultBufferSize;
        m_SavedRate = RequestedSampleRate;
        DriverFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the handle would be opened on a driver that did not start.
        if (!HasFatalFailure())
        {
            m_Handle = std::make_unique<ControlHandle>();
            ASSERT_TRUE(m_Handle->IsOpen());
        }
    }
    void TearDown() override
    {
        // The handle must be closed while the driver still exists, and the globals are restored
        // only after the driver is gone and can no longer write them.
        m_Handle.reset();
        DriverFixture::TearDown();
        DefaultBufferSize = m_SavedBufferSize;
        RequestedSampleRate = m_SavedRate;
    }

    ControlHandle& Handle() { return *m_Handle; }
    template <typename Record> NTSTATUS Get(ULONG id, Record& record)
    {
        return m_Handle->Get(KSPROPSETID_DeviceControl, id, record);
    }
    // Takes the record by value: literals can be passed, and whatever the request does to the
    // buffer stays away from the caller's copy.
    template <typename Record> NTSTATUS Set(ULONG id, Record record)
    {
        return m_Handle->Set(KSPROPSETID_DeviceControl, id, record);
    }
    // A failed read is reported with its id but does not end the test.
    ULONG GetU32(ULONG id)
    {
        ULONG value = kPattern;
        EXPECT_EQ(Get(id, value), STATUS_SUCCESS) << "id " << id;
        return value;
    }

private:
    ULONG m_SavedBufferSize = 0;
    ULONG m_SavedRate = 0;
    std::unique_ptr<ControlHandle> m_Handle;
};

TEST_F(DeviceControlPropertiesTest, InformationDescribesTheDevicesFormatAndIdentity)
{
    DeviceInfoRecord info;
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_INFO, info), STATUS_SUCCESS);
    EXPECT_EQ(info.InputChannels, 8u);
    EXPECT_EQ(info.OutputChannels, 4u);
    EXPECT_EQ(info.ProductId, 0x0106u);
    EXPECT_EQ(info.One, 1u);
    EXPECT_EQ(info.InfoValue, 512u);
    EXPECT_EQ(info.InfoExtra, 96u);
    EXPECT_STREQ(info.ProductName, Context()->GetDevice()->GetProductNameA());
    // Channel types are filled for the 8 inputs and 4 outputs the device has. The entries behind
    // them must be 0, not left over from the 0xAA fill.
    for (ULONG i = 0; i < kDeviceInfoMaxChannels; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(info.InputTypes[i], i < 8 ? 0x6C696E65u : 0u);
        EXPECT_EQ(info.OutputTypes[i], i < 4 ? 0x6C696E65u : 0u);
    }
}

TEST_F(DeviceControlPropertiesTest, SmallDeviceValuesAndOptions)
{
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_STREAMING), 0u);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_CLOCK_STATUS), 1u); // internal clock: in sync
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_FLAG_17), 0u);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_FLAG_18), 1u); // high speed
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_OPTION_20), 0u);
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_OPTION_11, ULONG{0x00070001}), STATUS_SUCCESS);
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_OPTION_16, ULONG{48000}), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_CLIENT_FLAG, ULONG{1}), STATUS_SUCCESS);

    unsigned char block[1024];
    // Without the fill, a driver that returned success but wrote nothing could still pass the
    // comparison with zeros.
    std::memset(block, 0xAA, sizeof block);
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_BLOCK_19, block), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(block, block + sizeof block),
              std::vector<unsigned char>(sizeof block, 0));

    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_ENGINE_OPTION, ULONG{1}), STATUS_SUCCESS);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_ENGINE_OPTION), 1u);
    // Looks at the engine itself, since reading the property back would also succeed if the value
    // were merely stored. The option is then switched off again through the same path.
    EXPECT_TRUE(Context()->GetDevice()->GetStreamEngine()->GetKeepStreaming());
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_ENGINE_OPTION, ULONG{0}), STATUS_SUCCESS);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_ENGINE_OPTION), 0u);
}

// Only the simulated device's settings differ from the base fixture: the firmware gets a version
// whose digits are all distinct.
class DeviceControlVersionTest : public DeviceControlPropertiesTest
{
protected:
    sim::Q6MSettings Settings() const override
    {
        sim::Q6MSettings settings;
        settings.FirmwareBcd = 0x1234;
        return settings;
    }
};

TEST_F(DeviceControlVersionTest, VersionCarriesTheDriversAndTheFirmwaresNumbers)
{
    ULONG version[9];
    std::memset(version, 0xAA, sizeof version);
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_VERSION, version), STATUS_SUCCESS);
    // The firmware's 0x1234 is split by its BCD digits into 12, 3 and 4, at entries 5 to 7.
    // Reading the high byte as a binary number would give 18 instead of 12.
    const ULONG expected[9] = {7, 0, 0, 3505, 0, 12, 3, 4, 0};
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(version[i], expected[i]) << "at " << i * 4;
    }
}

TEST_F(DeviceControlPropertiesTest, ASampleRateSetChangesTheDeviceRateAndRaisesTheEvent)
{
    // Enabled before the first set, so the checks below can see an event for each request, refused
    // ones included.
    HANDLE event = Handle().EnableEvent(KSPROPSETID_DeviceControl);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_SAMPLE_RATE), 44100u);

    ASSERT_EQ(Set(KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, ULONG{96000}), STATUS_SUCCESS);
    EXPECT_TRUE(ControlHandle::IsSet(event));
    // The event is already set when the request returns, while the device's rate is checked only
    // after pending work has run.
    RunUntilIdle();
    EXPECT_EQ(Q6M().Rate(), 96000u);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_SAMPLE_RATE), 96000u);
    EXPECT_EQ(RequestedSampleRate, 96000u);
    RateStatusRecord status;
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_RATE_STATUS, status), STATUS_SUCCESS);
    EXPECT_EQ(status.RateCount, 6u);
    // The index counts from 0 through the list 44100, 48000, 88200, 96000, 176400, 192000, so
    // 96000 is entry 3.
    EXPECT_EQ(status.CurrentRateIndex, 3u);
    // Nothing streams and every listed rate is accepted: no rate is forced.
    EXPECT_EQ(status.LockedRateIndex, kNoLockedRate);
    EXPECT_EQ(status.FormatId, Context()->GetDevice()->GetAudioFormatId());

    // Rates outside the list fail but still tell the clients.
    for (ULONG rate : {0u, 22050u, 96001u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(rate);
        EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, rate), STATUS_UNSUCCESSFUL);
        EXPECT_TRUE(ControlHandle::IsSet(event));
    }
    RunUntilIdle();
    EXPECT_EQ(Q6M().Rate(), 96000u);
    EXPECT_EQ(RequestedSampleRate, 96000u);
}

// A stream of the engine client that takes nothing: enough to make the engine stream.
class IdleConsumer final : public RingStreamCallback
{
public:
    void OnBufferComplete(RingAudioStream*) override {}
    void OnFormatMismatch(RingAudioStream*, ULONG) override {}
    void OnStatusFlags(RingAudioStream*, ULONG) override {}
};

TEST_F(DeviceControlPropertiesTest, WhileAStreamRunsOnlyTheEnginesRateIsAccepted)
{
    AudioEngineClient* client = Context()->GetAudioClient();
    IdleConsumer consumer;
    // The stream calls back into the consumer, which lives on this test's stack. The stream is
    // therefore deactivated and removed before the test returns.
    ClientRingAudioStream* stream = client->AddClientRingStream(&consumer);
    ASSERT_NE(stream, nullptr);
    AudioFormatRecord record;
    // Configures the stream with the client's current format, so the engine keeps its 44100.
    client->GetFormat(&record);
    ASSERT_EQ(stream->Configure(record, 256, 4, 0, 0), 0);
    ASSERT_EQ(client->SetRingStreamActive(stream, true), 0);
    RunForMs(20);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_STREAMING), 1u);

    // The engine's own rate is accepted, another one is refused but remembered as the client's wish.
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, ULONG{44100}), STATUS_SUCCESS);
    // Listed but not the running rate: the request fails, yet RequestedSampleRate still takes the
    // value. The device must stay at 44100 even after more streaming.
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, ULONG{48000}), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(RequestedSampleRate, 48000u);
    RunForMs(20);
    EXPECT_EQ(Q6M().Rate(), 44100u);
    // The running rate is locked and stays current: the wish cannot be had while streaming.
    RateStatusRecord status;
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_RATE_STATUS, status), STATUS_SUCCESS);
    EXPECT_EQ(status.CurrentRateIndex, 0u);
    // Index 0 is the running 44100. With nothing streaming, this field reads kNoLockedRate.
    EXPECT_EQ(status.LockedRateIndex, 0u);

    // Input peaks follow the clients' four output entries: IN channels 4 to 7 carry the generator
    // (0 to 3 loop back the silent output). A read clears them.
    ULONG peaks[64];
    // The values of this first read are not checked. It clears the peaks gathered so far, so the
    // next read covers only the 100 ms that follow.
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_INPUT_PEAKS, peaks), STATUS_SUCCESS);
    RunForMs(100); // past the engine's start delays
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_INPUT_PEAKS, peaks), STATUS_SUCCESS);
    for (ULONG entry = 0; entry < 64; ++entry)
    {
        // The 4 output entries come first, so input channel n sits at entry 4 + n: channels 4 to 7
        // are entries 8 to 11.
        EXPECT_EQ(peaks[entry] != 0, entry >= 8 && entry < 12) << "entry " << entry;
    }
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_INPUT_PEAKS, peaks), STATUS_SUCCESS);
    // No time is run between the two reads, so no new audio can refill the peaks that the previous
    // read cleared.
    EXPECT_EQ(std::vector<ULONG>(peaks, peaks + 64), std::vector<ULONG>(64, 0));

    client->SetRingStreamActive(stream, false);
    client->RemoveClientRingStream(stream);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_STREAMING), 0u);
}

TEST_F(DeviceControlPropertiesTest, RateEntriesListTheFormatsRatesAndRefuseIndicesBeyondThem)
{
    const ULONG rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    for (ULONG index = 0; index < 6; ++index)
    {
        RateEntryRecord entry = {};
        // The index travels in the request next to the property id, and the driver answers with
        // the matching entry of the format's rate list.
        ASSERT_EQ(Handle().SendIndexed(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_RATE_ENTRY,
                                       KSPROPERTY_TYPE_GET, index, &entry, sizeof entry),
                  STATUS_SUCCESS);
        EXPECT_EQ(entry.FormatId, Context()->GetDevice()->GetAudioFormatId());
        EXPECT_EQ(entry.Index, index);
        EXPECT_EQ(entry.Rate, rates[index]);
    }
    // 6 is the first index past the list. The two large values would turn negative if the index
    // were compared as a signed number.
    for (ULONG index : {6u, 7u, 0x80000000u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(index);
        RateEntryRecord entry = {kPattern, kPattern, kPattern};
        EXPECT_EQ(Handle().SendIndexed(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_RATE_ENTRY,
                                       KSPROPERTY_TYPE_GET, index, &entry, sizeof entry),
                  STATUS_UNSUCCESSFUL);
    }
}

TEST_F(DeviceControlPropertiesTest, ClockSourcesAreReadAndSelectionsPassTheDevicesAnswer)
{
    ClockSourceState state = {kPattern, kPattern, kPattern};
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, state), STATUS_SUCCESS);
    EXPECT_EQ(state.Reserved0, 0u);
    EXPECT_EQ(state.Reserved1, 1u);
    EXPECT_EQ(state.SelectedSource, 0u);

    // This device offers no source to switch to (the internal one is selected already).
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, ClockSourceState{0, 1, 0}), STATUS_UNSUCCESSFUL);
    // Source 1 does not exist on this device, and the third value is the largest index. Both must
    // be refused in the same way as the source already in use.
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, ClockSourceState{0, 1, 1}), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, ClockSourceState{0, 1, 0xFFFFFFFF}),
              STATUS_UNSUCCESSFUL);
    // A record of another kind (first field) changes nothing and answers the read.
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, ClockSourceState{5, 1, 1}), STATUS_SUCCESS);
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, state), STATUS_SUCCESS);
    EXPECT_EQ(state.SelectedSource, 0u);

    struct Case
    {
        ULONG index;
        NTSTATUS status;
    };
    for (const Case& c :
         {Case{0, STATUS_SUCCESS}, Case{1, STATUS_UNSUCCESSFUL}, Case{0xFFFFFFFF, STATUS_UNSUCCESSFUL}})
    {
        SCOPED_TRACE(c.index);
        GUID id;
        // The fill makes sure that the GUID_NULL expected for source 0 was really written by the
        // driver.
        std::memset(&id, 0xAA, sizeof id);
        EXPECT_EQ(Handle().SendIndexed(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID,
                                       KSPROPERTY_TYPE_GET, c.index, &id, sizeof id),
                  c.status);
        if (NT_SUCCESS(c.status))
        {
            EXPECT_EQ(id, GUID_NULL);
        }
    }
}

TEST_F(DeviceControlPropertiesTest, MixerWindowsAreSetAndReadAtTheirOwnRows)
{
    auto record = std::make_unique<MixerRecord>();
    std::memset(record.get(), 0, sizeof *record);
    *record = {1, 2, 1, 3, {}};
    for (ULONG row = 1; row < 3; ++row)
    {
        for (ULONG column = 1; column < 4; ++column)
        {
            // Row and column land in different 32-bit halves, for example 0x200000003 for row 2,
            // column 3. A swapped index or a gain cut to 32 bits cannot go unnoticed.
            record->Gains[row][column] = 0x100000000ull * row + column;
        }
    }
    ASSERT_EQ(Set(KSPROPERTY_DEVICECONTROL_MIXER, *record), STATUS_SUCCESS);

    auto read = std::make_unique<MixerRecord>();
    std::memset(read.get(), 0xAA, sizeof *read);
    // The read window starts at 0, 0 and is larger than the one written. Gains are placed by their
    // absolute row and column, so the written cells must come back at the same indices.
    read->FirstRow = 0;
    read->RowCount = 3;
    read->FirstColumn = 0;
    read->ColumnCount = 4;
    ASSERT_EQ(Get(KSPROPERTY_DEVICECONTROL_MIXER, *read), STATUS_SUCCESS);
    for (ULONG row = 1; row < 3; ++row)
    {
        for (ULONG column = 1; column < 4; ++column)
        {
            EXPECT_EQ(read->Gains[row][column], record->Gains[row][column]) << row << ", " << column;
        }
    }
    // Outside the window the caller's record is untouched.
    EXPECT_EQ(read->Gains[3][0], 0xAAAAAAAAAAAAAAAAull);
    // Row 3 is the first row below the read window and column 4 the first one to its right, so an
    // overrun by a single step is caught in both directions.
    EXPECT_EQ(read->Gains[0][4], 0xAAAAAAAAAAAAAAAAull);
}

TEST_F(DeviceControlPropertiesTest, HostileMixerWindowsFailWithoutTouchingTheRecord)
{
    struct Window
    {
        ULONG firstRow, rows, firstColumn, columns;
        NTSTATUS status;
    };
    // Each sum has to be checked without 32-bit wrap-around. In the second row 0xFFFFFFFF + 2
    // becomes 1, and 0xFFFFFFF0 + 0x20 becomes 0x10, which both look like valid ends. Without a
    // wrap, 1 + 64 = 65 and 60 + 8 = 68 exceed the 64 entries of a dimension.
    const Window windows[] = {
        {0, 0, 0, 0, STATUS_SUCCESS},                  // no rows: nothing to do
        {0xFFFFFFFF, 2, 0, 1, STATUS_UNSUCCESSFUL},    // first row + rows wraps
        {0, 0xFFFFFFFF, 0, 1, STATUS_UNSUCCESSFUL},    // endless rows
        {1, 64, 0, 1, STATUS_UNSUCCESSFUL},            // one row past the record
        {0, 1, 60, 8, STATUS_UNSUCCESSFUL},            // columns past the record
        {0, 1, 1, 0xFFFFFFFF, STATUS_UNSUCCESSFUL},    // first column + columns wraps
        {0, 1, 0xFFFFFFF0, 0x20, STATUS_UNSUCCESSFUL}, // wraps to a small sum
        {64, 0, 64, 0, STATUS_SUCCESS},                // empty at the far edge
    };
    auto record = std::make_unique<MixerRecord>();
    for (const Window& w : windows)
    {
        SCOPED_TRACE(testing::Message()
                     << w.firstRow << " " << w.rows << " " << w.firstColumn << " " << w.columns);
        // Get and set take the same window from the caller, so both have to apply the same limits.
        for (ULONG flags : {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET})
        {
            std::memset(record.get(), 0x55, sizeof *record);
            record->FirstRow = w.firstRow;
            record->RowCount = w.rows;
            record->FirstColumn = w.firstColumn;
            record->ColumnCount = w.columns;
            EXPECT_EQ(Handle().Property(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_MIXER, flags,
                                        record.get(), sizeof *record),
                      w.status);
            for (ULONG row = 0; row < kMixerRecordDimension; ++row)
            {
                for (ULONG column = 0; column < kMixerRecordDimension; ++column)
                {
                    // The whole matrix is compared, not just the window, because a wrapped index
                    // could land anywhere in the record.
                    ASSERT_EQ(record->Gains[row][column], 0x5555555555555555ull) << row << ", " << column;
                }
            }
        }
    }
}

TEST_F(DeviceControlPropertiesTest, PeakRecordsAreZeroBeyondTheEnginesArrays)
{
    for (ULONG id : {KSPROPERTY_DEVICECONTROL_INPUT_PEAKS, KSPROPERTY_DEVICECONTROL_OUTPUT_PEAKS})
    {
        SCOPED_TRACE(id);
        ULONG peaks[64];
        // Nothing streams in this test, so the entries of existing channels have to be 0 as well
        // as the unused rest of the record.
        std::fill(std::begin(peaks), std::end(peaks), kPattern);
        ASSERT_EQ(Get(id, peaks), STATUS_SUCCESS);
        for (ULONG peak : peaks)
        {
            EXPECT_EQ(peak, 0u);
        }
    }
}

TEST_F(DeviceControlPropertiesTest, BufferSizeReadsAndSetsTheDefaultForASessionWithoutClient)
{
    // This handle has no engine client of its own, so its buffer size is the driver-wide default:
    // reads return the global and a set changes it.
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_BUFFER_SIZE), DefaultBufferSize);
    ASSERT_EQ(Set(KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, ULONG{256}), STATUS_SUCCESS);
    EXPECT_EQ(DefaultBufferSize, 256u);
    EXPECT_EQ(GetU32(KSPROPERTY_DEVICECONTROL_BUFFER_SIZE), 256u);
    // Refused sizes must leave the 256 from the successful set in place.
    for (ULONG frames : {0u, 100u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(frames);
        EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, frames), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(DefaultBufferSize, 256u);
    }
}

// The loss event: one per handle until released, in either caller's word size.
TEST_F(DeviceControlPropertiesTest, TheLossEventIsTakenOnceUntilReleased)
{
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(Handle().SetLossEvent(first), STATUS_SUCCESS);
    EXPECT_EQ(Handle().SetLossEvent(second), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE, ULONG{0}), STATUS_SUCCESS);
    // Releasing when no event is held succeeds too, so a caller need not track whether it still
    // has one.
    EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE, ULONG{0}), STATUS_SUCCESS);
    EXPECT_EQ(Handle().SetLossEvent(second), STATUS_SUCCESS);
    // Only the second event may fire; the first was released and must no longer be referenced by
    // the handle.
    Context()->SignalDeviceLoss();
    EXPECT_FALSE(ControlHandle::IsSet(first));
    EXPECT_TRUE(ControlHandle::IsSet(second));
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(DeviceControlPropertiesTest, BadLossEventHandlesFailAndAreKeptUntilReleased)
{
    HANDLE notAnEvent = CreateMutexW(nullptr, FALSE, nullptr);
    // A value that names no handle, a valid handle of the wrong object type, and all bits set,
    // which Windows also uses as a pseudo handle.
    const HANDLE handles[] = {reinterpret_cast<HANDLE>(ULONG_PTR{0x12345678}), notAnEvent,
                              reinterpret_cast<HANDLE>(~ULONG_PTR{0})};
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (HANDLE bad : handles)
    {
        SCOPED_TRACE(bad);
        const NTSTATUS status = Handle().SetLossEvent(bad);
        EXPECT_FALSE(NT_SUCCESS(status));
        // A good event is refused here, which shows that the failed attempt still occupies the
        // handle's one place until the release below.
        EXPECT_EQ(Handle().SetLossEvent(event), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Set(KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE, ULONG{0}), STATUS_SUCCESS);
    }
    // Every bad entry was released and the good event was never accepted, so the loss signal has
    // nothing to set.
    Context()->SignalDeviceLoss();
    EXPECT_FALSE(ControlHandle::IsSet(event));
    CloseHandle(event);
    CloseHandle(notAnEvent);
}

TEST_F(DeviceControlPropertiesTest, AThirtyTwoBitCallersLossEventIsSetOnSurpriseRemoval)
{
    // Opened as a 32-bit caller, whose loss event record is narrower than the one the fixture's
    // own handle sends.
    ControlHandle narrow(32);
    ASSERT_TRUE(narrow.IsOpen());
    narrow.AttachLossEvent(KsDevice());
    // The upper half of a 64-bit caller's record must not be dropped: this one names no handle.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The lower half is the real event's handle. If the driver cut the value to 32 bits, the set
    // would succeed and the removal below would signal this event.
    const ULONGLONG wide = 0x100000000ull | reinterpret_cast<ULONG_PTR>(event);
    EXPECT_FALSE(NT_SUCCESS(Set(KSPROPERTY_DEVICECONTROL_LOSS_EVENT, wide)));
    // Drives the real removal path instead of calling SignalDeviceLoss, so the event has to be set
    // by the driver's own handling of the lost device.
    UnplugDevice();
    RunUntilIdle();
    EXPECT_TRUE(narrow.LossSignalled());
    EXPECT_FALSE(ControlHandle::IsSet(event));
    CloseHandle(event);
}

} // namespace
