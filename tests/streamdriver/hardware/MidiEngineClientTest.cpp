/*
 * Drives output and input streams of the MIDI engine client through a MidiRig, which holds the
 * client, its port, an output cycle and a transport that records packets. Output goes in through
 * Send and comes out when a cycle runs with a time horizon and a packet budget; input is delivered
 * as 4-byte USB-MIDI packets and ends in recording sinks or in a stream's queue. Every stream
 * keeps the format id it was opened under, and neither sending nor delivery works across different
 * ids. An output stream becomes active with its first send, an input stream when it is opened
 * active or switched on.
 */
#include "tests/streamdriver/hardware/MidiTestRig.h"

namespace
{

class MidiEngineClientTest : public MidiMachineTest
{
};

// Returns 0 when the bytes were copied and 1 when the stream keeps a pointer to them, as for
// system-exclusive data. In the second case the vector must live until the sink reports the buffer
// completed, so such messages are named variables here and short ones may be temporaries.
LONG SendBytes(MidiOutStream* stream, LONGLONG timeStamp, const Bytes& bytes)
{
    return stream->Send(timeStamp, bytes.data(), static_cast<ULONG>(bytes.size()));
}

// The wire bytes come in groups of four. The high half of the first byte is the cable, which is
// the port index, and the low half tells what kind of event follows and how many bytes count. The
// result is -1 if the format id is not the current one.
LONG DeliverWire(MidiRig& rig, ULONG formatId, LONGLONG timeStamp, const Bytes& wire)
{
    return DeliverUsbMidiPackets(rig.Client.get(), formatId, timeStamp, wire.data(),
                                 static_cast<ULONG>(wire.size()));
}

TEST_F(MidiEngineClientTest, InputReachesEveryActiveStreamOfItsPort)
{
    MidiRig rig;
    RecordingInSink first, second, inactive, otherPort;
    rig.OpenIn(1, &first);
    rig.OpenIn(1, &second);
    rig.OpenIn(1, &inactive, false);
    rig.OpenIn(2, &otherPort);

    // 0x19 is a note-on for cable 1 with all three bytes used; 0x2F is a single byte for cable 2,
    // so the two zeros after 0xF8 are padding and must not reach the sink.
    EXPECT_EQ(0, DeliverWire(rig, MidiRig::kFormatId, 1234, {0x19, 0x90, 0x3C, 0x40, 0x2F, 0xF8, 0, 0}));

    for (RecordingInSink* sink : {&first, &second})
    {
        EXPECT_EQ((Bytes{0x90, 0x3C, 0x40}), sink->Received);
        EXPECT_EQ(std::vector<LONGLONG>{1234}, sink->TimeStamps);
    }
    EXPECT_TRUE(inactive.Received.empty());
    EXPECT_EQ(Bytes{0xF8}, otherPort.Received);
}

// Events the sink refuses are queued; later events queue behind them even when the sink would
// take them, so the reader sees arrival order. The sink is woken once per empty-to-readable step.
TEST_F(MidiEngineClientTest, RefusedEventsAreQueuedInArrivalOrder)
{
    MidiRig rig;
    RecordingInSink sink;
    sink.Refuse = true;
    MidiInStream* stream = rig.OpenIn(0, &sink);

    // A complete note, then the first three bytes of a system-exclusive message. Its rest, 3 and
    // 0xF7, comes in the next delivery under 0x06, which marks an end with two bytes.
    DeliverWire(rig, MidiRig::kFormatId, 10, {0x09, 0x90, 0x3C, 0x40, 0x04, 0xF0, 1, 2});
    sink.Refuse = false;
    DeliverWire(rig, MidiRig::kFormatId, 20, {0x06, 3, 0xF7, 0, 0x0F, 0xFE, 0, 0});
    // The queue turned readable with the first event and has not been emptied since, so the three
    // events after it wake nobody.
    EXPECT_EQ(1, sink.Wakes);
    EXPECT_TRUE(sink.Received.empty());
    EXPECT_EQ(4, stream->GetEventsDelivered());
    EXPECT_EQ(0, stream->GetDeliveriesInProgress());

    struct Expected
    {
        LONGLONG timeStamp;
        Bytes bytes;
        bool complete;
    };
    // Four events make three reads. The two system-exclusive pieces are joined into five bytes
    // under the time stamp of the first, 10, while the short messages stay apart and carry the
    // complete flag.
    const Expected expected[] = {
        {10, {0x90, 0x3C, 0x40}, true}, {10, {0xF0, 1, 2, 3, 0xF7}, false}, {20, {0xFE}, true}};
    for (const Expected& e : expected)
    {
        LONGLONG timeStamp = -1;
        UCHAR buffer[16];
        // Starts as the opposite of what is expected, so a flag that Read does not write fails the
        // check.
        bool complete = !e.complete;
        const LONG read = stream->Read(&timeStamp, buffer, sizeof(buffer), &complete);
        ASSERT_EQ(static_cast<LONG>(e.bytes.size()), read);
        EXPECT_EQ(e.bytes, Bytes(buffer, buffer + read));
        EXPECT_EQ(e.timeStamp, timeStamp);
        EXPECT_EQ(e.complete, complete);
    }
    LONGLONG timeStamp = -1;
    UCHAR buffer[4];
    bool complete = true;
    // An empty queue also writes its outputs: the -1 becomes 0 and the flag false.
    EXPECT_EQ(0, stream->Read(&timeStamp, buffer, sizeof(buffer), &complete));
    EXPECT_EQ(0, timeStamp);
    EXPECT_FALSE(complete);
}

TEST_F(MidiEngineClientTest, FormatChangeLeavesOpenStreamsStale)
{
    MidiRig rig;
    RecordingInSink inSink, idleInSink;
    RecordingOutSink outSink, idleOutSink;
    MidiInStream* in = rig.OpenIn(0, &inSink);
    rig.OpenIn(0, &idleInSink, false);
    MidiOutStream* out = rig.OpenOut(0, &outSink);
    // This stream never sends, so it does not become active and is not told of the change; the
    // other output stream is active because of the note sent below.
    rig.OpenOut(0, &idleOutSink);
    const Bytes note = {0x90, 0x3C, 0x40};
    ASSERT_EQ(0, SendBytes(out, 0, note));

    // The format cannot be changed while the manager is started. The refused call leaves the old
    // id in force.
    rig.Manager.Started = true;
    MidiFormat next = rig.Format();
    next.FormatId = 8;
    EXPECT_EQ(kMidiResultFail, rig.Port.SetFormat(next));
    EXPECT_EQ(MidiRig::kFormatId, rig.Client->GetFormatId());

    rig.Manager.Started = false;
    EXPECT_EQ(STATUS_SUCCESS, rig.Port.SetFormat(next));
    EXPECT_EQ(std::vector<ULONG>{8}, rig.Manager.Formats);
    EXPECT_EQ(8u, rig.Client->GetFormatId());
    // Only active streams are told at the change.
    EXPECT_EQ(std::vector<ULONG>{8}, outSink.FormatChanges);
    EXPECT_EQ(std::vector<ULONG>{8}, inSink.FormatChanges);
    EXPECT_TRUE(idleOutSink.FormatChanges.empty());
    EXPECT_TRUE(idleInSink.FormatChanges.empty());

    EXPECT_EQ(kMidiResultStaleFormat, SendBytes(out, 0, note));
    EXPECT_EQ(-1, DeliverWire(rig, MidiRig::kFormatId, 0, {0x09, 0x90, 0x3C, 0x40}));
    // The delivery itself succeeds under the new id, but the open stream still has the old one. It
    // gets no bytes and is told the new id once more, hence the two entries checked below.
    EXPECT_EQ(0, DeliverWire(rig, 8, 0, {0x09, 0x90, 0x3C, 0x40}));
    EXPECT_TRUE(inSink.Received.empty());
    EXPECT_EQ((std::vector<ULONG>{8, 8}), inSink.FormatChanges);
    EXPECT_EQ(MidiRig::kFormatId, in->GetFormatId());

    // A stream opened under the new id works.
    RecordingInSink freshSink;
    rig.OpenIn(0, &freshSink);
    EXPECT_EQ(0, DeliverWire(rig, 8, 0, {0x09, 0x90, 0x3C, 0x40}));
    EXPECT_EQ(note, freshSink.Received);
}

TEST_F(MidiEngineClientTest, HiddenPortsAreCountedApart)
{
    MidiRig rig;
    rig.OutputMap[1] = -1;
    rig.InputMap[3] = -2;
    MidiFormat format = rig.Format();
    format.FormatId = 9;
    ASSERT_EQ(STATUS_SUCCESS, rig.Port.SetFormat(format));
    RecordingOutSink outSink;
    RecordingInSink inSink;

    // A port index outside the list is never hidden.
    rig.OpenOut(9, &outSink);
    rig.OpenIn(0, &inSink);
    EXPECT_FALSE(rig.Client->HasUnmappedStreams());

    MidiOutStream* hiddenOut = rig.OpenOut(1, &outSink);
    EXPECT_TRUE(rig.Client->HasUnmappedStreams());
    // The two questions differ: an open stream on a hidden port counts as unmapped at once, but as
    // active only after its first send.
    EXPECT_FALSE(rig.Client->HasActiveUnmappedStreams());
    const Bytes note = {0x90, 0x3C, 0x40};
    EXPECT_EQ(0, SendBytes(hiddenOut, 0, note));
    EXPECT_TRUE(rig.Client->HasActiveUnmappedStreams());
    EXPECT_EQ(0, rig.Client->StopOutStream(hiddenOut));
    EXPECT_FALSE(rig.Client->HasActiveUnmappedStreams());

    MidiInStream* hiddenIn = rig.OpenIn(3, &inSink, false);
    rig.Client->SetInStreamActive(hiddenIn, true);
    EXPECT_TRUE(rig.Client->HasActiveUnmappedStreams());
    rig.Client->SetInStreamActive(hiddenIn, false);
    EXPECT_FALSE(rig.Client->HasActiveUnmappedStreams());

    // A hidden port is still reachable through the client, for the MIDI-client sessions.
    rig.Client->SetInStreamActive(hiddenIn, true);
    // 0x39 is cable 3 with a note-on, matching the hidden input port. The temporary vector lives
    // until the call has returned, which is long enough because the bytes are taken during it.
    EXPECT_EQ(0, DeliverUsbMidiPackets(rig.Client.get(), 9, 0, Bytes{0x39, 0x90, 1, 2}.data(), 4));
    EXPECT_EQ((Bytes{0x90, 1, 2}), inSink.Received);
}

TEST_F(MidiEngineClientTest, FirstActiveAndLastInactiveStreamWakeTheManager)
{
    MidiRig rig;
    RecordingOutSink outSink;
    RecordingInSink inSink;
    MidiOutStream* out = rig.OpenOut(0, &outSink);
    MidiInStream* in = rig.OpenIn(0, &inSink, false);
    EXPECT_FALSE(rig.Client->HasActiveStreams());
    // The answer is 1 because the stream was not active. Further down the same call gives 0 once
    // it has sent something.
    EXPECT_EQ(1, rig.Client->StopOutStream(out));

    // The result tells whether the state changed: 1 for the first call, 0 for the repeated one,
    // which also leaves the manager alone.
    EXPECT_EQ(1, rig.Client->SetInStreamActive(in, true));
    EXPECT_EQ(0, rig.Client->SetInStreamActive(in, true));
    EXPECT_EQ(std::vector<ULONG>{0}, rig.Manager.States);
    // A second active stream wakes nothing; its message, heading the empty queue, does.
    const Bytes note = {0x90, 0x3C, 0x40};
    SendBytes(out, 0, note);
    EXPECT_EQ(2u, rig.Manager.States.size());
    EXPECT_EQ(0, rig.Client->StopOutStream(out));
    // The input stream is still active, so stopping the output is not the last step to inactivity
    // and adds no call.
    EXPECT_EQ(2u, rig.Manager.States.size());
    EXPECT_TRUE(rig.Client->HasActiveStreams());
    EXPECT_EQ(1, rig.Client->SetInStreamActive(in, false));
    EXPECT_FALSE(rig.Client->HasActiveStreams());
    // Three wakes: the first stream turned active, a message headed the empty queue, and the last
    // stream turned inactive.
    EXPECT_EQ((std::vector<ULONG>{0, 0, 0}), rig.Manager.States);
}

// Each message leaves in the cycle whose horizon reaches its time stamp, in time order across
// streams; equal stamps keep their sending order.
TEST_F(MidiEngineClientTest, OutputLeavesByTimeStamp)
{
    MidiRig rig;
    RecordingOutSink sinkA, sinkB;
    MidiOutStream* a = rig.OpenOut(0, &sinkA);
    MidiOutStream* b = rig.OpenOut(0, &sinkB);
    SendBytes(a, 75000, {0x90, 0x01, 0x01});
    SendBytes(b, 30000, {0x90, 0x02, 0x02});
    SendBytes(a, 30000, {0x90, 0x03, 0x03});
    SendBytes(b, 5000, {0x90, 0x04, 0x04});
    // Sent last with the same stamp as the first note, yet expected before it: the real-time byte
    // goes ahead of the note of equal time.
    SendBytes(b, 75000, {0xF8});

    std::vector<std::pair<LONGLONG, UCHAR>> left;
    // The clock moves in steps of 10000. The message for 75000 is still beyond the horizon at
    // 50000 and within it at 60000, so it leaves 15000 early.
    for (LONGLONG now = 0; now <= 100000; now += 10000)
    {
        const size_t before = rig.Transport.Packets.size();
        EXPECT_EQ(0, rig.Cycle.Run(now + MidiRig::kHorizon, 8, &rig.Port, &rig.Transport));
        for (size_t i = before; i < rig.Transport.Packets.size(); ++i)
        {
            left.emplace_back(now, rig.Transport.Packets[i][1]);
        }
    }
    const std::vector<std::pair<LONGLONG, UCHAR>> expected = {
        {0, 0x90}, {10000, 0x90}, {10000, 0x90}, {60000, 0xF8}, {60000, 0x90}};
    EXPECT_EQ(expected, left);
    ASSERT_EQ(5u, rig.Transport.Packets.size());
    EXPECT_EQ(0x04, rig.Transport.Packets[0][2]);
    // Both messages are stamped 30000; the one from stream b was sent first and leaves first,
    // although a was opened earlier.
    EXPECT_EQ(0x02, rig.Transport.Packets[1][2]);
    EXPECT_EQ(0x03, rig.Transport.Packets[2][2]);
    EXPECT_EQ(0x01, rig.Transport.Packets[4][2]);
    // Now runs from 0 to 100000 in 11 cycles, and each flushes once, also when it had nothing to
    // send.
    EXPECT_EQ(11, rig.Transport.Flushes);
}

// A cycle sends no more than its budget and serves the ports round robin, starting after the
// port served last.
TEST_F(MidiEngineClientTest, CycleKeepsTheSendBudgetRoundRobin)
{
    MidiRig rig;
    RecordingOutSink sink;
    MidiOutStream* busy = rig.OpenOut(0, &sink);
    MidiOutStream* quiet = rig.OpenOut(1, &sink);
    for (UCHAR i = 0; i < 20; ++i)
    {
        SendBytes(busy, 0, {0x90, i, 0x40});
    }
    for (UCHAR i = 0; i < 3; ++i)
    {
        SendBytes(quiet, 0, {0x91, i, 0x40});
    }
    std::vector<std::vector<UCHAR>> cablesPerCycle;
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        const size_t before = rig.Transport.Packets.size();
        rig.Cycle.Run(MidiRig::kHorizon, 8, &rig.Port, &rig.Transport);
        std::vector<UCHAR> cables;
        for (size_t i = before; i < rig.Transport.Packets.size(); ++i)
        {
            cables.push_back(rig.Transport.Packets[i][0] >> 4);
        }
        cablesPerCycle.push_back(cables);
    }
    // The first cycle spends all 8 packets on port 0. The second starts after it, so port 1 sends
    // its 3 and port 0 gets the 5 left. That leaves 20 - 13 = 7 for the third and none for the
    // fourth.
    const std::vector<std::vector<UCHAR>> expected = {
        {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {}};
    EXPECT_EQ(expected, cablesPerCycle);
}

// A limited port's bucket fills with the bytes sent and drains by its rate each cycle; events
// leave only while it holds 12 bytes or fewer. Unlimited ports are not held back.
TEST_F(MidiEngineClientTest, RateLimitedPortKeepsItsByteRate)
{
    MidiRig rig;
    // The rate is in bytes per second, 3.125 per millisecond. It takes effect only with the format
    // applied on the next line.
    rig.Rates[0] = 3125;
    rig.ApplyFormat(MidiRig::kFormatId);
    RecordingOutSink sink;
    MidiOutStream* limited = rig.OpenOut(0, &sink);
    MidiOutStream* free = rig.OpenOut(1, &sink);
    for (int i = 0; i < 200; ++i)
    {
        SendBytes(limited, 0, {0x90, 0x3C, 0x40});
    }
    for (int i = 0; i < 24; ++i)
    {
        SendBytes(free, 0, {0x91, 0x3C, 0x40});
    }
    auto countCable = [&](size_t from, UCHAR cable) {
        size_t count = 0;
        for (size_t i = from; i < rig.Transport.Packets.size(); ++i)
        {
            count += (rig.Transport.Packets[i][0] >> 4) == cable ? 1 : 0;
        }
        return count;
    };
    rig.Cycle.Run(MidiRig::kHorizon, 64, &rig.Port, &rig.Transport);
    // The bucket stands at 0, 3, 6, 9 and 12 before the five messages, so each may leave; at 15
    // the sixth has to wait. The budget of 64 is not what stops it, since only 29 packets go out.
    EXPECT_EQ(5u, countCable(0, 0));
    EXPECT_EQ(24u, countCable(0, 1));

    const size_t mark = rig.Transport.Packets.size();
    const int cycles = 96;
    // The horizon stays the same in every round, so the bucket drains per cycle and not by the
    // time passed in. Each cycle stands for one millisecond.
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        rig.Cycle.Run(MidiRig::kHorizon, 64, &rig.Port, &rig.Transport);
    }
    // 3.125 bytes per millisecond, give or take the 12-byte burst and one message.
    const double bytes = 3.0 * static_cast<double>(countCable(mark, 0));
    // 96 cycles allow 300 bytes, so between 285 and 303 are accepted, or 95 to 101 messages. The
    // 195 still queued are more than that, so the limit alone decides the count.
    EXPECT_GE(bytes, 3.125 * cycles - 15);
    EXPECT_LE(bytes, 3.125 * cycles + 3);
}

