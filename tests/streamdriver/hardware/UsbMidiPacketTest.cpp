/*
 * Checks the conversion between MIDI byte streams and four-byte USB-MIDI packets in both
 * directions. The outgoing tests send bytes through a stream opened on one cable, drain the rig,
 * and inspect the packets its transport collected. The round trip then loops those packets back
 * and compares what the input sinks received with a table of expected bytes. The incoming tests
 * skip the encoder and hand raw packet bytes straight to DeliverUsbMidiPackets, including
 * malformed data and calls that must be refused.
 */
#include "tests/streamdriver/hardware/MidiTestRig.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <ostream>
#include <string>

namespace
{

struct RoundTripCase
{
    // Also becomes the suffix of the generated test name, so two names must still differ once each
    // character other than a letter or digit has turned into an underscore.
    const char* name;
    // Each inner element is passed to its own Send call, so a case can cut a message anywhere and
    // check that parser state carries over to the next call.
    std::vector<Bytes> sends;
    // Real-time bytes of one time stamp leave before everything else.
    Bytes expected;
};

// Names the case in test listings instead of its raw bytes.
void PrintTo(const RoundTripCase& value, std::ostream* os)
{
    *os << value.name;
}

// Builds F0, the data bytes and F7. With the clock on, an F8 follows every 50th data byte, so 600
// data bytes carry 12 clocks and the result is 614 bytes long.
Bytes LongSysEx(size_t dataBytes, bool withClock)
{
    Bytes bytes = {0xF0};
    for (size_t i = 0; i < dataBytes; ++i)
    {
        // The remainder keeps data below 0x80; a larger value would read as a status byte and cut
        // the message short.
        bytes.push_back(static_cast<UCHAR>(i % 128));
        if (withClock && i % 50 == 49)
        {
            bytes.push_back(0xF8);
        }
    }
    bytes.push_back(0xF7);
    return bytes;
}

// Takes its own copy, so the caller's sequence keeps the removed bytes.
Bytes Without(Bytes bytes, UCHAR removed)
{
    std::erase(bytes, removed);
    return bytes;
}

// Cuts the bytes into consecutive pieces, the last one possibly shorter: 1002 bytes in pieces of
// 97 give ten full pieces and one of 32. The piece size must not be zero, or the loop would never
// advance. Empty input gives no pieces.
std::vector<Bytes> Split(const Bytes& bytes, size_t piece)
{
    std::vector<Bytes> pieces;
    for (size_t i = 0; i < bytes.size(); i += piece)
    {
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), i + piece)));
    }
    return pieces;
}

