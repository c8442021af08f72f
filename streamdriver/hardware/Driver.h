#pragma once

// The driver's entry and its device dispatch: kernel streaming owns the device stack and hands
// every PnP and power step of each device to the callbacks below, which drive the device's
// DeviceContext and its device object. PnP callbacks run at PASSIVE_LEVEL, serialised by kernel
// streaming; surprise removal and set-power may also arrive at a raised level.

#include "ks/ks.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
// Runs kernel streaming's own unload at most once.
void DriverUnloadHook(PDRIVER_OBJECT driverObject);

// The device descriptor: the callbacks below and the control filter as the one static filter.
extern const KSDEVICE_DESCRIPTOR DeviceDescriptor;

NTSTATUS DeviceAdd(PKSDEVICE device);
NTSTATUS DeviceStart(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translatedResources,
                     PCM_RESOURCE_LIST untranslatedResources);
NTSTATUS DevicePostStart(PKSDEVICE device);
NTSTATUS DeviceQueryStop(PKSDEVICE device, PIRP irp);
void DeviceCancelStop(PKSDEVICE device, PIRP irp);
void DeviceStop(PKSDEVICE device, PIRP irp);
NTSTATUS DeviceQueryRemove(PKSDEVICE device, PIRP irp);
void DeviceCancelRemove(PKSDEVICE device, PIRP irp);
void DeviceRemove(PKSDEVICE device, PIRP irp);
NTSTATUS DeviceQueryCapabilities(PKSDEVICE device, PIRP irp, PDEVICE_CAPABILITIES capabilities);
void DeviceSurpriseRemoval(PKSDEVICE device, PIRP irp);
void DeviceSetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
