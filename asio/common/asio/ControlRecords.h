/*
 * Fixes the binary layout of the property requests exchanged with the control filter. A request
 * names a set GUID, an id and flags in a KSPROPERTY, extended by an index where one of several
 * entries is meant, and carries a value or one of the records as its data. The static_asserts at
 * the end stop the build when a checked size moves. Event and buffer records come in two forms,
 * for 32-bit and 64-bit callers.
 */
#pragma once

// The control filter's set GUIDs, property ids and records as the ASIO driver uses them.

#include "common/WinTypes.h"

#include <type_traits>

namespace ControlInterface
{

// The same value as kDriverClassId and as the text that device paths are matched against; the
// three must change together.
inline constexpr GUID kDeviceInterfaceGuid = {
    0x5e0a17b8, 0x3c9d, 0x4a62, {0x8f, 0x1e, 0x0d, 0x7b, 0x2c, 0x96, 0xa4, 0xe3}};
inline constexpr GUID KSPROPSETID_DeviceControl = {
    0xd17e42a9, 0x3b5c, 0x4f06, {0x8e, 0x2d, 0x51, 0xc9, 0xa0, 0x4b, 0x7e, 0x3f}};
inline constexpr GUID KSPROPSETID_AsioClient = {
    0x7a2c91e4, 0xd058, 0x4b3a, {0x9f, 0x61, 0xc3, 0xe8, 0xb2, 0x5d, 0x0a, 0x74}};

// The numbers travel in KSPROPERTY::Id, so they are written out, gaps included; renumbering one
// would send a different request.
enum DeviceControlId : ULONG
{
    KSPROPERTY_DEVICECONTROL_INFO = 0,
    KSPROPERTY_DEVICECONTROL_VERSION = 1,
    KSPROPERTY_DEVICECONTROL_SAMPLE_RATE = 4,
    KSPROPERTY_DEVICECONTROL_BUFFER_SIZE = 5,
    KSPROPERTY_DEVICECONTROL_LOSS_EVENT = 7,
    KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE = 8,
    KSPROPERTY_DEVICECONTROL_RATE_STATUS = 14,
    KSPROPERTY_DEVICECONTROL_RATE_ENTRY = 15,
};

enum AsioClientId : ULONG
{
    KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES = 0,
    KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS = 3,
    KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS = 4,
    KSPROPERTY_ASIOCLIENT_EVENTS = 5,
    KSPROPERTY_ASIOCLIENT_EVENTS_RELEASE = 6,
    KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS_RELEASE = 7,
    KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS_RELEASE = 8,
    KSPROPERTY_ASIOCLIENT_BUFFER_DONE = 9,
    KSPROPERTY_ASIOCLIENT_START = 10,
    KSPROPERTY_ASIOCLIENT_STOP = 11,
    KSPROPERTY_ASIOCLIENT_STATUS = 12,
    KSPROPERTY_ASIOCLIENT_INPUT_CHANNEL = 16,
    KSPROPERTY_ASIOCLIENT_OUTPUT_CHANNEL = 17,
    KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE = 18,
    KSPROPERTY_ASIOCLIENT_LATENCIES = 19,
    KSPROPERTY_ASIOCLIENT_BUFFER_SIZES = 20,
};

struct KSPROPERTY
{
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
struct IndexedProperty
{
    KSPROPERTY Property;
    ULONG Index;
    ULONG Reserved;
};

inline constexpr ULONG kMaxDeviceChannels = 36;
struct DeviceInfoRecord
{
    ULONG InputChannels;
    ULONG OutputChannels;
    ULONG ProductId;
    ULONG One;
    ULONG InfoValue;
    CHAR ProductName[32];
    ULONG InputTypes[kMaxDeviceChannels];
    ULONG OutputTypes[kMaxDeviceChannels];
    ULONG InfoExtra;
};

struct DeviceVersionRecord
{
    ULONG Fields[9];
};

struct RateStatusRecord
{
    ULONG FormatId;
    ULONG RateCount;
    ULONG CurrentRateIndex;
    ULONG LockedRateIndex;
};

struct RateEntryRecord
{
    ULONG FormatId;
    ULONG Index;
    ULONG Rate;
};

inline constexpr ULONG kMaxClockSources = 12;
struct ClockSourceEntry
{
    LONG Index;
    LONG AssociatedChannel;
    LONG AssociatedGroup;
    LONG IsCurrent;
    CHAR Name[32];
};
// Count takes 4 bytes and each of the 12 entries 48, which makes 580 and puts Sources[0].Index at
// offset 4.
struct ClockSourcesRecord
{
    ULONG Count;
    ClockSourceEntry Sources[kMaxClockSources];
};

struct LossEventRecord
{
    ULONGLONG Handle;
};

struct EventsRecord
{
    ULONGLONG Handles[2];
};
// Two 4-byte handles and 8 reserved bytes make 16, the size of EventsRecord, so the size alone
// does not tell the two forms apart.
struct EventsRecord32
{
    ULONG Handles[2];
    ULONG Reserved[2];
};

inline constexpr ULONG kMaxSessionChannels = 20;
// Word sets the width of the pointers and of HalfBytes alike: 20 rows of 2 plus one more give 41
// words, 164 bytes at 32 bits and 328 at 64. A PointerBits other than 32 selects the 64-bit form.
template <unsigned PointerBits> struct BufferRecordT
{
    using Word = std::conditional_t<PointerBits == 32, ULONG, ULONGLONG>;
    Word Buffers[kMaxSessionChannels][2];
    Word HalfBytes;
};
using BufferRecord64 = BufferRecordT<64>;
using BufferRecord32 = BufferRecordT<32>;

inline constexpr ULONG kChannelNameBytes = 128;
struct ChannelRecord
{
    WCHAR Name[kChannelNameBytes / sizeof(WCHAR)];
    ULONG Group;
};

struct LatenciesRecord
{
    ULONG Input;
    ULONG Output;
};

struct BufferSizesRecord
{
    ULONG Minimum;
    ULONG Maximum;
    ULONG Preferred;
    ULONG Granularity;
};

// The status flags are separate bits: 0x30 carries both.
inline constexpr ULONG kStatusBufferSizeChanged = 0x10;
inline constexpr ULONG kStatusResetRequest = 0x20;

static_assert(sizeof(IndexedProperty) == 32);
static_assert(sizeof(DeviceInfoRecord) == 344);
static_assert(sizeof(ClockSourcesRecord) == 580);
static_assert(sizeof(EventsRecord) == 16 && sizeof(EventsRecord32) == 16);
static_assert(sizeof(BufferRecord64) == 328 && sizeof(BufferRecord32) == 164);
static_assert(sizeof(ChannelRecord) == 132);

} // namespace ControlInterface
