#pragma once

// The device-control property set of the control filter: identity and version, sample rate and
// clock, buffer size, the device-loss event, peak meters, the mixer matrix and device options.
// Every record has the same layout for 32-bit and 64-bit callers except the loss-event record.

#include "ks/ks.h"

enum DeviceControlPropertyId : ULONG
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
    KSPROPERTY_DEVICECONTROL_OPTION_11 = 11,
    KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE = 12,
    KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID = 13,
    KSPROPERTY_DEVICECONTROL_RATE_STATUS = 14,
    KSPROPERTY_DEVICECONTROL_RATE_ENTRY = 15,
    KSPROPERTY_DEVICECONTROL_OPTION_16 = 16,
    KSPROPERTY_DEVICECONTROL_FLAG_17 = 17,
    KSPROPERTY_DEVICECONTROL_FLAG_18 = 18,
    KSPROPERTY_DEVICECONTROL_BLOCK_19 = 19,
    KSPROPERTY_DEVICECONTROL_OPTION_20 = 20,
    KSPROPERTY_DEVICECONTROL_MIXER = 21,
    KSPROPERTY_DEVICECONTROL_INPUT_PEAKS = 22,
    KSPROPERTY_DEVICECONTROL_OUTPUT_PEAKS = 23,
    KSPROPERTY_DEVICECONTROL_ENGINE_OPTION = 24,
};

constexpr ULONG kDeviceInfoMaxChannels = 36;
constexpr ULONG kDeviceInfoNameBytes = 32;

// KSPROPERTY_DEVICECONTROL_INFO.
struct DeviceInfoRecord
{
    ULONG InputChannels;
    ULONG OutputChannels;
    ULONG ProductId;
    ULONG One;
    ULONG InfoValue;
    CHAR ProductName[kDeviceInfoNameBytes];
    ULONG InputTypes[kDeviceInfoMaxChannels];
    ULONG OutputTypes[kDeviceInfoMaxChannels];
    ULONG InfoExtra;
};
static_assert(sizeof(DeviceInfoRecord) == 344);

// KSPROPERTY_DEVICECONTROL_VERSION: the driver's version, then the firmware's from bcdDevice.
struct DeviceVersionRecord
{
    ULONG DriverMajor;
    ULONG DriverMinor;
    ULONG DriverSub;
    ULONG DriverBuild;
    ULONG DriverReserved;
    ULONG FirmwareMajor;
    ULONG FirmwareMinor;
    ULONG FirmwareSub;
    ULONG FirmwareReserved;
};
static_assert(sizeof(DeviceVersionRecord) == 36);

// KSPROPERTY_DEVICECONTROL_RATE_STATUS.
constexpr ULONG kNoLockedRate = 0xFFFFFFFF;
struct RateStatusRecord
{
    ULONG FormatId;
    ULONG RateCount;
    ULONG CurrentRateIndex;
    ULONG LockedRateIndex;
};
static_assert(sizeof(RateStatusRecord) == 16);

// KSPROPERTY_DEVICECONTROL_RATE_ENTRY.
struct RateEntryRecord
{
    ULONG FormatId;
    ULONG Index;
    ULONG Rate;
};
static_assert(sizeof(RateEntryRecord) == 12);

// KSPROPERTY_DEVICECONTROL_LOSS_EVENT: a 64-bit caller's handle fills it, a 32-bit caller's
// handle is its first 4 bytes.
constexpr ULONG kLossEventRecordBytes = 8;
constexpr ULONG kPeakRecordBytes = 256;

// The 23 items of the set, for the control filter's automation table.
constexpr ULONG kDeviceControlPropertyCount = 23;
extern const KSPROPERTY_ITEM DeviceControlPropertyItems[kDeviceControlPropertyCount];