// A short message waiting for its data bytes is passed over; it leaves once the stream's next
// send completes it.
TEST_F(MidiEngineClientTest, UnfinishedMessageDoesNotHoldBackOthers)
{
    MidiRig rig;
    RecordingOutSink sink;
    MidiOutStream* slow = rig.OpenOut(0, &sink);
    MidiOutStream* other = rig.OpenOut(0, &sink);
    SendBytes(slow, 0, {0x90, 0x3C});
    // Stamped later than the unfinished note on the same port, but complete, so it may overtake.
    SendBytes(other, 10, {0x80, 0x3E, 0x00});
    rig.Drain();
    ASSERT_EQ(1u, rig.Transport.Packets.size());
    EXPECT_EQ((Packet{0x08, 0x80, 0x3E, 0x00}), rig.Transport.Packets[0]);

    // The data byte alone finishes the note, which then goes out as one packet with its status
    // byte from the earlier send.
    SendBytes(slow, 20, {0x40});
    rig.Drain();
    ASSERT_EQ(2u, rig.Transport.Packets.size());
    EXPECT_EQ((Packet{0x09, 0x90, 0x3C, 0x40}), rig.Transport.Packets[1]);
}

TEST_F(MidiEngineClientTest, CycleWithoutActiveStreamsAsksToStopMidi)
{
    MidiRig rig;
    RecordingOutSink sink;
    MidiOutStream* out = rig.OpenOut(0, &sink);
    SendBytes(out, 0, {0x90, 0x3C, 0x40});
    rig.Client->StopOutStream(out);
    // Stopping the stream dropped its queued note and left no stream active. The cycle answers -1
    // but still flushes once.
    EXPECT_EQ(-1, rig.Cycle.Run(MidiRig::kHorizon, 8, &rig.Port, &rig.Transport));
    EXPECT_TRUE(rig.Transport.Packets.empty());
    EXPECT_EQ(1, rig.Transport.Flushes);
}

