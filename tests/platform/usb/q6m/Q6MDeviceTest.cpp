// The simulated Q6M: the descriptors a function driver reads, its requests, clock and faults.

#include "../IsoPacketTable.h"
#include "../UsbFixture.h"

#include <algorithm>
#include <string>

namespace usbtest
{
namespace
{

using Q6MDevice = UsbFixture;

// The descriptor of the type after `from` inside the interface that starts there.
const BYTE* NextInInterface(const std::vector<BYTE>& configuration, const BYTE* from, UCHAR type,
                            UCHAR subtype = 0)
{
    // Walks the descriptors by their length bytes, starting after the one given, which must be a
    // whole descriptor inside the configuration. Subtype 0 matches any subtype.
    const BYTE* end = configuration.data() + configuration.size();
    // Both the length and type bytes must lie inside the buffer, and a length below 2 ends the
    // walk, since a zero length would never advance.
    for (const BYTE* at = from + from[0]; at + 2 <= end && at[0] >= 2; at += at[0])
    {
        if (at[1] == USB_INTERFACE_DESCRIPTOR_TYPE)
        {
            // Another interface descriptor, which may be just another alternate setting, ends the
            // search, so a match can't come from a neighbour.
            return nullptr;
        }
        if (at[1] == type && (subtype == 0 || at[2] == subtype))
        {
            return at;
        }
    }
    return nullptr;
}

struct VariantCase
{
    const char* Name;
    bool HighSpeed;
    bool Feedback;
    bool Selector;
};

constexpr VariantCase kVariants[] = {
    {"high speed", true, false, false},
    {"with feedback endpoint", true, true, false},
    {"with clock selector", true, false, true},
    {"full speed", false, false, false},
};

// Reads the descriptors as a driver would, for each variant: device, product string,
// configuration, then the audio control and streaming parts inside it. Selecting the configuration
// at the end shows that the same descriptors yield usable pipes.
TEST_F(Q6MDevice, PresentsTheDescriptorsAFunctionDriverReads)
{
    for (const VariantCase& v : kVariants)
    {
        SCOPED_TRACE(v.Name);
        TearDown();
        SetUp();
        sim::Q6MSettings settings;
        settings.HighSpeed = v.HighSpeed;
        settings.ExplicitFeedback = v.Feedback;
        settings.ClockSelector = v.Selector;
        settings.VendorId = 0x1234;
        settings.ProductId = 0xABCD;
        settings.FirmwareBcd = 0x1234;
        Plug(settings);

        std::vector<BYTE> device;
        ASSERT_EQ(m_Client->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, device), STATUS_SUCCESS);
        ASSERT_EQ(device.size(), 18u);
        const auto* d = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(device.data());
        EXPECT_EQ(d->bNumConfigurations, 1);
        // The braces copy the field out of the packed descriptor, because EXPECT_EQ binds its
        // arguments by reference.
        EXPECT_EQ(USHORT{d->idVendor}, 0x1234);
        EXPECT_EQ(USHORT{d->idProduct}, 0xABCD);
        EXPECT_EQ(USHORT{d->bcdDevice}, 0x1234);

        std::vector<BYTE> head;
        // The first byte of a string descriptor is its full length, so a short read comes first to
        // learn how much to ask for. 0x0409 is the language ID for US English.
        ASSERT_EQ(m_Client->GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, d->iProduct, 0x0409, 4, head),
                  STATUS_SUCCESS);
        std::vector<BYTE> product;
        ASSERT_EQ(
            m_Client->GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, d->iProduct, 0x0409, head[0] + 2u, product),
            STATUS_SUCCESS);
        // The second read asked for two bytes more than the string has, and must still end at the
        // string's own length.
        ASSERT_EQ(product.size(), head[0]);
        // Two header bytes come before UTF-16 text with no terminator. A length of 20 leaves (20 -
        // 2) / 2 = 9 characters.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(product.data() + 2), (head[0] - 2) / 2),
                  u"Pexlo Q6M");

        std::vector<BYTE> c;
        ASSERT_EQ(m_Client->GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 9, head), STATUS_SUCCESS);
        // Bytes 2 and 3 of the nine-byte header hold the little-endian length of the whole
        // configuration, which the next read asks for.
        const USHORT total = static_cast<USHORT>(head[2] | head[3] << 8);
        ASSERT_EQ(m_Client->GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, total, c), STATUS_SUCCESS);
        ASSERT_EQ(c.size(), total);
        auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
        EXPECT_EQ(configuration->bNumInterfaces, 4);

        // Audio control: the class header right after the interface, its clock entities inside it.
        const BYTE* control = reinterpret_cast<const BYTE*>(
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, 1, 1, 0x20));
        ASSERT_NE(control, nullptr);
        // The class-specific header must follow the interface descriptor directly, so stepping
        // over the interface's own length has to land on type 0x24, subtype 0x01.
        const BYTE* header = control + control[0];
        ASSERT_EQ(header[1], 0x24);
        ASSERT_EQ(header[2], 0x01);
        // Covers the header and the entity descriptors behind it. The check below keeps that span
        // inside the bytes read before the loop walks it.
        const USHORT headerTotal = static_cast<USHORT>(header[6] | header[7] << 8);
        ASSERT_LE(header - c.data() + headerTotal, total);
        const BYTE* source = nullptr;
        const BYTE* selector = nullptr;
        for (const BYTE* at = header; at < header + headerTotal; at += at[0])
        {
            // Keeps the first clock source (0x0A); the next line does the same for the clock
            // selector (0x0B). Both stay null if the span has none.
            source = source == nullptr && at[2] == 0x0A ? at : source;
            selector = selector == nullptr && at[2] == 0x0B ? at : selector;
        }
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source[3], 41);
        // The low two attribute bits give the clock type; 3 is an internal programmable clock, one
        // whose rate the host may set.
        EXPECT_EQ(source[4] & 3, 3);
        EXPECT_EQ(selector != nullptr, v.Selector);

        struct Streaming
        {
            UCHAR Interface;
            UCHAR Endpoint;
            UCHAR Channels;
            USHORT MaxPacket;
        };
        // Samples take 4 bytes, so an OUT frame is 16 bytes and an IN frame 32. At high speed 416
        // and 832 bytes both hold 26 frames, two more than the 24 a microframe needs at 192 kHz.
        // At full speed 3136 and 6272 both hold 196, against 192 a millisecond.
        const Streaming streams[] = {{1, 0x01, 4, static_cast<USHORT>(v.HighSpeed ? 416 : 3136)},
                                     {2, 0x82, 8, static_cast<USHORT>(v.HighSpeed ? 832 : 6272)}};
        for (const Streaming& s : streams)
        {
            SCOPED_TRACE(s.Interface);
            const auto* zero =
                USBD_ParseConfigurationDescriptorEx(configuration, configuration, s.Interface, 0, 1, 2, -1);
            ASSERT_NE(zero, nullptr);
            // Alternate setting 0 has no endpoints, so an idle stream reserves no bus bandwidth.
            EXPECT_EQ(zero->bNumEndpoints, 0);
            const auto* one =
                USBD_ParseConfigurationDescriptorEx(configuration, configuration, s.Interface, 1, 1, 2, -1);
            ASSERT_NE(one, nullptr);
            const BYTE* general = NextInInterface(c, reinterpret_cast<const BYTE*>(one), 0x24, 0x01);
            ASSERT_NE(general, nullptr);
            EXPECT_EQ(general[0], 16);
            // Byte 10 of the general streaming descriptor is the channel count.
            EXPECT_EQ(general[10], s.Channels);
            const BYTE* format = NextInInterface(c, reinterpret_cast<const BYTE*>(one), 0x24, 0x02);
            ASSERT_NE(format, nullptr);
            EXPECT_EQ(format[0], 6);
            // Format type I, and below it the bytes each sample takes in the stream.
            EXPECT_EQ(format[3], 1);
            EXPECT_EQ(format[4], 4);
            // Finds the first endpoint of the alternate setting, so the data endpoint has to come
            // before a feedback endpoint.
            const auto* e = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(
                NextInInterface(c, reinterpret_cast<const BYTE*>(one), USB_ENDPOINT_DESCRIPTOR_TYPE));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->bEndpointAddress, s.Endpoint);
            // Bit 0 set marks the isochronous type here, and bits 2 and 3 reading 01 mean
            // asynchronous: the device runs on its own clock. Bit 1 is masked out.
            EXPECT_EQ(e->bmAttributes & 0x0D, 0x05);
            // With bit 0 already known to be set, this requires bit 4 to be clear, which rules out
            // an explicit feedback endpoint.
            EXPECT_NE(e->bmAttributes & 0x11, 0x11);
            EXPECT_EQ(USHORT{e->wMaxPacketSize}, s.MaxPacket);
            EXPECT_EQ(e->bInterval, 1);
            // The feedback endpoint belongs to the OUT interface, so only interface 1 grows to two
            // endpoints.
            EXPECT_EQ(one->bNumEndpoints, s.Interface == 1 && v.Feedback ? 2 : 1);
        }

        ASSERT_EQ(m_Client->SelectConfiguration(), STATUS_SUCCESS);
        EXPECT_NE(m_Client->Pipe(sim::kQ6MMidiInEndpoint), nullptr);
        // The largest bulk packet is 512 bytes at high speed and 64 at full speed.
        EXPECT_EQ(m_Client->MaxPacket(sim::kQ6MMidiOutEndpoint), v.HighSpeed ? 512 : 64);
        // The feedback endpoint exists only in alternate setting 1, so that setting has to be
        // selected before its pipe is looked up.
        ASSERT_EQ(m_Client->SelectInterface(sim::kQ6MOutInterface, 1), STATUS_SUCCESS);
        EXPECT_EQ(m_Client->Pipe(sim::kQ6MFeedbackEndpoint) != nullptr, v.Feedback);
        EXPECT_EQ(m_Device->AlternateSetting(sim::kQ6MOutInterface), 1);
    }
}

