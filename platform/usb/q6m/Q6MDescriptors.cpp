/*
 * Builds the byte images a USB host reads during enumeration, from one settings object. The
 * constructor fills the device descriptor, the strings and the packet sizes, then calls
 * BuildConfiguration, which writes those sizes into the endpoint descriptors. Writer appends
 * fields in bus order, and total lengths start as zero and are patched once the blocks they cover
 * are complete.
 */
#include "usb/q6m/Q6MDescriptors.h"

#include <initializer_list>

namespace sim
{

namespace
{

constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kCsEndpoint = 0x25;
constexpr UCHAR kAudioClass = 0x01;
constexpr UCHAR kSubclassControl = 0x01;
constexpr UCHAR kSubclassStreaming = 0x02;
constexpr UCHAR kSubclassMidi = 0x03;
constexpr UCHAR kProtocolUac2 = 0x20;

class Writer
{
public:
    explicit Writer(std::vector<BYTE>& out) : m_Out(out) {}

    // Takes int so that constants, settings and computed values mix in one list; only the low 8
    // bits of a value are kept, so wider ones are split first.
    void Bytes(std::initializer_list<int> values)
    {
        for (int v : values)
        {
            m_Out.push_back(static_cast<BYTE>(v));
        }
    }
    // Low byte first, as USB requires: 0x1234 becomes 34 12.
    void Word(USHORT value) { Bytes({value & 0xFF, value >> 8}); }
    void Dword(ULONG value)
    {
        Bytes({int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF), int(value >> 24)});
    }
    // An offset rather than a pointer, because later appends may reallocate the vector.
    SIZE_T Mark() const { return m_Out.size(); }
    // Overwrites two bytes that must already have been written; it does not grow the vector.
    void PatchWord(SIZE_T at, USHORT value)
    {
        m_Out[at] = static_cast<BYTE>(value & 0xFF);
        m_Out[at + 1] = static_cast<BYTE>(value >> 8);
    }

    void Interface(UCHAR number, UCHAR alternate, UCHAR endpoints, UCHAR subclass, UCHAR protocol)
    {
        Bytes({9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, kAudioClass, subclass,
               protocol, 0});
    }
    void Endpoint(UCHAR address, UCHAR attributes, USHORT maxPacket, UCHAR interval)
    {
        Bytes({7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes});
        Word(maxPacket);
        Bytes({interval});
    }

private:
    std::vector<BYTE>& m_Out;
};

} // namespace

Q6MDescriptors::Q6MDescriptors(const Q6MSettings& settings)
{
    m_Device.bLength = sizeof(USB_DEVICE_DESCRIPTOR);
    m_Device.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    m_Device.bcdUSB = 0x0200;
    m_Device.bDeviceClass = 0xEF; // interface association
    m_Device.bDeviceSubClass = 0x02;
    m_Device.bDeviceProtocol = 0x01;
    m_Device.bMaxPacketSize0 = 64;
    m_Device.idVendor = settings.VendorId;
    m_Device.idProduct = settings.ProductId;
    m_Device.bcdDevice = settings.FirmwareBcd;
    m_Device.iManufacturer = 1;
    m_Device.iProduct = 2;
    m_Device.iSerialNumber = 3;
    m_Device.bNumConfigurations = 1;

    // The language list (0x0409, US English) must come first: the position in m_Strings is the
    // descriptor index, so the three texts below land on 1 to 3, as the device descriptor says.
    m_Strings.push_back({4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04});
    AddString(u"Quorith");
    AddString(u"Pexlo Q6M");
    AddString(u"Q6M000001");

    // Full speed has one packet per frame and no room for a millisecond in 1023 bytes at the
    // higher rates; the simulated bus carries over-size full-speed packets instead.
    const ULONG framesPerPacket = settings.HighSpeed ? 26 : 196;
    // With a packet per microframe, 26 frames allow 208000 frames per second; with one per
    // millisecond, 196 allow 196000.
    m_OutMaxPacket = static_cast<USHORT>(framesPerPacket * kQ6MOutFrameBytes);
    m_InMaxPacket = static_cast<USHORT>(framesPerPacket * kQ6MInFrameBytes / Q6MInPipeCount(settings));
    m_MidiMaxPacket = settings.HighSpeed ? 512 : 64;
    // Must follow the packet sizes, which it copies into the endpoint descriptors.
    BuildConfiguration(settings);
}

