/*
 * Loads drivers, keeps their devices in stacks and turns opens, device controls and closes on file
 * handles into IRPs sent to the top of a stack. A path table leads an open to a device; the file
 * object then carries that device through later requests until its last reference goes. Requests
 * are synchronous for the caller: SendAndWait blocks until completion and leaves the byte count in
 * a member shared by them all. Device controls are also queued on their file so that they can be
 * cancelled. The Io routines at the end build and take apart the device lists and stacks that the
 * manager walks.
 */
#include "kernel/IoManager.h"

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"

#include <cstdlib>
#include <cstring>

namespace sim
{

namespace
{

constexpr CSHORT kIoTypeDevice = 3;
constexpr CSHORT kIoTypeDriver = 4;
constexpr CSHORT kIoTypeFile = 5;

// Driver must stay the first member: LoadDriver releases the object through the storage pointer
// and UnloadDriver through the driver pointer, so both must be the same address. The strings back
// the UNICODE_STRINGs inside the driver object and must not change while it lives.
struct DriverStorage
{
    DRIVER_OBJECT Driver = {};
    DRIVER_EXTENSION Extension = {};
    std::u16string Name;
    std::u16string ServiceKey;
};

// Device must stay first, since the object is released through the PDEVICE_OBJECT. The extension
// is freed here, when the last reference goes, so it outlives IoDeleteDevice while somebody still
// holds the device. It comes from aligned_alloc, which std::free matches, and a null extension is
// fine.
struct DeviceStorage
{
    DEVICE_OBJECT Device = {};
    DeviceNode Node;
    ~DeviceStorage() { std::free(Device.DeviceExtension); }
};

// File must stay first, because the object manager's body pointer is cast to both FileStorage and
// FILE_OBJECT. Opened turns true only after a successful create and decides whether cleanup and
// close are sent. Requests starts as an empty list pointing at itself, so the storage must never
// be copied or moved.
struct FileStorage
{
    FILE_OBJECT File = {};
    std::u16string Name;
    bool Opened = false;
    // Device controls sent on the file and not yet completed.
    LIST_ENTRY Requests = {&Requests, &Requests};
};

// Valid only for file objects made by OpenFile, which are embedded in a FileStorage.
FileStorage* StorageOf(PFILE_OBJECT file)
{
    return CONTAINING_RECORD(file, FileStorage, File);
}

// Copies no characters: target points into storage, which must outlive it and stay unmodified.
// Lengths are in bytes without a terminator, so a name of 5 characters gives 10.
void SetString(UNICODE_STRING& target, std::u16string& storage)
{
    target.Buffer = storage.data();
    target.Length = static_cast<USHORT>(storage.size() * sizeof(WCHAR));
    target.MaximumLength = target.Length;
}

// Folds ASCII letters only; any other character has to match exactly in path comparisons.
char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
    {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        if (Upper(text[i]) != Upper(prefix[i]))
        {
            return false;
        }
    }
    return true;
}

// Builds an IRP for create, cleanup or close, with one stack location for each device from top
// downwards. The major function and file go into the next location, the one the top driver will
// see as its current one. Returns null when allocation fails, which callers turn into
// STATUS_INSUFFICIENT_RESOURCES.
PIRP NewFileIrp(PDEVICE_OBJECT top, PFILE_OBJECT file, UCHAR major)
{
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr)
    {
        return nullptr;
    }
    irp->RequestorMode = UserMode;
    if (file->Is32BitCaller)
    {
        irp->Flags |= IRP_32BIT_CALLER;
    }
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    return irp;
}

} // namespace

// The hooks sit on the global file type and are static, so they have no manager of their own and
// find the current one through CurrentIo when they run.
IoManager::IoManager(Machine& machine) : m_Machine(machine)
{
    g_FileObjectType.OnLastHandleClosed = &IoManager::OnFileLastHandle;
    g_FileObjectType.OnDelete = &IoManager::OnFileDelete;
}

IoManager::~IoManager() = default;