// Each injected fault is used up by one descriptor read. Two stalls fail two reads; the short
// fault then lets one read succeed with 9 of its 18 bytes, and the read after that is whole again.
TEST_F(Q6MDevice, FailsInjectedDescriptorReadsThenRecovers)
{
    Plug();
    std::vector<BYTE> d;
    USBD_STATUS usbd = 0;
    m_Device->FailDescriptorReads(2, sim::Q6MDescriptorFault::Stall);
    EXPECT_EQ(m_Client->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, d, &usbd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(usbd, USBD_STATUS_STALL_PID);
    EXPECT_EQ(m_Client->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, d), STATUS_UNSUCCESSFUL);
    m_Device->FailDescriptorReads(1, sim::Q6MDescriptorFault::Short);
    EXPECT_EQ(m_Client->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, d), STATUS_SUCCESS);
    EXPECT_EQ(d.size(), 9u);
    EXPECT_EQ(m_Client->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, d), STATUS_SUCCESS);
    EXPECT_EQ(d.size(), 18u);
}

TEST_F(Q6MDevice, AnswersClockRequestsAndTheirFaults)
{
    sim::Q6MSettings settings;
    settings.ClockSelector = true;
    Plug(settings);
    // Reads an entity's current value. The buffer starts zeroed, so one-byte answers need no
    // special case, and three bytes are enough for the highest rate, 192000 (0x2EE00).
    auto get = [&](UCHAR entity, USHORT control, ULONG size) {
        BYTE data[4] = {};
        ULONG length = size;
        EXPECT_EQ(
            m_Client->ClassRequest(true, 1, control, static_cast<USHORT>(entity << 8 | 1), data, length),
            STATUS_SUCCESS);
        return static_cast<ULONG>(data[0] | data[1] << 8 | data[2] << 16);
    };
    // Returns the status instead of checking it, because some of the writes below are meant to
    // fail.
    auto set = [&](UCHAR entity, USHORT control, ULONG value, ULONG size) {
        BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), 0};
        ULONG length = size;
        return m_Client->ClassRequest(false, 1, control, static_cast<USHORT>(entity << 8), data, length);
    };

    // Control 0x0200 asks whether the clock is valid and 0x0100 asks for its rate.
    EXPECT_EQ(get(42, 0x0200, 1), 1u);
    EXPECT_EQ(get(42, 0x0100, 4), 48000u);
    m_Device->SetExternalClockLocked(false);
    EXPECT_EQ(get(42, 0x0200, 1), 0u);
    // Only clock 42 follows the external lock; the internal clock 41 stays valid.
    EXPECT_EQ(get(41, 0x0200, 1), 1u);

    // The last rate written stays in force, and the stall check below relies on it being 192000.
    for (ULONG rate : sim::kQ6MRates)
    {
        EXPECT_EQ(set(41, 0x0100, rate, 4), STATUS_SUCCESS);
        EXPECT_EQ(get(41, 0x0100, 4), rate);
    }
    m_Device->SetRateWritesStall(true);
    EXPECT_EQ(set(41, 0x0100, 48000, 4), STATUS_UNSUCCESSFUL);
    // A stalled write must leave the rate as it was.
    EXPECT_EQ(m_Device->Rate(), 192000u);

    EXPECT_EQ(set(sim::kQ6MClockSelectorId, 0x0100, 0, 1), STATUS_UNSUCCESSFUL); // inputs count from 1
    EXPECT_EQ(set(sim::kQ6MClockSelectorId, 0x0100, 2, 1), STATUS_SUCCESS);
    EXPECT_EQ(m_Device->ClockSelectorInput(), 2);
}

