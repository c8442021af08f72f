/*
 * Output runs through Drain, which repeats the cycle until the transport receives nothing more;
 * LoopBack can then feed the recorded packets through the engine client to the input streams and
 * their sinks. Streams opened through the rig are removed by its destructor, while the client they
 * came from still exists. MidiMachineTest boots the simulated machine before the test body and
 * checks the pool after it, so a rig has to live inside the body.
 */
#pragma once

// A MIDI port, engine client and output cycle on a booted machine, with fakes of the stream
// manager and the USB transport, and sinks that record what reaches the stream owners.

#include "kernel/Kernel.h"
#include "kernel/Pool.h"
#include "machine/Machine.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiManagerLink.h"
#include "streamdriver/hardware/MidiOutCycle.h"
#include "streamdriver/hardware/MidiOutTransport.h"
#include "streamdriver/hardware/MidiPortQueue.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/MidiStreamSinks.h"
#include "streamdriver/hardware/UsbMidiPacket.h"
#include "streamdriver/hardware/UsbMidiPort.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using Bytes = std::vector<UCHAR>;
using Packet = std::array<UCHAR, 4>;

struct FakeMidiManager : MidiManagerLink
{
    bool IsMidiStarted() override { return Started; }
    // Only the format's id is kept; changed maps or rates leave no trace here.
    void SetMidiFormat(const MidiFormat& format) override { Formats.push_back(format.FormatId); }
    void SetMidiState(ULONG state) override { States.push_back(state); }

    bool Started = false;
    std::vector<ULONG> Formats;
    std::vector<ULONG> States;
};

// Collects the events as wire packets (cable in the high nibble); one packet per event.
struct FakeMidiTransport : MidiOutTransport
{
    LONG QueueMidiOut(const UCHAR event[4], ULONG cable) override
    {
        // The shift binds tighter than the or: cable 2 with a first byte of 0x09 is stored as
        // 0x29. The cast drops cable bits above the low four.
        Packets.push_back({static_cast<UCHAR>(cable << 4 | event[0]), event[1], event[2], event[3]});
        return 1;
    }
    void FlushMidiOut() override { ++Flushes; }

    Bytes Wire() const
    {
        Bytes wire;
        for (const Packet& packet : Packets)
        {
            wire.insert(wire.end(), packet.begin(), packet.end());
        }
        return wire;
    }

    std::vector<Packet> Packets;
    int Flushes = 0;
};

struct RecordingInSink : MidiInStreamSink
{
    // A refused call returns 1 before anything is recorded. Accepted bytes run together in
    // Received, while Completes and TimeStamps gain one entry per accepted call.
    LONG OnMidiData(MidiInStream*, LONGLONG timeStamp, const UCHAR* bytes, ULONG count,
                    bool complete) override
    {
        if (Refuse)
        {
            return 1;
        }
        Received.insert(Received.end(), bytes, bytes + count);
        Completes.push_back(complete);
        TimeStamps.push_back(timeStamp);
        return 0;
    }
    void OnWake(MidiInStream*) override { ++Wakes; }
    void OnFormatChanged(MidiInStream*, ULONG formatId) override { FormatChanges.push_back(formatId); }

    bool Refuse = false;
    Bytes Received;
    std::vector<bool> Completes;
    std::vector<LONGLONG> TimeStamps;
    int Wakes = 0;
    std::vector<ULONG> FormatChanges;
};

struct RecordingOutSink : MidiOutStreamSink
{
    // Keeps the address alone, so tests can compare which buffer came back but not what it held.
    void OnSendComplete(MidiOutStream*, const UCHAR* buffer) override { Completed.push_back(buffer); }
    void OnFormatChanged(MidiOutStream*, ULONG formatId) override { FormatChanges.push_back(formatId); }

    std::vector<const UCHAR*> Completed;
    std::vector<ULONG> FormatChanges;
};

class MidiRig
{
public:
    static constexpr ULONG kPorts = 4;
    static constexpr ULONG kFormatId = 7;
    static constexpr LONGLONG kHorizon = 20000;

