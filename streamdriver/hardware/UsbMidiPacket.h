#pragma once

// USB-MIDI 1.0 event packets: byte 0 = (cable << 4) | code index number (CIN), bytes 1-3 the
// MIDI bytes, unused bytes 0. Inside the driver an event has the cable nibble 0; byte 0 equal
// to kNoMidiEvent means no event.

#include "kernel/ntddk.h"

class MidiEngineClient;

constexpr ULONG kUsbMidiEventBytes = 4;
constexpr UCHAR kNoMidiEvent = 0xFF;

// CIN of an outgoing short message by its status byte; kNoMidiEvent when the byte has none.
UCHAR StatusToCin(UCHAR status);

// MIDI bytes an incoming packet carries by its CIN (low nibble used); 0 means the packet is dropped.
ULONG CinByteCount(UCHAR cin);

// Length of a MIDI message by its status byte; 0 for data bytes, 0xF0 and undefined status bytes.
ULONG MessageLength(UCHAR status);

// Splits bulk IN data into 4-byte packets and hands each to the client with its cable; trailing
// bytes short of a whole packet are ignored. Answers 0, or -1 at the first packet the client
// refused (no active stream, stale format id), after which the MIDI side is to be stopped.
// IRQL <= DISPATCH_LEVEL; called from the MIDI IN completion.
LONG DeliverUsbMidiPackets(MidiEngineClient* client, ULONG formatId, LONGLONG timeStamp, const UCHAR* data,
                           ULONG length);