const std::vector<BYTE>* Q6MDescriptors::String(UCHAR index) const
{
    return index < m_Strings.size() ? &m_Strings[index] : nullptr;
}

void Q6MDescriptors::AddString(const char16_t* text)
{
    std::vector<BYTE> s = {0, USB_STRING_DESCRIPTOR_TYPE};
    for (const char16_t* p = text; *p != 0; ++p)
    {
        s.push_back(static_cast<BYTE>(*p & 0xFF));
        s.push_back(static_cast<BYTE>(*p >> 8));
    }
    // The length includes the two header bytes, so 7 characters give 2 + 14 = 16. It must fit one
    // byte, which limits a text to 126 UTF-16 units.
    s[0] = static_cast<BYTE>(s.size());
    m_Strings.push_back(std::move(s));
}

void Q6MDescriptors::BuildConfiguration(const Q6MSettings& settings)
{
    Writer w(m_Configuration);
    const bool hs = settings.HighSpeed;
    // Without a selector entity the terminals have to name the internal clock directly, or they
    // would refer to an ID that is not in the descriptor.
    const UCHAR clockForTerminals = settings.ClockSelector ? kQ6MClockSelectorId : kQ6MInternalClockId;

    // Bytes 2 and 3 are the total length, patched at the end. Configuration value 1 is what
    // SET_CONFIGURATION must send.
    w.Bytes({9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 4, 1, 0, 0x80, 250});
    // Groups the control interface and the two streaming interfaces into one audio function; MIDI
    // stays outside the group.
    w.Bytes({8, USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE, kQ6MControlInterface, 3, kAudioClass, 0,
             kProtocolUac2, 2});

    w.Interface(kQ6MControlInterface, 0, 0, kSubclassControl, kProtocolUac2);
    const SIZE_T header = w.Mark();
    w.Bytes({9, kCsInterface, 0x01, 0x00, 0x02, 0x08, 0, 0, 0x00});
    // Control bits 0x07 make the internal rate writable and its validity readable; the external
    // sources get 0x05, where both are read-only.
    w.Bytes({8, kCsInterface, 0x0A, kQ6MInternalClockId, 0x03, 0x07, 0, 0});
    for (UCHAR id : kQ6MExternalClockIds)
    {
        w.Bytes({8, kCsInterface, 0x0A, id, 0x00, 0x05, 0, 0});
    }
    if (settings.ClockSelector)
    {
        // The pin order defines the selector values: 1 is the internal clock, 2 and 3 the external
        // ones. Q6MDevice::ApplyClock relies on this.
        w.Bytes({10, kCsInterface, 0x0B, kQ6MClockSelectorId, 3, kQ6MInternalClockId, kQ6MExternalClockIds[0],
                 kQ6MExternalClockIds[1], 0x03, 0});
    }
    // USB streaming -> line out; line in -> USB streaming.
    w.Bytes({17, kCsInterface, 0x02, 1, 0x01, 0x01, 0, clockForTerminals, kQ6MOutChannels, 0, 0, 0, 0, 0, 0,
             0, 0});
    w.Bytes({12, kCsInterface, 0x03, 2, 0x03, 0x06, 0, 1, clockForTerminals, 0, 0, 0});
    w.Bytes({17, kCsInterface, 0x02, 3, 0x03, 0x06, 0, clockForTerminals, kQ6MInChannels, 0, 0, 0, 0, 0, 0, 0,
             0});
    w.Bytes({12, kCsInterface, 0x03, 4, 0x01, 0x01, 0, 3, clockForTerminals, 0, 0, 0});
    // Covers the class-specific control block only, from its header to the last terminal.
    w.PatchWord(header + 6, static_cast<USHORT>(w.Mark() - header));

    // OUT streaming: asynchronous, paced by the IN stream or by the feedback endpoint.
    w.Interface(kQ6MOutInterface, 0, 0, kSubclassStreaming, kProtocolUac2);
    w.Interface(kQ6MOutInterface, 1, settings.ExplicitFeedback ? 2 : 1, kSubclassStreaming, kProtocolUac2);
    // This 16-byte descriptor is spread over three calls (6 + 4 + 6) because the format mask is a
    // 32-bit field. It links to terminal 1.
    w.Bytes({16, kCsInterface, 0x01, 1, 0x00, 0x01});
    w.Dword(1);
    w.Bytes({kQ6MOutChannels, 0, 0, 0, 0, 0});
    w.Bytes({6, kCsInterface, 0x02, 0x01, kQ6MSubslotBytes, 24});
    w.Endpoint(kQ6MAudioOutEndpoint, 0x05, m_OutMaxPacket, 1);
    w.Bytes({8, kCsEndpoint, 0x01, 0, 0, 0, 0, 0});
    if (settings.ExplicitFeedback)
    {
        // One value per millisecond: every 8th microframe at high speed.
        w.Endpoint(kQ6MFeedbackEndpoint, 0x11, hs ? 4 : 3, hs ? 4 : 1);
    }

    w.Interface(kQ6MInInterface, 0, 0, kSubclassStreaming, kProtocolUac2);
    // The two-pipe variant splits the channels evenly: every endpoint of the interface carries the
    // channel count of its AS_GENERAL.
    const ULONG inPipes = Q6MInPipeCount(settings);
    w.Interface(kQ6MInInterface, 1, static_cast<UCHAR>(inPipes), kSubclassStreaming, kProtocolUac2);
    w.Bytes({16, kCsInterface, 0x01, 4, 0x00, 0x01});
    w.Dword(1);
    w.Bytes({static_cast<int>(kQ6MInChannels / inPipes), 0, 0, 0, 0, 0});
    w.Bytes({6, kCsInterface, 0x02, 0x01, kQ6MSubslotBytes, 24});
    // 0x25 marks the asynchronous IN data as implicit feedback for the OUT stream; with a feedback
    // endpoint present, plain 0x05 is enough.
    w.Endpoint(kQ6MAudioInEndpoint, settings.ExplicitFeedback ? 0x05 : 0x25, m_InMaxPacket, 1);
    w.Bytes({8, kCsEndpoint, 0x01, 0, 0, 0, 0, 0});
    if (inPipes == 2)
    {
        w.Endpoint(kQ6MAudioIn2Endpoint, 0x05, m_InMaxPacket, 1);
        w.Bytes({8, kCsEndpoint, 0x01, 0, 0, 0, 0, 0});
    }

    // MIDI streaming, one embedded jack pair per direction; endpoints in the 9-byte audio form.
    w.Interface(kQ6MMidiInterface, 0, 2, kSubclassMidi, 0);
    const SIZE_T midiHeader = w.Mark();
    w.Bytes({7, kCsInterface, 0x01, 0x00, 0x01, 0, 0});
    w.Bytes({6, kCsInterface, 0x02, 0x01, 1, 0});
    w.Bytes({6, kCsInterface, 0x02, 0x02, 2, 0});
    // Jack 3 takes its input from external jack 2, and jack 4 below from embedded jack 1, so the
    // two directions cross.
    w.Bytes({9, kCsInterface, 0x03, 0x01, 3, 1, 2, 1, 0});
    w.Bytes({9, kCsInterface, 0x03, 0x02, 4, 1, 1, 1, 0});
    // Counts the header and the four jacks: 7 + 6 + 6 + 9 + 9 = 37.
    w.PatchWord(midiHeader + 5, static_cast<USHORT>(w.Mark() - midiHeader));
    w.Bytes({9, USB_ENDPOINT_DESCRIPTOR_TYPE, kQ6MMidiOutEndpoint, 0x02});
    w.Word(m_MidiMaxPacket);
    w.Bytes({0, 0, 0});
    w.Bytes({5, kCsEndpoint, 0x01, 1, 1});
    w.Bytes({9, USB_ENDPOINT_DESCRIPTOR_TYPE, kQ6MMidiInEndpoint, 0x02});
    w.Word(m_MidiMaxPacket);
    w.Bytes({0, 0, 0});
    w.Bytes({5, kCsEndpoint, 0x01, 1, 3});

    // Must stay last, since it records the final size. Offset 2 is absolute because
    // m_Configuration was empty when the writer started.
    w.PatchWord(2, static_cast<USHORT>(m_Configuration.size()));
}

} // namespace sim