// Drives the audio model directly, with no host or bus, and compares both the length and the value
// of one feedback packet.
TEST(Q6MAudio, ReportsItsClockOnTheFeedbackEndpoint)
{
    struct Case
    {
        const char* Name;
        bool HighSpeed;
        ULONG Rate;
        LONG Ppm;
        sim::Q6MFeedbackFault Fault;
        ULONG Length;
        ULONG Value;
    };
    // High speed reports frames per microframe as 16.16 in four bytes: 48000 / 8000 = 6 gives
    // 0x60000, 44100 gives 5.5125 or 0x58333, and 1000 ppm on 48000 gives 6.006 or 0x60189. Full
    // speed reports frames per millisecond as 10.14 in three bytes: 48 gives 0xC0000. The
    // wrong-format fault swaps the number but keeps the length the bus speed calls for.
    const Case cases[] = {
        {"high speed 48k", true, 48000, 0, sim::Q6MFeedbackFault::None, 4, 0x00060000},
        {"high speed 44.1k", true, 44100, 0, sim::Q6MFeedbackFault::None, 4, 0x00058333},
        {"high speed 48k 1000 ppm fast", true, 48000, 1000, sim::Q6MFeedbackFault::None, 4, 0x00060189},
        {"full speed 48k", false, 48000, 0, sim::Q6MFeedbackFault::None, 3, 0x0C0000},
        {"high speed, full-speed format", true, 48000, 0, sim::Q6MFeedbackFault::WrongFormat, 4, 0x000C0000},
        {"full speed, high-speed format", false, 48000, 0, sim::Q6MFeedbackFault::WrongFormat, 3, 0x060000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        sim::Q6MSettings settings;
        settings.PowerOnRate = c.Rate;
        settings.RateOffsetPpm = c.Ppm;
        sim::Q6MAudio audio(settings);
        audio.SetFeedbackFault(c.Fault);
        BYTE data[8] = {};
        IsoPacketTable table(data);
        table.AddIn(0, 4);
        audio.ProduceFeedback(table.Packets(), c.HighSpeed);
        EXPECT_EQ(table.Length(0), c.Length);
        // Compares all four bytes; a three-byte answer leaves the last one at its initial zero.
        EXPECT_EQ(static_cast<ULONG>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24), c.Value);
    }
}

