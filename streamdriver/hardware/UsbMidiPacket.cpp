/*
 * Maps MIDI status bytes to packet codes and lengths, and cuts received bulk data into events for
 * the client, keeping nothing between calls.
 */
#include "streamdriver/hardware/UsbMidiPacket.h"

#include "streamdriver/hardware/MidiEngineClient.h"

UCHAR StatusToCin(UCHAR status)
{
    if (status >= 0x80 && status < 0xF0)
    {
        return static_cast<UCHAR>(status >> 4);
    }
    switch (status)
    {
    case 0xF1:
    case 0xF3:
        return 0x2;
    case 0xF2:
        return 0x3;
    case 0xF6:
    case 0xF7:
        return 0x5;
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 0xF;
    default:
        return kNoMidiEvent;
    }
}

ULONG CinByteCount(UCHAR cin)
{
    static constexpr UCHAR kBytes[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    return kBytes[cin & 0x0F];
}

ULONG MessageLength(UCHAR status)
{
    const UCHAR cin = StatusToCin(status);
    // Tested before the lookup because 0xFF masked to its low nibble would read entry 15 and give
    // length 1.
    return cin == kNoMidiEvent ? 0 : CinByteCount(cin);
}

LONG DeliverUsbMidiPackets(MidiEngineClient* client, ULONG formatId, LONGLONG timeStamp, const UCHAR* data,
                           ULONG length)
{
    if (data == nullptr || length < kUsbMidiEventBytes)
    {
        return 0;
    }
    if (client == nullptr)
    {
        return -1;
    }
    // The subtraction cannot wrap since offset never passes length: 10 bytes give packets at 0 and
    // 4, then 2 remain and the loop ends.
    for (ULONG offset = 0; length - offset >= kUsbMidiEventBytes; offset += kUsbMidiEventBytes)
    {
        const UCHAR* packet = data + offset;
        const UCHAR event[kUsbMidiEventBytes] = {static_cast<UCHAR>(packet[0] & 0x0F), packet[1], packet[2],
                                                 packet[3]};
        // A first byte of 0x19 goes out as cable 1 with event byte 0x09.
        if (client->DeliverMidiIn(formatId, timeStamp, packet[0] >> 4, event) != 0)
        {
            return -1;
        }
    }
    return 0;
}