IoManager& CurrentIo()
{
    return CurrentKernel().GetIo();
}

PDEVICE_OBJECT IoManager::AttachedTop(PDEVICE_OBJECT device)
{
    while (device->AttachedDevice != nullptr)
    {
        device = device->AttachedDevice;
    }
    return device;
}

PDRIVER_OBJECT IoManager::LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry, NTSTATUS* status)
{
    RequireIrql(PASSIVE_LEVEL, "LoadDriver");
    auto* storage = m_Machine.GetObjects().Create<DriverStorage>(g_DriverObjectType);
    storage->Name = u"\\Driver\\" + std::u16string(name);
    storage->ServiceKey =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + std::u16string(name);
    PDRIVER_OBJECT driver = &storage->Driver;
    driver->Type = kIoTypeDriver;
    driver->Size = static_cast<CSHORT>(sizeof(DRIVER_OBJECT));
    driver->DriverExtension = &storage->Extension;
    storage->Extension.DriverObject = driver;
    SetString(driver->DriverName, storage->Name);
    SetString(storage->Extension.ServiceKeyName, storage->ServiceKey);
    driver->DriverInit = entry;
    NTSTATUS result = STATUS_SUCCESS;
    // A null entry is allowed and gives a loaded driver with no code run, counted as success.
    if (entry != nullptr)
    {
        UNICODE_STRING registryPath;
        // Only the characters last beyond the entry call, as they belong to the storage. The
        // UNICODE_STRING itself is a local, so a driver must copy it rather than keep its address.
        SetString(registryPath, storage->ServiceKey);
        result = entry(driver, &registryPath);
    }
    if (status != nullptr)
    {
        *status = result;
    }
    // A failed entry never reaches m_Drivers; the caller gets null and reads the reason from
    // status.
    if (!NT_SUCCESS(result))
    {
        m_Machine.GetObjects().Dereference(storage);
        return nullptr;
    }
    m_Drivers.push_back(driver);
    return driver;
}

void IoManager::UnloadDriver(PDRIVER_OBJECT driver, bool verify)
{
    RequireIrql(PASSIVE_LEVEL, "UnloadDriver");
    if (driver->DriverUnload != nullptr)
    {
        driver->DriverUnload(driver);
    }
    // Deletes devices the unload routine left behind. IoDeleteDevice unlinks the head each time,
    // which ends the loop, and it reads the driver's list, so the driver must not be released
    // before this.
    while (driver->DeviceObject != nullptr)
    {
        IoDeleteDevice(driver->DeviceObject);
    }
    std::erase(m_Drivers, driver);
    m_Machine.GetObjects().Dereference(driver);
    if (verify)
    {
        // Runs last, once the devices are deleted and the driver's load reference is dropped, so
        // that the check sees the state after the unload.
        CurrentKernel().CheckUnload();
    }
}

void IoManager::SetHardwareIds(PDEVICE_OBJECT device, std::vector<std::u16string> ids)
{
    device->DeviceNode->HardwareIds = std::move(ids);
}

void IoManager::RegisterPath(std::u16string_view path, PDEVICE_OBJECT device, std::u16string_view reference)
{
    // Removing an equal path first keeps at most one entry per path, ignoring ASCII case;
    // registering again replaces the device and reference.
    UnregisterPath(path);
    m_Paths.push_back(PathEntry{std::u16string(path), device, std::u16string(reference)});
}

void IoManager::UnregisterPath(std::u16string_view path)
{
    std::erase_if(m_Paths, [path](const PathEntry& entry) {
        // Equal sizes turn the prefix test into a test for equality, so removing a path leaves
        // longer paths below it alone.
        return entry.Path.size() == path.size() && StartsWithNoCase(entry.Path, path);
    });
}

void IoManager::UnregisterDevice(PDEVICE_OBJECT device)
{
    // Entries hold plain device pointers without a reference, so IoDeleteDevice calls this before
    // it gives up the device.
    std::erase_if(m_Paths, [device](const PathEntry& entry) { return entry.Device == device; });
}

