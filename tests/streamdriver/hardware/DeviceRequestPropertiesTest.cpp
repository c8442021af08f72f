// The device-request property set on the whole driver and the simulated Q6M, through user-mode
// IOCTL_KS_PROPERTY requests on a control-filter handle.

#include "streamdriver/hardware/DeviceRequestProperties.h"

#include "tests/streamdriver/hardware/DeviceRequestRecord.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using drivertest::ControlHandle;

// These four values are sent unchanged in the setup packet. The clock's number 41 goes into the
// high byte of the index, giving 0x2900 with a low byte of 0.
constexpr UCHAR kCur = 1;
constexpr USHORT kSamplingFrequency = 0x0100;
constexpr USHORT kClockSource = 41 << 8;
constexpr UCHAR kVendorRequest = 0x42;

using drivertest::MakeRequest;
using drivertest::RequestProperty;

class DeviceRequestTest : public drivertest::DriverFixture
{
protected:
    // The vector's size is passed as the length of the caller's buffer. It is independent of the
    // transfer length inside the property, so a test can make the two disagree.
    NTSTATUS Send(ControlHandle& handle, const RequestProperty& property, std::vector<UCHAR>& data,
                  ULONG* returned = nullptr)
    {
        return handle.SendProperty(&property, sizeof property, data.data(), static_cast<ULONG>(data.size()),
                                   returned);
    }
};

// The parameter is the word size of the process that opens the handle, so the same requests run
// for a 64-bit and a 32-bit caller.
class DeviceRequestPropertiesTest : public DeviceRequestTest, public ::testing::WithParamInterface<unsigned>
{
};

TEST_P(DeviceRequestPropertiesTest, ClassRequestsReachTheClockAndAnswerItsData)
{
    ControlHandle handle(GetParam());
    ASSERT_TRUE(handle.IsOpen());
    // A four-byte transfer still needs a larger buffer: the driver refuses one of 64 bytes, as the
    // last row of the table below shows.
    std::vector<UCHAR> data(128, 0xAA);
    const ULONG rate = 96000;
    std::memcpy(data.data(), &rate, sizeof rate);
    ASSERT_EQ(Send(handle, MakeRequest(KSPROPERTY_TYPE_SET, kCur, kSamplingFrequency, kClockSource, 4), data),
              STATUS_SUCCESS);
    EXPECT_EQ(Q6M().Rate(), 96000u);
    // The last log entry belongs to the request just sent. The reference is read before another
    // request adds to the log.
    const sim::Q6MControlRecord& set = Q6M().ControlLog().back();
    EXPECT_EQ(set.Setup.bmRequestType, 0x21); // class, interface, host to device
    EXPECT_EQ(set.Setup.wLength, 4);

    // Overwrites the 96000 left by the set, so that the value read back can only have come from
    // the device.
    std::fill(data.begin(), data.end(), 0xAA);
    ULONG returned = 0;
    ASSERT_EQ(Send(handle, MakeRequest(KSPROPERTY_TYPE_GET, kCur, kSamplingFrequency, kClockSource, 4), data,
                   &returned),
              STATUS_SUCCESS);
    ULONG answered = 0;
    std::memcpy(&answered, data.data(), sizeof answered);
    EXPECT_EQ(answered, 96000u);
    // The count is the transfer's 4 bytes, not the 128 of the buffer.
    EXPECT_EQ(returned, 4u);
    // The same request type as the set, 0x21, with the direction bit 0x80 added for device to
    // host.
    EXPECT_EQ(Q6M().ControlLog().back().Setup.bmRequestType, 0xA1);

    // A rate the clock does not take stalls the request.
    const ULONG wrong = 12345;
    std::memcpy(data.data(), &wrong, sizeof wrong);
    EXPECT_EQ(Send(handle, MakeRequest(KSPROPERTY_TYPE_SET, kCur, kSamplingFrequency, kClockSource, 4), data),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Q6M().Rate(), 96000u);
}

