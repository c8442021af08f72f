// The control filter on the whole driver: user-mode handles opened through its device interface,
// property requests sent as IOCTL_KS_PROPERTY, the checks every handler makes before it reaches
// its set.

#include "streamdriver/hardware/ControlFilter.h"

#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{

using drivertest::ControlHandle;

// Runs each test on the fixture's driver and puts two driver globals, the default buffer size and
// the requested sample rate, back afterwards. Tests here change the rate through property
// requests, and without the restore a later test would start from the changed value.
class ControlFilterTest : public drivertest::DriverFixture
{
protected:
    void SetUp() override
    {
        // Saved before the base SetUp, so a change made while the driver starts is undone too.
        m_SavedBufferSize = DefaultBufferSize;
        m_SavedRate = RequestedSampleRate;
        DriverFixture::SetUp();
    }
    void TearDown() override
    {
        // The base goes first: the globals are restored once the driver is down, so nothing it
        // does while shutting down can overwrite the restored values.
        DriverFixture::TearDown();
        DefaultBufferSize = m_SavedBufferSize;
        RequestedSampleRate = m_SavedRate;
    }

    // The control filter behind the newest open handle.
    PKSFILTER NewestFilter()
    {
        // Keeps the first filter the walk visits and ignores the rest, so the result is the newest
        // only as long as ForEachOpen visits the newest first. Returns null when no handle is
        // open.
        PKSFILTER newest = nullptr;
        ControlFilter::ForEachOpen(KsDevice(), [&newest](ControlFilter& control) {
            if (newest == nullptr)
            {
                newest = control.GetFilter();
            }
        });
        return newest;
    }