bool IoManager::HasPath(std::u16string_view path) const
{
    for (const PathEntry& entry : m_Paths)
    {
        if (entry.Path.size() == path.size() && StartsWithNoCase(path, entry.Path))
        {
            return true;
        }
    }
    return false;
}

// Sends the IRP and blocks until it is done. The event and status block live on this stack frame,
// so the wait has no time-out: returning early would leave the request writing into a dead frame.
// On STATUS_PENDING the final status comes from the block, otherwise from IoCallDriver itself.
NTSTATUS IoManager::SendAndWait(PDEVICE_OBJECT device, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK result = {};
    irp->Threaded = TRUE;
    irp->UserEvent = &done;
    irp->UserIosb = &result;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING)
    {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = result.Status;
    }
    // Shared by all requests and overwritten by the next one, so a caller that needs the count
    // must read it right after this returns.
    m_LastInformation = result.Information;
    return status;
}

NTSTATUS IoManager::OpenFile(std::u16string_view path, ACCESS_MASK access, bool caller32Bit, HANDLE* handle,
                             HANDLE related)
{
    RequireIrql(PASSIVE_LEVEL, "OpenFile");
    *handle = nullptr;
    ObjectManager& objects = m_Machine.GetObjects();
    PDEVICE_OBJECT device = nullptr;
    PFILE_OBJECT relatedFile = nullptr;
    std::u16string name;
    if (related != nullptr)
    {
        // The reference taken here passes to the new file object and is given back in
        // OnFileDelete, also when the create fails.
        relatedFile = ReferenceFile(related);
        if (relatedFile == nullptr)
        {
            return STATUS_INVALID_HANDLE;
        }
        device = relatedFile->DeviceObject;
        name = path;
    }
    else
    {
        const PathEntry* best = nullptr;
        for (const PathEntry& entry : m_Paths)
        {
            // The longest registered prefix wins, and it must end at the end of the path or at a
            // backslash. With \dev and \dev\a registered, \DEV\a\x picks \dev\a, while \device
            // matches neither. The size comparison comes first, so the index is read only when the
            // path is longer than the entry.
            if (StartsWithNoCase(path, entry.Path) &&
                (path.size() == entry.Path.size() || path[entry.Path.size()] == u'\\') &&
                (best == nullptr || entry.Path.size() > best->Path.size()))
            {
                best = &entry;
            }
        }
        if (best == nullptr)
        {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        device = best->Device;
        // The file name is the reference, if any, followed by what is left of the path. For the
        // remainder \x and the reference r the driver sees \r\x; without a reference it sees \x.
        if (!best->Reference.empty())
        {
            name = u"\\" + best->Reference;
        }
        name += path.substr(best->Path.size());
    }
    auto* storage = objects.Create<FileStorage>(g_FileObjectType);
    storage->Name = std::move(name);
    PFILE_OBJECT file = &storage->File;
    file->Type = kIoTypeFile;
    file->Size = static_cast<CSHORT>(sizeof(FILE_OBJECT));
    file->DeviceObject = device;
    file->RelatedFileObject = relatedFile;
    file->Is32BitCaller = caller32Bit ? TRUE : FALSE;
    SetString(file->FileName, storage->Name);
    KeInitializeEvent(&file->Event, SynchronizationEvent, FALSE);
    // The create goes to the top of the stack, while the file keeps the device it was opened on.
    // The top is looked up again for each request, so a filter attached later sees the following
    // ones.
    PDEVICE_OBJECT top = AttachedTop(device);
    PIRP irp = NewFileIrp(top, file, IRP_MJ_CREATE);
    NTSTATUS status = irp != nullptr ? SendAndWait(top, irp) : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status))
    {
        // Opened is still false, so this last dereference frees the file without sending cleanup
        // or close for an open the driver refused.
        objects.Dereference(storage);
        return status;
    }
    storage->Opened = true;
    *handle = objects.Insert(storage, access, false);
    // Drops the creation reference; from here the handle keeps the file alive.
    objects.Dereference(storage);
    return status;
}

