/*
 * Connects the driver to kernel streaming: DriverEntry registers the device descriptor, whose
 * dispatch table leads to the callbacks here. DeviceAdd creates one DeviceContext per device, and
 * the callbacks that need it find it again through the device. The PnP state kept in that context
 * links the callbacks: surprise removal records a loss, and DeviceStop reads it to tell whether
 * the stop is still owed. Power changes are applied at once or queued, depending on the interrupt
 * level and on changes already waiting.
 */
#include "streamdriver/hardware/Driver.h"

#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

namespace
{

constexpr ULONG kBugCheckStopAfterSurpriseRemoval = 0x17;

// Kernel streaming's unload routine, saved by DriverEntry.
PDRIVER_UNLOAD g_KsUnload = nullptr;

// Every power query is accepted, as after a start.
NTSTATUS DeviceQueryPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE, DEVICE_POWER_STATE, SYSTEM_POWER_STATE,
                          SYSTEM_POWER_STATE, POWER_ACTION)
{
    return DevicePostStart(device);
}

// The entries are positional and must keep the order of KSDEVICE_DISPATCH; the null last one is
// the interface query.
const KSDEVICE_DISPATCH kDeviceDispatch = {
    DeviceAdd,
    DeviceStart,
    DevicePostStart,
    DeviceQueryStop,
    DeviceCancelStop,
    DeviceStop,
    DeviceQueryRemove,
    DeviceCancelRemove,
    DeviceRemove,
    DeviceQueryCapabilities,
    DeviceSurpriseRemoval,
    DeviceQueryPower,
    DeviceSetPower,
    nullptr,
};

const KSFILTER_DESCRIPTOR* const kFilterDescriptors[] = {&ControlFilterDescriptor};

// The device object gone: stop it for good and tell the control clients. PASSIVE_LEVEL.
void StopLostDevice(DeviceContext& context)
{
    if (context.GetDevice() != nullptr)
    {
        context.GetDevice()->Stop(kStopDeviceGone);
    }
    context.SetPnpState(PnpState::SurpriseStopped);
    context.SignalDeviceLoss();
}

} // namespace

const KSDEVICE_DESCRIPTOR DeviceDescriptor = {&kDeviceDispatch, 1, kFilterDescriptors,
                                              KSDEVICE_DESCRIPTOR_VERSION, 0};

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    ResetDriverWideValues();
    const NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &DeviceDescriptor);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    // KsInitializeDriver has filled in DriverUnload by now, so the routine can be saved only after
    // that call and must be saved before the hook replaces it.
    g_KsUnload = driverObject->DriverUnload;
    driverObject->DriverUnload = DriverUnloadHook;
    return status;
}

void DriverUnloadHook(PDRIVER_OBJECT driverObject)
{
    const PDRIVER_UNLOAD unload = g_KsUnload;
    if (unload != nullptr)
    {
        unload(driverObject);
        g_KsUnload = nullptr;
    }
}

