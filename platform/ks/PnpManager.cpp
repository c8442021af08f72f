/*
 * Builds PnP and power requests as IRPs and sends each to the top device of a stack, so that
 * attached drivers see it before the physical device's own driver. Each request looks the top up
 * afresh, has NewRequest allocate an IRP with a cleared stack location, fills in what its minor
 * code needs and waits in SendRequest for the final status. No state is kept between calls, so the
 * caller is responsible for sending requests in a sensible order.
 */
#include "ks/PnpManager.h"

#include "kernel/IoManager.h"

namespace sim
{

namespace
{

// A request for the top of the stack; the caller fills the parameters of its stack location.
PIRP NewRequest(PDEVICE_OBJECT top, UCHAR major, UCHAR minor, PIO_STACK_LOCATION* stack)
{
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr)
    {
        return nullptr;
    }
    // A driver that does not know a PnP minor code passes the IRP on with its status untouched.
    // Starting from STATUS_NOT_SUPPORTED lets the sender see that nobody handled the request.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    // The next location becomes the current one in the top driver once the IRP is sent, so the
    // parameters have to go there.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    *next = {};
    next->MajorFunction = major;
    next->MinorFunction = minor;
    *stack = next;
    return irp;
}

NTSTATUS SendRequest(PDEVICE_OBJECT top, PIRP irp)
{
    NTSTATUS status = CurrentIo().SendAndWait(top, irp);
    return status;
}

// A device power request, query or set.
NTSTATUS SendPower(PDEVICE_OBJECT top, UCHAR minor, DEVICE_POWER_STATE state)
{
    PIO_STACK_LOCATION stack = nullptr;
    PIRP irp = NewRequest(top, IRP_MJ_POWER, minor, &stack);
    if (irp == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = state;
    return SendRequest(top, irp);
}

} // namespace

PDEVICE_OBJECT PnpManager::TopOfStack(PDEVICE_OBJECT physicalDevice)
{
    PDEVICE_OBJECT device = physicalDevice;
    while (device->AttachedDevice != nullptr)
    {
        device = device->AttachedDevice;
    }
    return device;
}

NTSTATUS PnpManager::AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice)
{
    if (driver == nullptr || driver->DriverExtension == nullptr ||
        driver->DriverExtension->AddDevice == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    return driver->DriverExtension->AddDevice(driver, physicalDevice);
}

NTSTATUS PnpManager::Plug(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice)
{
    NTSTATUS status = AddDevice(driver, physicalDevice);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    // If the start fails, its status is returned and no removal is sent; the stack that AddDevice
    // built is still there for the caller to remove.
    return Send(physicalDevice, IRP_MN_START_DEVICE);
}

void PnpManager::Unplug(PDEVICE_OBJECT physicalDevice)
{
    // The results are ignored because the drivers cannot refuse: the hardware is already gone.
    Send(physicalDevice, IRP_MN_SURPRISE_REMOVAL);
    Send(physicalDevice, IRP_MN_REMOVE_DEVICE);
}

NTSTATUS PnpManager::Remove(PDEVICE_OBJECT physicalDevice)
{
    NTSTATUS status = Send(physicalDevice, IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status))
    {
        // Drivers that had already agreed to the query are waiting for a removal; the cancel puts
        // them back to work. The caller gets the query's status, not the cancel's.
        Send(physicalDevice, IRP_MN_CANCEL_REMOVE_DEVICE);
        return status;
    }
    return Send(physicalDevice, IRP_MN_REMOVE_DEVICE);
}

NTSTATUS PnpManager::Send(PDEVICE_OBJECT physicalDevice, UCHAR minorFunction)
{
    PDEVICE_OBJECT top = TopOfStack(physicalDevice);
    PIO_STACK_LOCATION stack = nullptr;
    PIRP irp = NewRequest(top, IRP_MJ_PNP, minorFunction, &stack);
    if (irp == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return SendRequest(top, irp);
}

NTSTATUS PnpManager::QueryCapabilities(PDEVICE_OBJECT physicalDevice, DEVICE_CAPABILITIES& capabilities)
{
    PDEVICE_OBJECT top = TopOfStack(physicalDevice);
    PIO_STACK_LOCATION stack = nullptr;
    PIRP irp = NewRequest(top, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, &stack);
    if (irp == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    capabilities = {};
    // Drivers check size and version before they fill the structure in, so both are set before
    // sending. The IRP points straight at the caller's structure, which outlives it because the
    // send waits.
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    stack->Parameters.DeviceCapabilities.Capabilities = &capabilities;
    return SendRequest(top, irp);
}

NTSTATUS PnpManager::QueryPower(PDEVICE_OBJECT physicalDevice, DEVICE_POWER_STATE state)
{
    return SendPower(TopOfStack(physicalDevice), IRP_MN_QUERY_POWER, state);
}

NTSTATUS PnpManager::SetPower(PDEVICE_OBJECT physicalDevice, DEVICE_POWER_STATE state)
{
    return SendPower(TopOfStack(physicalDevice), IRP_MN_SET_POWER, state);
}

} // namespace sim