std::vector<RoundTripCase> RoundTripCases()
{
    const Bytes longSysEx = LongSysEx(1000, false);
    const Bytes clockedSysEx = LongSysEx(600, true);
    // The count must match the clocks LongSysEx inserts for 600 data bytes. Parentheses matter
    // here: braces would make a two-byte sequence of 12 and 0xF8.
    Bytes clockedExpected(12, 0xF8);
    const Bytes clockedData = Without(clockedSysEx, 0xF8);
    clockedExpected.insert(clockedExpected.end(), clockedData.begin(), clockedData.end());
    // Several results differ from the input on purpose. Running status is written out, so 90 3C 40
    // 3C 00 gains a second 90. After F6 there is no running status, so the following 3C travels as
    // a lone byte. A cut-off sysex keeps the bytes already sent and gets no F7, while a cut-off
    // short message vanishes. F4 takes 01 and 02 with it, but 03 passes through as a stray byte.
    return {
        {"note with running status",
         {{0x90, 0x3C, 0x40, 0x3C, 0x00, 0x80, 0x3C, 0x40}},
         {0x90, 0x3C, 0x40, 0x90, 0x3C, 0x00, 0x80, 0x3C, 0x40}},
        {"two-byte running status",
         {{0xC0, 0x05, 0x06, 0xD1, 0x10, 0x20}},
         {0xC0, 0x05, 0xC0, 0x06, 0xD1, 0x10, 0xD1, 0x20}},
        {"running status across sends",
         {{0xB0, 0x07}, {0x64, 0x0A}, {0x20}},
         {0xB0, 0x07, 0x64, 0xB0, 0x0A, 0x20}},
        {"message split byte by byte", {{0xE0}, {0x00}, {0x40}}, {0xE0, 0x00, 0x40}},
        {"system common",
         {{0xF1, 0x21, 0xF2, 0x01, 0x02, 0xF3, 0x05, 0xF6}},
         {0xF1, 0x21, 0xF2, 0x01, 0x02, 0xF3, 0x05, 0xF6}},
        {"system common clears running status",
         {{0x90, 0x3C, 0x40, 0xF6, 0x3C}},
         {0x90, 0x3C, 0x40, 0xF6, 0x3C}},
        {"sysex ending with no pending byte",
         {{0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}},
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}},
        {"sysex ending with one pending byte",
         {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}},
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}},
        {"sysex ending with two pending bytes",
         {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}},
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}},
        {"shortest sysex", {{0xF0, 0xF7}}, {0xF0, 0xF7}},
        {"long sysex in one send", {longSysEx}, longSysEx},
        {"long sysex in odd pieces", Split(longSysEx, 97), longSysEx},
        {"real-time bytes inside a sysex", Split(clockedSysEx, 64), clockedExpected},
        {"real-time byte inside a short message",
         {{0x90, 0x3C, 0xF8, 0x40, 0xFE}},
         {0xF8, 0xFE, 0x90, 0x3C, 0x40}},
        {"real-time bytes keep running status",
         {{0x90, 0x3C, 0x40, 0xFA, 0x3E, 0x41}},
         {0xFA, 0x90, 0x3C, 0x40, 0x90, 0x3E, 0x41}},
        {"sysex cut off by a status byte", {{0xF0, 1, 2, 0x90, 0x3C, 0x40}}, {0xF0, 1, 2, 0x90, 0x3C, 0x40}},
        {"short message cut off by a status byte", {{0x90, 0x3C, 0x80, 0x3C, 0x40}}, {0x80, 0x3C, 0x40}},
        {"undefined status swallows two data bytes",
         {{0xF4, 0x01, 0x02, 0x03, 0xF5, 0x90, 0x3C, 0x40}},
         {0x03, 0x90, 0x3C, 0x40}},
        {"undefined real-time bytes are ignored", {{0xF9, 0x90, 0x3C, 0xFD, 0x40}}, {0x90, 0x3C, 0x40}},
        {"data byte without running status", {{0x3C, 0x40}}, {0x3C, 0x40}},
        {"lone end of exclusive is dropped with its data",
         {{0xF7, 0x01, 0x02, 0x90, 0x3C, 0x40}},
         {0x90, 0x3C, 0x40}},
    };
}