// Returns null for a bad handle or one of another object type. On success the caller owns a
// reference and must release it.
PFILE_OBJECT IoManager::ReferenceFile(HANDLE file)
{
    void* body = nullptr;
    if (m_Machine.GetObjects().Reference(file, 0, &g_FileObjectType, true, &body) != ObResult::Ok)
    {
        return nullptr;
    }
    return static_cast<PFILE_OBJECT>(body);
}

NTSTATUS IoManager::DeviceControl(HANDLE handle, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                                  ULONG outputLength, ULONG* returned)
{
    RequireIrql(PASSIVE_LEVEL, "DeviceIoControl");
    if (returned != nullptr)
    {
        *returned = 0;
    }
    PFILE_OBJECT file = ReferenceFile(handle);
    if (file == nullptr)
    {
        return STATUS_INVALID_HANDLE;
    }
    // The caller's own buffers are memory of the user process for the request.
    UserMemory& user = CurrentKernel().GetUserMemory();
    if (input != nullptr && inputLength > 0)
    {
        user.Register(input, inputLength, false);
    }
    if (output != nullptr && outputLength > 0)
    {
        user.Register(output, outputLength, true);
    }
    // The event and status block are passed as null because SendAndWait supplies its own.
    PDEVICE_OBJECT top = AttachedTop(file->DeviceObject);
    PIRP irp = IoBuildDeviceIoControlRequest(code, top, input, inputLength, output, outputLength, FALSE,
                                             nullptr, nullptr);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (irp != nullptr)
    {
        irp->RequestorMode = UserMode;
        if (file->Is32BitCaller)
        {
            irp->Flags |= IRP_32BIT_CALLER;
        }
        irp->Tail.Overlay.OriginalFileObject = file;
        IoGetNextIrpStackLocation(irp)->FileObject = file;
        {
            KIRQL old;
            KeAcquireSpinLock(&m_RequestLock, &old);
            // Queued before sending, so CancelFileRequests can find the request while a driver
            // holds it pending. ForgetRequest takes it off the list.
            InsertTailList(&StorageOf(file)->Requests, &irp->ThreadListEntry);
            KeReleaseSpinLock(&m_RequestLock, old);
        }
        status = SendAndWait(top, irp);
        // NT_ERROR lets warnings through, so a status such as STATUS_BUFFER_OVERFLOW still reports
        // the bytes returned. On an error the count stays zero.
        if (returned != nullptr && !NT_ERROR(status))
        {
            *returned = static_cast<ULONG>(m_LastInformation);
        }
    }
    // The buffers stay registered until SendAndWait has returned, so a driver can reach them for
    // as long as the request is pending.
    if (input != nullptr && inputLength > 0)
    {
        user.Unregister(input);
    }
    if (output != nullptr && outputLength > 0)
    {
        user.Unregister(output);
    }
    // The reference spans the whole request. If another thread closes the last handle meanwhile,
    // cleanup can be sent at once, but close has to wait for this release.
    ObDereferenceObject(file);
    return status;
}

void IoManager::CancelFileRequests(PFILE_OBJECT file)
{
    RequireIrql(DISPATCH_LEVEL, "CancelFileRequests");
    LIST_ENTRY* head = &StorageOf(file)->Requests;
    // At DISPATCH_LEVEL nothing completes a request between finding it and cancelling it; each one
    // is picked once, since IoCancelIrp marks it cancelled whether or not it has a routine.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (;;)
    {
        PIRP victim = nullptr;
        KeAcquireSpinLockAtDpcLevel(&m_RequestLock);
        for (LIST_ENTRY* entry = head->Flink; entry != head; entry = entry->Flink)
        {
            PIRP irp = CONTAINING_RECORD(entry, IRP, ThreadListEntry);
            if (!irp->Cancel)
            {
                victim = irp;
                break;
            }
        }
        // The lock is released before cancelling, since a cancel routine may complete the request
        // and ForgetRequest takes the same lock. The list may have changed by then, so each round
        // searches again from the head.
        KeReleaseSpinLockFromDpcLevel(&m_RequestLock);
        if (victim == nullptr)
        {
            break;
        }
        IoCancelIrp(victim);
    }
    KeLowerIrql(old);
}