NTSTATUS DeviceAdd(PKSDEVICE device)
{
    auto* context = new DeviceContext(device);
    if (context == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->Initialize();
    // Once added, the context belongs to the object bag, which calls DeviceContext::Free when it
    // is emptied; only when the bag refuses the context is it deleted here.
    const NTSTATUS status = KsAddItemToObjectBag(device->Bag, context, &DeviceContext::Free);
    if (!NT_SUCCESS(status))
    {
        delete context;
        return status;
    }
    device->Context = context;
    return status;
}

NTSTATUS DeviceStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST)
{
    DeviceContext* context = DeviceContext::FromDevice(device);
    context->SetPnpState(PnpState::Started);
    if (device->Started)
    {
        return STATUS_SUCCESS;
    }
    UsbAudioDevice* usbDevice = context->GetDevice();
    if (usbDevice == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = usbDevice->RefreshCallbackDelay(0);
    if (NT_SUCCESS(status))
    {
        status = usbDevice->Start();
    }
    if (!NT_SUCCESS(status))
    {
        usbDevice->Stop(kStopStartFailed);
        return status;
    }
    context->CreateFilterFactories();
    return status;
}

NTSTATUS DevicePostStart(PKSDEVICE)
{
    return STATUS_SUCCESS;
}

NTSTATUS DeviceQueryStop(PKSDEVICE device, PIRP)
{
    DeviceContext::FromDevice(device)->SetPnpState(PnpState::StopPending);
    return STATUS_SUCCESS;
}

void DeviceCancelStop(PKSDEVICE device, PIRP)
{
    DeviceContext* context = DeviceContext::FromDevice(device);
    // The cancel can arrive without a preceding query, and the state may have moved on since, for
    // example to SurpriseRemoved; only a pending stop is taken back.
    if (context->GetPnpState() == PnpState::StopPending)
    {
        context->RestorePreviousPnpState();
    }
}

void DeviceStop(PKSDEVICE device, PIRP)
{
    DeviceContext* context = DeviceContext::FromDevice(device);
    // SurpriseRemoved here means that the removal came at a raised level and the stop is still
    // owed. If StopLostDevice ran already, the state is SurpriseStopped and the ordinary stop
    // below is taken.
    if (context->GetPnpState() != PnpState::SurpriseRemoved)
    {
        if (context->GetDevice() != nullptr)
        {
            context->GetDevice()->Stop(kStopPnp);
        }
    }
    else
    {
        // Surprise removal above PASSIVE_LEVEL left the stop to here, which PnP calls at PASSIVE_LEVEL.
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        {
            KeBugCheckEx(kBugCheckStopAfterSurpriseRemoval, 0, 0, 0, 0);
        }
        StopLostDevice(*context);
    }

    // Hide the dynamic factories; free them too unless a filter is still open on the device. The
    // control filter's factory is the device's static one: kernel streaming would not create it
    // again at the next start, so it stays.
    KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension);
    // The list of child factories may be walked only while the device is held.
    KsAcquireDevice(device);
    auto* factory = static_cast<PKSFILTERFACTORY>(KsGetFirstChild(device));
    while (factory != nullptr)
    {
        // The sibling is read first, because the factory may be freed below.
        auto* next = static_cast<PKSFILTERFACTORY>(KsGetNextSibling(factory));
        if (factory->FilterDescriptor != &ControlFilterDescriptor)
        {
            KsFilterFactorySetDeviceClassesState(factory, FALSE);
            if (context->GetOpenFilterCount() == 0)
            {
                KsFreeObjectCreateItemsByContext(header, factory);
            }
        }
        factory = next;
    }
    KsReleaseDevice(device);

    context->SignalDeviceLoss();
    context->SetPnpState(PnpState::Stopped);
}

NTSTATUS DeviceQueryRemove(PKSDEVICE device, PIRP)
{
    DeviceContext::FromDevice(device)->SetPnpState(PnpState::RemovePending);
    return STATUS_SUCCESS;
}

void DeviceCancelRemove(PKSDEVICE device, PIRP)
{
    DeviceContext* context = DeviceContext::FromDevice(device);
    if (context->GetPnpState() == PnpState::RemovePending)
    {
        context->SetPnpState(PnpState::Started);
    }
}

void DeviceRemove(PKSDEVICE device, PIRP)
{
    DeviceContext* context = DeviceContext::FromDevice(device);
    context->SetPnpState(PnpState::Removed);
    // Only a caller that holds an acquisition may wait: after STATUS_DELETE_PENDING (a removal
    // already waited) the release would take a hold it never had.
    if (context->AcquireRemoveLock())
    {
        // The wait ends only when all other holds are released, so a DpcTimer still armed on this
        // binding would keep the removal waiting.
        IoReleaseRemoveLockAndWait(context->GetBinding()->GetRemoveLock(), nullptr);
    }
}

NTSTATUS DeviceQueryCapabilities(PKSDEVICE, PIRP, PDEVICE_CAPABILITIES capabilities)
{
    // Tells PnP that the device may be unplugged without prior notice to the system, so the user
    // gets no warning.
    capabilities->SurpriseRemovalOK = 1;
    return STATUS_SUCCESS;
}

void DeviceSurpriseRemoval(PKSDEVICE device, PIRP)
{
    DeviceContext* context = DeviceContext::FromDevice(device);
    context->SetPnpState(PnpState::SurpriseRemoved);
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        StopLostDevice(*context);
    }
}

void DeviceSetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    ULONG action = 0;
    // Only crossing the D0 boundary counts: D0 to D3 is a power-down, D3 to D0 a power-up, and D2
    // to D3 changes nothing.
    if (from == PowerDeviceD0 && to != PowerDeviceD0)
    {
        action = kPowerDown;
    }
    else if (from != PowerDeviceD0 && to == PowerDeviceD0)
    {
        action = kPowerUp;
    }
    else
    {
        return;
    }
    DeviceContext* context = DeviceContext::FromDevice(device);
    // A change already pending must take effect first, so a new one joins the queue even at
    // PASSIVE_LEVEL; applied at once it would overtake the older one.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL && context->GetPendingPowerChanges() == 0)
    {
        context->ApplyPowerChange(action);
    }
    else
    {
        context->QueuePowerChange(action);
    }
}