// A buffer that several system-exclusive messages refer to is reported once, after the last of
// them has gone out.
TEST_F(MidiEngineClientTest, SharedSysExBufferCompletesOnce)
{
    MidiRig rig;
    RecordingOutSink sink;
    MidiOutStream* out = rig.OpenOut(0, &sink);
    // Two messages of 7 bytes, each taking three packets (3 + 3 + 1 bytes). A budget of 3 sends
    // exactly the first, while the second still points into the buffer.
    const Bytes buffer = {0xF0, 1, 2, 3, 4, 5, 0xF7, 0xF0, 6, 7, 8, 9, 10, 0xF7};
    ASSERT_EQ(1, SendBytes(out, 0, buffer));
    rig.Cycle.Run(MidiRig::kHorizon, 3, &rig.Port, &rig.Transport);
    EXPECT_TRUE(sink.Completed.empty());
    rig.Drain();
    EXPECT_EQ(std::vector<const UCHAR*>{buffer.data()}, sink.Completed);
}

// The last one or two bytes of a buffer move into the message, so the buffer goes back before
// the rest of the message arrives.
TEST_F(MidiEngineClientTest, SysExAcrossSendsReleasesEachBufferEarly)
{
    MidiRig rig;
    RecordingOutSink outSink;
    RecordingInSink inSink;
    rig.OpenIn(0, &inSink);
    MidiOutStream* out = rig.OpenOut(0, &outSink);
    const Bytes first = {0xF0, 1, 2, 3, 4};
    const Bytes second = {5, 0xF7};

    ASSERT_EQ(1, SendBytes(out, 0, first));
    rig.Drain();
    EXPECT_EQ(std::vector<const UCHAR*>{first.data()}, outSink.Completed);
    // Only F0 1 2 fills a packet. The bytes 3 and 4 wait inside the message, which is why the
    // buffer is already back.
    ASSERT_EQ(1u, rig.Transport.Packets.size());

    ASSERT_EQ(1, SendBytes(out, 0, second));
    rig.Drain();
    EXPECT_EQ((std::vector<const UCHAR*>{first.data(), second.data()}), outSink.Completed);
    std::vector<UCHAR> cins;
    for (const Packet& packet : rig.Transport.Packets)
    {
        cins.push_back(packet[0]);
    }
    // The waiting 3 and 4 are joined by the 5 of the second buffer into another full packet, 0x4,
    // and the closing 0xF7 goes alone under 0x5.
    EXPECT_EQ((std::vector<UCHAR>{0x4, 0x4, 0x5}), cins);
    rig.LoopBack();
    EXPECT_EQ((Bytes{0xF0, 1, 2, 3, 4, 5, 0xF7}), inSink.Received);
}