TEST(UsbMidiPacket, CodeIndexNumbersOfOutgoingMessages)
{
    struct Case
    {
        const char* name;
        Bytes send;
        // The expected low nibble of each packet's first byte, in sending order.
        std::vector<UCHAR> cins;
    };
    // A sysex is cut into groups of three bytes, and the last group picks the code: 10 bytes split
    // 3+3+3+1 and end with 0x5, 11 bytes leave two and end with 0x6, and 9 bytes end on a full
    // group with 0x7. When 0x80 interrupts F0 01, those two waiting bytes leave with 0x6 before
    // the new message. For channel messages the code equals the high nibble of the status byte.
    const Case cases[] = {
        {"sysex of 10 bytes", {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}, {0x4, 0x4, 0x4, 0x5}},
        {"sysex of 9 bytes", {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}, {0x4, 0x4, 0x7}},
        {"sysex of 11 bytes", {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}, {0x4, 0x4, 0x4, 0x6}},
        {"sysex cut after 2 bytes", {0xF0, 1, 0x80, 1, 2}, {0x6, 0x8}},
        {"channel messages",
         {0x80, 1, 2, 0x91, 1, 2, 0xA2, 1, 2, 0xB3, 1, 2, 0xC4, 1, 0xD5, 1, 0xE6, 1, 2},
         {0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE}},
        {"system common", {0xF1, 1, 0xF2, 1, 2, 0xF3, 1, 0xF6}, {0x2, 0x3, 0x2, 0x5}},
        {"real time", {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}, {0xF, 0xF, 0xF, 0xF, 0xF, 0xF}},
        {"stray data byte", {0x7F}, {0xF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::Machine::Boot();
        {
            // The inner block destroys the rig, and with it the stream's surroundings, before the
            // pool is checked for outstanding allocations and the machine is shut down.
            MidiRig rig;
            RecordingOutSink sink;
            MidiOutStream* stream = rig.OpenOut(2, &sink);
            ASSERT_GE(stream->Send(0, c.send.data(), static_cast<ULONG>(c.send.size())), 0);
            rig.Drain();
            std::vector<UCHAR> cins;
            for (const Packet& packet : rig.Transport.Packets)
            {
                // The high nibble of the first byte carries the cable, here the 2 given to
                // OpenOut.
                EXPECT_EQ(2, packet[0] >> 4);
                cins.push_back(packet[0] & 0x0F);
            }
            EXPECT_EQ(c.cins, cins);
        }
        EXPECT_EQ("", sim::CurrentKernel().GetPool().Outstanding());
        sim::Machine::Shutdown();
    }
}

class UsbMidiPacketRoundTrip : public MidiMachineTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

// Bytes sent on one cable come back unchanged (running status written out) on the input stream
// of that cable only, and every buffer a sysex message held is given back.
TEST_P(UsbMidiPacketRoundTrip, BytesSurviveEncodeAndDecodeOnEveryCable)
{
    const RoundTripCase& c = GetParam();
    for (ULONG cable = 0; cable < MidiRig::kPorts; ++cable)
    {
        SCOPED_TRACE("cable " + std::to_string(cable));
        MidiRig rig;
        RecordingOutSink outSink;
        RecordingInSink inSinks[MidiRig::kPorts];
        // Inputs are open on every port, not just the one under test, so that bytes routed to a
        // wrong cable show up in some sink.
        for (ULONG port = 0; port < MidiRig::kPorts; ++port)
        {
            rig.OpenIn(port, &inSinks[port]);
        }
        MidiOutStream* stream = rig.OpenOut(cable, &outSink);
        // These copies must outlive the sending loop, because a sysex buffer can stay held after
        // Send returns and is read from here until it is completed.
        std::deque<Bytes> buffers(c.sends.begin(), c.sends.end());
        size_t held = 0;
        for (const Bytes& buffer : buffers)
        {
            const LONG result = stream->Send(0, buffer.data(), static_cast<ULONG>(buffer.size()));
            ASSERT_TRUE(result == 0 || result == 1) << result;
            // A result of 1 marks a buffer that is still held and 0 one that is not, so the sum is
            // the number of completions the sink must have seen by the end.
            held += static_cast<size_t>(result);
        }
        EXPECT_EQ(0, rig.Drain());
        for (const Packet& packet : rig.Transport.Packets)
        {
            ASSERT_EQ(cable, static_cast<ULONG>(packet[0] >> 4));
        }
        // Needs the preceding Drain, which moves the sent data into the transport's packets.
        EXPECT_EQ(0, rig.LoopBack());
        for (ULONG port = 0; port < MidiRig::kPorts; ++port)
        {
            EXPECT_EQ(port == cable ? c.expected : Bytes{}, inSinks[port].Received) << "port " << port;
        }
        EXPECT_EQ(held, outSink.Completed.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, UsbMidiPacketRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "two-byte running status" becomes
                             // "two_byte_running_status".
                             std::string name = info.param.name;
                             for (char& ch : name)
                             {
                                 // The cast is needed because isalnum is undefined for negative
                                 // char values other than EOF.
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                 {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

class UsbMidiPacketIn : public MidiMachineTest
{
};

// Bulk IN data as the device may send it, well formed or not: valid packets are all delivered,
// reserved and partial packets are skipped, and nothing is read beyond the data.
TEST_F(UsbMidiPacketIn, MalformedBulkDataLosesNoValidEvent)
{
    struct Case
    {
        const char* name;
        Bytes wire;
        Bytes cable1;
        // One flag for each packet delivered to cable 1, so its length also checks how many
        // packets got through.
        std::vector<bool> completes;
    };
    // The first byte of each packet holds the cable in its high nibble and the code in its low
    // one; 0x19 is cable 1, code 9. The code alone sets how many bytes are passed on: 0x12 yields
    // F8 00 although F8 is a one-byte message. Code 5 covers two meanings, so the byte decides the
    // flag: F7 ends a sysex and gives false, F6 is a whole message and gives true.
    const Case cases[] = {
        {"zero length", {}, {}, {}},
        {"shorter than a packet", {0x19, 0x90}, {}, {}},
        {"odd length keeps the whole packets",
         {0x19, 0x90, 0x3C, 0x40, 0x19, 0x80, 0x3C},
         {0x90, 0x3C, 0x40},
         {true}},
        {"reserved CINs dropped", {0x10, 1, 2, 3, 0x11, 4, 5, 6, 0x1C, 0xC0, 0x05, 0}, {0xC0, 0x05}, {true}},
        {"wrong CIN for the bytes passed on by count",
         {0x19, 0x3C, 0x40, 0x00, 0x12, 0xF8, 0x00, 0x00, 0x19, 0x90, 0x3C, 0x40},
         {0x3C, 0x40, 0x00, 0xF8, 0x00, 0x90, 0x3C, 0x40},
         {true, true, true}},
        {"sysex parts are incomplete",
         {0x14, 0xF0, 1, 2, 0x15, 0xF7, 0, 0, 0x15, 0xF6, 0, 0, 0x16, 3, 0xF7, 0, 0x17, 4, 5, 0xF7},
         {0xF0, 1, 2, 0xF7, 0xF6, 3, 0xF7, 4, 5, 0xF7},
         {false, false, true, false, false}},
        {"other cables go elsewhere", {0x09, 0x90, 1, 2, 0x39, 0x91, 1, 2, 0x1F, 0xF8, 0, 0}, {0xF8}, {true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MidiRig rig;
        RecordingInSink sinks[MidiRig::kPorts];
        for (ULONG port = 0; port < MidiRig::kPorts; ++port)
        {
            rig.OpenIn(port, &sinks[port]);
        }
        // Exactly the given bytes, so that a read beyond them is caught.
        std::unique_ptr<UCHAR[]> wire(new UCHAR[c.wire.size() + 1]);
        std::copy(c.wire.begin(), c.wire.end(), wire.get());
        // Malformed data still returns 0; only the sink shows what was skipped.
        EXPECT_EQ(0, DeliverUsbMidiPackets(rig.Client.get(), MidiRig::kFormatId, 5, wire.get(),
                                           static_cast<ULONG>(c.wire.size())));
        EXPECT_EQ(c.cable1, sinks[1].Received);
        EXPECT_EQ(c.completes, sinks[1].Completes);
    }
}

TEST_F(UsbMidiPacketIn, RefusedDeliveryStopsAtTheFirstPacket)
{
    MidiRig rig;
    RecordingInSink sink;
    // Opened inactive, so the first delivery below has no running stream to go to and is refused.
    MidiInStream* stream = rig.OpenIn(0, &sink, false);
    const Bytes wire = {0x09, 0x90, 1, 2, 0x09, 0x80, 1, 2};

    EXPECT_EQ(-1, DeliverUsbMidiPackets(rig.Client.get(), MidiRig::kFormatId, 0, wire.data(), 8));
    EXPECT_EQ(-1, DeliverUsbMidiPackets(nullptr, MidiRig::kFormatId, 0, wire.data(), 8));
    // Activated before the format check, so that the wrong format identifier is the only reason
    // left for the next refusal.
    rig.Client->SetInStreamActive(stream, true);
    EXPECT_EQ(-1, DeliverUsbMidiPackets(rig.Client.get(), MidiRig::kFormatId + 1, 0, wire.data(), 8));
    EXPECT_TRUE(sink.Received.empty());
    // The same bytes that were refused above now arrive in full, which shows that the refusals
    // came from the client, stream state and format, not from the data.
    EXPECT_EQ(0, DeliverUsbMidiPackets(rig.Client.get(), MidiRig::kFormatId, 0, wire.data(), 8));
    EXPECT_EQ((Bytes{0x90, 1, 2, 0x80, 1, 2}), sink.Received);
}

} // namespace