// 4096 bytes is the longest transfer the driver accepts; the table below has 4097 refused.
TEST_P(DeviceRequestPropertiesTest, LongReadsComeBackWhole)
{
    // The handler answers with a pattern in which neighbouring bytes differ, so a shifted copy
    // shows: byte 36 is 253 and byte 37 wraps to 4. Its return value is the number of bytes
    // answered.
    Q6M().SetRequestHandler([](const sim::UsbSetupPacket& setup, BYTE* data) -> LONG {
        for (ULONG i = 0; i < setup.wLength; ++i)
        {
            data[i] = static_cast<BYTE>(i * 7 + 1);
        }
        return setup.wLength;
    });
    ControlHandle handle(GetParam());
    std::vector<UCHAR> data(4096, 0);
    ULONG returned = 0;
    ASSERT_EQ(Send(handle, MakeRequest(KSPROPERTY_TYPE_GET, kVendorRequest, 0x0300, 0x0500, 4096), data, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 4096u);
    for (ULONG i = 0; i < 4096; ++i)
    {
        // An assertion rather than an expectation, so the first wrong byte ends the test instead
        // of reporting up to 4096 of them.
        ASSERT_EQ(data[i], static_cast<UCHAR>(i * 7 + 1)) << i;
    }
    const sim::UsbSetupPacket& setup = Q6M().ControlLog().back().Setup;
    EXPECT_EQ(setup.bRequest, kVendorRequest);
    EXPECT_EQ(setup.wValue, 0x0300);
    EXPECT_EQ(setup.wIndex, 0x0500);
}

INSTANTIATE_TEST_SUITE_P(CallerBits, DeviceRequestPropertiesTest, ::testing::Values(64u, 32u));


// Each bad record is tried as a get and as a set, and must be refused before a control request
// goes out.
TEST_F(DeviceRequestTest, HostileRecordsNeverReachTheDevice)
{
    ControlHandle handle;
    struct Case
    {
        const char* Name;
        // DataLength and TransferLength are fields the caller writes into the property; DataBytes
        // is the real size of the buffer passed with it.
        ULONG DataLength;
        ULONG TransferLength;
        size_t DataBytes;
        NTSTATUS Expected;
    };
    // Each row breaks one rule. 129 bytes overrun a buffer of 128, while 4097 would fit its buffer
    // of 8192 but exceeds the fixed limit. 64 bytes would hold the 4 transferred and are still too
    // few.
    const Case cases[] = {
        {"length field not 4096", 4095, 4, 128, STATUS_UNSUCCESSFUL},
        {"transfer past the data buffer", 4096, 129, 128, STATUS_INVALID_PARAMETER},
        {"transfer longer than 4096", 4096, 4097, 8192, STATUS_INVALID_PARAMETER},
        {"transfer of 4 GB", 4096, 0xFFFFFFFF, 128, STATUS_INVALID_PARAMETER},
        {"data below the minimum", 4096, 4, 64, STATUS_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        for (ULONG flags : {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET})
        {
            // Emptied for each request, so an empty log afterwards speaks for this one alone.
            Q6M().ClearControlLog();
            RequestProperty property = MakeRequest(flags, kCur, kSamplingFrequency, kClockSource, c.TransferLength);
            // Replaces the 4096 that MakeRequest fills in.
            property.DataLength = c.DataLength;
            std::vector<UCHAR> data(c.DataBytes, 0);
            EXPECT_EQ(Send(handle, property, data), c.Expected);
            EXPECT_TRUE(Q6M().ControlLog().empty());
        }
    }
    // The property must be the long form.
    RequestProperty property = MakeRequest(KSPROPERTY_TYPE_GET, kCur, kSamplingFrequency, kClockSource, 4);
    std::vector<UCHAR> data(128, 0);
    // The first 48 bytes already hold all the fields in use, which end at offset 40, yet the
    // driver insists on the full 96.
    EXPECT_EQ(handle.SendProperty(&property, 48, data.data(), 128), STATUS_INVALID_PARAMETER);
}

} // namespace
