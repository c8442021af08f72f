/*
 * Runs a device from its construction in AddDevice until it is removed and its last handle is
 * closed. PnP and power IRPs reach the minidriver's dispatch table and are then passed down,
 * completed here, or first sent below and waited for. The device's children are its filter
 * factories, whose interfaces follow start, stop and removal. The device mutex covers the freeing
 * of factories on stop, and an open-file count together with the removed flag decides when
 * TryFinishRemoval destroys everything, this object included.
 */
#include "ks/KsDevice.h"

#include "ks/DeviceInterfaces.h"
#include "ks/KsFilterFactory.h"

namespace sim
{

namespace
{

// Wakes ForwardAndWait. The returned status stops completion at this driver, so the IRP stays
// valid and is ours again until Complete is called.
NTSTATUS OnForwardDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

// Stores this in the device extension, which KsAddDevice sizes for exactly one pointer;
// FromDeviceObject reads it back there. The power state is D3 until a start succeeds.
KsDevice::KsDevice(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT nextDevice,
                   const KSDEVICE_DESCRIPTOR* descriptor)
    : KsNode(KsKind::Device, nullptr)
{
    m_Device.Descriptor = descriptor;
    m_Device.Bag = &Bag();
    m_Device.FunctionalDeviceObject = functionalDevice;
    m_Device.PhysicalDeviceObject = physicalDevice;
    m_Device.NextDeviceObject = nextDevice;
    m_Device.SystemPowerState = PowerSystemWorking;
    m_Device.DevicePowerState = PowerDeviceD3;
    KeInitializeMutex(&m_Mutex, 0);
    *static_cast<KsDevice**>(functionalDevice->DeviceExtension) = this;
    Publish(&m_Device);
}

KsDevice::~KsDevice()
{
    Unpublish();
}

// The extension holds null once removal has finished. A pointer found there counts only if
// KsNode::Find knows its KSDEVICE and leads back to the same object.
KsDevice* KsDevice::FromDeviceObject(PDEVICE_OBJECT deviceObject)
{
    if (deviceObject == nullptr || deviceObject->DeviceExtension == nullptr)
    {
        return nullptr;
    }
    auto* device = *static_cast<KsDevice**>(deviceObject->DeviceExtension);
    KsNode* node = KsNode::Find(device == nullptr ? nullptr : &device->m_Device);
    return node == device ? device : nullptr;
}

KsDevice& KsDevice::FromObject(PKSDEVICE device, const char* routine)
{
    return KsNode::Checked<KsDevice>(device, KsKind::Device, routine);
}

// A kernel mutex may be taken again by the thread that owns it; each Acquire then needs its own
// Release.
void KsDevice::Acquire()
{
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
}

void KsDevice::Release()
{
    KeReleaseMutex(&m_Mutex, FALSE);
}

NTSTATUS KsDevice::CreateStaticFactories()
{
    const KSDEVICE_DESCRIPTOR* descriptor = m_Device.Descriptor;
    for (ULONG i = 0; descriptor != nullptr && i < descriptor->FilterDescriptorsCount; ++i)
    {
        const KSFILTER_DESCRIPTOR* filter = descriptor->FilterDescriptors[i];
        // The reference is the GUID's text or empty. CreateFilter compares it with the name of the
        // file being opened, so an empty one matches an open without a name.
        std::u16string reference =
            filter->ReferenceGuid != nullptr ? DeviceInterfaces::GuidText(*filter->ReferenceGuid) : u"";
        auto* factory = new KsFilterFactory(*this, filter, reference, 0);
        factory->SetInterfaceState(true);
        ++m_StaticFactories;
    }
    return STATUS_SUCCESS;
}

// Sends the IRP down and returns once the lower drivers are done with it. The caller owns the IRP
// again and must complete it.
NTSTATUS KsDevice::ForwardAndWait(PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The next driver gets a copy of our stack location, because the completion routine is stored
    // in that next location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnForwardDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(m_Device.NextDeviceObject, irp);
    if (status == STATUS_PENDING)
    {
        // The event lives on this stack frame, so the function must not return while the IRP is
        // still pending below.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    return irp->IoStatus.Status;
}

// For requests that need no work afterwards: the stack location is reused without a completion
// routine. The IRP belongs to the lower driver from here on.
NTSTATUS KsDevice::PassDown(PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(m_Device.NextDeviceObject, irp);
}

// Leaves IoStatus.Information as the lower drivers or the minidriver set it.
NTSTATUS KsDevice::Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void KsDevice::SetInterfaces(bool enable)
{
    for (KsNode* child : Children())
    {
        static_cast<KsFilterFactory*>(child)->SetDeviceInterfaces(enable);
    }
}

// Frees the create items of factories that asked for it with KSCREATE_ITEM_FREEONSTOP and still
// accept opens. Called with the device mutex held, the same one CreateFilter holds while it picks
// a factory.
void KsDevice::FreeStoppedFactories()
{
    for (KsNode* child : Children())
    {
        auto* factory = static_cast<KsFilterFactory*>(child);
        if ((factory->CreateItemFlags() & KSCREATE_ITEM_FREEONSTOP) != 0 && factory->Accepts())
        {
            factory->FreeCreateItem();
        }
    }
}

void KsDevice::StopDevice(PIRP irp)
{
    const KSDEVICE_DISPATCH* dispatch = m_Device.Descriptor->Dispatch;
    // Both stop and remove come through here. Started lets the minidriver's Stop run once per
    // successful start: a remove after a stop, or for a device that was never started, returns at
    // once.
    if (!m_Device.Started)
    {
        return;
    }
    if (dispatch != nullptr && dispatch->Stop != nullptr)
    {
        dispatch->Stop(&m_Device, irp);
    }
    m_Device.Started = FALSE;
    SetInterfaces(false);
    Acquire();
    FreeStoppedFactories();
    Release();
}

// The order depends on the request: a start or a capabilities query goes to the lower drivers
// first and the minidriver afterwards, while stop and remove reach the minidriver first.
NTSTATUS KsDevice::DispatchPnp(PIRP irp)
{
    const KSDEVICE_DISPATCH* dispatch = m_Device.Descriptor->Dispatch;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    switch (stack->MinorFunction)
    {
    case IRP_MN_START_DEVICE: {
        PCM_RESOURCE_LIST translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
        PCM_RESOURCE_LIST untranslated = stack->Parameters.StartDevice.AllocatedResources;
        status = ForwardAndWait(irp);
        if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->Start != nullptr)
        {
            status = dispatch->Start(&m_Device, irp, translated, untranslated);
        }
        // If the lower drivers or the minidriver's Start fail, Started stays as it was, the
        // interfaces are not enabled and PostStart is not called.
        if (NT_SUCCESS(status))
        {
            m_Device.Started = TRUE;
            m_Device.DevicePowerState = PowerDeviceD0;
            SetInterfaces(true);
            if (dispatch != nullptr && dispatch->PostStart != nullptr)
            {
                dispatch->PostStart(&m_Device);
            }
        }
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
        if (dispatch != nullptr && dispatch->QueryStop != nullptr)
        {
            status = dispatch->QueryStop(&m_Device, irp);
        }
        if (!NT_SUCCESS(status))
        {
            return Complete(irp, status);
        }
        // A PnP request that was handled must carry a success status before it goes down.
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        status = ForwardAndWait(irp);
        if (dispatch != nullptr && dispatch->CancelStop != nullptr)
        {
            dispatch->CancelStop(&m_Device, irp);
        }
        // A cancel cannot be refused, so success is reported whatever the lower drivers returned.
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_STOP_DEVICE:
        StopDevice(irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (dispatch != nullptr && dispatch->QueryRemove != nullptr)
        {
            status = dispatch->QueryRemove(&m_Device, irp);
        }
        if (!NT_SUCCESS(status))
        {
            return Complete(irp, status);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        ForwardAndWait(irp);
        if (dispatch != nullptr && dispatch->CancelRemove != nullptr)
        {
            dispatch->CancelRemove(&m_Device, irp);
        }
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_SURPRISE_REMOVAL:
        if (dispatch != nullptr && dispatch->SurpriseRemoval != nullptr)
        {
            dispatch->SurpriseRemoval(&m_Device, irp);
        }
        // Interfaces go now, but m_Removed stays unset until IRP_MN_REMOVE_DEVICE, so closing the
        // last handle in between does not destroy the device.
        SetInterfaces(false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    case IRP_MN_REMOVE_DEVICE: {
        StopDevice(irp);
        if (dispatch != nullptr && dispatch->Remove != nullptr)
        {
            dispatch->Remove(&m_Device, irp);
        }
        // From here on CreateFilter refuses new opens. The interfaces are switched off again
        // because StopDevice returns early for a device that is not started.
        m_Removed = true;
        SetInterfaces(false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        PDEVICE_OBJECT next = m_Device.NextDeviceObject;
        IoSkipCurrentIrpStackLocation(irp);
        status = IoCallDriver(next, irp);
        IoDetachDevice(next);
        // Must come last: it may delete this object, so only the local status is used afterwards.
        // The lower drivers have seen the IRP and the device is detached by then.
        TryFinishRemoval();
        return status;
    }
    case IRP_MN_QUERY_CAPABILITIES:
        status = ForwardAndWait(irp);
        if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->QueryCapabilities != nullptr)
        {
            status = dispatch->QueryCapabilities(&m_Device, irp,
                                                 stack->Parameters.DeviceCapabilities.Capabilities);
        }
        return Complete(irp, status);
    case IRP_MN_QUERY_INTERFACE:
        if (dispatch != nullptr && dispatch->QueryInterface != nullptr)
        {
            status = dispatch->QueryInterface(&m_Device, irp);
            // A failure is not reported to the caller; the query goes on to the bus driver
            // instead.
            if (NT_SUCCESS(status))
            {
                return Complete(irp, status);
            }
        }
        return PassDown(irp);
    default:
        return PassDown(irp);
    }
}

NTSTATUS KsDevice::DispatchPower(PIRP irp)
{
    const KSDEVICE_DISPATCH* dispatch = m_Device.Descriptor->Dispatch;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    bool deviceState = stack->Parameters.Power.Type == DevicePowerState;
    if (deviceState && stack->MinorFunction == IRP_MN_QUERY_POWER && dispatch != nullptr &&
        dispatch->QueryPower != nullptr)
    {
        NTSTATUS status = dispatch->QueryPower(&m_Device, irp, stack->Parameters.Power.State.DeviceState,
                                               m_Device.DevicePowerState, m_Device.SystemPowerState,
                                               m_Device.SystemPowerState, PowerActionNone);
        // A refused query is completed here and the lower drivers do not see it.
        if (!NT_SUCCESS(status))
        {
            return Complete(irp, status);
        }
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER)
    {
        if (deviceState)
        {
            DEVICE_POWER_STATE to = stack->Parameters.Power.State.DeviceState;
            DEVICE_POWER_STATE from = m_Device.DevicePowerState;
            if (dispatch != nullptr && dispatch->SetPower != nullptr)
            {
                dispatch->SetPower(&m_Device, irp, to, from);
            }
            // Updated after SetPower, so the minidriver still finds the old state in its KSDEVICE
            // during the call.
            m_Device.DevicePowerState = to;
        }
        else
        {
            m_Device.SystemPowerState = stack->Parameters.Power.State.SystemState;
        }
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

void KsDevice::FileOpened()
{
    ++m_OpenFiles;
}

// May destroy the device, so callers must not use it after the last close.
void KsDevice::FileClosed()
{
    --m_OpenFiles;
    TryFinishRemoval();
}

// The device goes once it is removed and its last handle closed: factories, then the
// minidriver's bag (its context), then the functional device object.
void KsDevice::TryFinishRemoval()
{
    // Called from removal and from each close. With two files open at removal, the calls with
    // counts 2 and 1 return here and the one with 0 goes on. m_Finished keeps the teardown from
    // running twice.
    if (!m_Removed || m_OpenFiles != 0 || m_Finished)
    {
        return;
    }
    m_Finished = true;
    for (KsNode* child : Children())
    {
        delete child;
    }
    Bag().FreeAll();
    // Copied to a local because m_Device is gone after delete this, while the device object still
    // has to be deleted.
    PDEVICE_OBJECT functionalDevice = m_Device.FunctionalDeviceObject;
    *static_cast<KsDevice**>(functionalDevice->DeviceExtension) = nullptr;
    delete this;
    IoDeleteDevice(functionalDevice);
}

} // namespace sim