TEST(Q6MAudio, InjectsFaultsIntoTheNextInMilliseconds)
{
    struct Case
    {
        const char* Name;
        sim::Q6MInFault Fault;
        ULONG Frames;
        ULONG EmptyPackets;
        ULONG ErrorPackets;
    };
    // At 48000 each of the eight packets carries 6 frames, so one empty packet leaves 42. The
    // short millisecond loses 3 frames without emptying a packet, and a packet error keeps all 48
    // but marks one packet.
    const Case cases[] = {
        {"none", sim::Q6MInFault::None, 48, 0, 0},
        {"empty packet", sim::Q6MInFault::EmptyPacket, 42, 1, 0},
        {"short millisecond", sim::Q6MInFault::ShortMillisecond, 45, 0, 0},
        {"packet error", sim::Q6MInFault::PacketError, 48, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        sim::Q6MSettings settings;
        settings.PowerOnRate = 48000;
        sim::Q6MAudio audio(settings);
        audio.SetInStreaming(true);
        // Faults two milliseconds; the loop runs three, so the last one shows that the stream
        // returns to normal.
        audio.InjectInFault(c.Fault, 2);
        std::vector<BYTE> buffer(8 * 832);
        for (ULONG ms = 0; ms < 3; ++ms)
        {
            IsoPacketTable table(buffer.data());
            for (ULONG i = 0; i < 8; ++i)
            {
                table.AddIn(i * 832, 832);
            }
            audio.ProduceIn(100 + ms, table.Packets());
            ULONG frames = 0, empty = 0, errors = 0;
            for (ULONG i = 0; i < 8; ++i)
            {
                frames += table.Length(i) / sim::kQ6MInFrameBytes;
                empty += table.Length(i) == 0 ? 1 : 0;
                errors += table.Garbled(i) ? 1 : 0;
            }
            const bool faulty = ms < 2;
            EXPECT_EQ(frames, faulty ? c.Frames : 48u);
            EXPECT_EQ(empty, faulty ? c.EmptyPackets : 0u);
            EXPECT_EQ(errors, faulty ? c.ErrorPackets : 0u);
        }
        // Frames lost to a fault still advance the generator.
        EXPECT_EQ(audio.InFramesProduced(), 3 * 48u);
    }
}

// Packets packed back to back take the clock's frames in one run; a packet short of room or
// dropped by a fault breaks the run, and the frames it loses are skipped, not shifted: in the
// counter and in the loop-back line alike, with few frames a packet and with several rounds of them.
TEST(Q6MAudio, WritesEveryInPacketLayoutWithTheFramesInOrder)
{
    struct Case
    {
        const char* Name;
        LONG StrideDelta; // packet i starts at i * (share + delta) frames
        LONG RoomDelta;   // every packet has room for share + delta frames
        sim::Q6MInFault Fault;
    };
    // A packet's share is 6 frames at 48000 and 24 at 192000. Two frames too few leave room for 4
    // or 22, and one too few for 5 or 23.
    const Case cases[] = {
        {"back to back", 0, 0, sim::Q6MInFault::None},
        {"apart", 2, 2, sim::Q6MInFault::None},
        {"back to back, one packet empty", 0, 0, sim::Q6MInFault::EmptyPacket},
        {"back to back, too little room", -2, -2, sim::Q6MInFault::None},
        {"apart, room for an odd number", 2, -1, sim::Q6MInFault::None},
    };
    // Looping back, IN frame n carries OUT frame n - kDelay on the first channels.
    constexpr ULONG kDelay = 5;
    auto outSample = [](ULONG channel, ULONG frame) { return static_cast<LONG>(channel << 28 | frame); };
    for (ULONG rate : {48000u, 192000u})
    {
        const ULONG frames = rate / 1000;
        const ULONG share = frames / 8;
        for (sim::Q6MInputMode mode : {sim::Q6MInputMode::Generator, sim::Q6MInputMode::Loopback})
        {
            const bool loopback = mode == sim::Q6MInputMode::Loopback;
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::string(c.Name) + (loopback ? ", looping back, " : ", ") + std::to_string(rate));
                // Adding a negative delta to an unsigned share wraps around to the right result: 6
                // + (-2) is 4. The deltas must stay smaller than the share.
                const ULONG stride = share + c.StrideDelta;
                const ULONG room = share + c.RoomDelta;
                sim::Q6MSettings settings;
                settings.PowerOnRate = rate;
                settings.InputMode = mode;
                settings.LoopbackDelayFrames = kDelay;
                sim::Q6MAudio audio(settings);
                audio.SetInStreaming(true);
                audio.SetOutStreaming(true);
                std::vector<LONG> out(frames * sim::kQ6MOutChannels);
                for (ULONG f = 0; f < frames; ++f)
                {
                    for (ULONG ch = 0; ch < sim::kQ6MOutChannels; ++ch)
                    {
                        out[f * sim::kQ6MOutChannels + ch] = outSample(ch, f);
                    }
                }
                IsoPacketTable outTable(reinterpret_cast<BYTE*>(out.data()));
                outTable.AddOut(0, static_cast<ULONG>(out.size() * sizeof(LONG)));
                // Hands over a whole OUT millisecond one bus frame before IN is produced. IN needs
                // only frames up to 42 of 48 with the delay of 5, so the loop-back line can't run
                // dry.
                audio.ConsumeOut(99, outTable.Packets());
                audio.InjectInFault(c.Fault, 1);
                // Sized for the widest layout in the table, a stride of share + 2, so the narrower
                // ones fit as well.
                std::vector<BYTE> buffer(8 * (share + 2) * sim::kQ6MInFrameBytes);
                IsoPacketTable table(buffer.data());
                for (ULONG i = 0; i < 8; ++i)
                {
                    table.AddIn(i * stride * sim::kQ6MInFrameBytes, room * sim::kQ6MInFrameBytes);
                }
                audio.ProduceIn(100, table.Packets());
                // The clock gives each packet its share; packet i's frames are share * i on, as many
                // as it kept.
                ULONG sent = 0;
                for (ULONG i = 0; i < 8; ++i)
                {
                    const ULONG kept = table.Length(i) / sim::kQ6MInFrameBytes;
                    // The empty-packet fault drops the packet with index 4, the fifth of the
                    // eight.
                    const bool dropped = c.Fault == sim::Q6MInFault::EmptyPacket && i == 4;
                    EXPECT_EQ(kept, dropped ? 0 : std::min(share, room)) << "packet " << i;
                    const LONG* words = reinterpret_cast<const LONG*>(table.Data(i));
                    for (ULONG f = 0; f < kept; ++f)
                    {
                        // Counts from the packet's share and not from what earlier packets kept.
                        // At 48000 with room for 4, packet 0 holds frames 0 to 3 and packet 1
                        // starts at 6; frames 4 and 5 are lost.
                        const ULONG frame = share * i + f;
                        for (ULONG ch = 0; ch < sim::kQ6MInChannels; ++ch)
                        {
                            LONG expected = sim::Q6MCounterSample(ch, frame);
                            if (loopback && ch < sim::kQ6MOutChannels)
                            {
                                // The first five frames come before any looped OUT frame and must
                                // be silent; frame 5 carries OUT frame 0.
                                expected = frame < kDelay ? 0 : outSample(ch, frame - kDelay);
                            }
                            ASSERT_EQ(words[f * sim::kQ6MInChannels + ch], expected)
                                << "packet " << i << " frame " << f << " channel " << ch;
                        }
                    }
                    sent += kept;
                }
                // Lost frames still count as produced. With room for 4 of 6 frames, a 48-frame
                // millisecond sends 32 and loses 16.
                EXPECT_EQ(audio.InFramesLost(), frames - sent);
                EXPECT_EQ(audio.InFramesProduced(), frames);
            }
        }
    }
}

