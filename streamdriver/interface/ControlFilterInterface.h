#pragma once

// The control filter's private property sets as user-mode clients see them: set GUIDs, property
// ids and records, free of kernel headers so the ASIO driver and Paramlink use them without the
// driver. The driver keeps its own declarations; a test holds both in agreement.
// Records are the same for 32-bit and 64-bit callers except the two buffer records, whose
// pointer-sized fields shrink to 4 bytes for a 32-bit caller.

#include "common/KsIdentifiers.h"
#include "common/WinTypes.h"

#include <type_traits>

namespace ControlInterface
{

// The device-interface GUID: the control filter's reference string, the drivers' registry key name.
inline constexpr GUID kDeviceInterfaceGuid = {
    0x5e0a17b8, 0x3c9d, 0x4a62, {0x8f, 0x1e, 0x0d, 0x7b, 0x2c, 0x96, 0xa4, 0xe3}};
// The interface category the control filter registers under (KSCATEGORY_TOPOLOGY).
inline constexpr GUID kControlFilterCategory = {
    0x7a5c0004, 0x3e61, 0x4b0d, {0x9c, 0x52, 0x1f, 0x8e, 0x60, 0xd4, 0xa7, 0x34}};

inline constexpr GUID KSPROPSETID_DeviceControl = {
    0xd17e42a9, 0x3b5c, 0x4f06, {0x8e, 0x2d, 0x51, 0xc9, 0xa0, 0x4b, 0x7e, 0x3f}};
inline constexpr GUID KSPROPSETID_AsioClient = {
    0x7a2c91e4, 0xd058, 0x4b3a, {0x9f, 0x61, 0xc3, 0xe8, 0xb2, 0x5d, 0x0a, 0x74}};
inline constexpr GUID KSPROPSETID_DeviceRequest = {
    0xb8f3067d, 0x2e19, 0x4c75, {0xa4, 0xd8, 0x69, 0xe1, 0xf7, 0xc2, 0x3b, 0x05}};
inline constexpr GUID KSPROPSETID_MidiClient = {
    0x4e9d25b1, 0x7c3a, 0x4816, {0xbd, 0x04, 0x8a, 0x5f, 0x1e, 0x6c, 0x93, 0xd2}};

enum DeviceControlId : ULONG
{
    KSPROPERTY_DEVICECONTROL_INFO = 0,
    KSPROPERTY_DEVICECONTROL_VERSION = 1,
    KSPROPERTY_DEVICECONTROL_CLIENT_FLAG = 2,
    KSPROPERTY_DEVICECONTROL_SAMPLE_RATE = 4,
    KSPROPERTY_DEVICECONTROL_BUFFER_SIZE = 5,
    KSPROPERTY_DEVICECONTROL_LOSS_EVENT = 7,
    KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE = 8,
    KSPROPERTY_DEVICECONTROL_STREAMING = 9,
    KSPROPERTY_DEVICECONTROL_CLOCK_STATUS = 10,
    KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE = 12,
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

// The 32-byte request of the properties that name a channel or a rate entry.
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

// The driver's version (field 0 non-zero, field 3 the version reported to hosts), then the firmware's.
struct DeviceVersionRecord
{
    ULONG Fields[9];
};

inline constexpr ULONG kNoLockedRate = 0xFFFFFFFF;
struct RateStatusRecord
{
    ULONG FormatId;
    ULONG RateCount;
    ULONG CurrentRateIndex;
    ULONG LockedRateIndex; // kNoLockedRate when every rate may be chosen
};

struct RateEntryRecord
{
    ULONG FormatId;
    ULONG Index;
    ULONG Rate;
};

// KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE: a set keeps the first field of the get.
struct ClockSourceState
{
    ULONG Reserved0;
    ULONG Reserved1;
    ULONG SelectedSource;
};

inline constexpr ULONG kMaxClockSources = 12;
struct ClockSourceEntry
{
    LONG Index;
    LONG AssociatedChannel;
    LONG AssociatedGroup;
    LONG IsCurrent;
    CHAR Name[32]; // may lack its NUL
};
// KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES; a set reads only the source index at offset 4.
struct ClockSourcesRecord
{
    ULONG Count;
    ClockSourceEntry Sources[kMaxClockSources];
};

// The loss-event record: 8 bytes in both word sizes, a 32-bit caller's handle in the first 4.
struct LossEventRecord
{
    ULONGLONG Handle;
};

// Two events, half 0 and half 1: 16 bytes in both word sizes, 32-bit handles in the first two
// 32-bit fields.
struct EventsRecord
{
    ULONGLONG Handles[2];
};
struct EventsRecord32
{
    ULONG Handles[2];
    ULONG Reserved[2];
};

inline constexpr ULONG kMaxSessionChannels = 20;
// KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS / OUTPUT_BUFFERS: two halves per device channel (null for an
// inactive one), then the byte length of one half, all pointer-sized in the caller's word size.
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
    WCHAR Name[kChannelNameBytes / sizeof(WCHAR)]; // UTF-16, NUL-terminated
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

// Status flags of KSPROPERTY_ASIOCLIENT_STATUS that the ASIO driver acts on.
inline constexpr ULONG kStatusBufferSizeChanged = 0x10;
inline constexpr ULONG kStatusResetRequest = 0x20;

static_assert(sizeof(IndexedProperty) == 32);
static_assert(sizeof(DeviceInfoRecord) == 344);
static_assert(sizeof(DeviceVersionRecord) == 36);
static_assert(sizeof(RateStatusRecord) == 16);
static_assert(sizeof(RateEntryRecord) == 12);
static_assert(sizeof(ClockSourceState) == 12);
static_assert(sizeof(ClockSourceEntry) == 48 && sizeof(ClockSourcesRecord) == 580);
static_assert(sizeof(LossEventRecord) == 8);
static_assert(sizeof(EventsRecord) == 16 && sizeof(EventsRecord32) == 16);
static_assert(sizeof(BufferRecord64) == 328 && sizeof(BufferRecord32) == 164);
static_assert(sizeof(ChannelRecord) == 132);
static_assert(sizeof(LatenciesRecord) == 8);
static_assert(sizeof(BufferSizesRecord) == 16);

} // namespace ControlInterface
