#pragma once

// The MIDI-client property set of the control filter: the handlers find the request's
// MidiClientSession through the filter's ControlFilter context, make the filter's common checks,
// widen a 32-bit caller's handles and pointers and call the session under the handle's RequestLock.

#include "ks/ks.h"

enum MidiClientPropertyId : ULONG
{
    KSPROPERTY_MIDICLIENT_OUT_PORT_COUNT = 0,
    KSPROPERTY_MIDICLIENT_IN_PORT_COUNT = 1,
    KSPROPERTY_MIDICLIENT_EVENT = 2,
    KSPROPERTY_MIDICLIENT_EVENT_RELEASE = 3,
    KSPROPERTY_MIDICLIENT_OPEN_OUT = 4,
    KSPROPERTY_MIDICLIENT_OPEN_IN = 5,
    KSPROPERTY_MIDICLIENT_CLOSE_OUT = 6,
    KSPROPERTY_MIDICLIENT_CLOSE_IN = 7,
    KSPROPERTY_MIDICLIENT_CLOSE_ALL = 8,
    KSPROPERTY_MIDICLIENT_OUT_OPEN_MASK = 9,
    KSPROPERTY_MIDICLIENT_IN_OPEN_MASK = 10,
    KSPROPERTY_MIDICLIENT_IN_PENDING = 11,
    KSPROPERTY_MIDICLIENT_READ = 12,
    KSPROPERTY_MIDICLIENT_WRITE = 13,
    KSPROPERTY_MIDICLIENT_OUT_PORT_NAME = 14,
    KSPROPERTY_MIDICLIENT_IN_PORT_NAME = 15,
};

// READ's property: the KSPROPERTY, u32 slot @24, the client's buffer @32 (8 bytes; 4 from a 32-bit
// caller), u32 buffer size @40. Its data: u64 time stamp, u32 byte count, u32 complete flag.
constexpr ULONG kMidiReadPropertyBytes = 48;
constexpr ULONG kMidiReadResultBytes = 16;
// WRITE's data: u32 slot @0, the bytes @8 (8 bytes; 4 from a 32-bit caller), u32 byte count @16.
constexpr ULONG kMidiWriteRecordBytes = 24;
// EVENT's data: the handle, 8 bytes (4 from a 32-bit caller).
constexpr ULONG kMidiEventRecordBytes = 8;
// Port names: UTF-16 name in 128 bytes, i32 map entry @128.
constexpr ULONG kMidiPortNameRecordBytes = 132;

// The 16 items of the set, for the control filter's automation table.
constexpr ULONG kMidiClientPropertyCount = 16;
extern const KSPROPERTY_ITEM MidiClientPropertyItems[kMidiClientPropertyCount];