TEST(Q6MMidi, EncodesMessagesAsUsbMidiEvents)
{
    struct Case
    {
        const char* Name;
        std::vector<BYTE> Bytes;
        std::vector<BYTE> Events;
    };
    // Each event is four bytes. The first holds the cable number, 2 here, in its high half and a
    // code for the message kind in its low half; unused bytes are zero. Sysex goes out three bytes
    // at a time under code 4, and its last event uses 5 or 7 for one or three remaining bytes, so
    // F0 7E 01 F7 becomes a code 4 event and a code 5 event.
    const Case cases[] = {
        {"note on", {0x90, 0x40, 0x7F}, {0x29, 0x90, 0x40, 0x7F}},
        {"program change", {0xC3, 0x05}, {0x2C, 0xC3, 0x05, 0x00}},
        {"clock", {0xF8}, {0x2F, 0xF8, 0x00, 0x00}},
        {"song position", {0xF2, 0x01, 0x02}, {0x23, 0xF2, 0x01, 0x02}},
        {"sysex of four", {0xF0, 0x7E, 0x01, 0xF7}, {0x24, 0xF0, 0x7E, 0x01, 0x25, 0xF7, 0x00, 0x00}},
        {"sysex of three", {0xF0, 0x01, 0xF7}, {0x27, 0xF0, 0x01, 0xF7}},
        {"stray data byte skipped", {0x12, 0x80, 0x40, 0x00}, {0x28, 0x80, 0x40, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        sim::Q6MMidi midi(sim::Q6MSettings{});
        // Sends on cable 2 and expects the number of events back, not the number of bytes.
        EXPECT_EQ(midi.SendMessages(2, c.Bytes.data(), static_cast<ULONG>(c.Bytes.size())),
                  c.Events.size() / 4);
        std::vector<BYTE> out(64);
        // ProduceIn writes into the full 64 bytes first; the vector then shrinks to the count it
        // returned, so the comparison also catches extra events.
        out.resize(midi.ProduceIn(out.data(), static_cast<ULONG>(out.size())));
        EXPECT_EQ(out, c.Events);
    }
}

// The running rate is that of the selected clock, falling back to the internal one while the
// external clock is unlocked. The steps build on each other: every expected rate depends on the
// writes before it.
TEST_F(Q6MDevice, AudioRunsAtTheClockTheSelectorPicks)
{
    sim::Q6MSettings settings;
    settings.ClockSelector = true;
    settings.ExternalRate = 96000;
    Plug(settings);
    // Control 0x0100 means the rate on a clock source and the chosen input on the selector, so one
    // helper serves both; only the size differs, 4 bytes against 1.
    auto set = [&](UCHAR entity, ULONG value, ULONG size) {
        BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16), 0};
        ULONG length = size;
        return m_Client->ClassRequest(false, 1, 0x0100, static_cast<USHORT>(entity << 8), data, length);
    };
    ASSERT_EQ(set(41, 48000, 4), STATUS_SUCCESS);
    EXPECT_EQ(m_Device->Rate(), 48000u);
    // Input 2 is the external clock, so the rate jumps to the 96000 set above without any rate
    // write.
    ASSERT_EQ(set(sim::kQ6MClockSelectorId, 2, 1), STATUS_SUCCESS);
    EXPECT_EQ(m_Device->Rate(), 96000u);
    m_Device->SetExternalRate(44100);
    EXPECT_EQ(m_Device->Rate(), 44100u);
    // A rate write sets the internal clock only; it runs once the external clock is gone.
    ASSERT_EQ(set(41, 88200, 4), STATUS_SUCCESS);
    EXPECT_EQ(m_Device->Rate(), 44100u);
    EXPECT_EQ(m_Device->InternalRate(), 88200u);
    m_Device->SetExternalClockLocked(false);
    EXPECT_EQ(m_Device->Rate(), 88200u);
    // The selector still points at input 2, so regaining lock brings the external rate back with
    // no new request.
    m_Device->SetExternalClockLocked(true);
    EXPECT_EQ(m_Device->Rate(), 44100u);
    ASSERT_EQ(set(sim::kQ6MClockSelectorId, 1, 1), STATUS_SUCCESS);
    EXPECT_EQ(m_Device->Rate(), 88200u);
}

