/*
 * Builds the property block for device-request tests: MakeRequest returns a well-formed record,
 * and a test then alters single fields to get a bad one.
 */
#pragma once
// The device-request set's 96-byte property as a user-mode client fills it.

#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceRequestProperties.h"

namespace drivertest
{

struct RequestProperty
{
    KSPROPERTY Property;
    ULONG DataLength;
    UCHAR Request;
    UCHAR Unused;
    USHORT Value;
    USHORT Index;
    USHORT Unused2;
    ULONG TransferLength;
    // Pads the record: 24 bytes of KSPROPERTY, 16 of fields and these 56 make 96.
    UCHAR Unused3[56];
};
static_assert(sizeof(RequestProperty) == kDeviceRequestPropertyBytes);

inline RequestProperty MakeRequest(ULONG flags, UCHAR request, USHORT value, USHORT index, ULONG length)
{
    RequestProperty property = {};
    property.Property = {{{KSPROPSETID_DeviceRequest, KSPROPERTY_DEVICEREQUEST_TRANSFER, flags}}};
    // The driver refuses 4095 here, even when the real buffer is a different size.
    property.DataLength = 4096;
    property.Request = request;
    property.Value = value;
    property.Index = index;
    property.TransferLength = length;
    return property;
}

} // namespace drivertest