    MidiRig()
    {
        // The maps and rates are the rig's own arrays, and m_Format must be filled before the port
        // and the cycle see it. EXPECT is used below because the fatal ASSERT macros return from
        // the function, which a constructor does not allow.
        m_Format.FormatId = kFormatId;
        m_Format.InputPortCount = kPorts;
        m_Format.InputPortMap = InputMap;
        m_Format.OutputPortCount = kPorts;
        m_Format.OutputPortMap = OutputMap;
        m_Format.OutputByteRates = Rates;
        EXPECT_EQ(STATUS_SUCCESS, Port.Initialize(&Manager, kPorts, m_Format));
        Client = std::make_unique<MidiEngineClient>(&Port);
        EXPECT_EQ(STATUS_SUCCESS, Cycle.SetFormat(m_Format));
    }

    ~MidiRig()
    {
        // The lists never shrink, so each stream opened through the rig is handed back here,
        // before Client is destroyed.
        for (MidiOutStream* stream : m_Out)
        {
            Client->RemoveOutStream(stream);
        }
        for (MidiInStream* stream : m_In)
        {
            Client->RemoveInStream(stream);
        }
    }

    const MidiFormat& Format() const { return m_Format; }
    // Applies changed maps or rates to the cycle (the manager's part of a format change).
    void ApplyFormat(ULONG formatId)
    {
        m_Format.FormatId = formatId;
        // The port is not told, and LoopBack goes on delivering under kFormatId whatever id is
        // applied here.
        Cycle.SetFormat(m_Format);
    }

    MidiOutStream* OpenOut(ULONG port, MidiOutStreamSink* sink)
    {
        MidiOutStream* stream = Client->AddOutStream(sink, port);
        m_Out.push_back(stream);
        return stream;
    }

    MidiInStream* OpenIn(ULONG port, MidiInStreamSink* sink, bool active = true)
    {
        MidiInStream* stream = Client->AddInStream(sink, port);
        if (active)
        {
            Client->SetInStreamActive(stream, true);
        }
        m_In.push_back(stream);
        return stream;
    }

    // Cycles with a roomy budget until a cycle sends nothing; answers the last cycle's result.
    LONG Drain(LONGLONG now = 0, ULONG budget = 8)
    {
        LONG result = 0;
        // At least one cycle runs, and all of them get the same time, so draining does not move
        // time forward. The bound ends the loop if the cycle never stops sending.
        for (int cycle = 0; cycle < 100000; ++cycle)
        {
            const size_t before = Transport.Packets.size();
            result = Cycle.Run(now + kHorizon, budget, &Port, &Transport);
            if (Transport.Packets.size() == before)
            {
                break;
            }
        }
        return result;
    }

    // The bulk IN side: hands the wire packets to the engine client as the device would loop them.
    LONG LoopBack(LONGLONG timeStamp = 0)
    {
        const Bytes wire = Transport.Wire();
        // Cleared before delivery, which works from a copy, so a second call does not deliver the
        // same packets and anything queued meanwhile is kept for the next one.
        Transport.Packets.clear();
        return DeliverUsbMidiPackets(Client.get(), kFormatId, timeStamp, wire.data(),
                                     static_cast<ULONG>(wire.size()));
    }

    LONG InputMap[kPorts] = {0, 1, 2, 3};
    LONG OutputMap[kPorts] = {0, 1, 2, 3};
    ULONG Rates[kPorts] = {0, 0, 0, 0};
    FakeMidiManager Manager;
    UsbMidiPort Port;
    // Holds the address of Port, so it is declared after it and destroyed first.
    std::unique_ptr<MidiEngineClient> Client;
    MidiOutCycle Cycle;
    FakeMidiTransport Transport;

private:
    MidiFormat m_Format = {};
    std::vector<MidiOutStream*> m_Out;
    std::vector<MidiInStream*> m_In;
};

// Boots a machine per test and checks that the driver's pool is given back.
class MidiMachineTest : public ::testing::Test
{
protected:
    void SetUp() override { sim::Machine::Boot(); }
    void TearDown() override
    {
        // Read while the machine is still up. EXPECT lets the shutdown run even when pool is left
        // over.
        EXPECT_EQ("", sim::CurrentKernel().GetPool().Outstanding());
        sim::Machine::Shutdown();
    }
};