TEST_F(MidiEngineClientTest, StoppingMidSysExDropsTheRestAndReleasesTheBuffer)
{
    MidiRig rig;
    RecordingOutSink sink, otherSink;
    MidiOutStream* out = rig.OpenOut(0, &sink);
    MidiOutStream* other = rig.OpenOut(0, &otherSink);
    // 41 bytes without a closing 0xF7. The two packets of the first cycle carry six of them, so
    // the message is stopped while partly sent.
    Bytes sysex = {0xF0};
    for (UCHAR i = 0; i < 40; ++i)
    {
        sysex.push_back(i);
    }
    const Bytes note = {0x90, 0x3C, 0x40};
    ASSERT_EQ(1, SendBytes(out, 0, sysex));
    // On the same port with a later stamp, so both packets of the first cycle belong to the
    // system-exclusive message and this note is still queued at the stop.
    SendBytes(other, 10, note);
    rig.Cycle.Run(MidiRig::kHorizon, 2, &rig.Port, &rig.Transport);
    ASSERT_EQ(2u, rig.Transport.Packets.size());

    // The buffer is reported from within this call, without waiting for another cycle.
    EXPECT_EQ(0, rig.Client->StopOutStream(out));
    EXPECT_EQ(std::vector<const UCHAR*>{sysex.data()}, sink.Completed);
    rig.Transport.Packets.clear();
    rig.Drain();
    // Only the note of the other stream is left; neither the remaining data nor an end for the
    // broken message goes out.
    ASSERT_EQ(1u, rig.Transport.Packets.size());
    EXPECT_EQ(0x09, rig.Transport.Packets[0][0]);

    // The stream starts over cleanly with its next send.
    ASSERT_EQ(0, SendBytes(out, 20, note));
    rig.Transport.Packets.clear();
    rig.Drain(20);
    EXPECT_EQ(1u, rig.Transport.Packets.size());
}