void IoManager::ForgetRequest(PIRP irp)
{
    // A null link means the IRP is not queued, as with create, cleanup and close requests.
    // Clearing the entry after removal makes a repeated call stop here too.
    if (irp->ThreadListEntry.Flink == nullptr)
    {
        return;
    }
    KIRQL old;
    KeAcquireSpinLock(&m_RequestLock, &old);
    RemoveEntryList(&irp->ThreadListEntry);
    irp->ThreadListEntry = {};
    KeReleaseSpinLock(&m_RequestLock, old);
}

// Sends cleanup or close. These IRPs are not put on the file's list, so CancelFileRequests does
// not touch them, and both callers ignore the status because closing cannot be refused.
NTSTATUS IoManager::SendFileRequest(PFILE_OBJECT file, UCHAR major)
{
    PDEVICE_OBJECT top = AttachedTop(file->DeviceObject);
    PIRP irp = NewFileIrp(top, file, major);
    return irp != nullptr ? SendAndWait(top, irp) : STATUS_INSUFFICIENT_RESOURCES;
}

// Cleanup marks the last handle going away; the file object may live on through references, for
// example one held by a running DeviceControl.
void IoManager::OnFileLastHandle(void* body)
{
    auto* storage = static_cast<FileStorage*>(body);
    if (storage->Opened)
    {
        CurrentIo().SendFileRequest(&storage->File, IRP_MJ_CLEANUP);
    }
}

void IoManager::OnFileDelete(void* body)
{
    auto* storage = static_cast<FileStorage*>(body);
    if (storage->Opened)
    {
        // Close is sent while the file's members are still intact, and only then is the related
        // file released.
        CurrentIo().SendFileRequest(&storage->File, IRP_MJ_CLOSE);
    }
    if (storage->File.RelatedFileObject != nullptr)
    {
        ObDereferenceObject(storage->File.RelatedFileObject);
    }
}

} // namespace sim

