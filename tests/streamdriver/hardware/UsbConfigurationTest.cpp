/*
 * Tests how UsbDeviceIo turns a device's descriptors into a pipe table, changes that table with
 * the alternate settings, and refuses descriptors that don't hold together. The usual path is
 * Plug, Start, ApplyAlternateSettings(true) and Stop: Start leaves just the MIDI pipes, and the
 * audio pipes appear with the streaming settings. Tests that loop over cases call TearDown and
 * SetUp by hand, so that no case inherits a device or pipe from the one before. A patch given to
 * Plug alters the descriptors that the device will answer with. The last test needs no device and
 * parses a byte array directly.
 */
#include "UsbDeviceIoRig.h"

#include <string>

namespace usbio
{
namespace
{

// Adds nothing to the rig; it gives these tests a suite name of their own.
class UsbConfiguration : public UsbDeviceIoRig
{
};

// Building a std::u16string from a null pointer is undefined, so a null string becomes a visible
// marker that makes the comparison fail with a readable message.
std::u16string Text(PCWSTR text)
{
    return text == nullptr ? u"<null>" : std::u16string(text);
}

TEST_F(UsbConfiguration, StartReadsTheQ6MIntoAZeroBandwidthPipeTable)
{
    struct Case
    {
        const char* name;
        bool highSpeed;
        bool clockSelector;
        USHORT midiPacket;
        ULONG packetsPerUrb;
        USHORT clockSource;
        USHORT selector;
    };
    // The packets per URB follow from the 4 ms buffer: 4 * 8 microframes is 32 at high speed, and
    // 4 * 1 frames is 4 at full speed. 512 and 64 are the largest bulk packets at those two
    // speeds. The full speed row asks for a clock selector too, yet expects both ids to be 0.
    const Case kCases[] = {
        {"high speed", true, false, 512, 32, sim::kQ6MInternalClockId, 0},
        {"high speed with selector", true, true, 512, 32, sim::kQ6MInternalClockId, sim::kQ6MClockSelectorId},
        {"full speed has no clock entities", false, true, 64, 4, 0, 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once before the body, so even the first case drops a
        // rig and builds a new one. The last rig is left for the framework's own TearDown.
        TearDown();
        SetUp();
        sim::Q6MSettings settings;
        settings.HighSpeed = c.highSpeed;
        settings.ClockSelector = c.clockSelector;
        Plug(settings);

        ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
        EXPECT_EQ(c.highSpeed, m_Io->IsHighSpeed());
        EXPECT_EQ(c.packetsPerUrb, m_Io->MaxPacketsPerUrb());
        EXPECT_EQ(4u, m_Io->MsPerBuffer());
        EXPECT_EQ(u"Quorith", Text(m_Io->ManufacturerString()));
        EXPECT_EQ(u"Pexlo Q6M", Text(m_Io->ProductString()));
        EXPECT_EQ(0x3A51, m_Io->DeviceDescriptor()->idVendor);
        EXPECT_EQ(c.clockSource, m_Io->ClockSourceId());
        EXPECT_FALSE(m_Io->IsClockFixed());
        EXPECT_EQ(c.selector, m_Io->ClockSelectorId());

        // Only the MIDI pipes of alternate setting 0 exist until streaming starts.
        EXPECT_EQ(2u, m_Io->PipeCount());
        for (UCHAR address : {sim::kQ6MMidiOutEndpoint, sim::kQ6MMidiInEndpoint})
        {
            PipeRecord* pipe = PipeAt(address);
            ASSERT_NE(nullptr, pipe);
            EXPECT_EQ(1u, pipe->Info.Midi);
            EXPECT_EQ(UsbdPipeTypeBulk, pipe->PipeInformation.PipeType);
            EXPECT_EQ(c.midiPacket, pipe->PipeInformation.MaximumPacketSize);
            EXPECT_EQ(sim::kQ6MMidiInterface, pipe->InterfaceNumber);
        }
        EXPECT_EQ(0, m_Device->AlternateSetting(sim::kQ6MOutInterface));
        EXPECT_EQ(1, m_Device->Configuration());
        // Stop has to undo both sides: the device goes back to configuration 0, which is
        // unconfigured, and the pipe table is emptied.
        m_Io->Stop();
        EXPECT_EQ(0, m_Device->Configuration());
        EXPECT_EQ(0u, m_Io->PipeCount());
    }
}

TEST_F(UsbConfiguration, ProfileSettingsBuildTheAudioPipes)
{
    struct Case
    {
        const char* name;
        bool highSpeed;
        bool feedback;
        ULONG packetsPerMs;
    };
    const Case kCases[] = {
        {"high speed", true, false, 8},
        {"high speed with feedback", true, true, 8},
        {"full speed", false, false, 1},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::Q6MSettings settings;
        settings.HighSpeed = c.highSpeed;
        settings.ExplicitFeedback = c.feedback;
        Plug(settings);
        ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));

        ASSERT_EQ(STATUS_SUCCESS, m_Io->ApplyAlternateSettings(true));
        EXPECT_TRUE(m_Io->AlternateSettingsApplied());
        EXPECT_EQ(1, m_Device->AlternateSetting(sim::kQ6MOutInterface));
        EXPECT_EQ(1, m_Device->AlternateSetting(sim::kQ6MInInterface));
        // Two MIDI pipes and two audio pipes make 4, and explicit feedback adds a fifth. That one
        // is not counted as an audio pipe, so the IN audio count below stays at 1.
        EXPECT_EQ(c.feedback ? 5u : 4u, m_Io->PipeCount());
        EXPECT_EQ(1u, m_Io->OutAudioPipeCount());
        EXPECT_EQ(1u, m_Io->InAudioPipeCount());

        PipeRecord* out = m_Io->FindOutAudioPipe();
        PipeRecord* in = m_Io->FindInAudioPipe();
        ASSERT_NE(nullptr, out);
        ASSERT_NE(nullptr, in);
        EXPECT_EQ(sim::kQ6MAudioOutEndpoint, out->PipeInformation.EndpointAddress);
        EXPECT_EQ(sim::kQ6MAudioInEndpoint, in->PipeInformation.EndpointAddress);
        EXPECT_EQ(sim::kQ6MOutChannels, out->Info.Channels);
        EXPECT_EQ(sim::kQ6MInChannels, in->Info.Channels);
        EXPECT_EQ(sim::kQ6MSubslotBytes, in->Info.SubslotSize);
        EXPECT_EQ(0u, out->ChannelOffset);
        EXPECT_EQ(0u, in->ChannelOffset);
        // One packet goes in each microframe at high speed, 8 per millisecond, and one in each
        // frame at full speed. BytesPerMs is that number times the largest packet, so it is a
        // ceiling and not the real data rate.
        EXPECT_EQ(c.packetsPerMs, out->Info.PacketsPerMs);
        EXPECT_EQ(c.packetsPerMs * in->PipeInformation.MaximumPacketSize, in->BytesPerMs);
        for (ULONG i = 0; i < kUsbIsoBufferCount; ++i)
        {
            EXPECT_NE(nullptr, out->IsoBuffers[i]);
            EXPECT_NE(nullptr, in->IsoBuffers[i]);
        }
        // The feedback endpoint carries no audio, so its record has no packet rate and no
        // isochronous buffers. Code that walks the table has to expect null buffers here.
        if (c.feedback)
        {
            PipeRecord* feedback = PipeAt(sim::kQ6MFeedbackEndpoint);
            ASSERT_NE(nullptr, feedback);
            EXPECT_EQ(1u, feedback->Info.Feedback);
            EXPECT_EQ(0u, feedback->Info.AudioData);
            EXPECT_EQ(0u, feedback->Info.PacketsPerMs);
            EXPECT_EQ(nullptr, feedback->IsoBuffers[0]);
        }
        m_Io->Stop();
    }
}

TEST_F(UsbConfiguration, ZeroBandwidthKeepsBuffersForTheSameSettingOnly)
{
    Plug();
    ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
    ASSERT_EQ(STATUS_SUCCESS, m_Io->ApplyAlternateSettings(true));
    // Raw addresses are kept to prove reuse later. The pipe records leave the table when the
    // setting changes, so the buffers can't be looked up through them in between.
    PUCHAR outBuffer = m_Io->FindOutAudioPipe()->IsoBuffers[0];
    PUCHAR inBuffer = m_Io->FindInAudioPipe()->IsoBuffers[14];

    ASSERT_EQ(STATUS_SUCCESS, m_Io->ApplyAlternateSettings(false));
    EXPECT_FALSE(m_Io->AlternateSettingsApplied());
    EXPECT_EQ(nullptr, m_Io->FindOutAudioPipe());
    // One saved set for each audio pipe. Applying the streaming settings again takes both back,
    // which brings the count to 0 and returns the same addresses.
    EXPECT_EQ(2u, m_Io->SavedSetCount());
    EXPECT_EQ(0, m_Device->AlternateSetting(sim::kQ6MInInterface));

    ASSERT_EQ(STATUS_SUCCESS, m_Io->ApplyAlternateSettings(true));
    EXPECT_EQ(outBuffer, m_Io->FindOutAudioPipe()->IsoBuffers[0]);
    EXPECT_EQ(inBuffer, m_Io->FindInAudioPipe()->IsoBuffers[14]);
    EXPECT_EQ(0u, m_Io->SavedSetCount());

    // The Q6M has one streaming setting per interface; asking for a missing one changes nothing.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_Io->SelectAlternateSetting(sim::kQ6MOutInterface, 2));
    // The OUT pipe still has its old buffer, so the missing setting was refused before the current
    // one was torn down.
    EXPECT_EQ(outBuffer, m_Io->FindOutAudioPipe()->IsoBuffers[0]);
    m_Io->Stop();
}

TEST_F(UsbConfiguration, NextPipeSurvivesRemovalOfTheCursor)
{
    Plug();
    ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
    ASSERT_EQ(STATUS_SUCCESS, m_Io->ApplyAlternateSettings(true));
    ASSERT_EQ(4u, m_Io->PipeCount());

    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    std::vector<UCHAR> seen;
    // NextPipe carries its position in both the pointer and the index, and must find its place
    // again when the record under the pointer is gone. The address is read before the change,
    // since the pointer may not be used after it.
    while (m_Io->NextPipe(&pipe, &index))
    {
        seen.push_back(pipe->PipeInformation.EndpointAddress);
        if (pipe->PipeInformation.EndpointAddress == sim::kQ6MAudioOutEndpoint)
        {
            // Interface 1's record leaves the table while the walk stands on it.
            ASSERT_EQ(STATUS_SUCCESS, m_Io->SelectAlternateSetting(sim::kQ6MOutInterface, 0));
        }
    }
    // The MIDI pipes come first because they have been in the table since Start. The audio IN pipe
    // must still follow, neither skipped nor repeated, although the record before it was removed.
    const std::vector<UCHAR> expected = {sim::kQ6MMidiOutEndpoint, sim::kQ6MMidiInEndpoint,
                                         sim::kQ6MAudioOutEndpoint, sim::kQ6MAudioInEndpoint};
    EXPECT_EQ(expected, seen);
    m_Io->Stop();
}

TEST_F(UsbConfiguration, ConfigurationNumberBeyondTheDeviceSelectsTheLast)
{
    // Index 0 is the answer for all four numbers, including 2, which is past the end, and 0x101,
    // which does not fit in a byte.
    for (ULONG number : {0u, 1u, 2u, 0x101u})
    {
        SCOPED_TRACE(number);
        TearDown();
        SetUp();
        Plug();
        ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile(number)));
        EXPECT_EQ(0u, m_Io->ConfigurationIndex());
        m_Io->Stop();
    }
}

