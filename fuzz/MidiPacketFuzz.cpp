// Arbitrary bulk IN data through the USB-MIDI packet decoder into input streams (one taking the
// bytes, one queueing them, read back in odd-sized pieces), and the same bytes as MIDI output
// through the port's parser and packer, looped back. Nothing may crash, read out of bounds or
// leak pool memory.

#include "kernel/Kernel.h"
#include "kernel/Pool.h"
#include "machine/Machine.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiManagerLink.h"
#include "streamdriver/hardware/MidiOutCycle.h"
#include "streamdriver/hardware/MidiOutTransport.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/MidiStreamSinks.h"
#include "streamdriver/hardware/UsbMidiPacket.h"
#include "streamdriver/hardware/UsbMidiPort.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

struct Manager : MidiManagerLink
{
    bool IsMidiStarted() override { return false; }
    void SetMidiFormat(const MidiFormat&) override {}
    void SetMidiState(ULONG) override {}
};

struct Transport : MidiOutTransport
{
    LONG QueueMidiOut(const UCHAR event[4], ULONG cable) override
    {
        const UCHAR packet[4] = {static_cast<UCHAR>(cable << 4 | event[0]), event[1], event[2], event[3]};
        Wire.insert(Wire.end(), packet, packet + 4);
        return 1;
    }
    void FlushMidiOut() override {}

    std::vector<UCHAR> Wire;
};

struct InSink : MidiInStreamSink
{
    LONG OnMidiData(MidiInStream*, LONGLONG, const UCHAR*, ULONG count, bool) override
    {
        Taken += count;
        return Refuse ? 1 : 0;
    }
    void OnWake(MidiInStream*) override {}
    void OnFormatChanged(MidiInStream*, ULONG) override {}

    bool Refuse = false;
    size_t Taken = 0;
};

struct OutSink : MidiOutStreamSink
{
    void OnSendComplete(MidiOutStream*, const UCHAR*) override { ++Completed; }
    void OnFormatChanged(MidiOutStream*, ULONG) override {}

    size_t Completed = 0;
};

void ReadAll(MidiInStream* stream, ULONG pieceSize)
{
    UCHAR buffer[64];
    LONGLONG timeStamp;
    bool complete;
    for (int reads = 0; reads < 100000; ++reads)
    {
        // An error answer (an event larger than the piece) stays an error: reading again only spins.
        const LONG count = stream->Read(&timeStamp, buffer, pieceSize, &complete);
        if (count < 0 || (count == 0 && !stream->HasData()))
        {
            return;
        }
    }
}

void Run(const UCHAR* data, ULONG size)
{
    static const LONG kMap[2] = {0, -1};
    static const ULONG kRates[2] = {0, 3125};
    MidiFormat format = {};
    format.FormatId = 1;
    format.InputPortCount = 2;
    format.InputPortMap = kMap;
    format.OutputPortCount = 2;
    format.OutputPortMap = kMap;
    format.OutputByteRates = kRates;

    Manager manager;
    UsbMidiPort port;
    port.Initialize(&manager, 2, format);
    MidiEngineClient client(&port);
    MidiOutCycle cycle;
    cycle.SetFormat(format);
    Transport transport;

    InSink taking, queueing;
    queueing.Refuse = true;
    MidiInStream* in0 = client.AddInStream(&taking, 0);
    MidiInStream* in1 = client.AddInStream(&queueing, 1);
    MidiInStream* in0Queued = client.AddInStream(&queueing, 0);
    for (MidiInStream* stream : {in0, in1, in0Queued})
    {
        client.SetInStreamActive(stream, true);
    }

    // The decoder on the raw data.
    DeliverUsbMidiPackets(&client, 1, 0, data, size);
    const ULONG pieceSize = size > 0 ? 1 + data[0] % 8 : 1;
    ReadAll(in1, pieceSize);
    ReadAll(in0Queued, pieceSize);

    // The encoder on the same bytes, in pieces cut where the data says, then looped back.
    OutSink outSink;
    MidiOutStream* out[2] = {client.AddOutStream(&outSink, 0), client.AddOutStream(&outSink, 1)};
    size_t held = 0;
    for (ULONG offset = 0, piece = 0; offset < size; offset += piece)
    {
        piece = 1 + data[offset] % 23;
        if (piece > size - offset)
        {
            piece = size - offset;
        }
        const LONGLONG now = static_cast<LONGLONG>(offset) * 1000;
        held += out[offset & 1]->Send(now, data + offset, piece) == 1 ? 1 : 0;
        cycle.Run(now, 1 + data[offset] % 8, &port, &transport);
    }
    for (LONGLONG now = 0; now < static_cast<LONGLONG>(size) * 1000 + 100000; now += 10000)
    {
        cycle.Run(now, 8, &port, &transport);
    }
    DeliverUsbMidiPackets(&client, 1, 0, transport.Wire.data(), static_cast<ULONG>(transport.Wire.size()));
    ReadAll(in1, 64);
    ReadAll(in0Queued, 64);

    client.RemoveOutStream(out[0]);
    client.RemoveOutStream(out[1]);
    if (outSink.Completed != held)
    {
        std::abort();
    }
    for (MidiInStream* stream : {in0, in1, in0Queued})
    {
        client.RemoveInStream(stream);
    }
}

} // namespace

// Each input builds and frees megabytes of pool memory: with the sanitizer's default quarantine of
// 256 MB every input lands on fresh pages, which costs more than the input itself. 16 MB still
// outlasts a whole input, so a use after free within one is still caught.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!sim::Machine::IsRunning())
    {
        sim::Machine::Boot();
    }
    // Exactly the input's bytes, so that a read beyond them is caught.
    std::vector<UCHAR> copy(data, data + size);
    Run(copy.data(), static_cast<ULONG>(copy.size()));
    if (sim::CurrentKernel().GetPool().LiveBlocks() != 0)
    {
        std::abort();
    }
    return 0;
}
