// The library's driver-level side: KsInitializeDriver, AddDevice, the IRP dispatch routines it
// installs, and the routines minidrivers call on devices, factories, filters and pins.

#include "kernel/IoManager.h"
#include "ks/DeviceInterfaces.h"
#include "ks/KsApi.h"
#include "ks/KsAutomation.h"
#include "ks/KsClient.h"
#include "ks/KsDevice.h"
#include "ks/KsFaults.h"
#include "ks/KsFilter.h"
#include "ks/KsFilterFactory.h"
#include "ks/KsPin.h"
#include "ks/KsStreamRequest.h"
#include "machine/BugCheck.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace
{

using sim::KsDevice;
using sim::KsFilter;
using sim::KsFilterFactory;
using sim::KsKind;
using sim::KsNode;
using sim::KsPin;

// Guards Descriptors().
std::mutex g_DriverLock;
// Device descriptor of each driver that initialised the library.
std::unordered_map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*>& Descriptors()
{
    static std::unordered_map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> descriptors;
    return descriptors;
}

// Completes the IRP and returns the same status for the dispatch routine to pass on. The IRP must
// not be used afterwards.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void CheckPassive(const char* routine)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
    {
        sim::VerifierFail(sim::kVerifierIrqlTooHigh, routine);
    }
}

// Compares without regard to case for a to z only: 'a' (0x61) becomes 0x41, which is 'A'. All
// other characters must be equal as they are.
bool SameText(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
        if (x != y)
        {
            return false;
        }
    }
    return true;
}

// Builds the device stack entry for one physical device: functional device, attachment, KsDevice,
// the minidriver's Add, then the descriptor's factories. A failure undoes the steps already taken.
NTSTATUS KsAddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject)
{
    const KSDEVICE_DESCRIPTOR* descriptor = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_DriverLock);
        descriptor = Descriptors()[driverObject];
    }
    PDEVICE_OBJECT functional = nullptr;
    // The extension has room for one pointer, the KsDevice that its constructor stores there.
    NTSTATUS status = IoCreateDevice(driverObject, sizeof(PVOID), nullptr, FILE_DEVICE_KS,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &functional);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    PDEVICE_OBJECT next = IoAttachDeviceToDeviceStack(functional, physicalDeviceObject);
    if (next == nullptr)
    {
        IoDeleteDevice(functional);
        return STATUS_NO_SUCH_DEVICE;
    }
    auto* device = new KsDevice(functional, physicalDeviceObject, next, descriptor);
    if (descriptor != nullptr && descriptor->Dispatch != nullptr && descriptor->Dispatch->Add != nullptr)
    {
        status = descriptor->Dispatch->Add(&device->Object());
        if (!NT_SUCCESS(status))
        {
            // The bag is emptied while the KSDEVICE still exists, so the free routines run before
            // the object goes. The rest is undone in reverse order of its creation.
            device->Bag().FreeAll();
            delete device;
            IoDetachDevice(next);
            IoDeleteDevice(functional);
            return status;
        }
    }
    device->CreateStaticFactories();
    // The I/O manager lets no one open the device while this flag is set, so it is cleared only
    // once the factories exist.
    functional->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Opens a filter on the factory whose reference matches the file name. The new filter is counted