TEST_F(UsbConfiguration, DescriptorReadsAreRetried)
{
    Plug();
    // Marks the edge of the retry budget: ten bad reads still end in a successful start, while
    // eleven, below, make it fail.
    m_Device->FailDescriptorReads(10, sim::Q6MDescriptorFault::Short);
    EXPECT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
    m_Io->Stop();

    TearDown();
    SetUp();
    Plug();
    m_Device->FailDescriptorReads(11, sim::Q6MDescriptorFault::Stall);
    EXPECT_FALSE(NT_SUCCESS(m_Io->Start(StreamingProfile())));
    // A failed start must not leave a device descriptor behind for callers to read.
    EXPECT_EQ(nullptr, m_Io->DeviceDescriptor());
}

// Each device answers with descriptors a careful driver must refuse, or read only as far as they
// are sound; none may crash the driver, make it read past its buffers or leak.
TEST_F(UsbConfiguration, MalformedDescriptorsAreRefusedCleanly)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table can't capture anything. What they
        // need comes in through the two arguments: the device's answers and the raw configuration
        // bytes.
        void (*patch)(PatchedDevice& device, std::vector<BYTE>& configuration);
        NTSTATUS start;
        NTSTATUS streaming; // ApplyAlternateSettings(true) after a successful start
    };
    const Case kCases[] = {
        {"total length below a header", [](PatchedDevice& d, std::vector<BYTE>&) { d.HeadTotalLength = 5; },
         STATUS_DEVICE_DATA_ERROR, 0},
        {"total length beyond the data",
         [](PatchedDevice&, std::vector<BYTE>& c) {
             // Bytes 2 and 3 hold the total length, low byte first. It now claims 40 bytes more
             // than there are.
             const USHORT total = static_cast<USHORT>(c.size() + 40);
             c[2] = static_cast<BYTE>(total);
             c[3] = static_cast<BYTE>(total >> 8);
         },
         STATUS_DEVICE_DATA_ERROR, 0},
        {"total length grows between the reads",
         [](PatchedDevice& d, std::vector<BYTE>& c) {
             // The first read announces 9 bytes fewer than the full configuration then claims, so
             // a buffer sized from the first answer would be too small for the second.
             d.HeadTotalLength = static_cast<USHORT>(c.size() - 9);
         },
         STATUS_DEVICE_DATA_ERROR, 0},
        {"zero bLength inside the configuration",
         [](PatchedDevice&, std::vector<BYTE>& c) {
             // The first byte of a descriptor is its length. With 0 there, a walk that steps by
             // that length would stay on the same spot for good.
             c[FindDescriptor(c, USB_INTERFACE_DESCRIPTOR_TYPE, 2, sim::kQ6MMidiInterface)] = 0;
         },
         STATUS_INSUFFICIENT_RESOURCES, 0},
        {"descriptor running past the end",
         [](PatchedDevice&, std::vector<BYTE>& c) {
             c[FindDescriptor(c, USB_ENDPOINT_DESCRIPTOR_TYPE, 2, sim::kQ6MMidiInEndpoint)] = 0xFF;
         },
         STATUS_INVALID_PARAMETER, 0},
        {"OUT endpoint too small for its frames",
         [](PatchedDevice&, std::vector<BYTE>& c) {
             // Bytes 4 and 5 of an endpoint descriptor are its largest packet size. Start still
             // succeeds because the audio pipes aren't built until the streaming setting is
             // applied, and the error appears there.
             const size_t at = FindDescriptor(c, USB_ENDPOINT_DESCRIPTOR_TYPE, 2, sim::kQ6MAudioOutEndpoint);
             c[at + 4] = 64;
             c[at + 5] = 0;
         },
         STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR},
        // The bus refuses isochronous URBs on it, at once and for good.
        {"audio endpoint of another transfer type",
         [](PatchedDevice&, std::vector<BYTE>& c) {
             // The low two bits of byte 3 give the transfer type, and 0 means control instead of
             // isochronous.
             c[FindDescriptor(c, USB_ENDPOINT_DESCRIPTOR_TYPE, 2, sim::kQ6MAudioInEndpoint) + 3] = 0x00;
         },
         STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR},
        {"absurd subslot size",
         [](PatchedDevice&, std::vector<BYTE>& c) {
             // Type 0x24 is a class-specific interface descriptor. The search goes from the IN
             // interface to its general descriptor, subtype 1, and from there to the format
             // descriptor, subtype 2, whose byte 4 is the subslot size.
             const size_t general = FindDescriptor(
                 c, 0x24, 2, 1, FindDescriptor(c, USB_INTERFACE_DESCRIPTOR_TYPE, 2, sim::kQ6MInInterface));
             c[FindDescriptor(c, 0x24, 2, 2, general) + 4] = 200;
         },
         STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR},
        {"string with zero bLength",
         [](PatchedDevice& d, std::vector<BYTE>&) {
             // Strings are not essential, so a bad one doesn't stop the start; the getters must
             // still return something other than null.
             d.Strings[1] = {0, 3, 'Q', 0};
         },
         STATUS_SUCCESS, STATUS_SUCCESS},
        {"string with overlong bLength",
         [](PatchedDevice& d, std::vector<BYTE>&) { d.Strings[2] = {200, 3, 'P', 0, 'x', 0}; },
         STATUS_SUCCESS, STATUS_SUCCESS},
        {"no configuration at all", [](PatchedDevice& d, std::vector<BYTE>&) { d.NumConfigurations = 0; },
         STATUS_UNSUCCESSFUL, 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Plug({}, c.patch);

        EXPECT_EQ(c.start, m_Io->Start(StreamingProfile()));
        if (NT_SUCCESS(c.start))
        {
            EXPECT_EQ(c.streaming, m_Io->ApplyAlternateSettings(true));
            EXPECT_NE(nullptr, m_Io->ManufacturerString());
            EXPECT_NE(nullptr, m_Io->ProductString());
        }
        // Also reached after a start that failed, so Stop has to cope with a device that was not
        // brought up.
        m_Io->Stop();
    }
}

