#pragma once

// The record that describes the device's MIDI ports, shared by the device model, the MIDI
// port, the MIDI engine client and the filter factories; passed and copied by value. The name,
// map and rate arrays belong to the device model and outlive every copy.

#include "kernel/ntddk.h"

struct MidiFormat
{
    ULONG FormatId;
    ULONG InputPortCount;
    const WCHAR* const* InputPortNames;
    // Device port number of each input port; a negative entry hides the port from kernel
    // streaming, so that only the MIDI-client property set serves it.
    const LONG* InputPortMap;
    ULONG OutputPortCount;
    const WCHAR* const* OutputPortNames;
    const LONG* OutputPortMap;
    // Most bytes per second each output port may carry; 0 = no limit.
    const ULONG* OutputByteRates;
};

// Results of the MIDI layer, translated by the property handlers.
constexpr LONG kMidiResultFail = static_cast<LONG>(0x80004005);
constexpr LONG kMidiResultInvalidArg = static_cast<LONG>(0x80070057);
constexpr LONG kMidiResultStaleFormat = static_cast<LONG>(0x8000000A);

// True when `index` names a port of a map and its entry is negative.
inline bool IsHiddenMidiPort(const LONG* map, ULONG count, ULONG index)
{
    return map != nullptr && index < count && map[index] < 0;
}
