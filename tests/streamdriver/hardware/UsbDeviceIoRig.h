/*
 * Gives each test its own simulated machine and USB host, and builds the UsbDeviceIo under test on
 * a simulated device. Plug has to run before m_Io is used: it creates the device, wraps it if a
 * patch is given, plugs the outermost one into the bus and hands the resulting device object
 * through the TestOwner to UsbDeviceIo. Descriptor reads then meet the wrapper first, which
 * answers from test bytes or passes them to the inner device. TearDown takes the chain apart from
 * the top, with the pool check right after UsbDeviceIo is gone.
 */
#pragma once

// A UsbDeviceIo bound to the simulated Q6M on the simulated bus. The device can be wrapped so
// that it answers descriptor reads with patched bytes; the test fails when driver pool is left.

#include "kernel/Kernel.h"
#include "kernel/Pool.h"
#include "machine/Machine.h"
#include "streamdriver/hardware/UsbDeviceIo.h"
#include "tests/streamdriver/hardware/UsbDeviceIoTestOwner.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace usbio
{

// The Q6M with descriptor reads answered from test bytes where they are given.
class PatchedDevice final : public sim::UsbDevice
{
public:
    // Keeps only a reference, so the inner device must outlive the wrapper; TearDown resets
    // m_Patched before m_Device for this.
    explicit PatchedDevice(sim::Q6MDevice& inner) : m_Inner(inner) {}

    // Served exactly as stored: a patch that changes the size must also correct the total length
    // inside the bytes, unless the mismatch is what it tests.
    std::optional<std::vector<BYTE>> Configuration;
    std::optional<USHORT> HeadTotalLength; // wTotalLength reported by the 9-byte read
    std::optional<UCHAR> NumConfigurations;
    // Keyed by string index, the low byte of wValue; the language in wIndex is ignored. An entry
    // is a complete descriptor, length and type bytes included.
    std::map<UCHAR, std::vector<BYTE>> Strings;
    // Changes the packets of an IN frame as the bus reports them, after the device filled them.
    std::function<void(sim::UsbIsoPackets& packets)> InPackets;

    void Attach(sim::UsbPort* port) override { m_Inner.Attach(port); }
    bool IsHighSpeed() const override { return m_Inner.IsHighSpeed(); }
    const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const override
    {
        // Copied into a mutable member because the method is const and returns a reference, which
        // a local could not back. The copy is refreshed on each call, so a change to
        // NumConfigurations shows in the next read.
        m_Device = m_Inner.DeviceDescriptor();
        if (NumConfigurations)
        {
            m_Device.bNumConfigurations = *NumConfigurations;
        }
        return m_Device;
    }
    const BYTE* ConfigurationDescriptor(ULONG& bytes) const override
    {
        if (Configuration)
        {
            bytes = static_cast<ULONG>(Configuration->size());
            return Configuration->data();
        }
        return m_Inner.ConfigurationDescriptor(bytes);
    }
    sim::UsbHandshake Control(const sim::UsbSetupPacket& setup, BYTE* data, ULONG& bytes) override
    {
        if (setup.bmRequestType == 0x80 && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR)
        {
            // The high byte of wValue is the descriptor type and the low byte the index: 0x0302
            // asks for string 2.
            const UCHAR type = static_cast<UCHAR>(setup.wValue >> 8);
            if (type == USB_DEVICE_DESCRIPTOR_TYPE)
            {
                const USB_DEVICE_DESCRIPTOR& device = DeviceDescriptor();
                return Answer(reinterpret_cast<const BYTE*>(&device), sizeof(device), setup, data, bytes);
            }
            if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && (Configuration || HeadTotalLength))
            {
                ULONG size = 0;
                const BYTE* source = ConfigurationDescriptor(size);
                // Works on a copy, so that the false length goes into this one answer and not into
                // the stored configuration.
                std::vector<BYTE> copy(source, source + size);
                // Only the header read gets the false length; a longer read returns the real one,
                // so the two can disagree. The value is little-endian: 0x0123 puts 0x23 in byte 2
                // and 0x01 in byte 3.
                if (HeadTotalLength && setup.wLength <= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
                    copy.size() >= 4)
                {
                    copy[2] = static_cast<BYTE>(*HeadTotalLength);
                    copy[3] = static_cast<BYTE>(*HeadTotalLength >> 8);
                }
                return Answer(copy.data(), static_cast<ULONG>(copy.size()), setup, data, bytes);
            }
            const auto text = Strings.find(static_cast<UCHAR>(setup.wValue));
            if (type == USB_STRING_DESCRIPTOR_TYPE && text != Strings.end())
            {
                return Answer(text->second.data(), static_cast<ULONG>(text->second.size()), setup, data,
                              bytes);
            }
        }
        return m_Inner.Control(setup, data, bytes);
    }
    sim::UsbHandshake IsoOut(UCHAR endpoint, ULONG frame, const sim::UsbIsoPackets& packets) override
    {
        return m_Inner.IsoOut(endpoint, frame, packets);
    }
    sim::UsbHandshake IsoIn(UCHAR endpoint, ULONG frame, sim::UsbIsoPackets& packets) override
    {
        const sim::UsbHandshake answer = m_Inner.IsoIn(endpoint, frame, packets);
        if (InPackets)
        {
            InPackets(packets);
        }
        return answer;
    }
    sim::UsbHandshake BulkOut(UCHAR endpoint, const BYTE* data, ULONG bytes) override
    {
        return m_Inner.BulkOut(endpoint, data, bytes);
    }
    sim::UsbHandshake BulkIn(UCHAR endpoint, BYTE* data, ULONG capacity, ULONG& bytes) override
    {
        return m_Inner.BulkIn(endpoint, data, capacity, bytes);
    }

private:
    static sim::UsbHandshake Answer(const BYTE* source, ULONG size, const sim::UsbSetupPacket& setup,
                                    BYTE* data, ULONG& bytes)
    {
        // Cuts the answer to what was asked for: of a 200-byte configuration, a 9-byte read copies
        // 9 bytes and a 255-byte read copies 200.
        bytes = std::min<ULONG>(size, setup.wLength);
        std::memcpy(data, source, bytes);
        return sim::UsbHandshake::Ack;
    }

    sim::Q6MDevice& m_Inner;
    mutable USB_DEVICE_DESCRIPTOR m_Device = {};
};