TEST(Q6MInPipes, TheTwoPipeVariantSplitsTheChannelsOverTwoEndpoints)
{
    sim::Q6MSettings settings;
    settings.InPipes = 2;
    const sim::Q6MDescriptors descriptors(settings);
    // A copy that can be modified, as the parsing routine takes a non-const pointer.
    std::vector<BYTE> c = descriptors.Configuration();
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
    const BYTE* in = reinterpret_cast<const BYTE*>(
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, sim::kQ6MInInterface, 1, -1, -1, -1));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in[4], 2); // bNumEndpoints
    const BYTE* general = NextInInterface(c, in, 0x24, 0x01);
    ASSERT_NE(general, nullptr);
    // Each pipe carries four of the eight channels, so the interface describes 4.
    EXPECT_EQ(general[10], 4);
    const BYTE* first = NextInInterface(c, in, USB_ENDPOINT_DESCRIPTOR_TYPE);
    ASSERT_NE(first, nullptr);
    // Searching on from the first endpoint finds the second within the same alternate setting.
    const BYTE* second = NextInInterface(c, first, USB_ENDPOINT_DESCRIPTOR_TYPE);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first[2], sim::kQ6MAudioInEndpoint);
    EXPECT_EQ(second[2], sim::kQ6MAudioIn2Endpoint);
    // Four channels of 4 bytes make 16 bytes a frame, so 416 bytes hold 26 frames, half the
    // single-pipe packet size for the same frame count.
    EXPECT_EQ(first[4] | first[5] << 8, 416);
    EXPECT_EQ(second[4] | second[5] << 8, 416);
}

