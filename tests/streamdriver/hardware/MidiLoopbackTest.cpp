#include "MidiLoopbackRig.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

namespace midiloop
{
namespace
{

constexpr LONGLONG kMs = 10000;

// F0, `length` - 2 data bytes, F7.
Bytes SysEx(size_t length)
{
    Bytes bytes = {0xF0};
    for (size_t i = 1; i + 1 < length; ++i)
    {
        bytes.push_back(static_cast<UCHAR>((i * 37) & 0x7F));
    }
    bytes.push_back(0xF7);
    return bytes;
}

// `bytes` with a real-time byte (0xF8 and 0xFE in turn) after every `every` bytes.
Bytes WithRealTime(const Bytes& bytes, size_t every)
{
    Bytes mixed;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        mixed.push_back(bytes[i]);
        if ((i + 1) % every == 0)
        {
            mixed.push_back((i / every) % 2 == 0 ? 0xF8 : 0xFE);
        }
    }
    return mixed;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LoopCase
{
    const char* name;
    Bytes sent;
    // What comes back: the same messages, each with its status byte; real-time bytes may come
    // earlier than sent, never later.
    Bytes expected;
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<LoopCase> LoopCases()
{
    const Bytes rtSysEx = WithRealTime(SysEx(600), 50);
    return {
        {"NotesWithRunningStatus",
         {0x90, 0x3C, 0x64, 0x3C, 0x00, 0x40, 0x7F, 0x80, 0x40, 0x00, 0x41, 0x00},
         {0x90, 0x3C, 0x64, 0x90, 0x3C, 0x00, 0x90, 0x40, 0x7F, 0x80, 0x40, 0x00, 0x80, 0x41, 0x00}},
        {"ControllerProgramAndPressure",
         {0xB3, 0x07, 0x64, 0x0A, 0x40, 0xC3, 0x05, 0x06, 0xD3, 0x20, 0xA1, 0x3C, 0x10},
         {0xB3, 0x07, 0x64, 0xB3, 0x0A, 0x40, 0xC3, 0x05, 0xC3, 0x06, 0xD3, 0x20, 0xA1, 0x3C, 0x10}},
        {"PitchBend", {0xEF, 0x00, 0x40, 0x7F, 0x7F}, {0xEF, 0x00, 0x40, 0xEF, 0x7F, 0x7F}},
        // A system common message ends the running status: the data bytes after it go out alone.
        {"SystemCommon",
         {0x90, 0x40, 0x7F, 0xF2, 0x10, 0x20, 0x41, 0x7F, 0xF3, 0x05, 0xF6, 0xF1, 0x31},
         {0x90, 0x40, 0x7F, 0xF2, 0x10, 0x20, 0x41, 0x7F, 0xF3, 0x05, 0xF6, 0xF1, 0x31}},
        {"RealTimeBetweenAndInsideMessages",
         {0xF8, 0x90, 0x40, 0x7F, 0xFE, 0x80, 0xF8, 0x40, 0x00, 0xFA, 0xFC},
         {0xF8, 0x90, 0x40, 0x7F, 0xFE, 0xF8, 0x80, 0x40, 0x00, 0xFA, 0xFC}},
        // An undefined status byte takes up to two data bytes with it; 0xF9 and 0xFD give nothing.
        {"UndefinedStatusBytes",
         {0xF4, 0x01, 0x02, 0x90, 0x40, 0x7F, 0xF5, 0x03, 0xF9, 0xFD, 0x80, 0x40, 0x00, 0xF4, 0x41, 0x7F},
         {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00}},
        {"ShortSysEx", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
        {"SysEx301", SysEx(301), SysEx(301)},
        {"SysEx3001", SysEx(3001), SysEx(3001)},
        {"SysExWithRealTime", rtSysEx, rtSysEx},
        // Cut by a status byte: it goes out as far as it came, without its 0xF7.
        {"SysExCutByStatus",
         Concat({0xF0, 0x01, 0x02, 0x03, 0x04}, {0x90, 0x40, 0x7F}),
         {0xF0, 0x01, 0x02, 0x03, 0x04, 0x90, 0x40, 0x7F}},
        {"DataBytesWithoutStatus", {0x40, 0x41}, {0x40, 0x41}},
    };
}

// The non-real-time bytes come back in order and so do the real-time bytes; a real-time byte
// may overtake other bytes but never falls behind one it preceded.
void ExpectLoopedBack(const Bytes& expected, const std::vector<StampedByte>& received)
{
    struct Split
    {
        Bytes realTime;
        Bytes other;
        std::vector<size_t> otherBefore;
    };
    auto split = [](const Bytes& bytes) {
        Split s;
        for (UCHAR b : bytes)
        {
            if (b >= 0xF8)
            {
                s.realTime.push_back(b);
                s.otherBefore.push_back(s.other.size());
            }
            else
            {
                s.other.push_back(b);
            }
        }
        return s;
    };
    Bytes bytes;
    for (const StampedByte& b : received)
    {
        bytes.push_back(b.Byte);
    }
    const Split want = split(expected);
    const Split got = split(bytes);
    EXPECT_EQ(want.other, got.other);
    ASSERT_EQ(want.realTime, got.realTime);
    for (size_t i = 0; i < want.realTime.size(); ++i)
    {
        EXPECT_LE(got.otherBefore[i], want.otherBefore[i]) << "real-time byte " << i << " came late";
    }
}

// Bounds of a looped-back time stamp R. A message stamped T and queued at S leaves once the
// cycle's clock plus the 2 ms output horizon reaches T, never before it was queued: from
// ready = max(T - horizon, S). The cycles come every 1 ms, so the first one after `ready` comes
// within 1 ms; each sends 8 full bulk packets (the send budget, shared by all ports) while events
// are due, so a burst of E events leaves within ceil(E / (8 x events per packet)) cycles. The
// device loops each bulk OUT packet back at once and the bulk IN read completes at the same bus
// time; the stamp is that time less the 2 ms MIDI-in offset. So
// ready - offset <= R <= ready + ceil(E / (8 x events per packet)) x 1 ms - offset.
struct StampBounds
{
    LONGLONG low;
    LONGLONG high;
};

StampBounds Bounds(LONGLONG sent, LONGLONG stamp, ULONGLONG events, ULONG eventsPerPacket)
{
    const LONGLONG ready = std::max(stamp - kOutHorizon, sent);
    const ULONGLONG perCycle = kPacketBudget * eventsPerPacket;
    const LONGLONG cycles = static_cast<LONGLONG>((events + perCycle - 1) / perCycle);
    return {ready - kInTimeOffset - kCounterSlack,
            ready + cycles * kCyclePeriod - kInTimeOffset + kCounterSlack};
}

void ExpectStampsWithin(const std::vector<StampedByte>& received, StampBounds bounds)
{
    for (size_t i = 0; i < received.size(); ++i)
    {
        EXPECT_GE(received[i].TimeStamp, bounds.low) << "byte " << i;
        EXPECT_LE(received[i].TimeStamp, bounds.high) << "byte " << i;
    }
}

class MidiLoopbackTest : public MidiLoopbackRig, public ::testing::WithParamInterface<Wiring>
{
};

class MidiLoopbackTableTest : public MidiLoopbackRig,
                              public ::testing::WithParamInterface<std::tuple<LoopCase, bool>>
{
};

// Through the stream manager, every case goes out on all sixteen ports at once (each run tagged
// with its port by a song select), stamped now, in the past and in the future, whole or cut into
// pieces, and comes back on the input streams of its own port only, to the owner that takes bytes
// at once and through the queue of the one that does not.
TEST_P(MidiLoopbackTableTest, ComesBackByteForByteOnItsOwnPort)
{
    const LoopCase& c = std::get<0>(GetParam());
    Start(Wiring::Manager, std::get<1>(GetParam()));

    // Stamp offsets; the bytes go in one send, or in pieces whose messages continue from send to send.
    struct Round
    {
        LONGLONG offset;
        size_t piece;
    };
    const Round kRounds[] = {
        {0, SIZE_MAX}, {-100 * kMs, SIZE_MAX}, {5 * kMs, SIZE_MAX}, {50 * kMs, SIZE_MAX}, {0, 7},
        {5 * kMs, 1}};
    for (const Round& round : kRounds)
    {
        const LONGLONG offset = round.offset;
        SCOPED_TRACE(testing::Message()
                     << "stamp offset " << offset / kMs << " ms, pieces of " << round.piece);
        ClearReceived();
        const ULONGLONG eventsBefore = Q6M().Midi().EventsReceived();
        const LONGLONG sent = CounterNow();
        for (ULONG port = 0; port < kPorts; ++port)
        {
            const Bytes bytes = Concat({0xF3, static_cast<UCHAR>(port)}, c.sent);
            for (size_t at = 0; at < bytes.size(); at += round.piece)
            {
                const size_t end = bytes.size() - at > round.piece ? at + round.piece : bytes.size();
                const LONG result = Send(port, sent + offset, Bytes(bytes.begin() + at, bytes.begin() + end));
                EXPECT_TRUE(result == 0 || result == 1) << result;
            }
        }
        RunMs(static_cast<ULONG>(std::max<LONGLONG>(offset, 0) / kMs + 300));

        const ULONGLONG events = Q6M().Midi().EventsReceived() - eventsBefore;
        const StampBounds bounds = Bounds(sent, sent + offset, events, m_EventsPerPacket);
        for (ULONG port = 0; port < kPorts; ++port)
        {
            SCOPED_TRACE(testing::Message() << "port " << port);
            const Bytes expected = Concat({0xF3, static_cast<UCHAR>(port)}, c.expected);
            ExpectLoopedBack(expected, m_TakingSinks[port].Received);
            ExpectLoopedBack(expected, m_QueueingSinks[port].Received);
            ExpectStampsWithin(m_TakingSinks[port].Received, bounds);
            ExpectStampsWithin(m_QueueingSinks[port].Received, bounds);
        }
    }
    for (ULONG port = 0; port < kPorts; ++port)
    {
        ExpectBuffersReturned(port);
    }
    EXPECT_EQ(0u, Q6M().Midi().MalformedOut());
    EXPECT_EQ(0u, Q6M().Midi().InOverflows());
    ExpectMidiHealthy();
}

INSTANTIATE_TEST_SUITE_P(Cases, MidiLoopbackTableTest,
                         ::testing::Combine(::testing::ValuesIn(LoopCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<LoopCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "HighSpeed" : "FullSpeed");
                         });

TEST_P(MidiLoopbackTest, LaterStampLeavesAfterEarlierOne)
{
    Start(GetParam());
    const LONGLONG now = CounterNow();
    Send(0, now + 30 * kMs, {0x90, 0x40, 0x7F});
    Send(0, now, {0x80, 0x41, 0x00});
    RunMs(40);

    const std::vector<StampedByte>& received = m_TakingSinks[0].Received;
    ASSERT_EQ((Bytes{0x80, 0x41, 0x00, 0x90, 0x40, 0x7F}), Plain(received));
    EXPECT_LE(received[0].TimeStamp, now + kCyclePeriod - kInTimeOffset + kCounterSlack);
    EXPECT_GE(received[3].TimeStamp, now + 30 * kMs - kOutHorizon - kInTimeOffset - kCounterSlack);
    EXPECT_EQ(Plain(received), Plain(m_QueueingSinks[0].Received));
}

// The cycle serves the ports round robin: a long system-exclusive message on one port leaves
// room for the others in every cycle.
TEST_P(MidiLoopbackTest, BusyPortDoesNotStarveTheOthers)
{
    Start(GetParam(), false);
    const LONGLONG now = CounterNow();
    Send(1, now, SysEx(6000));
    Send(2, now, {0xC2, 0x10});
    RunMs(3);

    EXPECT_EQ((Bytes{0xC2, 0x10}), Plain(m_TakingSinks[2].Received));
    EXPECT_LT(m_TakingSinks[1].Received.size(), 6000u);
    RunMs(100);
    ExpectLoopedBack(SysEx(6000), m_TakingSinks[1].Received);
    ExpectBuffersReturned(1);
}

// A port limited to 3125 bytes per second sends a burst of five events at once and then one
// event of 3 bytes about every 0.96 ms; the other ports do not wait for it.
TEST_P(MidiLoopbackTest, RateLimitedPortKeepsToItsRate)
{
    m_Rates[3] = 3125;
    Start(GetParam());
    const LONGLONG now = CounterNow();
    Send(3, now, SysEx(301));
    Send(4, now, {0x94, 0x40, 0x7F});
    RunMs(3);
    EXPECT_EQ((Bytes{0x94, 0x40, 0x7F}), Plain(m_TakingSinks[4].Received));
    EXPECT_LE(m_TakingSinks[3].Received.size(), 24u);

    RunMs(120);
    const std::vector<StampedByte>& received = m_TakingSinks[3].Received;
    ExpectLoopedBack(SysEx(301), received);
    // 96 events after the burst.
    const LONGLONG span = received.back().TimeStamp - received.front().TimeStamp;
    EXPECT_GE(span, 90 * kMs);
    EXPECT_LE(span, 94 * kMs);
}

// A device that holds the bulk OUT packets fills the send budget: at most eight packets wait, the
// rest stays queued, and nothing is lost once the device takes them.
TEST_P(MidiLoopbackTest, HeldOutputWaitsWithinTheBudget)
{
    Start(GetParam(), false);
    Q6M().HoldMidiOut(true);
    Send(0, CounterNow(), SysEx(3001));
    Send(1, CounterNow(), {0x91, 0x40, 0x7F});
    for (int ms = 0; ms < 20; ++ms)
    {
        RunMs(1);
        EXPECT_LE(MidiOutPipe()->PendingOut, static_cast<LONG>(kPacketBudget));
    }
    EXPECT_EQ(static_cast<LONG>(kPacketBudget), MidiOutPipe()->PendingOut);
    EXPECT_EQ(0u, Q6M().Midi().EventsReceived());

    Q6M().HoldMidiOut(false);
    RunMs(50);
    ExpectLoopedBack(SysEx(3001), m_TakingSinks[0].Received);
    EXPECT_EQ((Bytes{0x91, 0x40, 0x7F}), Plain(m_TakingSinks[1].Received));
    EXPECT_EQ(0, MidiOutPipe()->PendingOut);
    ExpectBuffersReturned(0);
}

// Stopping a stream in the middle of a system-exclusive message ends it where it stands and gives
// its buffer back; the stream's next messages go out as usual.
TEST_P(MidiLoopbackTest, StopInsideSysExEndsItAndTheStreamGoesOn)
{
    Start(GetParam(), false);
    const Bytes sysEx = SysEx(3001);
    Send(0, CounterNow(), sysEx);
    RunMs(2);
    m_Client->StopOutStream(m_Out[0]);
    ExpectBuffersReturned(0);
    RunMs(5);
    const Bytes cut = Plain(m_TakingSinks[0].Received);
    ASSERT_GT(cut.size(), 3u);
    ASSERT_LT(cut.size(), sysEx.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), sysEx.begin()));

    ClearReceived();
    Send(0, CounterNow(), {0x90, 0x40, 0x7F});
    RunMs(3);
    EXPECT_EQ((Bytes{0x90, 0x40, 0x7F}), Plain(m_TakingSinks[0].Received));
    EXPECT_EQ((Bytes{0x90, 0x40, 0x7F}), Plain(m_QueueingSinks[0].Received));
}

// Two streams on one port: a system-exclusive message goes out whole even while its sender is
// slow to finish it; the other stream's messages wait for its end instead of cutting into it.
TEST_P(MidiLoopbackTest, SysExIsNotCutByAnotherStreamOnItsPort)
{
    Start(GetParam());
    CountingOutSink otherSink;
    MidiOutStream* other = m_Client->AddOutStream(&otherSink, 0);
    ASSERT_NE(nullptr, other);
    const Bytes sysEx = SysEx(302);
    const Bytes firstHalf(sysEx.begin(), sysEx.begin() + 151);
    const Bytes secondHalf(sysEx.begin() + 151, sysEx.end());
    const Bytes otherBytes = Concat({0x91, 0x40, 0x7F}, SysEx(31));

    Send(0, CounterNow(), firstHalf);
    RunMs(5);
    EXPECT_EQ(1, other->Send(CounterNow(), otherBytes.data(), static_cast<ULONG>(otherBytes.size())));
    RunMs(5);
    Send(0, CounterNow(), secondHalf);
    RunMs(10);

    EXPECT_EQ(Concat(sysEx, otherBytes), Plain(m_TakingSinks[0].Received));
    EXPECT_EQ(Concat(sysEx, otherBytes), Plain(m_QueueingSinks[0].Received));
    m_Client->RemoveOutStream(other);
    EXPECT_EQ(std::vector<const UCHAR*>{otherBytes.data()}, otherSink.Completed);
    ExpectBuffersReturned(0);
}

// A negative map entry hides a port from kernel streaming only: its streams are counted apart and
// carry MIDI like any other.
TEST_P(MidiLoopbackTest, HiddenPortsAreCountedApart)
{
    Start(GetParam());
    EXPECT_TRUE(m_Client->HasUnmappedStreams());
    EXPECT_TRUE(m_Client->HasActiveUnmappedStreams());
    for (ULONG hidden : kHiddenPorts)
    {
        m_Client->SetInStreamActive(m_Taking[hidden], false);
        m_Client->SetInStreamActive(m_Queueing[hidden], false);
    }
    EXPECT_FALSE(m_Client->HasActiveUnmappedStreams());
    EXPECT_TRUE(m_Client->HasUnmappedStreams());

    // An inactive input stream receives nothing; the output stream counts as active while it sends.
    Send(15, CounterNow(), {0x9F, 0x40, 0x7F});
    EXPECT_TRUE(m_Client->HasActiveUnmappedStreams());
    RunMs(3);
    EXPECT_TRUE(m_TakingSinks[15].Received.empty());
    EXPECT_TRUE(m_QueueingSinks[15].Received.empty());
    EXPECT_EQ(1u, Q6M().Midi().EventsReceived());

    m_Client->SetInStreamActive(m_Taking[15], true);
    Send(15, CounterNow(), {0x8F, 0x40, 0x00});
    RunMs(3);
    EXPECT_EQ((Bytes{0x8F, 0x40, 0x00}), Plain(m_TakingSinks[15].Received));
    m_Client->StopOutStream(m_Out[15]);
    m_Client->SetInStreamActive(m_Taking[15], false);
    EXPECT_FALSE(m_Client->HasActiveUnmappedStreams());
}

struct MalformedCase
{
    const char* name;
    Bytes transfer;  // one bulk IN transfer, as the device sends it
    Bytes delivered; // what reaches the input streams of port 0
};

// Packets the driver cannot trust: each is delivered by its code index number alone (bytes it
// does not announce are not read; reserved numbers deliver nothing), bytes short of a whole packet
// are left, and the valid message after them arrives intact.
TEST_P(MidiLoopbackTest, MalformedInputLosesNoValidData)
{
    const MalformedCase kCases[] = {
        {"reserved code index numbers",
         {0x00, 0x90, 0x40, 0x7F, 0x01, 0xF0, 0x01, 0x02, 0x10, 0x91, 0x40, 0x7F},
         {}},
        {"code index numbers that do not fit the bytes",
         {0x02, 0x90, 0x40, 0x7F, 0x0F, 0x90, 0x40, 0x7F, 0x09, 0xF0, 0x01, 0x02, 0x0C, 0xF8, 0x00, 0x00},
         {0x90, 0x40, 0x90, 0xF0, 0x01, 0x02, 0xF8, 0x00}},
        {"zero-length transfer", {}, {}},
        {"one byte", {0x09}, {}},
        {"three bytes", {0x09, 0x90, 0x40}, {}},
        {"a packet and a half", {0x09, 0x90, 0x40, 0x7F, 0x0F, 0xF8}, {0x90, 0x40, 0x7F}},
        {"system exclusive without its start",
         {0x04, 0x01, 0x02, 0x03, 0x07, 0x04, 0x05, 0xF7},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}},
        {"lone end of exclusive", {0x05, 0xF7, 0x00, 0x00}, {0xF7}},
        {"system exclusive without its end",
         {0x04, 0xF0, 0x01, 0x02, 0x04, 0x03, 0x04, 0x05},
         {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05}},
    };
    Start(GetParam());
    const Bytes valid = {0x90, 0x40, 0x7F};
    for (const MalformedCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ClearReceived();
        const ULONG transfers = m_Raw->InTransfers();
        m_Raw->QueueRawIn(c.transfer);
        Q6M().SendMidi(0, valid.data(), static_cast<ULONG>(valid.size()));
        RunMs(3);

        EXPECT_EQ(transfers + 2, m_Raw->InTransfers());
        EXPECT_EQ(Concat(c.delivered, valid), Plain(m_TakingSinks[0].Received));
        EXPECT_EQ(Concat(c.delivered, valid), Plain(m_QueueingSinks[0].Received));
        for (ULONG port = 1; port < kPorts; ++port)
        {
            EXPECT_TRUE(m_TakingSinks[port].Received.empty()) << port;
        }
    }
    ExpectMidiHealthy();
}

// The device goes away in the middle of a long system-exclusive message: the reads end, the
// message is dropped and every buffer it held goes back to its sender.
using MidiLoopbackManagerTest = MidiLoopbackRig;

TEST_F(MidiLoopbackManagerTest, UnplugInsideSysExGivesItsBuffersBack)
{
    Start(Wiring::Manager, false);
    Send(0, CounterNow(), SysEx(3001));
    Send(1, CounterNow(), Concat(SysEx(301), {0x91, 0x40, 0x7F}));
    RunMs(2);
    ASSERT_FALSE(m_TakingSinks[0].Received.empty());

    m_Host->Unplug();
    RunMs(2);
    m_Device->Stop(kStopDeviceGone);
    RunUntilIdle();
    ExpectBuffersReturned(0);
    ExpectBuffersReturned(1);
    EXPECT_LT(m_TakingSinks[0].Received.size(), 3001u);
}

INSTANTIATE_TEST_SUITE_P(Wirings, MidiLoopbackTest, ::testing::Values(Wiring::Manager, Wiring::StandIn),
                         [](const ::testing::TestParamInfo<Wiring>& info) { return WiringName(info.param); });

} // namespace
} // namespace midiloop