// The static profile of the stream manager: both streaming interfaces in alternate setting 1.
inline InterfaceProfile StreamingProfile(ULONG configurationNumber = 0)
{
    InterfaceProfile profile = {};
    profile.Reserved[1] = 24;
    // Indexed by interface number; a test that wants one direction only sets the other interface's
    // entry to 0.
    profile.AlternateSettings[1] = 1;
    profile.AlternateSettings[2] = 1;
    profile.AudioEnabled = 1;
    profile.ConfigurationNumber = configurationNumber;
    return profile;
}

// Offset of the first descriptor of `type` after `from` whose byte at `at` equals `value`.
inline size_t FindDescriptor(const std::vector<BYTE>& bytes, UCHAR type, size_t at, UCHAR value,
                             size_t from = 0)
{
    // Steps by each descriptor's own length byte. A length below 2 ends the walk, since a zero
    // would never advance.
    for (size_t offset = 0; offset + 2 <= bytes.size() && bytes[offset] >= 2; offset += bytes[offset])
    {
        // A descriptor starting exactly at `from` counts too.
        if (offset >= from && bytes[offset + 1] == type && offset + at < bytes.size() &&
            bytes[offset + at] == value)
        {
            return offset;
        }
    }
    // ASSERT_* cannot be used in a function that returns a value, so the test is marked failed and
    // the caller goes on with offset 0.
    ADD_FAILURE() << "descriptor not found";
    return 0;
}

// Tests that loop over cases call TearDown and SetUp themselves for a fresh machine, so the pair
// must be repeatable and TearDown must cope with a rig into which nothing was plugged.
class UsbDeviceIoRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::Machine::Boot();
        m_Host = std::make_unique<sim::UsbHostController>();
    }

    void TearDown() override
    {
        m_Io.reset();
        // Checked once UsbDeviceIo is destroyed but before the machine that owns the pool shuts
        // down. EXPECT rather than ASSERT lets the rest of the teardown run after a failure.
        EXPECT_EQ("", sim::CurrentKernel().GetPool().Outstanding());
        m_Host.reset();
        m_Patched.reset();
        m_Device.reset();
        m_Owner.reset();
        sim::Machine::Shutdown();
    }

    using Patch = void (*)(PatchedDevice& device, std::vector<BYTE>& configuration);

    // With a patch, the device answers with the Q6M's configuration as the patch leaves it, from
    // enumeration on.
    void Plug(const sim::Q6MSettings& settings = {}, Patch patch = nullptr)
    {
        m_Device = std::make_unique<sim::Q6MDevice>(settings);
        PDEVICE_OBJECT pdo = nullptr;
        if (patch != nullptr)
        {
            m_Patched = std::make_unique<PatchedDevice>(*m_Device);
            std::vector<BYTE> configuration = Q6MConfiguration();
            patch(*m_Patched, configuration);
            // Assigned after the patch ran, so edits belong in the vector: a Configuration the
            // patch sets on the device itself is overwritten here. Its other overrides stay.
            m_Patched->Configuration = configuration;
            pdo = m_Host->Plug(*m_Patched);
        }
        else
        {
            pdo = m_Host->Plug(*m_Device);
        }
        m_Owner = std::make_unique<TestOwner>(pdo);
        m_Io = std::make_unique<UsbDeviceIo>(m_Owner.get());
    }

    // Reads the inner device, so the bytes are the unpatched ones even when a wrapper is plugged
    // in.
    std::vector<BYTE> Q6MConfiguration() const
    {
        ULONG bytes = 0;
        const BYTE* source = m_Device->ConfigurationDescriptor(bytes);
        return std::vector<BYTE>(source, source + bytes);
    }

    PipeRecord* PipeAt(UCHAR endpointAddress)
    {
        PipeRecord* pipe = nullptr;
        ULONG index = 0;
        // A null pipe and index 0 start the walk, and NextPipe advances both. Null is returned
        // when no pipe has the address.
        while (m_Io->NextPipe(&pipe, &index))
        {
            if (pipe->PipeInformation.EndpointAddress == endpointAddress)
            {
                return pipe;
            }
        }
        return nullptr;
    }

    sim::Machine& Machine() { return sim::Machine::Current(); }

    std::unique_ptr<sim::UsbHostController> m_Host;
    std::unique_ptr<sim::Q6MDevice> m_Device;
    std::unique_ptr<PatchedDevice> m_Patched;
    std::unique_ptr<TestOwner> m_Owner;
    std::unique_ptr<UsbDeviceIo> m_Io;
};

} // namespace usbio
