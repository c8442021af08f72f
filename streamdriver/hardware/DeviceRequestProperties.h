#pragma once

// The device-request property set of the control filter: one USB class request of the client's
// choosing to an interface of the device, its data returned (GET) or sent (SET). The record is the
// same for 32-bit and 64-bit callers.
// The request is always a class request with an interface recipient, serialised with the driver's
// own control transfers; which entity and interface it names is the client's choice, as the
// device's own control clients address its entities this way.

#include "ks/ks.h"

enum DeviceRequestPropertyId : ULONG
{
    KSPROPERTY_DEVICEREQUEST_TRANSFER = 0,
};

// The property: the KSPROPERTY, 4096, the class request (bRequest @28, wValue @30, wIndex @32,
// transfer length @36) and unused bytes up to 96.
constexpr ULONG kDeviceRequestPropertyBytes = 96;
constexpr ULONG kDeviceRequestMinDataBytes = 128;

// The one item of the set, for the control filter's automation table.
constexpr ULONG kDeviceRequestPropertyCount = 1;
extern const KSPROPERTY_ITEM DeviceRequestPropertyItems[kDeviceRequestPropertyCount];