extern "C"
{

    NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize,
                            PUNICODE_STRING deviceName, ULONG deviceType, ULONG deviceCharacteristics,
                            BOOLEAN exclusive, PDEVICE_OBJECT* deviceObject)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "IoCreateDevice");
        *deviceObject = nullptr;
        void* extension = nullptr;
        if (deviceExtensionSize > 0)
        {
            // aligned_alloc wants a size that is a multiple of the alignment, so 20 bytes are
            // rounded up to (20 + 15) / 16 * 16 = 32. Allocating before the device object exists
            // means a failure leaves nothing to undo.
            extension = std::aligned_alloc(16, (deviceExtensionSize + 15) / 16 * 16);
            if (extension == nullptr)
            {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            std::memset(extension, 0, deviceExtensionSize);
        }
        auto* storage =
            sim::Machine::Current().GetObjects().Create<sim::DeviceStorage>(sim::g_DeviceObjectType);
        PDEVICE_OBJECT device = &storage->Device;
        device->Type = sim::kIoTypeDevice;
        // Size includes the extension; IoDeleteDevice subtracts sizeof(DEVICE_OBJECT) to get the
        // extension's size back.
        device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + deviceExtensionSize);
        device->ReferenceCount = 0;
        device->DriverObject = driverObject;
        // New devices go to the head of the driver's list, so it runs from newest to oldest.
        device->NextDevice = driverObject->DeviceObject;
        driverObject->DeviceObject = device;
        device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
        device->Characteristics = deviceCharacteristics;
        device->DeviceExtension = extension;
        device->DeviceType = deviceType;
        device->StackSize = 1;
        device->DeviceNode = &storage->Node;
        if (deviceName != nullptr && deviceName->Buffer != nullptr)
        {
            // Length is in bytes, so 16 bytes make 8 characters. The name is only recorded:
            // OpenFile reaches the device by path after RegisterPath.
            storage->Node.Name.assign(deviceName->Buffer, deviceName->Length / sizeof(WCHAR));
        }
        *deviceObject = device;
        return STATUS_SUCCESS;
    }

    void IoDeleteDevice(PDEVICE_OBJECT deviceObject)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "IoDeleteDevice");
        PDRIVER_OBJECT driver = deviceObject->DriverObject;
        // Walking the address of each link lets the head and later devices be unlinked the same
        // way. If the device is not in the list, the walk ends at null and nothing is changed.
        PDEVICE_OBJECT* link = &driver->DeviceObject;
        while (*link != nullptr && *link != deviceObject)
        {
            link = &(*link)->NextDevice;
        }
        if (*link == deviceObject)
        {
            *link = deviceObject->NextDevice;
        }
        deviceObject->NextDevice = nullptr;
        if (deviceObject->DeviceExtension != nullptr)
        {
            // Must come before the dereference below, which may destroy the device and free the
            // extension being checked.
            sim::Machine::Current().GetScheduler().CheckFreed(
                deviceObject->DeviceExtension, deviceObject->Size - sizeof(DEVICE_OBJECT), "IoDeleteDevice");
        }
        sim::CurrentIo().UnregisterDevice(deviceObject);
        ObDereferenceObject(deviceObject);
    }

    PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
        // The source goes on top of the whole stack, which need not be targetDevice itself, and
        // the device actually below it is returned. AttachedDevice leads up and AttachedTo down;
        // both must be set together. The stack size grows by one, from 1 to 2 on a lone device, so
        // that IRPs have a location for each layer.
        PDEVICE_OBJECT top = sim::IoManager::AttachedTop(targetDevice);
        top->AttachedDevice = sourceDevice;
        sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
        sourceDevice->AlignmentRequirement = top->AlignmentRequirement;
        sourceDevice->DeviceNode->AttachedTo = top;
        return top;
    }

    void IoDetachDevice(PDEVICE_OBJECT targetDevice)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "IoDetachDevice");
        // Takes the lower device, the one returned by the attach, and clears the links in both
        // directions. With nothing attached it has no effect.
        PDEVICE_OBJECT above = targetDevice->AttachedDevice;
        if (above != nullptr)
        {
            above->DeviceNode->AttachedTo = nullptr;
        }
        targetDevice->AttachedDevice = nullptr;
    }

    NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY property,
                                 ULONG bufferLength, PVOID propertyBuffer, PULONG resultLength)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "IoGetDeviceProperty");
        *resultLength = 0;
        if (property != DevicePropertyHardwareID)
        {
            return STATUS_INVALID_PARAMETER_2;
        }
        // Hardware ids are read from the bottom device, so a filter gets the same answer as the
        // device it sits on.
        PDEVICE_OBJECT device = deviceObject;
        while (device->DeviceNode->AttachedTo != nullptr)
        {
            device = device->DeviceNode->AttachedTo;
        }
        const auto& ids = device->DeviceNode->HardwareIds;
        if (ids.empty())
        {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // Builds a list of terminated strings closed by one more null. The ids AB and C give AB,
        // null, C, null, null: 6 characters, 12 bytes.
        std::u16string multi;
        for (const auto& id : ids)
        {
            multi += id;
            multi += u'\0';
        }
        multi += u'\0';
        auto bytes = static_cast<ULONG>(multi.size() * sizeof(WCHAR));
        *resultLength = bytes;
        // The needed size has already been stored, so a caller can ask with an empty buffer first
        // and allocate exactly that much.
        if (bufferLength < bytes || propertyBuffer == nullptr)
        {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(propertyBuffer, multi.data(), bytes);
        return STATUS_SUCCESS;
    }
}
