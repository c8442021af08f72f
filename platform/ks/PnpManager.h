#pragma once

// The machine's PnP manager for tests and the harness: adds a loaded function driver to a
// plugged device's physical device object and sends the device stack its PnP and power
// requests, each on the calling thread at PASSIVE_LEVEL, waiting for completion.

#include "kernel/ntddk.h"

namespace sim
{

class PnpManager
{
public:
    // AddDevice of the driver for the physical device (the driver's stack sits on top of it).
    static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
    // AddDevice, then START.
    static NTSTATUS Plug(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
    // SURPRISE_REMOVAL, then REMOVE: the device is gone.
    static void Unplug(PDEVICE_OBJECT physicalDevice);
    // QUERY_REMOVE, then REMOVE (or CANCEL_REMOVE when the query fails): an orderly removal.
    static NTSTATUS Remove(PDEVICE_OBJECT physicalDevice);

    // One PnP request by its minor code (start, stops, removals, surprise removal).
    static NTSTATUS Send(PDEVICE_OBJECT physicalDevice, UCHAR minorFunction);
    static NTSTATUS QueryCapabilities(PDEVICE_OBJECT physicalDevice, DEVICE_CAPABILITIES& capabilities);
    // Device power: QUERY_POWER (query) or SET_POWER to the state.
    static NTSTATUS QueryPower(PDEVICE_OBJECT physicalDevice, DEVICE_POWER_STATE state);
    static NTSTATUS SetPower(PDEVICE_OBJECT physicalDevice, DEVICE_POWER_STATE state);

    // The top of the physical device's stack.
    static PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT physicalDevice);
};

} // namespace sim