TEST_F(UsbConfiguration, StringsAreCutToWhatTheDeviceSent)
{
    Plug({}, [](PatchedDevice& d, std::vector<BYTE>&) {
        // A length of 2 covers just the header and leaves an empty string. A length of 8 leaves 6
        // bytes after the header, which is 3 characters.
        d.Strings[1] = {2, 3};
        d.Strings[2] = {8, 3, 'P', 0, 'x', 0, 'l', 0};
    });
    ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
    EXPECT_EQ(u"", Text(m_Io->ManufacturerString()));
    EXPECT_EQ(u"Pxl", Text(m_Io->ProductString()));
    m_Io->Stop();
}

TEST_F(UsbConfiguration, ParseEndpointReadsBothAudioClassVersions)
{
    // An audio streaming interface with a class 1.0 format descriptor (channels and subframe size in
    // bytes 4 and 5) and an AS_GENERAL of 7 bytes that carries no channels.
    std::vector<BYTE> c = {9,    2,    0,    0,    1, 1, 0,    0x80, 50, 9, 4, 1, 1,  1, 1,    2,    0, 0, 7,
                           0x24, 1,    1,    1,    1, 0, 11,   0x24, 2,  1, 6, 3, 24, 1, 0x80, 0xBB, 0, 7, 5,
                           0x02, 0x05, 0x00, 0x02, 1, 7, 0x25, 1,    0,  0, 0, 0, 7,  5, 0x81, 0x11, 4, 0, 1};
    // The array has 57 bytes, so the low byte of the total length is enough. The interface
    // descriptor begins at 9, right after the configuration header.
    c[2] = static_cast<BYTE>(c.size());
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
    auto* interface = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(c.data() + 9);

    EndpointInfo info;
    EXPECT_EQ(STATUS_SUCCESS, UsbDeviceIo::ParseEndpoint(configuration, interface, 0, &info));
    // In the class 2.0 layout byte 4 would be the subslot size, so 6 channels here and 3 bytes
    // below prove that the 1.0 layout was used.
    EXPECT_EQ(6u, info.Channels);
    EXPECT_EQ(3u, info.SubslotSize);
    EXPECT_EQ(1u, info.DirectionOut);
    EXPECT_EQ(1u, info.AudioData);

    // The index counts standard endpoint descriptors only; the class-specific one between the two,
    // type 0x25, is passed over. Attributes of 0x11 mean isochronous with feedback usage, hence no
    // audio data.
    EXPECT_EQ(STATUS_SUCCESS, UsbDeviceIo::ParseEndpoint(configuration, interface, 1, &info));
    EXPECT_EQ(1u, info.DirectionIn);
    EXPECT_EQ(1u, info.Feedback);
    EXPECT_EQ(0u, info.AudioData);

    // There are just two endpoints, so index 2 runs off the end of the configuration.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, UsbDeviceIo::ParseEndpoint(configuration, interface, 2, &info));

    // An interface of an unknown class ends the walk.
    c[9 + 5] = 7;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, UsbDeviceIo::ParseEndpoint(configuration, interface, 0, &info));
}

} // namespace
} // namespace usbio
