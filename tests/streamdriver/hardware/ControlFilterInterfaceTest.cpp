/*
 * Holds the declarations in namespace ControlInterface against the driver's own, so that the two
 * cannot drift apart unnoticed. Property ids and record sizes come from the interface; the sizes
 * they must equal come from the driver's property item tables, where FindItem looks them up by id.
 * GUIDs, word-size dependent layouts and shared constants are compared directly. The tests start
 * no driver and change nothing, so their order does not matter.
 */
#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "streamdriver/hardware/DeviceRequestProperties.h"
#include "streamdriver/hardware/MidiClientProperties.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/interface/ControlFilterInterface.h"

#include <gtest/gtest.h>

namespace
{

namespace ci = ControlInterface;

// Linear search that returns the first item with the id, as a pointer into the caller's table, or
// null when the id is absent or count is 0. Callers must check for null before reading the sizes.
const KSPROPERTY_ITEM* FindItem(const KSPROPERTY_ITEM* items, ULONG count, ULONG id)
{
    for (ULONG i = 0; i < count; ++i)
    {
        if (items[i].PropertyId == id)
        {
            return &items[i];
        }
    }
    return nullptr;
}

// The unqualified names are the driver's global ones, the ci:: names the interface's. A differing
// set GUID would send a client's request to a set the driver does not have, whatever the sizes
// below say.
TEST(ControlFilterInterface, SetGuidsAgreeWithTheDriver)
{
    EXPECT_EQ(ci::KSPROPSETID_DeviceControl, KSPROPSETID_DeviceControl);
    EXPECT_EQ(ci::KSPROPSETID_AsioClient, KSPROPSETID_AsioClient);
    EXPECT_EQ(ci::KSPROPSETID_DeviceRequest, KSPROPSETID_DeviceRequest);
    EXPECT_EQ(ci::KSPROPSETID_MidiClient, KSPROPSETID_MidiClient);
    EXPECT_EQ(ci::kDeviceInterfaceGuid, kDeviceInterfaceGuid);
    EXPECT_EQ(ci::kControlFilterCategory, KSCATEGORY_TOPOLOGY);
}

// Every property the interface names: the driver's item has the same request size and takes the
// interface's record (the buffer records at their 32-bit size, the least the driver accepts).
TEST(ControlFilterInterface, RecordsAgreeWithTheDriversItems)
{
    // One property to look up. deviceControl picks the table, true for the device control set and
    // false for the ASIO client set, because an id has meaning only within its set.
    struct Case
    {
        const char* name;
        bool deviceControl;
        ULONG id;
        ULONG propertyBytes;
        ULONG recordBytes;
    };
    const ULONG plain = sizeof(KSPROPERTY);
    // Properties that carry an index after the KSPROPERTY header need a longer request; the rate
    // entry and the two channel queries are the ones that use it here.
    const ULONG indexed = sizeof(ci::IndexedProperty);
    // Each size is taken with sizeof from the interface's type, so a field added on one side alone
    // makes the comparison fail. Properties without a record of their own carry a single ULONG.
    const Case cases[] = {
        {"info", true, ci::KSPROPERTY_DEVICECONTROL_INFO, plain, sizeof(ci::DeviceInfoRecord)},
        {"version", true, ci::KSPROPERTY_DEVICECONTROL_VERSION, plain, sizeof(ci::DeviceVersionRecord)},
        {"client flag", true, ci::KSPROPERTY_DEVICECONTROL_CLIENT_FLAG, plain, sizeof(ULONG)},
        {"sample rate", true, ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, plain, sizeof(ULONG)},
        {"buffer size", true, ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, plain, sizeof(ULONG)},
        {"loss event", true, ci::KSPROPERTY_DEVICECONTROL_LOSS_EVENT, plain, sizeof(ci::LossEventRecord)},
        {"loss release", true, ci::KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE, plain, sizeof(ULONG)},
        {"streaming", true, ci::KSPROPERTY_DEVICECONTROL_STREAMING, plain, sizeof(ULONG)},
        {"clock status", true, ci::KSPROPERTY_DEVICECONTROL_CLOCK_STATUS, plain, sizeof(ULONG)},
        {"clock source", true, ci::KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, plain, sizeof(ci::ClockSourceState)},
        {"rate status", true, ci::KSPROPERTY_DEVICECONTROL_RATE_STATUS, plain, sizeof(ci::RateStatusRecord)},
        {"rate entry", true, ci::KSPROPERTY_DEVICECONTROL_RATE_ENTRY, indexed, sizeof(ci::RateEntryRecord)},
        {"clock sources", false, ci::KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES, plain, sizeof(ci::ClockSourcesRecord)},
        {"input buffers", false, ci::KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, plain, sizeof(ci::BufferRecord32)},
        {"output buffers", false, ci::KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS, plain, sizeof(ci::BufferRecord32)},
        {"events", false, ci::KSPROPERTY_ASIOCLIENT_EVENTS, plain, sizeof(ci::EventsRecord)},
        {"events release", false, ci::KSPROPERTY_ASIOCLIENT_EVENTS_RELEASE, plain, sizeof(ULONG)},
        {"inputs release", false, ci::KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS_RELEASE, plain, sizeof(ULONG)},
        {"outputs release", false, ci::KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS_RELEASE, plain, sizeof(ULONG)},
        {"buffer done", false, ci::KSPROPERTY_ASIOCLIENT_BUFFER_DONE, plain, sizeof(ULONG)},
        {"start", false, ci::KSPROPERTY_ASIOCLIENT_START, plain, sizeof(ULONG)},
        {"stop", false, ci::KSPROPERTY_ASIOCLIENT_STOP, plain, sizeof(ULONG)},
        {"status", false, ci::KSPROPERTY_ASIOCLIENT_STATUS, plain, sizeof(ULONG)},
        {"input channel", false, ci::KSPROPERTY_ASIOCLIENT_INPUT_CHANNEL, indexed, sizeof(ci::ChannelRecord)},
        {"output channel", false, ci::KSPROPERTY_ASIOCLIENT_OUTPUT_CHANNEL, indexed, sizeof(ci::ChannelRecord)},
        {"can sample rate", false, ci::KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE, plain, sizeof(ULONG)},
        {"latencies", false, ci::KSPROPERTY_ASIOCLIENT_LATENCIES, plain, sizeof(ci::LatenciesRecord)},
        {"buffer sizes", false, ci::KSPROPERTY_ASIOCLIENT_BUFFER_SIZES, plain, sizeof(ci::BufferSizesRecord)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KSPROPERTY_ITEM* item =
            c.deviceControl ? FindItem(DeviceControlPropertyItems, kDeviceControlPropertyCount, c.id)
                            : FindItem(AsioClientPropertyItems, kAsioClientPropertyCount, c.id);
        // Stops the test when the driver lacks the id, since the next lines read through the
        // pointer. The size checks are EXPECTs, so one wrong size does not hide the cases after
        // it.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->MinProperty, c.propertyBytes);
        // Equality, not just large enough: a record smaller than MinData would be refused, and a
        // larger one would mean that the two sides disagree on the layout.
        EXPECT_EQ(item->MinData, c.recordBytes);
    }
}

TEST(ControlFilterInterface, WordSizeDependentRecordsAgree)
{
    // The table above covers only the 32-bit buffer record; here both widths are checked against
    // the driver's byte counts.
    EXPECT_EQ(sizeof(ci::BufferRecord64), kAsioBufferRecordBytes64);
    EXPECT_EQ(sizeof(ci::BufferRecord32), kAsioBufferRecordBytes32);
    EXPECT_EQ(sizeof(ci::LossEventRecord), kLossEventRecordBytes);
    // The events record has one size for both word sizes, so the single entry in the table above
    // holds for 32-bit callers too.
    EXPECT_EQ(sizeof(ci::EventsRecord32), sizeof(ci::EventsRecord));
    EXPECT_EQ(sizeof(ci::DeviceInfoRecord), sizeof(DeviceInfoRecord));
    EXPECT_EQ(sizeof(ci::ClockSourcesRecord), sizeof(ClockSourceList));
    // Equal total sizes could still hide moved fields, so the position of HalfBytes is compared as
    // well.
    EXPECT_EQ(offsetof(ci::BufferRecord64, HalfBytes), offsetof(AsioBufferRecord, HalfBytes));
    EXPECT_EQ(ci::kMaxSessionChannels, kAsioMaxChannels);
    // The two sides name these status values differently, so only the numbers can show that they
    // agree.
    EXPECT_EQ(ci::kStatusBufferSizeChanged, kAsioDefaultSizeChanged);
    EXPECT_EQ(ci::kStatusResetRequest, kAsioRestarted);
    EXPECT_EQ(ci::kNoLockedRate, kNoLockedRate);
}

} // namespace
