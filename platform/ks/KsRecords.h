#pragma once

// Kernel-streaming records shared with user mode: identifiers of properties, events and
// methods, event data, data formats and ranges, stream headers and the request codes. Records
// that cross to user mode keep their Windows sizes and offsets (asserted below).

#include "common/KsIdentifiers.h"
#include "kernel/ntddk.h"

// A property aimed at one pin or one node: the 32-byte forms.
struct KSP_PIN
{
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
using PKSP_PIN = KSP_PIN*;

struct KSNODEPROPERTY
{
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
using PKSNODEPROPERTY = KSNODEPROPERTY*;

union KSDATAFORMAT {
    struct
    {
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    LONGLONG Alignment;
};
using PKSDATAFORMAT = KSDATAFORMAT*;
using KSDATARANGE = KSDATAFORMAT;
using PKSDATARANGE = KSDATARANGE*;

#define KSDATAFORMAT_ATTRIBUTES 0x00000002

struct KSMULTIPLE_ITEM
{
    ULONG Size;
    ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;

struct KSATTRIBUTE
{
    ULONG Size;
    ULONG Flags;
    GUID Attribute;
};

struct KSATTRIBUTE_LIST
{
    ULONG Count;
    const KSATTRIBUTE* const* Attributes;
};
using PKSATTRIBUTE_LIST = KSATTRIBUTE_LIST*;

struct KSPIN_INTERFACE
{
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPIN_MEDIUM = KSPIN_INTERFACE;
using PKSPIN_INTERFACE = KSPIN_INTERFACE*;
using PKSPIN_MEDIUM = KSPIN_MEDIUM*;

#define KSINTERFACE_STANDARD_STREAMING 0
#define KSINTERFACE_STANDARD_LOOPED_STREAMING 1
#define KSMEDIUM_TYPE_ANYINSTANCE 0

struct KSPRIORITY
{
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};

#define KSPRIORITY_NORMAL 0x40000000

// What a client sends to create a pin: the connection, followed by the data format.
struct KSPIN_CONNECT
{
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    HANDLE PinToHandle;
    KSPRIORITY Priority;
};
using PKSPIN_CONNECT = KSPIN_CONNECT*;

struct KSCOMPONENTID
{
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
};
using PKSCOMPONENTID = KSCOMPONENTID*;

enum KSSTATE
{
    KSSTATE_STOP = 0,
    KSSTATE_ACQUIRE = 1,
    KSSTATE_PAUSE = 2,
    KSSTATE_RUN = 3,
};
using PKSSTATE = KSSTATE*;

enum KSRESET
{
    KSRESET_BEGIN = 0,
    KSRESET_END = 1,
};

enum KSPIN_DATAFLOW
{
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT = 2,
};

enum KSPIN_COMMUNICATION
{
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4,
};

struct KSTIME
{
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};

#define KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT 0x00000001
#define KSSTREAM_HEADER_OPTIONSF_PREROLL 0x00000002
#define KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY 0x00000004
#define KSSTREAM_HEADER_OPTIONSF_TYPECHANGED 0x00000008
#define KSSTREAM_HEADER_OPTIONSF_TIMEVALID 0x00000010
#define KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY 0x00000040
#define KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE 0x00000080
#define KSSTREAM_HEADER_OPTIONSF_DURATIONVALID 0x00000100
#define KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM 0x00000200

// One frame of a stream request. Data is the client's buffer of FrameExtent bytes.
struct KSSTREAM_HEADER
{
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;

// The same record as a 32-bit process lays it out.
struct KSSTREAM_HEADER32
{
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    ULONG Data;
    ULONG OptionsFlags;
};

// Pins are created by opening the filter's handle with this name followed by KSPIN_CONNECT
// and the data format (as bytes).
#define KSSTRING_Pin u"{146F1A80-4791-11D0-A5D6-28DB04C10000}"

static_assert(sizeof(KSP_PIN) == 32 && sizeof(KSNODEPROPERTY) == 32);
static_assert(sizeof(KSDATAFORMAT) == 64);
static_assert(sizeof(KSCOMPONENTID) == 72);
static_assert(sizeof(KSSTREAM_HEADER) == 56 && sizeof(KSSTREAM_HEADER32) == 48);
