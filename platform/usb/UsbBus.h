#pragma once

// What the bus driver offers a USB function driver besides URBs: the internal device-control
// codes, the port's topology address and the USBDI bus interface (IRP_MN_QUERY_INTERFACE).

#include "kernel/ntddk.h"

#define IOCTL_INTERNAL_USB_SUBMIT_URB 0x00220003
#define IOCTL_INTERNAL_USB_CYCLE_PORT 0x0022001F
#define IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS 0x0022043F

struct USB_TOPOLOGY_ADDRESS
{
    ULONG PciBusNumber;
    ULONG PciDeviceNumber;
    ULONG PciFunctionNumber;
    ULONG Reserved;
    USHORT RootHubPortNumber;
    USHORT HubPortNumber[5];
    USHORT Reserved2;
};
using PUSB_TOPOLOGY_ADDRESS = USB_TOPOLOGY_ADDRESS*;

inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0x6d3a2b90, 0x41c7, 0x4f0e, {0x9a, 0x58, 0x2c, 0x71, 0xe4, 0x0b, 0x93, 0xd6}};

#define USB_BUSIF_USBDI_VERSION_0 0x0000
#define USB_BUSIF_USBDI_VERSION_1 0x0001

using PUSB_BUSIFFN_QUERY_BUS_TIME = NTSTATUS (*)(PVOID busContext, PULONG currentUsbFrame);
using PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED = BOOLEAN (*)(PVOID busContext);

// Version 1 of the interface. The host controller offers only the routines a function driver
// here calls; the other slots keep the layout and are null.
struct USB_BUS_INTERFACE_USBDI_V1
{
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PVOID GetUSBDIVersion;
    PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;
    PVOID SubmitIsoOutUrb;
    PVOID QueryBusInformation;
    PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED IsDeviceHighSpeed;
};
using PUSB_BUS_INTERFACE_USBDI_V1 = USB_BUS_INTERFACE_USBDI_V1*;

static_assert(sizeof(USB_TOPOLOGY_ADDRESS) == 32);
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V1) == 72);
static_assert(offsetof(USB_BUS_INTERFACE_USBDI_V1, BusContext) == offsetof(INTERFACE, Context));