    // Plug and play order: the query must succeed before the stop is sent. A failed ASSERT returns
    // from this helper only, so the calling test still carries on, already marked as failed.
    void StopDevice()
    {
        ASSERT_EQ(Send(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
        ASSERT_EQ(Send(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    }

private:
    ULONG m_SavedBufferSize = 0;
    ULONG m_SavedRate = 0;
};

TEST_F(ControlFilterTest, AnswersTheDriversComponentId)
{
    ControlHandle handle;
    ASSERT_TRUE(handle.IsOpen());
    KSCOMPONENTID id = {};
    ASSERT_EQ(handle.Get(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, id), STATUS_SUCCESS);
    // The first field is a sum, 0xD5A47FA7 + 0xFFFF = 0xD5A57FA6; the other fields are fixed.
    const GUID manufacturer = {
        0xd5a47fa7u + 0xFFFF, 0x6d98, 0x11d1, {0xa2, 0x1a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
    EXPECT_EQ(id.Manufacturer, manufacturer);
    EXPECT_EQ(id.Product, kDeviceInterfaceGuid);
    EXPECT_EQ(id.Component, GUID_NULL);
    EXPECT_EQ(id.Name, GUID_NULL);
    // The version sits in the high word with a low word of 0, so 7 reads as 0x00070000.
    EXPECT_EQ(id.Version, 7u << 16);
    EXPECT_EQ(id.Revision, 3505u);
}

// Every item's minimum property and data sizes and directions, as clients are told them.
TEST_F(ControlFilterTest, EveryItemRefusesRequestsBelowItsSizesAndInTheWrongDirection)
{
    // What one property accepts: the directions it supports, and the smallest property and data
    // lengths in bytes.
    struct Item
    {
        ULONG id;
        bool get;
        bool set;
        ULONG property;
        ULONG data;
    };
    // Sizes are plain numbers rather than sizeof, so a record that grows or shrinks in the driver
    // fails here even when all the code that uses it still compiles and agrees with itself.
    const Item items[] = {
        {KSPROPERTY_DEVICECONTROL_INFO, true, false, 24, 344},
        {KSPROPERTY_DEVICECONTROL_VERSION, true, false, 24, 36},
        {KSPROPERTY_DEVICECONTROL_CLIENT_FLAG, false, true, 24, 4},
        {KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, true, true, 24, 4},
        {KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, true, true, 24, 4},
        {KSPROPERTY_DEVICECONTROL_LOSS_EVENT, false, true, 24, 8},
        {KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE, false, true, 24, 4},
        {KSPROPERTY_DEVICECONTROL_STREAMING, true, false, 24, 4},
        {KSPROPERTY_DEVICECONTROL_CLOCK_STATUS, true, false, 24, 4},
        {KSPROPERTY_DEVICECONTROL_OPTION_11, false, true, 24, 4},
        {KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, true, true, 24, 12},
        {KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID, true, false, 32, 16},
        {KSPROPERTY_DEVICECONTROL_RATE_STATUS, true, false, 24, 16},
        {KSPROPERTY_DEVICECONTROL_RATE_ENTRY, true, false, 32, 12},
        {KSPROPERTY_DEVICECONTROL_OPTION_16, false, true, 24, 4},
        {KSPROPERTY_DEVICECONTROL_FLAG_17, true, false, 24, 4},
        {KSPROPERTY_DEVICECONTROL_FLAG_18, true, false, 24, 4},
        {KSPROPERTY_DEVICECONTROL_BLOCK_19, true, false, 24, 1024},
        {KSPROPERTY_DEVICECONTROL_OPTION_20, true, false, 24, 4},
        {KSPROPERTY_DEVICECONTROL_MIXER, true, true, 24, 32784},
        {KSPROPERTY_DEVICECONTROL_INPUT_PEAKS, true, false, 24, 256},
        {KSPROPERTY_DEVICECONTROL_OUTPUT_PEAKS, true, false, 24, 256},
        {KSPROPERTY_DEVICECONTROL_ENGINE_OPTION, true, true, 24, 4},
    };
    ControlHandle handle;
    ASSERT_TRUE(handle.IsOpen());
    // Large enough for every item; the biggest, the mixer, takes 32784 bytes.
    std::vector<unsigned char> data(64 * 1024);
    for (const Item& item : items)
    {
        SCOPED_TRACE(item.id);
        for (ULONG flags : {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET})
        {
            const bool supported = flags == KSPROPERTY_TYPE_GET ? item.get : item.set;
            // One indexed request serves both kinds of item. It begins with the plain 24-byte
            // KSPROPERTY, and the length passed along decides how much of it the driver sees: 24
            // bytes for most items, 32 for those with an index.
            IndexedProperty property = {{{{KSPROPSETID_DeviceControl, item.id, flags}}}, 0, 0};
            // Each request is one byte short on one side only, so the status shows which check
            // refused it. For the info record that means 24 property bytes with 343 data bytes,
            // then 23 with 344. For an indexed item 31 property bytes still hold a whole
            // KSPROPERTY and must be refused all the same.
            const NTSTATUS shortData =
                handle.SendProperty(&property, item.property, data.data(), item.data - 1);
            const NTSTATUS shortProperty =
                handle.SendProperty(&property, item.property - 1, data.data(), item.data);
            if (!supported)
            {
                // An unsupported direction must be reported as such even though the data is short
                // as well, so the direction counts before the size. The short property request is
                // not judged in this case.
                EXPECT_EQ(shortData, STATUS_INVALID_DEVICE_REQUEST);
                continue;
            }
            EXPECT_EQ(shortData, STATUS_BUFFER_TOO_SMALL);
            EXPECT_EQ(shortProperty, STATUS_INVALID_PARAMETER);
        }
    }
    // Ids 3 and 6 are not in the set.
    for (ULONG id : {3u, 6u, 25u})
    {
        EXPECT_EQ(handle.Property(KSPROPSETID_DeviceControl, id, KSPROPERTY_TYPE_GET, data.data(), 4),
                  STATUS_NOT_FOUND);
    }
}

// Every handler finds its ControlFilter through the filter's Context and must refuse a null one
// itself. The requests have their full sizes, so they get past the size checks and the handler's
// own STATUS_INVALID_PARAMETER_1 comes back.
TEST_F(ControlFilterTest, AFilterWithoutItsContextRefusesEveryProperty)
{
    ControlHandle handle;
    ASSERT_TRUE(handle.IsOpen());
    PKSFILTER filter = NewestFilter();
    ASSERT_NE(filter, nullptr);
    // Kept so that it can be put back before the handle closes. The loop uses EXPECT for the same
    // reason: an ASSERT would leave the test with the context still null.
    PVOID control = filter->Context;
    filter->Context = nullptr;
    struct Request
    {
        const GUID* set;
        ULONG id;
        ULONG flags;
        ULONG data;
    };
    const Request requests[] = {
        {&KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, KSPROPERTY_TYPE_GET, 36},
        {&KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, KSPROPERTY_TYPE_GET, 4},
        {&KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_CLIENT_FLAG, KSPROPERTY_TYPE_SET, 4},
        {&KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_LOSS_EVENT, KSPROPERTY_TYPE_SET, 8},
        {&KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_FLAG_17, KSPROPERTY_TYPE_GET, 4},
        {&KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_IS_RUNNING, KSPROPERTY_TYPE_GET, 4},
    };
    for (const Request& request : requests)
    {
        SCOPED_TRACE(request.id);
        // Covers the largest request in the table, 36 bytes.
        unsigned char data[64] = {};
        EXPECT_EQ(handle.Property(*request.set, request.id, request.flags, data, request.data),
                  STATUS_INVALID_PARAMETER_1);
    }
    filter->Context = control;
}

// Walks one handle through stop and restart. Handlers fall into three groups while the device is
// stopped: those that fail, those that answer from state that outlives the stop, and flags that
// read 0 with success.
TEST_F(ControlFilterTest, WhileTheDeviceIsStoppedOnlyHandlersWithoutADeviceCheckAnswer)
{
    ControlHandle handle;
    ASSERT_TRUE(handle.IsOpen());
    StopDevice();
    // A pattern no answer here is expected to hold, so a handler that reports success without
    // writing the value is caught.
    ULONG value = 0xAAAAAAAA;
    DeviceVersionRecord version = {};
    EXPECT_EQ(handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, version),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, value),
              STATUS_SUCCESS);
    EXPECT_EQ(value, DefaultBufferSize);
    EXPECT_EQ(handle.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, ULONG{48000}),
              STATUS_UNSUCCESSFUL);
    // The device object is still there: "present" checks pass.
    DeviceInfoRecord info = {};
    EXPECT_EQ(handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_INFO, info), STATUS_SUCCESS);
    EXPECT_EQ(info.ProductId, 0x0106u);
    // Flags that read 0 with success on a stopped device.
    for (ULONG id : {KSPROPERTY_DEVICECONTROL_FLAG_17, KSPROPERTY_DEVICECONTROL_FLAG_18,
                     KSPROPERTY_DEVICECONTROL_OPTION_20})
    {
        SCOPED_TRACE(id);
        // Filled again for each id; otherwise the 0 from the previous flag would pass for an
        // answer.
        value = 0xAAAAAAAA;
        EXPECT_EQ(handle.Get(KSPROPSETID_DeviceControl, id, value), STATUS_SUCCESS);
        EXPECT_EQ(value, 0u);
    }
    // The device comes back for the same handle.
    ASSERT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, version),
              STATUS_SUCCESS);
    EXPECT_EQ(handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_FLAG_18, value), STATUS_SUCCESS);
    // The same flag read 0 during the stop, which shows that the 0 came from the stopped state and
    // not from a constant.
    EXPECT_EQ(value, 1u);
}