TEST_F(MidiEngineClientTest, DeviceResetDropsQueuedSysEx)
{
    MidiRig rig;
    RecordingOutSink sink;
    MidiOutStream* out = rig.OpenOut(0, &sink);
    const Bytes open = {0xF0, 1, 2, 3, 4, 5, 6, 7};
    const Bytes note = {0x90, 0x3C, 0x40};
    ASSERT_EQ(1, SendBytes(out, 0, open));
    // The reset drops the message and returns its buffer, but the stream stays open and can send
    // again under the same format.
    rig.Port.Reset();
    EXPECT_EQ(std::vector<const UCHAR*>{open.data()}, sink.Completed);
    // The unfinished message is gone, so the data bytes after it take no part in it.
    ASSERT_EQ(0, SendBytes(out, 0, note));
    rig.Drain();
    ASSERT_EQ(1u, rig.Transport.Packets.size());
    EXPECT_EQ(0x09, rig.Transport.Packets[0][0]);
}

TEST_F(MidiEngineClientTest, SendRefusesBadArgumentsAndUnknownPorts)
{
    MidiRig rig;
    RecordingOutSink sink;
    MidiOutStream* out = rig.OpenOut(0, &sink);
    // The index equals the number of ports, one past the last. The stream can still be opened;
    // only Send turns it down, with the same result as for an outdated format.
    MidiOutStream* beyond = rig.OpenOut(MidiRig::kPorts, &sink);
    const Bytes note = {0x90, 0x3C, 0x40};
    EXPECT_EQ(kMidiResultInvalidArg, out->Send(0, nullptr, 3));
    EXPECT_EQ(kMidiResultInvalidArg, out->Send(0, note.data(), 0));
    EXPECT_EQ(kMidiResultStaleFormat, SendBytes(beyond, 0, note));
}

} // namespace