// Reads one bus frame of one pipe into samples (four per frame); answers the frames.
ULONG ReadPipe(sim::Q6MInPipes& pipes, sim::Q6MAudio& audio, ULONG pipe, ULONG busFrame, std::vector<LONG>& samples)
{
    // Offers the pipe eight packets of 416 bytes, then joins what each one received into a gapless
    // run. Earlier contents of samples are replaced, and an empty packet adds nothing.
    std::vector<BYTE> buffer(8 * 416);
    IsoPacketTable table(buffer.data());
    for (ULONG i = 0; i < 8; ++i)
    {
        table.AddIn(i * 416, 416);
    }
    pipes.Produce(audio, pipe, busFrame, table.Packets());
    samples.clear();
    for (ULONG i = 0; i < 8; ++i)
    {
        const LONG* words = reinterpret_cast<const LONG*>(table.Data(i));
        // Length is in bytes and a sample takes 4; the division by 4 in the return value is by
        // channels instead.
        samples.insert(samples.end(), words, words + table.Length(i) / 4);
    }
    return static_cast<ULONG>(samples.size() / 4);
}

TEST(Q6MInPipes, EachPipeSendsItsChannelsOfItsOwnBusFrame)
{
    sim::Q6MSettings settings;
    settings.PowerOnRate = 48000;
    settings.InputMode = sim::Q6MInputMode::Generator;
    sim::Q6MAudio audio(settings);
    audio.SetInStreaming(true);
    sim::Q6MInPipes pipes(2);
    std::vector<LONG> samples;
    // Pipe 0 carries channels 0 to 3 and pipe 1 channels 4 to 7. A failed ASSERT leaves only this
    // lambda, so the test goes on with its next step.
    auto expectHalf = [&](ULONG pipe, ULONGLONG firstFrame) {
        for (ULONG f = 0; f < samples.size() / 4; ++f)
        {
            for (ULONG c = 0; c < 4; ++c)
            {
                ASSERT_EQ(samples[f * 4 + c], sim::Q6MCounterSample(4 * pipe + c, firstFrame + f));
            }
        }
    };

    // One millisecond, the second pipe first.
    ASSERT_EQ(ReadPipe(pipes, audio, 1, 100, samples), 48u);
    expectHalf(1, 0);
    ASSERT_EQ(ReadPipe(pipes, audio, 0, 100, samples), 48u);
    expectHalf(0, 0);
    // The second pipe runs ten milliseconds ahead: the first still gets its own frames.
    for (ULONG frame = 101; frame <= 110; ++frame)
    {
        ASSERT_EQ(ReadPipe(pipes, audio, 1, frame, samples), 48u);
    }
    ASSERT_EQ(ReadPipe(pipes, audio, 0, 101, samples), 48u);
    // Bus frame 101 is one millisecond after the first, so pipe 0 gets frames from 48 on, although
    // pipe 1 has already read up to bus frame 110.
    expectHalf(0, 48);
    EXPECT_EQ(audio.InFramesLost(), 0u);
    // A fault on one pipe only.
    pipes.InjectFault(0, sim::Q6MInFault::ShortMillisecond, 1);
    EXPECT_EQ(ReadPipe(pipes, audio, 0, 102, samples), 45u);
    EXPECT_EQ(ReadPipe(pipes, audio, 1, 111, samples), 48u);
    // Beyond the kept milliseconds the frames are gone, and count as lost.
    ASSERT_EQ(ReadPipe(pipes, audio, 1, 130, samples), 48u);
    // Pipe 1 has moved on to bus frame 130, so the millisecond pipe 0 asks for is no longer held
    // and the answer is empty instead of wrong frames.
    EXPECT_EQ(ReadPipe(pipes, audio, 0, 103, samples), 0u);
    // More than the 3 frames of the short millisecond, so the ones dropped here are counted too.
    EXPECT_GT(audio.InFramesLost(), 3u);
    // Bus frames 100 to 130 make 31 milliseconds of 48 frames. Each counts once, not once per
    // pipe, and those no pipe read are included.
    EXPECT_EQ(audio.InFramesProduced(), 31u * 48);
}

} // namespace
} // namespace usbtest
