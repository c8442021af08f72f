#pragma once

// The ASIO-client property set of the control filter: the handlers find the request's
// AsioClientSession through the filter's ControlFilter context, make the filter's common checks and
// widen a 32-bit caller's records.

#include "ks/ks.h"

extern const GUID KSPROPSETID_AsioClient;

enum AsioClientPropertyId : ULONG
{
    KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES = 0,
    KSPROPERTY_ASIOCLIENT_IS_RUNNING = 1,
    KSPROPERTY_ASIOCLIENT_UNUSED_2 = 2,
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
    KSPROPERTY_ASIOCLIENT_WAIT = 13,
    KSPROPERTY_ASIOCLIENT_WAIT_COMPLETE = 14,
    KSPROPERTY_ASIOCLIENT_POSITION = 15,
    KSPROPERTY_ASIOCLIENT_INPUT_CHANNEL = 16,
    KSPROPERTY_ASIOCLIENT_OUTPUT_CHANNEL = 17,
    KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE = 18,
    KSPROPERTY_ASIOCLIENT_LATENCIES = 19,
    KSPROPERTY_ASIOCLIENT_BUFFER_SIZES = 20,
};

// The buffer records of both word sizes.
constexpr ULONG kAsioBufferRecordBytes64 = 328;
constexpr ULONG kAsioBufferRecordBytes32 = 164;

// The 21 items of the set, for the control filter's automation table.
constexpr ULONG kAsioClientPropertyCount = 21;
extern const KSPROPERTY_ITEM AsioClientPropertyItems[kAsioClientPropertyCount];