TEST_F(ControlFilterTest, TwoHandlesHaveTheirOwnLossEventsAndBothHearDeviceControlEvents)
{
    ControlHandle first;
    ControlHandle second(32);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    first.AttachLossEvent(KsDevice());
    second.AttachLossEvent(KsDevice());
    // Both events are enabled before the rate is set, since only a listener already registered can
    // be signalled by the change. The rate goes through the first handle alone, yet both must hear
    // it.
    HANDLE events[] = {first.EnableEvent(KSPROPSETID_DeviceControl),
                       second.EnableEvent(KSPROPSETID_DeviceControl)};
    ASSERT_EQ(first.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, ULONG{48000}),
              STATUS_SUCCESS);
    EXPECT_TRUE(ControlHandle::IsSet(events[0]));
    EXPECT_TRUE(ControlHandle::IsSet(events[1]));
    // Releasing one handle's loss event leaves the other's armed.
    ASSERT_EQ(first.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE, ULONG{0}),
              STATUS_SUCCESS);
    UnplugDevice();
    RunUntilIdle();
    // Read after the machine has run until idle, so that a signal arriving late on the released
    // event would still be seen here.
    EXPECT_FALSE(first.LossSignalled());
    EXPECT_TRUE(second.LossSignalled());
}

} // namespace
