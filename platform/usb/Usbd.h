#pragma once

// The USBD library routines a function driver links against: walking a configuration descriptor
// and building the select-configuration request from it.

#include "usb/Urb.h"

extern "C"
{

    // The interface descriptor after startPosition (inside the configuration) that matches every
    // criterion not -1; null when none does. The walk never leaves wTotalLength and stops at a
    // descriptor whose bLength is below 2 or runs past the end.
    PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
        PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, PVOID startPosition, LONG interfaceNumber,
        LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol);

    // A select-configuration URB (nonpaged pool, freed by the caller with ExFreePool) for the
    // interfaces of the list, which ends at an entry with a null InterfaceDescriptor. Each entry's
    // Interface is pointed at its information block inside the URB. Null when out of memory.
    PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                           PUSBD_INTERFACE_LIST_ENTRY interfaceList);
}

// Bytes of a USBD_INTERFACE_INFORMATION with the given number of pipes.
constexpr USHORT UsbdInterfaceInformationSize(ULONG pipes)
{
    return static_cast<USHORT>(offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                               pipes * sizeof(USBD_PIPE_INFORMATION));
}
