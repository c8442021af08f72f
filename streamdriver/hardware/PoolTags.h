#pragma once

// Pool tags of the kernel driver, one line per tag. A tag is four characters in memory
// order: the first character is the lowest byte of the ULONG.

#include "kernel/ntddk.h"

constexpr ULONG MakePoolTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
           static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

// Engine records: peak arrays, the mixer matrix, ring run tables, pin streams.
constexpr ULONG kPoolTagEngine = MakePoolTag("PcNw");
// The stream engine's client output ring.
constexpr ULONG kPoolTagClientOutputRing = MakePoolTag("XiMw");
// The ring of a ring audio stream.
constexpr ULONG kPoolTagRingStream = MakePoolTag("ASCC");
// MIDI streams, buffer nodes, byte queues and their chunks, port queues, messages, the MIDI pool.
constexpr ULONG kPoolTagMidi = MakePoolTag("PcNw");
// The data blocks of MIDI byte-queue chunks.
constexpr ULONG kPoolTagMidiBytes = MakePoolTag("BxSw");
// USB transport: pipe records and empty strings.
constexpr ULONG kPoolTagPipe = MakePoolTag("Pipe");
// USB transport: isochronous and bulk data buffers.
constexpr ULONG kPoolTagData = MakePoolTag("Data");
// USB transport: URBs.
constexpr ULONG kPoolTagUrb = MakePoolTag("Urb ");
// USB transport: descriptor buffers.
constexpr ULONG kPoolTagDescriptor = MakePoolTag("OUSB");
// USB transport: the interface list of a configuration request.
constexpr ULONG kPoolTagInterfaceList = MakePoolTag("Info");
// USB transport: bulk transfer records.
constexpr ULONG kPoolTagTransfer = MakePoolTag("TrOb");
// The work record of one passive-timer tick.
constexpr ULONG kPoolTagTimerTick = MakePoolTag("PTwk");
// The registry value buffer of the callback-delay read.
constexpr ULONG kPoolTagCallbackDelay = MakePoolTag("Trpt");
// The work record of one stream-manager request carried to PASSIVE_LEVEL.
constexpr ULONG kPoolTagManagerWork = MakePoolTag("Queu");
// The device context and the nodes of its open-filter lists.
constexpr ULONG kPoolTagDeviceContext = MakePoolTag("PcNw");
// The work record of a power change carried to PASSIVE_LEVEL.
constexpr ULONG kPoolTagPowerWork = MakePoolTag("OvDe");
// The device's remove lock.
constexpr ULONG kRemoveLockTagDevice = MakePoolTag("EDVO");
// The device object.
constexpr ULONG kPoolTagDevice = MakePoolTag("PcNw");
// The control filter's object of one open handle.
constexpr ULONG kPoolTagControlFilter = MakePoolTag("PcNw");
// Kernel-streaming records: MIDI factory records, filter contexts, pin objects, pin-list nodes.
constexpr ULONG kPoolTagKsObject = MakePoolTag("PcNw");
// The filter and pin descriptors of a MIDI filter factory.
constexpr ULONG kPoolTagMidiDescriptors = MakePoolTag("MFCx");
// The record of one MIDI capture drain carried to PASSIVE_LEVEL.
constexpr ULONG kPoolTagMidiDrain = MakePoolTag("MiCq");
// The filter and pin descriptors of an audio filter factory.
constexpr ULONG kPoolTagFilterDescriptor = MakePoolTag("AFCx");
// The work record of a filter rebuild or format-change event carried to PASSIVE_LEVEL.
constexpr ULONG kPoolTagFilterWork = MakePoolTag("OvDe");
// A pin's copy of its wave format.
constexpr ULONG kPoolTagWaveFormat = MakePoolTag("WFEX");
// The work record that closes a MIDI-client session's slots after a MIDI format change.
constexpr ULONG kPoolTagMidiClientWork = MakePoolTag("MCwk");