// against its factory and its device; both counts are taken back if the minidriver refuses the
// open.
NTSTATUS CreateFilter(KsDevice& device, PIRP irp, PFILE_OBJECT file)
{
    if (device.IsRemoved())
    {
        return CompleteIrp(irp, STATUS_DELETE_PENDING);
    }
    // FileName.Length counts bytes: a name of 10 bytes holds 5 characters. After the leading
    // backslash is dropped, "\wave" is compared as "wave".
    std::u16string_view name(file->FileName.Buffer == nullptr ? u"" : file->FileName.Buffer,
                             file->FileName.Length / sizeof(WCHAR));
    if (!name.empty() && name.front() == u'\\')
    {
        name.remove_prefix(1);
    }
    KsFilterFactory* factory = nullptr;
    // Held from the search until the filter is counted, so that a stop or the close of another
    // filter cannot free the chosen factory in between.
    device.Acquire();
    for (KsNode* child : device.Children())
    {
        auto* candidate = static_cast<KsFilterFactory*>(child);
        if (candidate->Accepts() && SameText(candidate->Reference(), name))
        {
            factory = candidate;
            break;
        }
    }
    if (factory == nullptr)
    {
        device.Release();
        return CompleteIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    auto* filter = new KsFilter(*factory, file);
    factory->FilterOpened();
    device.FileOpened();
    // Set before the minidriver's Create runs, so KsGetFilterFromIrp already works inside it.
    file->FsContext = filter;
    device.Release();
    const KSFILTER_DISPATCH* dispatch = filter->Object().Descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch != nullptr && dispatch->Create != nullptr)
    {
        status = dispatch->Create(&filter->Object(), irp);
    }
    if (!NT_SUCCESS(status))
    {
        // Detaches the file from the filter before the filter is deleted, so that NodeOf finds
        // nothing for it.
        file->FsContext = nullptr;
        delete filter;
        if (factory->FilterClosed())
        {
            delete factory;
        }
        // Comes last because it may destroy the device when a removal is waiting for this file.
        device.FileClosed();
    }
    return CompleteIrp(irp, status);
}

// Closes the pins that are still open, then calls the minidriver's Close, then deletes the filter
// and, if FilterClosed says so, its factory.
void CloseFilter(KsFilter* filter, PIRP irp)
{
    // Fetched now because the filter can no longer be asked once it is deleted; the factory below
    // is fetched early for the same reason.
    KsDevice& device = filter->Device();
    for (KsNode* pin : filter->Children())
    {
        sim::KsClient::ClosePin(&static_cast<KsPin*>(pin)->Object());
    }
    const KSFILTER_DISPATCH* dispatch = filter->Object().Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Close != nullptr)
    {
        dispatch->Close(&filter->Object(), irp);
    }
    KsFilterFactory& factory = filter->Factory();
    device.Acquire();
    delete filter;
    bool freeFactory = factory.FilterClosed();
    if (freeFactory)
    {
        delete &factory;
    }
    // The mutex is part of the device and FileClosed may delete the device, so it has to be
    // released first.
    device.Release();
    device.FileClosed();
}

// The filter or pin a request's file object stands for.
KsNode* NodeOf(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (file == nullptr || file->FsContext == nullptr)
    {
        return nullptr;
    }
    // The pointer is cast only after IsLive has confirmed it. FsContext was stored from a KsFilter
    // or KsPin pointer, so the cast relies on their KsNode base starting at the object's own
    // address.
    return KsNode::IsLive(file->FsContext) ? static_cast<KsNode*>(file->FsContext) : nullptr;
}

