#pragma once

// Kernel-streaming identifiers shared by the kernel stand-in and user mode: the request codes and
// their CTL_CODE form, property and event identifiers and the event data a client hands over.
// Records keep their Windows sizes and offsets (asserted below).

#include "common/WinTypes.h"

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#define CTL_CODE(deviceType, function, method, access)                                                       \
    ((static_cast<ULONG>(deviceType) << 16) | ((access) << 14) | ((function) << 2) | (method))
#define METHOD_FROM_CTL_CODE(code) (static_cast<ULONG>((code)&3))

#define FILE_DEVICE_KS 0x0000002f

// Properties, events and methods are named by {set, id, flags}; the 8-byte member pins the
// alignment callers rely on.
struct KSIDENTIFIER
{
    union {
        struct
        {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        LONGLONG Alignment;
    };
};
using PKSIDENTIFIER = KSIDENTIFIER*;
using KSPROPERTY = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using KSEVENT = KSIDENTIFIER;
using PKSEVENT = KSEVENT*;
using KSMETHOD = KSIDENTIFIER;
using PKSMETHOD = KSMETHOD*;

#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

#define KSEVENT_TYPE_ENABLE 0x00000001
#define KSEVENT_TYPE_ONESHOT 0x00000002

#define KSEVENTF_EVENT_HANDLE 0x00000001
#define KSEVENTF_SEMAPHORE_HANDLE 0x00000002

// How a client asks to be told of an event: an event handle to set.
struct KSEVENTDATA
{
    ULONG NotificationType;
    union {
        struct
        {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct
        {
            HANDLE Semaphore;
            ULONG Reserved;
            LONG Adjustment;
        } SemaphoreHandle;
        struct
        {
            PVOID Unused;
            LONG_PTR Alignment[2];
        } Alignment;
    };
};
using PKSEVENTDATA = KSEVENTDATA*;

// The same record as a 32-bit process lays it out.
struct KSEVENTDATA32
{
    ULONG NotificationType;
    ULONG Event;
    ULONG Reserved[2];
};

// Request codes (METHOD_NEITHER): the input is the identifier, the output its data.
#define IOCTL_KS_PROPERTY CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)
// Input KSEVENT, output the client's KSEVENTDATA (its event handle). Disable takes the same
// KSEVENTDATA as input, or none to drop every event the handle enabled.
#define IOCTL_KS_ENABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_DISABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS)
// Input unused, output an array of KSSTREAM_HEADER (their frames the client's buffers).
#define IOCTL_KS_WRITE_STREAM CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS)
#define IOCTL_KS_READ_STREAM CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS)

static_assert(sizeof(KSPROPERTY) == 24);
static_assert(sizeof(KSEVENTDATA) == 32 && sizeof(KSEVENTDATA32) == 16);
static_assert(IOCTL_KS_PROPERTY == 0x2F0003);