// A pin is opened relative to its filter's file: "{KSSTRING_Pin}\" then KSPIN_CONNECT and the
// data format as bytes.
NTSTATUS CreatePin(KsFilter& filter, PIRP irp, PFILE_OBJECT file)
{
    // Everything after the prefix is binary, so the name is handled as bytes and by its stated
    // length, not as text that ends at a zero.
    const auto* bytes = reinterpret_cast<const unsigned char*>(file->FileName.Buffer);
    ULONG length = file->FileName.Length;
    std::u16string_view prefix = KSSTRING_Pin u"\\";
    if (length > 0 && file->FileName.Buffer[0] == u'\\')
    {
        bytes += sizeof(WCHAR);
        length -= sizeof(WCHAR);
    }
    // size() counts characters while length counts bytes: a prefix of 39 characters takes 78
    // bytes.
    ULONG prefixBytes = static_cast<ULONG>(prefix.size() * sizeof(WCHAR));
    // The length test has to come first: it keeps the prefix comparison and both copies below
    // inside the name. Unlike a filter's reference, the prefix must match exactly, case included.
    if (length < prefixBytes + sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) ||
        std::u16string_view(reinterpret_cast<const WCHAR*>(bytes), prefix.size()) != prefix)
    {
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    // Copied out because the structure follows a text prefix and need not be aligned there.
    KSPIN_CONNECT connect;
    std::memcpy(&connect, bytes + prefixBytes, sizeof connect);
    ULONG formatBytes = length - prefixBytes - sizeof(KSPIN_CONNECT);
    // The copy gives the format suitable alignment and leaves out nothing the caller sent after
    // the KSDATAFORMAT header.
    std::vector<unsigned char> format(bytes + prefixBytes + sizeof(KSPIN_CONNECT),
                                      bytes + prefixBytes + sizeof(KSPIN_CONNECT) + formatBytes);
    auto* dataFormat = reinterpret_cast<KSDATAFORMAT*>(format.data());
    // The format's own size must lie within what the caller sent.
    if (dataFormat->FormatSize < sizeof(KSDATAFORMAT) || dataFormat->FormatSize > formatBytes)
    {
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    KsPin* pin = nullptr;
    NTSTATUS status = KsPin::Create(filter, connect.PinId, *dataFormat, irp, file, &pin);
    // The file stands for the pin only after a successful create; on failure FsContext is left
    // alone.
    if (NT_SUCCESS(status))
    {
        file->FsContext = pin;
    }
    return CompleteIrp(irp, status);
}

// A file opened relative to another one is a pin, any other a filter. For a pin, the related file
// must belong to a live filter; its kind is read only after IsLive has accepted the pointer.
NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    KsDevice* device = KsDevice::FromDeviceObject(deviceObject);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (device == nullptr || file == nullptr)
    {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    if (file->RelatedFileObject != nullptr)
    {
        void* related = file->RelatedFileObject->FsContext;
        if (!KsNode::IsLive(related) || static_cast<KsNode*>(related)->Kind() != KsKind::Filter)
        {
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
        return CreatePin(*static_cast<KsFilter*>(related), irp, file);
    }
    return CreateFilter(*device, irp, file);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp)
{
    KsNode* node = NodeOf(irp);
    if (node != nullptr)
    {
        // Cleared before the object is closed, so that no later lookup through this file reaches a
        // deleted node.
        IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = nullptr;
        if (node->Kind() == KsKind::Filter)
        {
            CloseFilter(static_cast<KsFilter*>(node), irp);
        }
        else if (node->Kind() == KsKind::Pin)
        {
            static_cast<KsPin*>(node)->Close(irp);
        }
    }
    // A close is reported as successful even when the file has no live object.
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// The file's last handle closed: what the object still has pending for it is cancelled, so that
// the references those requests hold go and the close can follow.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT, PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (file != nullptr)
    {
        sim::CurrentIo().CancelFileRequests(file);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// Routes a control request by its code to the object behind the file. The routines called here
// take over the IRP, so it must not be completed again after them.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    KsNode* node = NodeOf(irp);
    if (node == nullptr)
    {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode)
    {
    case IOCTL_KS_PROPERTY:
        return sim::KsAutomation::Property(irp, *node);
    case IOCTL_KS_ENABLE_EVENT:
        return sim::KsAutomation::EnableEvent(irp, *node);
    case IOCTL_KS_DISABLE_EVENT:
        return sim::KsAutomation::DisableEvent(irp, *node);
    case IOCTL_KS_WRITE_STREAM:
    case IOCTL_KS_READ_STREAM:
        // Only pins carry streams; the cast below depends on this check.
        if (node->Kind() != KsKind::Pin)
        {
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
        return sim::KsStreamRequest::Start(irp, *static_cast<KsPin*>(node));
    default:
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    KsDevice* device = KsDevice::FromDeviceObject(deviceObject);
    // Null when the device has finished its removal or was never set up by this library; no lower
    // device is known then, so the IRP ends here.
    if (device == nullptr)
    {
        return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
    }
    return device->DispatchPnp(irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    KsDevice* device = KsDevice::FromDeviceObject(deviceObject);
    if (device == nullptr)
    {
        return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
    }
    return device->DispatchPower(irp);
}

NTSTATUS DispatchUnsupported(PDEVICE_OBJECT, PIRP irp)
{
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Pins have no control mutex of their own: a pin leads to its filter's, so the filter and its pins
// exclude one another. Any object that is neither a pin nor a filter fails the checked conversion.
KsFilter& ControlOwner(PVOID object, const char* routine)
{
    KsNode& node = KsNode::Checked(object, routine);
    if (node.Kind() == KsKind::Pin)
    {
        return static_cast<KsPin&>(node).Filter();
    }
    return KsNode::Checked<KsFilter>(object, KsKind::Filter, routine);
}

// Drops the entry so that the map keeps no pointer to the descriptor of an unloaded driver.
void KsDriverUnload(PDRIVER_OBJECT driverObject)
{
    std::lock_guard<std::mutex> guard(g_DriverLock);
    Descriptors().erase(driverObject);
}

} // namespace

extern "C"
{

    // Registers the descriptor and installs the library's routines in the driver object. Only the
    // descriptor's address is kept, so it must stay valid until the driver unloads. AddDevice and
    // DriverUnload are overwritten: a minidriver that sets its own has to do so after this call.
    NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING,
                                const KSDEVICE_DESCRIPTOR* descriptor)
    {
        CheckPassive("KsInitializeDriver");
        if (driverObject == nullptr || driverObject->DriverExtension == nullptr)
        {
            return STATUS_INVALID_PARAMETER;
        }
        {
            std::lock_guard<std::mutex> guard(g_DriverLock);
            Descriptors()[driverObject] = descriptor;
        }
        // Fills the whole table first, so that request types not assigned below are completed with
        // an error. The order matters, as the loop would overwrite the real routines.
        for (PDRIVER_DISPATCH& routine : driverObject->MajorFunction)
        {
            routine = DispatchUnsupported;
        }
        driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
        driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
        driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
        driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
        driverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
        driverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
        driverObject->DriverExtension->AddDevice = KsAddDevice;
        driverObject->DriverUnload = KsDriverUnload;
        return STATUS_SUCCESS;
    }

    NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG objectBag, PVOID item, PFNKSFREE free)
    {
        // A null bag stops the system rather than returning an error status.
        if (objectBag == nullptr)
        {
            sim::RaiseBugCheck(sim::kBugCheckInvalidObject, 0, 0, 0, 0, "KsAddItemToObjectBag: no bag");
        }
        return static_cast<sim::KsObjectBag*>(objectBag)->Add(item, free);
    }

    void KsAcquireDevice(PKSDEVICE device)
    {
        CheckPassive("KsAcquireDevice");
        KsDevice::FromObject(device, "KsAcquireDevice").Acquire();
    }

    void KsReleaseDevice(PKSDEVICE device)
    {
        KsDevice::FromObject(device, "KsReleaseDevice").Release();
    }

    void KsAcquireControl(PVOID object)
    {
        CheckPassive("KsAcquireControl");
        ControlOwner(object, "KsAcquireControl").AcquireControl();
    }

    void KsReleaseControl(PVOID object)
    {
        ControlOwner(object, "KsReleaseControl").ReleaseControl();
    }

    // The tree routines work on KsNode objects inside but hand out the public structures. Null
    // marks the end: no child, no further sibling or no parent.
    PVOID KsGetFirstChild(PVOID object)
    {
        KsNode* child = KsNode::Checked(object, "KsGetFirstChild").FirstChild();
        return child == nullptr ? nullptr : child->Public();
    }

    PVOID KsGetNextSibling(PVOID object)
    {
        KsNode* next = KsNode::Checked(object, "KsGetNextSibling").NextSibling();
        return next == nullptr ? nullptr : next->Public();
    }

    PVOID KsGetParent(PVOID object)
    {
        KsNode* parent = KsNode::Checked(object, "KsGetParent").Parent();
        return parent == nullptr ? nullptr : parent->Public();
    }

    PKSDEVICE KsGetDevice(PVOID object)
    {
        return &KsNode::Checked(object, "KsGetDevice").Device().Object();
    }

    PKSFILTER KsPinGetParentFilter(PKSPIN pin)
    {
        return &KsPin::FromObject(pin, "KsPinGetParentFilter").Filter().Object();
    }

    // Accepts an IRP sent to a filter or to one of its pins; for a pin the owning filter is
    // returned. Null means no IRP, or no live object behind its file.
    PKSFILTER KsGetFilterFromIrp(PIRP irp)
    {
        KsNode* node = irp == nullptr ? nullptr : NodeOf(irp);
        if (node == nullptr)
        {
            return nullptr;
        }
        if (node->Kind() == KsKind::Pin)
        {
            return &static_cast<KsPin*>(node)->Filter().Object();
        }
        return node->Kind() == KsKind::Filter ? &static_cast<KsFilter*>(node)->Object() : nullptr;
    }

    PKSPIN KsGetPinFromIrp(PIRP irp)
    {
        KsNode* node = irp == nullptr ? nullptr : NodeOf(irp);
        return node != nullptr && node->Kind() == KsKind::Pin ? &static_cast<KsPin*>(node)->Object()
                                                              : nullptr;
    }

    // Adds a factory to a device at run time, next to those from the descriptor. The security
    // descriptor and the two power callbacks are accepted but not used.
    NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                                   PWSTR refString, PSECURITY_DESCRIPTOR, ULONG createItemFlags,
                                   PFNKSFILTERFACTORYPOWER, PFNKSFILTERFACTORYPOWER,
                                   PKSFILTERFACTORY* filterFactory)
    {
        CheckPassive("KsCreateFilterFactory");
        KsDevice* device = KsDevice::FromDeviceObject(deviceObject);
        if (device == nullptr || descriptor == nullptr)
        {
            return STATUS_INVALID_PARAMETER;
        }
        // Asked before anything is created, so a simulated failure leaves no factory behind.
        if (sim::KsFaults::ConsumeFactoryFailure())
        {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Copied, so the caller's string need not outlive this call. A null string gives an empty
        // reference, which matches an open without a name.
        std::u16string reference = refString != nullptr ? std::u16string(refString) : std::u16string();
        // The new factory joins the children that CreateFilter searches under this mutex.
        device->Acquire();
        auto* factory = new KsFilterFactory(*device, descriptor, reference, createItemFlags);
        device->Release();
        if (filterFactory != nullptr)
        {
            *filterFactory = &factory->Object();
        }
        return STATUS_SUCCESS;
    }

    NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY filterFactory, BOOLEAN newState)
    {
        CheckPassive("KsFilterFactorySetDeviceClassesState");
        KsFilterFactory& factory =
            KsFilterFactory::FromObject(filterFactory, "KsFilterFactorySetDeviceClassesState");
        // Comes after the object check, so a wrong factory pointer is still caught when a
        // simulated failure is waiting.
        if (sim::KsFaults::ConsumeClassStateFailure())
        {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return factory.SetInterfaceState(newState != FALSE);
    }

    PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY filterFactory)
    {
        return KsFilterFactory::FromObject(filterFactory, "KsFilterFactoryGetSymbolicLink").SymbolicLink();
    }

    void KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context)
    {
        CheckPassive("KsFreeObjectCreateItemsByContext");
        auto* device = static_cast<KsDevice*>(header);
        // The header is the KsDevice pointer itself. Find looks up the address of its KSDEVICE,
        // and the result must be the same object before the children are read.
        if (KsNode::Find(device == nullptr ? nullptr : &device->Object()) != device)
        {
            sim::RaiseBugCheck(sim::kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(header), 0, 0, 0,
                               "KsFreeObjectCreateItemsByContext: not a device header");
        }
        for (KsNode* child : device->Children())
        {
            // The context is the public factory object, the pointer that KsCreateFilterFactory
            // returned.
            if (child->Public() == context)
            {
                static_cast<KsFilterFactory*>(child)->FreeCreateItem();
            }
        }
    }

    void KsGenerateEvents(PVOID object, const GUID* eventSet, ULONG eventId, ULONG, PVOID,
                          PFNKSGENERATEEVENTCALLBACK callBack, PVOID callBackContext)
    {
        // Allowed up to and including DISPATCH_LEVEL, unlike the routines that demand
        // PASSIVE_LEVEL.
        if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        {
            sim::VerifierFail(sim::kVerifierIrqlTooHigh, "KsGenerateEvents");
        }
        KsNode& node = KsNode::Checked(object, "KsGenerateEvents");
        // A null event set generates nothing; it does not stand for all sets.
        if (eventSet != nullptr)
        {
            node.GenerateEvents(*eventSet, eventId, callBack, callBackContext);
        }
    }

    NTSTATUS KsPinGetReferenceClockInterface(PKSPIN pin, PIKSREFERENCECLOCK* interface)
    {
        PIKSREFERENCECLOCK clock = KsPin::FromObject(pin, "KsPinGetReferenceClockInterface").Clock();
        if (clock == nullptr)
        {
            return STATUS_DEVICE_NOT_READY;
        }
        // The caller gets a reference of its own and has to release it. When the pin has no clock,
        // the output is left unwritten.
        clock->AddRef();
        *interface = clock;
        return STATUS_SUCCESS;
    }

} // extern "C"
