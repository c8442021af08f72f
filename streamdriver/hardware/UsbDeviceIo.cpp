/*
 * Carries the USB side of the driver: it reads the descriptors, selects the configuration, turns
 * endpoints into pipe records, gives audio pipes their buffers, and moves MIDI packets and clock
 * requests. Start needs its order, since bus speed, descriptors and configuration each feed the
 * next step; Stop ends the transfers before it frees the records they point into. The pipe table
 * is shared and guarded by m_PipeLock, which is held for table work only and dropped before memory
 * is freed or a request is sent. Control requests go through SubmitUrbSync and CallLowerDriver,
 * which serialises them on m_IoMutex. MIDI reads resubmit themselves from their completion routine
 * until CancelReads stops them, while MIDI output is gathered into one packet and sent when it is
 * full or flushed.
 */
#include "UsbDeviceIo.h"

#include "PoolTags.h"
#include "QueuedSpinLockGuard.h"

#include <string.h>

namespace
{

constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kAudioClass = 1;
constexpr UCHAR kHidClass = 3;
constexpr UCHAR kVendorClass = 255;
constexpr UCHAR kAudioControl = 1;
constexpr UCHAR kAudioStreaming = 2;
constexpr UCHAR kMidiStreaming = 3;
constexpr ULONG kDescriptorAttempts = 11;
constexpr USHORT kEnglishUs = 0x0409;
constexpr ULONG kBulkUrbLength = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
// The highest sample rate any format of the device may run at; an audio endpoint must carry one
// millisecond of it plus the two frames of drift the engine allows.
constexpr ULONG kMaxFramesPerMs = 192000 / 1000 + 2;

// Negative due times are relative to now, in units of 100 ns: 5000 ms becomes -50000000.
LARGE_INTEGER RelativeTimeout(LONGLONG milliseconds)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = -milliseconds * 10000;
    return timeout;
}

// These statuses end a MIDI read for good. After another failure BulkCompletion sends the read out
// again, so one bad transfer does not silence the input.
bool IsFatalReadStatus(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION ||
           status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_INVALID_PARAMETER ||
           status == STATUS_NO_SUCH_DEVICE;
}

// Selects the pipes that StartPipes, StopPipes and QueueMidiOut work on; isochronous pipes do not
// pass.
bool IsMidiBulkOrInterrupt(const PipeRecord* pipe)
{
    const USBD_PIPE_TYPE type = pipe->PipeInformation.PipeType;
    return pipe->Info.Midi && (type == UsbdPipeTypeBulk || type == UsbdPipeTypeInterrupt);
}

} // namespace

UsbDeviceIo::UsbDeviceIo(UsbDeviceIoOwner* owner) : m_Owner(owner)
{
    KeInitializeMutex(&m_IoMutex, 0);
    // A notification event stays set until it is cleared, so CallLowerDriver clears it before
    // waiting for a fresh signal.
    KeInitializeEvent(&m_CompletionEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&m_PipeLock);
    KeInitializeSpinLock(&m_SlotLock);
    KeInitializeSpinLock(&m_CancelLock);
    KeInitializeSpinLock(&m_ReadLock);
}

UsbDeviceIo::~UsbDeviceIo()
{
    // Isochronous transfers in flight point into the pipe records freed below.
    if (HasIsoTransfers())
    {
        StopIsoStreaming();
    }
    // The half-filled packet is dropped, not sent. It has no IRP in flight yet, so it can be freed
    // directly.
    if (m_PendingMidiOut != nullptr)
    {
        FreeBulkTransfer(m_PendingMidiOut);
        m_PendingMidiOut = nullptr;
    }
    FreePipes();
    FreeDescriptors();
}

// A failure while reading descriptors or selecting the configuration ends the start; what was
// already read stays until Stop or the destructor frees it.
NTSTATUS UsbDeviceIo::Start(const InterfaceProfile& profile)
{
    // Must come first: it sets the bus speed that SelectAlternateSetting and FindClockEntities
    // depend on and the milliseconds per buffer that size the isochronous buffers. If the query
    // fails the device is treated as not high speed and the start goes on.
    QueryBusInterface();

    NTSTATUS status = ReadDescriptors();
    if (!NT_SUCCESS(status))
    {
        return status;
    }

    const ULONG count = m_DeviceDescriptor->bNumConfigurations;
    const ULONG number = profile.ConfigurationNumber & 0xFF;
    // The profile counts configurations from 1, the index from 0. With three configurations, 2
    // selects index 1, while 0 or 5 falls back to the last one, index 2.
    if (number >= 1 && number <= count)
    {
        m_ConfigurationIndex = number - 1;
    }
    else
    {
        m_ConfigurationIndex = count > 0 ? count - 1 : 0;
    }
    // Only the first configurations are kept.
    if (m_ConfigurationIndex >= m_ConfigurationCount && m_ConfigurationCount > 0)
    {
        m_ConfigurationIndex = m_ConfigurationCount - 1;
    }

    status = SelectConfiguration();
    if (!NT_SUCCESS(status))
    {
        return status;
    }

    m_AudioEnabled = profile.AudioEnabled != 0;
    m_NoAutomaticRestart = profile.NoAutomaticRestart != 0;
    // ApplyAlternateSettings reads the interface list from m_Profile, so the copy has to be made
    // before the call below.
    m_Profile = profile;

    // Passing false puts the interfaces named in the profile on setting 0, where no audio pipe
    // records are made. Its result does not change what Start returns.
    ApplyAlternateSettings(false);
    FindClockEntities();
    return status;
}

// Runs from the transfers down to the memory: isochronous streams, MIDI pipes, the unsent packet,
// then descriptors and pipe records, and last the configuration itself. It waits, so it needs
// PASSIVE_LEVEL.
void UsbDeviceIo::Stop()
{
    // Reads and isochronous transfers in flight point into the pipe records about to be freed.
    if (HasIsoTransfers())
    {
        StopIsoStreaming();
    }
    StopPipes();
    if (m_PendingMidiOut != nullptr)
    {
        FreeBulkTransfer(m_PendingMidiOut);
        m_PendingMidiOut = nullptr;
    }
    FreeDescriptors();
    FreePipes();

    _URB_SELECT_CONFIGURATION deconfigure;
    // The cleared request carries no configuration descriptor, which asks the bus driver to put
    // the device in its unconfigured state. The result is not looked at, since the device may
    // already be gone.
    memset(&deconfigure, 0, sizeof(deconfigure));
    deconfigure.Hdr.Length = 40;
    deconfigure.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    SubmitUrbSync(reinterpret_cast<PURB>(&deconfigure));
    m_ConfigurationHandle = nullptr;
}

// Each pointer is cleared after its block is freed, so a second call does nothing.
void UsbDeviceIo::FreeDescriptors()
{
    // A string is either a descriptor buffer or the empty block, so it is freed without a tag.
    if (m_Manufacturer != nullptr)
    {
        ExFreePool(m_Manufacturer);
        m_Manufacturer = nullptr;
    }
    if (m_Product != nullptr)
    {
        ExFreePool(m_Product);
        m_Product = nullptr;
    }
    for (ULONG i = 0; i < kUsbMaxConfigurations; ++i)
    {
        if (m_Configurations[i] != nullptr)
        {
            ExFreePoolWithTag(m_Configurations[i], kPoolTagDescriptor);
            m_Configurations[i] = nullptr;
        }
    }
    m_ConfigurationCount = 0;
    // A null device descriptor is what makes the next ReadDescriptors read everything again.
    if (m_DeviceDescriptor != nullptr)
    {
        ExFreePoolWithTag(m_DeviceDescriptor, kPoolTagDescriptor);
        m_DeviceDescriptor = nullptr;
    }
}

// Asks the bus driver for its USB interface table and derives the speed settings from it. The IRP
// is owned here and is freed on both the success and the failure path.
NTSTATUS UsbDeviceIo::QueryBusInterface()
{
    PDEVICE_OBJECT lower = m_Owner->GetLowerDevice();
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    if (irp == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    KEVENT done;
    KeInitializeEvent(&done, SynchronizationEvent, FALSE);
    // A PnP request must start with this status: drivers that do not know the interface pass the
    // IRP on unchanged, and the caller then sees a failure instead of a false success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    // The bus driver writes its function table straight into m_BusInterface, which is why the
    // member is cleared again below when the query fails.
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&m_BusInterface);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    IoSetCompletionRoutine(irp, SyncCompletion, &done, TRUE, TRUE, TRUE);

    NTSTATUS status = IoAcquireRemoveLock(m_Owner->GetRemoveLock(), irp);
    if (NT_SUCCESS(status))
    {
        status = CallLowerDriver(irp);
        if (status == STATUS_PENDING)
        {
            // The event lives on this stack, so the wait has no time limit; returning earlier
            // would leave the completion routine with a dead pointer.
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
        status = irp->IoStatus.Status;
        IoReleaseRemoveLock(m_Owner->GetRemoveLock(), irp);
    }
    IoFreeIrp(irp);

    // Both packet limits span the 4 ms of m_MsPerBuffer: 32 at eight packets per millisecond, 4 at
    // one per millisecond.
    if (NT_SUCCESS(status) && m_BusInterface.IsDeviceHighSpeed != nullptr &&
        m_BusInterface.IsDeviceHighSpeed(m_BusInterface.BusContext))
    {
        m_HighSpeed = true;
        m_MaxPacketsPerUrb = 32;
    }
    else
    {
        m_HighSpeed = false;
        m_MaxPacketsPerUrb = 4;
    }
    if (!NT_SUCCESS(status))
    {
        memset(&m_BusInterface, 0, sizeof(m_BusInterface));
    }
    m_MsPerBuffer = 4;
    return status;
}

// Reads the device descriptor, the two strings and up to kUsbMaxConfigurations configurations. A
// device descriptor that is already present means the work was done before, and the call returns
// at once.
NTSTATUS UsbDeviceIo::ReadDescriptors()
{
    if (m_DeviceDescriptor != nullptr)
    {
        return STATUS_SUCCESS;
    }

    PUCHAR device = nullptr;
    NTSTATUS status = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, sizeof(USB_DEVICE_DESCRIPTOR), &device);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    m_DeviceDescriptor = reinterpret_cast<PUSB_DEVICE_DESCRIPTOR>(device);

    // Strings are optional: ReadString answers an empty string when the device has none or fails
    // to deliver it, so they do not stop the start.
    m_Manufacturer = ReadString(m_DeviceDescriptor->iManufacturer, 2);
    m_Product = ReadString(m_DeviceDescriptor->iProduct, 4);

    ULONG count = m_DeviceDescriptor->bNumConfigurations;
    if (count > kUsbMaxConfigurations)
    {
        count = kUsbMaxConfigurations;
    }
    for (ULONG index = 0; index < count; ++index)
    {
        // The size of a configuration is known only from its own header, so the fixed part is read
        // first for wTotalLength and the whole is read in a second request.
        PUCHAR head = nullptr;
        status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(index), 0,
                               sizeof(USB_CONFIGURATION_DESCRIPTOR), &head);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        const USHORT total = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(head)->wTotalLength;
        ExFreePoolWithTag(head, kPoolTagDescriptor);
        // A total shorter than the header itself would make the later walks read fields that were
        // not delivered.
        if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        {
            return STATUS_DEVICE_DATA_ERROR;
        }

        PUCHAR full = nullptr;
        status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(index), 0, total, &full);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        // A configuration that grew between the two reads would let the walks leave the buffer.
        if (reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(full)->wTotalLength != total)
        {
            ExFreePoolWithTag(full, kPoolTagDescriptor);
            return STATUS_DEVICE_DATA_ERROR;
        }
        m_Configurations[index] = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(full);
        // Raised after each complete read, so entries below m_ConfigurationCount have a valid
        // descriptor.
        m_ConfigurationCount = index + 1;
    }
    return STATUS_SUCCESS;
}

// Returns a terminated string that the caller owns, or null when even the empty block cannot be
// allocated. Example: a descriptor of 10 bytes with 2 extra holds (10 - 2) / 2 = 4 characters in a
// 12-byte buffer; they move down over the 2-byte header and the terminator goes to index 4, inside
// the capacity of 5.
PWSTR UsbDeviceIo::ReadString(UCHAR index, ULONG extraBytes)
{
    PUCHAR head = nullptr;
    PUCHAR text = nullptr;
    ULONG characters = 0;
    // Index 0 means that the device has no such string. The first 4 bytes are requested for the
    // length byte alone; the text comes with the second request.
    if (index != 0 && NT_SUCCESS(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, index, kEnglishUs, 4, &head)))
    {
        const ULONG length = head[0];
        ExFreePoolWithTag(head, kPoolTagDescriptor);
        if (length >= 2 && NT_SUCCESS(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, index, kEnglishUs,
                                                    length + extraBytes, &text)))
        {
            // The device's bLength decides nothing beyond the bytes it was asked for.
            characters = (length - 2) / 2;
            const ULONG capacity = (length + extraBytes - 2) / 2;
            if (text[0] < 2 || text[0] > length)
            {
                characters = 0;
            }
            else if (characters >= capacity)
            {
                characters = capacity - 1;
            }
            PWSTR chars = reinterpret_cast<PWSTR>(text + 2);
            // Source and destination overlap by all but the two header bytes, hence memmove and
            // not memcpy.
            memmove(text, chars, characters * sizeof(WCHAR));
            reinterpret_cast<PWSTR>(text)[characters] = 0;
            return reinterpret_cast<PWSTR>(text);
        }
    }

    // This block comes from paged pool under a different tag than the descriptor buffers, so the
    // string may be touched only below DISPATCH_LEVEL and freed without naming a tag.
    PWSTR empty = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, 4, kPoolTagPipe));
    if (empty != nullptr)
    {
        memset(empty, 0, 4);
    }
    return empty;
}

// On success the caller owns the buffer and frees it under kPoolTagDescriptor; on failure the
// pointer stays null and nothing is left allocated. Requests are synchronous, so this needs
// PASSIVE_LEVEL.
NTSTATUS UsbDeviceIo::GetDescriptor(UCHAR type, UCHAR index, USHORT languageId, ULONG length, PUCHAR* buffer)
{
    *buffer = nullptr;
    PUCHAR data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, length, kPoolTagDescriptor));
    if (data == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PURB urb = static_cast<PURB>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kPoolTagUrb));
    if (urb == nullptr)
    {
        ExFreePoolWithTag(data, kPoolTagDescriptor);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (ULONG attempt = 0; attempt < kDescriptorAttempts; ++attempt)
    {
        // Data and request are rebuilt for each attempt: bytes of a failed answer must not pass
        // for a new one, and the bus driver overwrites the transfer length with the count it
        // moved.
        memset(data, 0, length);
        memset(urb, 0, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
        _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
        request.Hdr.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
        request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
        request.TransferBufferLength = length;
        request.TransferBuffer = data;
        request.Index = index;
        request.DescriptorType = type;
        request.LanguageId = languageId;
        status = SubmitUrbSync(urb);
        if (NT_SUCCESS(status))
        {
            const ULONG returned = request.TransferBufferLength;
            // A string may come back shorter than requested, but must hold its two header bytes.
            // Other descriptors must arrive at exactly the requested length. In both cases the
            // type byte has to match.
            if (type == USB_STRING_DESCRIPTOR_TYPE ? returned >= 2 && returned <= length && data[1] == type
                                                   : returned == length && length >= 2 && data[1] == type)
            {
                break;
            }
            // An answer of the wrong shape counts as a failed attempt. If the last one ends like
            // this, this status makes the code below free the buffer.
            status = STATUS_DEVICE_DATA_ERROR;
        }
    }
    ExFreePoolWithTag(urb, kPoolTagUrb);

    if (!NT_SUCCESS(status))
    {
        ExFreePoolWithTag(data, kPoolTagDescriptor);
        return status;
    }
    *buffer = data;
    return status;
}

// Selects the chosen configuration with setting 0 of its interfaces and builds a pipe record for
// each endpoint the bus driver opened. Records of an earlier configuration are dropped, because
// their pipe handles end with it.
NTSTATUS UsbDeviceIo::SelectConfiguration()
{
    if (m_ConfigurationIndex >= kUsbMaxConfigurations || m_Configurations[m_ConfigurationIndex] == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    PUSB_CONFIGURATION_DESCRIPTOR configuration = m_Configurations[m_ConfigurationIndex];
    const ULONG interfaces = configuration->bNumInterfaces;

    // The extra, zeroed entry ends the list for USBD_CreateConfigurationRequestEx.
    const SIZE_T listBytes = (interfaces + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
    PUSBD_INTERFACE_LIST_ENTRY list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
        ExAllocatePoolWithTag(NonPagedPoolNx, listBytes, kPoolTagInterfaceList));
    if (list == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memset(list, 0, listBytes);

    NTSTATUS status = STATUS_SUCCESS;
    PURB urb = nullptr;
    ULONG found = 0;
    // Interface numbers may have gaps, so numbers are tried until as many interfaces are found as
    // the configuration announces. With interfaces 0 and 2 the loop looks at 0, 1 and 2. The limit
    // stops the search when the descriptor announces more than it contains.
    for (LONG number = 0; found < interfaces; ++number)
    {
        if (number > 256)
        {
            status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        PUSB_INTERFACE_DESCRIPTOR descriptor =
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, number, 0, -1, -1, -1);
        if (descriptor != nullptr)
        {
            list[found++].InterfaceDescriptor = descriptor;
        }
    }

    urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (urb == nullptr)
    {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    status = SubmitUrbSync(urb);
    if (!NT_SUCCESS(status))
    {
        goto Exit;
    }

    // The handle is needed by later SelectAlternateSetting calls. Old pipe records go before new
    // ones are added, so the table does not mix two configurations.
    m_ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    FreePipes();

    for (ULONG i = 0; i < found; ++i)
    {
        // The Interface pointers lead into the request block, so the block must stay allocated
        // until this loop is done.
        PUSBD_INTERFACE_INFORMATION information = list[i].Interface;
        PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
            configuration, configuration, information->InterfaceNumber, 0, -1, -1, -1);
        if (descriptor == nullptr)
        {
            continue;
        }
        for (ULONG e = 0; e < information->NumberOfPipes; ++e)
        {
            EndpointInfo info;
            // ParseEndpoint clears info before it looks for the endpoint, so even an unsuccessful
            // walk leaves no stale bytes in the record.
            ParseEndpoint(configuration, descriptor, e, &info);
            if (PipeListFull())
            {
                break;
            }
            PipeRecord* pipe = NewPipeRecord(information->Pipes[e], information->InterfaceNumber, 0, info);
            if (pipe == nullptr)
            {
                // The break leaves only the inner loop, but status is not set back afterwards, so
                // the failure still reaches the caller.
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            AppendPipe(pipe);
        }
    }

// Shared exit for success and failure after the list was allocated. The request block was
// allocated by the USB library and is freed without a tag; the list under its own tag.
Exit:
    if (urb != nullptr)
    {
        ExFreePool(urb);
    }
    ExFreePoolWithTag(list, kPoolTagInterfaceList);
    return status;
}

// With useProfile the listed interfaces get the setting the profile names, without it they go to
// setting 0. An entry of 0 means the interface is not managed here. The first failure ends the
// selection, but the channel layout is still recomputed for the pipes that exist.
NTSTATUS UsbDeviceIo::ApplyAlternateSettings(bool useProfile)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG number = 0; number < kUsbProfileInterfaces; ++number)
    {
        const UCHAR entry = m_Profile.AlternateSettings[number];
        if (entry == 0)
        {
            continue;
        }
        status = SelectAlternateSetting(number, useProfile ? entry : 0);
        if (!NT_SUCCESS(status))
        {
            break;
        }
    }

    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&m_PipeLock, &lock);
    // Selections remove records and append new ones, so offsets are counted afresh over the whole
    // table, separately per direction. Two output pipes with 2 and 4 channels get channel offsets
    // 0 and 2 and block indexes 0 and 1.
    ULONG inOffset = 0;
    ULONG outOffset = 0;
    m_InAudioPipes = 0;
    m_OutAudioPipes = 0;
    for (ULONG i = 0; i < m_PipeCount; ++i)
    {
        PipeRecord* pipe = m_Pipes[i];
        if (!pipe->Info.AudioData)
        {
            continue;
        }
        if (USB_ENDPOINT_DIRECTION_IN(pipe->PipeInformation.EndpointAddress))
        {
            pipe->ChannelOffset = inOffset;
            pipe->BlockIndex = m_InAudioPipes;
            inOffset += pipe->Info.Channels;
            ++m_InAudioPipes;
        }
        else
        {
            pipe->ChannelOffset = outOffset;
            pipe->BlockIndex = m_OutAudioPipes;
            outOffset += pipe->Info.Channels;
            ++m_OutAudioPipes;
        }
    }
    KeReleaseInStackQueuedSpinLock(&lock);

    // Being on setting 0 does not count as applied, nor does a partly failed selection.
    m_AlternateSettingsApplied = useProfile && NT_SUCCESS(status);
    return status;
}

// Switches one interface and replaces its pipe records. The old records are removed whether or not
// the device accepts the request, so no transfer may be in flight on these pipes. Setting 0 makes
// no new records. Needs PASSIVE_LEVEL for the synchronous request and for contiguous memory.
NTSTATUS UsbDeviceIo::SelectAlternateSetting(ULONG interfaceNumber, UCHAR alternate)
{
    if (m_ConfigurationIndex >= kUsbMaxConfigurations || m_Configurations[m_ConfigurationIndex] == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    PUSB_CONFIGURATION_DESCRIPTOR configuration = m_Configurations[m_ConfigurationIndex];
    PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, static_cast<LONG>(interfaceNumber), alternate, -1, -1, -1);
    if (descriptor == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }

    const ULONG endpoints = descriptor->bNumEndpoints;
    // The request takes 56 bytes plus 24 for each endpoint: two endpoints give 104 bytes, with 72
    // in the inner Interface length. The allocation is not smaller than the declared structure, so
    // its fields stay inside the block even with no endpoints.
    const ULONG urbBytes = 56 + endpoints * 24;
    const ULONG allocated =
        urbBytes < sizeof(_URB_SELECT_INTERFACE) ? sizeof(_URB_SELECT_INTERFACE) : urbBytes;
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, allocated, kPoolTagUrb));
    if (urb == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memset(urb, 0, allocated);
    _URB_SELECT_INTERFACE& select = urb->UrbSelectInterface;
    select.Hdr.Length = static_cast<USHORT>(urbBytes);
    select.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    select.ConfigurationHandle = m_ConfigurationHandle;
    select.Interface.Length = static_cast<USHORT>((endpoints + 1) * 24);
    select.Interface.InterfaceNumber = descriptor->bInterfaceNumber;
    select.Interface.AlternateSetting = alternate;
    select.Interface.NumberOfPipes = endpoints;
    for (ULONG i = 0; i < endpoints; ++i)
    {
        // The transfer size is an input; packet size, interval, type and handle of the pipe are
        // filled in by the bus driver.
        select.Interface.Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    NTSTATUS status = SubmitUrbSync(urb);

    // The records leave the table under the pipe lock; their buffers are saved or freed after it,
    // since contiguous memory is freed at passive level.
    PipeRecord* removed[kUsbMaxPipes];
    ULONG removedCount = 0;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&m_PipeLock, &lock);
    // Records of other interfaces move together and keep their order; the freed places at the end
    // are cleared before the count drops.
    ULONG kept = 0;
    for (ULONG i = 0; i < m_PipeCount; ++i)
    {
        PipeRecord* pipe = m_Pipes[i];
        if (pipe->InterfaceNumber == interfaceNumber)
        {
            removed[removedCount++] = pipe;
        }
        else
        {
            m_Pipes[kept++] = pipe;
        }
    }
    for (ULONG i = kept; i < m_PipeCount; ++i)
    {
        m_Pipes[i] = nullptr;
    }
    m_PipeCount = kept;
    KeReleaseInStackQueuedSpinLock(&lock);
    for (ULONG i = 0; i < removedCount; ++i)
    {
        // The buffers leave the record first, since the record is freed straight afterwards.
        SaveOrFreeBuffers(removed[i]);
        ExFreePoolWithTag(removed[i], kPoolTagPipe);
    }

    if (NT_SUCCESS(status) && alternate != 0)
    {
        // Bounded by the bus driver's pipe count as well as the descriptor's, so an entry that was
        // not filled in is not read.
        for (ULONG i = 0; i < endpoints && i < select.Interface.NumberOfPipes; ++i)
        {
            if (PipeListFull())
            {
                break;
            }
            EndpointInfo info;
            ParseEndpoint(configuration, descriptor, i, &info);
            if (!info.AudioData && !info.Feedback)
            {
                continue;
            }
            const USBD_PIPE_INFORMATION& pipeInformation = select.Interface.Pipes[i];
            // Audio and feedback run on isochronous URBs only; the bus refuses them at once on
            // any other pipe, and a schedule of refusals would never let bus time pass.
            if (pipeInformation.PipeType != UsbdPipeTypeIsochronous)
            {
                status = STATUS_DEVICE_DATA_ERROR;
                break;
            }
            if (info.AudioData)
            {
                info.PacketsPerMs = 1;
                // High-speed intervals are powers of two of 125 us microframes: interval 1 gives 8
                // packets per millisecond, 2 gives 4, 3 gives 2 and 4 gives 1. Outside that range,
                // or at full speed, 1 is used.
                if (m_HighSpeed && pipeInformation.Interval >= 1 && pipeInformation.Interval <= 4)
                {
                    info.PacketsPerMs = 8u >> (pipeInformation.Interval - 1);
                }
                // An endpoint too small for a millisecond of its own format would make every
                // packet writer run past the buffers sized from it.
                const ULONG frameBytes = info.Channels * info.SubslotSize;
                // Worked example: 2 channels of 3 bytes make frames of 6 bytes, and 194 frames
                // need 1164 bytes per millisecond. At 8 packets per millisecond the endpoint must
                // accept at least 146 bytes per packet. Pipes without known channels skip the test
                // and get no buffers.
                if (info.Channels != 0 &&
                    (info.SubslotSize == 0 || info.SubslotSize > 4 ||
                     info.PacketsPerMs * pipeInformation.MaximumPacketSize < kMaxFramesPerMs * frameBytes))
                {
                    status = STATUS_DEVICE_DATA_ERROR;
                    break;
                }
            }
            PipeRecord* pipe = NewPipeRecord(pipeInformation, interfaceNumber, alternate, info);
            if (pipe == nullptr)
            {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            if (info.AudioData && info.Channels != 0)
            {
                const NTSTATUS buffers = AllocateIsoBuffers(pipe);
                if (!NT_SUCCESS(buffers))
                {
                    // AllocateIsoBuffers may have filled some of the buffer slots before it
                    // failed; freeing the record releases those too. The record is not in the
                    // table yet, so nobody else can see it.
                    FreePipeRecord(pipe);
                    status = buffers;
                    break;
                }
            }
            AppendPipe(pipe);
        }
    }

    ExFreePoolWithTag(urb, kPoolTagUrb);
    return status;
}

// Saved sets are touched only at passive level by the caller of the selections, never by the
// completions, so they need no spin lock.
void UsbDeviceIo::SaveOrFreeBuffers(PipeRecord* pipe)
{
    // Feedback records do not get buffers from AllocateIsoBuffers, so there is nothing to keep.
    if (pipe->Info.Feedback)
    {
        return;
    }
    const bool out = USB_ENDPOINT_DIRECTION_OUT(pipe->PipeInformation.EndpointAddress);
    bool any = false;
    for (ULONG i = 0; i < kUsbIsoBufferCount; ++i)
    {
        any = any || pipe->IsoBuffers[i] != nullptr;
    }
    // Records made by SelectConfiguration carry no buffers and would only fill the store with
    // empty sets.
    if (!any)
    {
        return;
    }
    if (m_SavedCount < kUsbMaxPipes)
    {
        // The set remembers interface, setting and endpoint, which AllocateIsoBuffers compares
        // when the same setting comes back. The memory passes to the set, and the record's
        // pointers are cleared below so that it has a single owner.
        SavedBufferSet& set = m_Saved[m_SavedCount++];
        set.InterfaceNumber = pipe->InterfaceNumber;
        set.AlternateSetting = pipe->AlternateSetting;
        set.EndpointAddress = pipe->PipeInformation.EndpointAddress;
        set.Out = out ? 1 : 0;
        set.BytesPerMs = pipe->BytesPerMs;
        memcpy(set.Buffers, pipe->IsoBuffers, sizeof(set.Buffers));
    }
    else
    {
        FreeBuffers(pipe->IsoBuffers, out);
    }
    memset(pipe->IsoBuffers, 0, sizeof(pipe->IsoBuffers));
}

// The out flag must match the one used for the allocation, because output buffers are contiguous
// memory and input buffers are pool. Empty slots are skipped, so a partly filled array can be
// passed.
void UsbDeviceIo::FreeBuffers(PUCHAR* buffers, bool out)
{
    for (ULONG i = 0; i < kUsbIsoBufferCount; ++i)
    {
        if (buffers[i] == nullptr)
        {
            continue;
        }
        if (out)
        {
            MmFreeContiguousMemory(buffers[i]);
        }
        else
        {
            ExFreePoolWithTag(buffers[i], kPoolTagData);
        }
        buffers[i] = nullptr;
    }
}

// Returns with the pipe owning a full set of buffers, either taken from the store or newly
// allocated. A stored set is reused when interface, setting and endpoint all match; a set from
// another setting of the same interface makes the stored sets of that interface obsolete. On
// failure the buffers obtained so far stay in the record for the caller to free.
NTSTATUS UsbDeviceIo::AllocateIsoBuffers(PipeRecord* pipe)
{
    const UCHAR address = pipe->PipeInformation.EndpointAddress;
    const bool out = USB_ENDPOINT_DIRECTION_OUT(address);

    for (ULONG i = 0; i < m_SavedCount; ++i)
    {
        SavedBufferSet& set = m_Saved[i];
        if (set.InterfaceNumber != pipe->InterfaceNumber)
        {
            continue;
        }
        if (set.AlternateSetting != pipe->AlternateSetting)
        {
            // Frees the stored sets of this interface and closes the gaps in the same pass. The
            // indexes have shifted afterwards, so the search ends and fresh buffers are allocated.
            ULONG kept = 0;
            for (ULONG j = 0; j < m_SavedCount; ++j)
            {
                if (m_Saved[j].InterfaceNumber == pipe->InterfaceNumber)
                {
                    FreeBuffers(m_Saved[j].Buffers, m_Saved[j].Out != 0);
                }
                else
                {
                    m_Saved[kept++] = m_Saved[j];
                }
            }
            m_SavedCount = kept;
            break;
        }
        if (set.EndpointAddress == address)
        {
            memcpy(pipe->IsoBuffers, set.Buffers, sizeof(pipe->IsoBuffers));
            pipe->BytesPerMs = set.BytesPerMs;
            // Closes the gap left by the set just taken, so its buffers are no longer reachable
            // through the store.
            for (ULONG j = i + 1; j < m_SavedCount; ++j)
            {
                m_Saved[j - 1] = m_Saved[j];
            }
            --m_SavedCount;
            return STATUS_SUCCESS;
        }
    }

    pipe->BytesPerMs = pipe->Info.PacketsPerMs * pipe->PipeInformation.MaximumPacketSize;
    // Example: 8 packets per millisecond of 200 bytes make 1600 bytes per millisecond, and 4 ms
    // make a buffer of 6400 bytes.
    const SIZE_T bytes = static_cast<SIZE_T>(m_MsPerBuffer) * pipe->BytesPerMs;
    PHYSICAL_ADDRESS lowest;
    PHYSICAL_ADDRESS highest;
    PHYSICAL_ADDRESS boundary;
    lowest.QuadPart = 0;
    // Keeps the contiguous output buffers below 4 GB of physical memory.
    highest.QuadPart = 0xFFFFFFFF;
    boundary.QuadPart = 0;
    for (ULONG i = 0; i < kUsbIsoBufferCount; ++i)
    {
        pipe->IsoBuffers[i] =
            out ? static_cast<PUCHAR>(
                      MmAllocateContiguousMemorySpecifyCache(bytes, lowest, highest, boundary, MmCached))
                : static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagData));
        if (pipe->IsoBuffers[i] == nullptr)
        {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Cleared memory keeps leftover bytes from going out as sound before the first real data
        // is written.
        memset(pipe->IsoBuffers[i], 0, bytes);
    }
    return STATUS_SUCCESS;
}

// Fills the record but does not put it in the table; the caller appends it or frees it. Returns
// null when memory runs out.
PipeRecord* UsbDeviceIo::NewPipeRecord(const USBD_PIPE_INFORMATION& information, ULONG interfaceNumber,
                                       UCHAR alternate, const EndpointInfo& info)
{
    PipeRecord* pipe =
        static_cast<PipeRecord*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PipeRecord), kPoolTagPipe));
    if (pipe == nullptr)
    {
        return nullptr;
    }
    memset(pipe, 0, sizeof(PipeRecord));
    pipe->PipeInformation = information;
    pipe->InterfaceNumber = interfaceNumber;
    pipe->AlternateSetting = alternate;
    pipe->Info = info;
    pipe->Device = this;
    // A new pipe has nothing in flight, so its idle event starts set and a wait on a pipe that was
    // never used returns at once.
    KeInitializeEvent(&pipe->IdleEvent, NotificationEvent, TRUE);
    return pipe;
}

// For records that are out of the table, with no transfer using them any more.
void UsbDeviceIo::FreePipeRecord(PipeRecord* pipe)
{
    if (!pipe->Info.Feedback)
    {
        FreeBuffers(pipe->IsoBuffers, USB_ENDPOINT_DIRECTION_OUT(pipe->PipeInformation.EndpointAddress));
    }
    ExFreePoolWithTag(pipe, kPoolTagPipe);
}

// Takes the whole table over under the lock and frees it afterwards, because contiguous memory
// must not be freed at the raised IRQL of a spin lock. The stored buffer sets go as well.
// Transfers have to be stopped first.
void UsbDeviceIo::FreePipes()
{
    PipeRecord* removed[kUsbMaxPipes];
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&m_PipeLock, &lock);
    const ULONG count = m_PipeCount;
    for (ULONG i = 0; i < count; ++i)
    {
        removed[i] = m_Pipes[i];
        m_Pipes[i] = nullptr;
    }
    m_PipeCount = 0;
    m_InAudioPipes = 0;
    m_OutAudioPipes = 0;
    m_AlternateSettingsApplied = false;
    KeReleaseInStackQueuedSpinLock(&lock);

    for (ULONG i = 0; i < count; ++i)
    {
        FreePipeRecord(removed[i]);
    }
    for (ULONG i = 0; i < m_SavedCount; ++i)
    {
        FreeBuffers(m_Saved[i].Buffers, m_Saved[i].Out != 0);
    }
    m_SavedCount = 0;
}

// Walks the raw descriptors from the given interface to its endpoint number endpointIndex, counted
// from 0, and gathers the role, channels and sample size on the way. The format descriptors
// precede the endpoint, so the walk can stop there. Not finding the endpoint gives
// STATUS_UNSUCCESSFUL.
NTSTATUS UsbDeviceIo::ParseEndpoint(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                    PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, ULONG endpointIndex,
                                    EndpointInfo* info)
{
    memset(info, 0, sizeof(EndpointInfo));
    const PUCHAR base = reinterpret_cast<PUCHAR>(configuration);
    const ULONG total = configuration->wTotalLength;
    const PUCHAR start = reinterpret_cast<PUCHAR>(interfaceDescriptor);
    // The interface descriptor has to lie inside this configuration, or the offset computed below
    // would be meaningless.
    if (start < base || start >= base + total)
    {
        return STATUS_UNSUCCESSFUL;
    }

    ULONG offset = static_cast<ULONG>(start - base);
    ULONG endpoints = 0;
    UCHAR kind = 0;
    bool interfaceKnown = false;
    // Two bytes must remain, since length and type are read before the length itself can be
    // checked.
    while (offset + 2 <= total)
    {
        const PUCHAR d = base + offset;
        const ULONG length = d[0];
        // A descriptor that is empty or runs past the configuration ends the walk.
        if (length < 2 || offset + length > total)
        {
            break;
        }
        const UCHAR type = d[1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE)
        {
            // Once an endpoint has been counted, the next interface descriptor belongs to another
            // setting and ends the search. Before that point an interface without endpoints is
            // walked past.
            if (endpoints > 0 || length < sizeof(USB_INTERFACE_DESCRIPTOR))
            {
                break;
            }
            const UCHAR interfaceClass = d[5];
            if (interfaceClass == kHidClass)
            {
                kind = 0;
            }
            else if (interfaceClass == kAudioClass || interfaceClass == kVendorClass)
            {
                // Byte 6 is the subclass, which separates audio control, audio streaming and MIDI
                // streaming. Vendor-class interfaces are read by the same numbering.
                kind = d[6];
            }
            else
            {
                return STATUS_UNSUCCESSFUL;
            }
            interfaceKnown = true;
            // The last interface before the endpoint says what it is: a MIDI setting followed by an
            // audio one leaves no MIDI mark on the audio endpoint.
            info->Midi = kind == kMidiStreaming ? 1 : 0;
        }
        else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && interfaceKnown &&
                 length >= sizeof(USB_ENDPOINT_DESCRIPTOR))
        {
            if (endpoints == endpointIndex)
            {
                const UCHAR address = d[2];
                const UCHAR attributes = d[3];
                const bool in = USB_ENDPOINT_DIRECTION_IN(address);
                info->DirectionIn = in ? 1 : 0;
                info->DirectionOut = in ? 0 : 1;
                if (kind == kAudioStreaming)
                {
                    // Isochronous type sets bit 0 of the attributes and explicit feedback usage
                    // sets bit 4. An input endpoint with 0x11 is feedback; one with 0x25 keeps
                    // only 0x01 under the mask and is audio data.
                    if (in && (attributes & 0x11) == 0x11)
                    {
                        info->Feedback = 1;
                    }
                    else
                    {
                        info->AudioData = 1;
                    }
                }
            }
            ++endpoints;
            if (endpoints > endpointIndex)
            {
                return STATUS_SUCCESS;
            }
        }
        else if (type == kCsInterface && interfaceKnown)
        {
            const UCHAR subtype = length >= 3 ? d[2] : 0;
            if (kind == kAudioStreaming)
            {
                // The 16-byte general descriptor is the Audio Class 2 form, with the channel count
                // in byte 10. Its companion format descriptor has 6 bytes and the sample size in
                // byte 4.
                if (subtype == 1 && length == 16)
                {
                    info->Channels = d[10];
                }
                else if (subtype == 2 && length == 6)
                {
                    if (d[3] == 1)
                    {
                        info->SubslotSize = d[4];
                    }
                }
                else if (subtype == 2 && length >= 6 && (d[3] == 1 || d[3] == 3 || d[3] == 15))
                {
                    // In the longer Audio Class 1 form one descriptor carries both values: bytes 4
                    // and 5 holding 2 and 3 mean two channels of three bytes per sample.
                    info->Channels = d[4];
                    info->SubslotSize = d[5];
                }
            }
            else if (kind != kMidiStreaming)
            {
                return STATUS_UNSUCCESSFUL;
            }
        }
        offset += length;
    }
    return STATUS_UNSUCCESSFUL;
}

// Clock entities are looked up at high speed only. An id of 0 means there is none, which makes
// SetClockFrequency and SetClockSelector skip their requests.
void UsbDeviceIo::FindClockEntities()
{
    m_ClockSourceId = 0;
    m_ClockFixed = false;
    m_ClockSelectorId = 0;
    if (!m_HighSpeed || m_ConfigurationIndex >= kUsbMaxConfigurations ||
        m_Configurations[m_ConfigurationIndex] == nullptr)
    {
        return;
    }
    BOOLEAN fixed = FALSE;
    ParseClockEntities(m_Configurations[m_ConfigurationIndex], &m_ClockSourceId, &fixed, &m_ClockSelectorId);
    m_ClockFixed = fixed != FALSE;
}

// Looks through the class-specific block of the Audio Class 2 control interface for the first
// clock source and the first clock selector. The outputs are cleared first, so an early return
// reports no clock.
void UsbDeviceIo::ParseClockEntities(PUSB_CONFIGURATION_DESCRIPTOR configuration, USHORT* clockSourceId,
                                     BOOLEAN* clockFixed, USHORT* clockSelectorId)
{
    *clockSourceId = 0;
    *clockFixed = FALSE;
    *clockSelectorId = 0;
    PUSB_INTERFACE_DESCRIPTOR control = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, -1, -1, kAudioClass, kAudioControl, 0x20);
    if (control == nullptr)
    {
        return;
    }
    const PUCHAR base = reinterpret_cast<PUCHAR>(configuration);
    const ULONG total = configuration->wTotalLength;
    const ULONG headerOffset =
        static_cast<ULONG>(reinterpret_cast<PUCHAR>(control) - base) + control->bLength;
    // The class header is expected directly behind the interface descriptor, and its first 8 bytes
    // must be inside the configuration before they are read.
    if (headerOffset + 8 > total)
    {
        return;
    }
    const PUCHAR header = base + headerOffset;
    if (header[0] < 8 || header[1] != kCsInterface || header[2] != 1)
    {
        return;
    }
    // The length of the block is stored low byte first: bytes 0x4C and 0x01 give 0x014C, or 332.
    // The walk is limited by this length, which must itself fit in the configuration.
    const ULONG headerTotal = header[6] | static_cast<ULONG>(header[7]) << 8;
    if (headerOffset + headerTotal > total)
    {
        return;
    }

    ULONG offset = header[0];
    bool source = false;
    bool selector = false;
    while (offset + 3 <= headerTotal && !(source && selector))
    {
        const PUCHAR d = header + offset;
        const ULONG length = d[0];
        if (length < 2 || offset + length > headerTotal)
        {
            break;
        }
        if (d[1] == kCsInterface)
        {
            // Byte 3 is the entity id. The two low attribute bits tell the clock type, and the
            // value 1 is an internal clock of fixed frequency, which SetClockFrequency does not
            // try to program.
            if (!source && d[2] == 0x0A && length >= 8)
            {
                *clockSourceId = d[3];
                *clockFixed = (d[4] & 3) == 1 ? TRUE : FALSE;
                source = true;
            }
            else if (!selector && d[2] == 0x0B && length >= 5)
            {
                *clockSelectorId = d[3];
                selector = true;
            }
        }
        offset += length;
    }
}

// Wakes the waiting thread and keeps the I/O manager from finishing the IRP, which the waiter
// still reads and then frees. The event is on the waiter's stack, so it must not be touched after
// it is set.
NTSTATUS UsbDeviceIo::SyncCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one request and returns when it has finished, so callers may keep the request block on
// their stack. It blocks and therefore needs PASSIVE_LEVEL. The remove lock is held from before
// the send until the IRP is done.
NTSTATUS UsbDeviceIo::SubmitUrbSync(PURB urb)
{
    PDEVICE_OBJECT lower = m_Owner->GetLowerDevice();
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    if (irp == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT done;
    KeInitializeEvent(&done, SynchronizationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, SyncCompletion, &done, TRUE, TRUE, TRUE);

    NTSTATUS status = IoAcquireRemoveLock(m_Owner->GetRemoveLock(), irp);
    if (!NT_SUCCESS(status))
    {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }

    status = CallLowerDriver(irp);
    if (status == STATUS_PENDING)
    {
        LARGE_INTEGER timeout = RelativeTimeout(5000);
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT)
        {
            // Cancelling only asks for completion. The second wait has no limit, because the IRP,
            // the event and the caller's request block remain in use until the completion routine
            // has run. The result is then a timeout, even if the request finished in the meantime.
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = STATUS_IO_TIMEOUT;
        }
        else
        {
            status = irp->IoStatus.Status;
        }
    }
    else
    {
        status = irp->IoStatus.Status;
    }
    IoReleaseRemoveLock(m_Owner->GetRemoveLock(), irp);
    IoFreeIrp(irp);
    return status;
}

// Time since m_LastMasterCompletion in units of 100 ns. Whole seconds and the remainder are scaled
// separately because ticks * 10000000 would overflow 64 bits after about a day at 10 MHz. Example
// at 10 MHz: 25000000 ticks are 2 s plus 5000000 ticks, giving 25000000 units, or 2.5 s.
LONGLONG UsbDeviceIo::SinceLastMasterCompletion() const
{
    LARGE_INTEGER frequency;
    const LONGLONG ticks = KeQueryPerformanceCounter(&frequency).QuadPart - m_LastMasterCompletion;
    return ticks / frequency.QuadPart * 10000000 + ticks % frequency.QuadPart * 10000000 / frequency.QuadPart;
}

// Hands an IRP down, one sender at a time. The mutex is released when the lower driver returns, so
// a pending request may still be running unless the caller holds the mutex itself, as ClassRequest
// does; a kernel mutex may be taken again by its owner.
NTSTATUS UsbDeviceIo::CallLowerDriver(PIRP irp)
{
    KeWaitForSingleObject(&m_IoMutex, Executive, KernelMode, FALSE, nullptr);
    // During high-speed streaming a request is held back when the next isochronous completion is
    // close, so that it goes out just after it. With 8 ms per request m is 7, and the wait happens
    // once more than 4 ms have passed.
    if (m_HighSpeed && m_Streaming && KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        const LONGLONG elapsedMs = SinceLastMasterCompletion() / 10000;
        const LONG m =
            m_MsPerIsoUrb > 1 ? static_cast<LONG>(m_MsPerIsoUrb) - 1 : static_cast<LONG>(m_MsPerIsoUrb);
        if (elapsedMs > m - 3)
        {
            // Cleared first, so an earlier completion does not end the wait. The 15 ms limit keeps
            // the request moving if the stream has stopped completing.
            KeClearEvent(&m_CompletionEvent);
            LARGE_INTEGER timeout = RelativeTimeout(15);
            KeWaitForSingleObject(&m_CompletionEvent, Executive, KernelMode, FALSE, &timeout);
        }
    }
    const NTSTATUS status = IoCallDriver(m_Owner->GetLowerDevice(), irp);
    KeReleaseMutex(&m_IoMutex, FALSE);
    return status;
}

// Steps through the table without keeping the lock between calls; the caller starts with a null
// cursor. If the table has changed, the cursor is searched again by address. If it is gone, the
// walk goes on at the same index: with B removed from A, B, C, index 1 now holds C. The record
// handed out is not protected after the return.
bool UsbDeviceIo::NextPipe(PipeRecord** cursor, ULONG* index)
{
    QueuedSpinLockGuard guard(m_PipeLock);
    bool delivered = false;
    if (m_PipeCount != 0)
    {
        ULONG next = 0;
        if (*cursor != nullptr)
        {
            if (*index < m_PipeCount && m_Pipes[*index] == *cursor)
            {
                next = *index + 1;
            }
            else
            {
                next = *index;
                for (ULONG i = 0; i < m_PipeCount; ++i)
                {
                    if (m_Pipes[i] == *cursor)
                    {
                        next = i + 1;
                        break;
                    }
                }
            }
        }
        if (next < m_PipeCount)
        {
            *cursor = m_Pipes[next];
            *index = next;
            delivered = true;
        }
    }
    return delivered;
}

// Asked before a record is created. The answer holds only as long as no other thread adds pipes
// before AppendPipe runs.
bool UsbDeviceIo::PipeListFull()
{
    QueuedSpinLockGuard guard(m_PipeLock);
    return m_PipeCount >= kUsbMaxPipes;
}

// Does no bounds check of its own; callers must have seen PipeListFull answer false.
void UsbDeviceIo::AppendPipe(PipeRecord* pipe)
{
    QueuedSpinLockGuard guard(m_PipeLock);
    m_Pipes[m_PipeCount++] = pipe;
}

// New records go to the end of the table, so the last match is the most recently added one. The
// predicate runs under the pipe lock: it must be short, must not wait and must not take that lock
// again.
PipeRecord* UsbDeviceIo::LastPipeWhere(bool (*matches)(const PipeRecord* pipe))
{
    PipeRecord* found = nullptr;
    QueuedSpinLockGuard guard(m_PipeLock);
    for (ULONG i = 0; i < m_PipeCount; ++i)
    {
        if (matches(m_Pipes[i]))
        {
            found = m_Pipes[i];
        }
    }
    return found;
}

PipeRecord* UsbDeviceIo::FindInAudioPipe()
{
    return LastPipeWhere([](const PipeRecord* pipe) {
        return pipe->Info.AudioData && USB_ENDPOINT_DIRECTION_IN(pipe->PipeInformation.EndpointAddress);
    });
}

PipeRecord* UsbDeviceIo::FindOutAudioPipe()
{
    return LastPipeWhere([](const PipeRecord* pipe) {
        return pipe->Info.AudioData && USB_ENDPOINT_DIRECTION_OUT(pipe->PipeInformation.EndpointAddress);
    });
}

// With reset false, outstanding transfers of the pipe are aborted; with true, the pipe is reset
// and a stall is cleared. The request can live on the stack because SubmitUrbSync returns after it
// has ended.
NTSTATUS UsbDeviceIo::ResetPipe(USBD_PIPE_HANDLE pipeHandle, bool reset)
{
    _URB_PIPE_REQUEST request;
    memset(&request, 0, sizeof(request));
    request.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
    request.Hdr.Function = reset ? URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL : URB_FUNCTION_ABORT_PIPE;
    request.PipeHandle = pipeHandle;
    return SubmitUrbSync(reinterpret_cast<PURB>(&request));
}

// Sends a class request to an interface and reports how much data moved. The count is 0 after a
// failure and is limited to the requested length. The direction comes from transferFlags.
NTSTATUS UsbDeviceIo::ClassRequest(ULONG transferFlags, const UsbClassRequestRecord& record, PVOID data,
                                   ULONG* transferred)
{
    if (transferred != nullptr)
    {
        *transferred = 0;
    }
    if (data == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    // Held until the request has completed, not just until it was sent, so another sender using
    // this mutex cannot slip in between. CallLowerDriver takes it a second time on the same
    // thread.
    KeWaitForSingleObject(&m_IoMutex, Executive, KernelMode, FALSE, nullptr);
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST request;
    memset(&request, 0, sizeof(request));
    request.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    request.Hdr.Function = URB_FUNCTION_CLASS_INTERFACE;
    request.TransferFlags = transferFlags;
    request.TransferBufferLength = record.Length;
    request.TransferBuffer = data;
    request.RequestTypeReservedBits = 0;
    request.Request = record.Request;
    request.Value = record.Value;
    request.Index = record.Index;
    const NTSTATUS status = SubmitUrbSync(reinterpret_cast<PURB>(&request));
    KeReleaseMutex(&m_IoMutex, FALSE);
    if (transferred != nullptr && NT_SUCCESS(status))
    {
        *transferred = request.TransferBufferLength < record.Length ? request.TransferBufferLength : record.Length;
    }
    return status;
}

// Request 1 addresses the current value of a control. The index holds the entity id in the high
// byte and the interface in the low one: clock 0x29 on interface 0 gives 0x2900. Reads accept a
// short answer.
NTSTATUS UsbDeviceIo::ClockRequest(USHORT value, USHORT index, PVOID buffer, ULONG length, bool set)
{
    UsbClassRequestRecord record = {};
    record.Request = 1;
    record.Value = value;
    record.Index = index;
    record.Length = length;
    return ClassRequest(set ? 0 : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, record, buffer);
}

// Programs the device clock if there is one that can be set, then adopts the rate. Without a clock
// source, or with a fixed one, no request is sent and the rate is still adopted. If the device
// refuses, the old nominal rate stays.
NTSTATUS UsbDeviceIo::SetClockFrequency(ULONG rate)
{
    if (m_ClockSourceId != 0 && !m_ClockFixed)
    {
        // The rate goes out low byte first: 48000 is 0xBB80 and is sent as 80 BB 00 00.
        UCHAR value[4] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                          static_cast<UCHAR>(rate >> 16), static_cast<UCHAR>(rate >> 24)};
        const NTSTATUS status =
            ClockRequest(0x0100, static_cast<USHORT>(m_ClockSourceId << 8 | m_ControlInterface), value,
                         sizeof(value), true);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
    }
    FollowClockRate(rate);
    return STATUS_SUCCESS;
}

void UsbDeviceIo::FollowClockRate(ULONG rate)
{
    // What was learned from feedback belongs to the old rate and is dropped only on a real change.
    // The measured rate restarts at the nominal one in both cases.
    if (rate != m_NominalRate)
    {
        ForgetFeedbackVerdict();
    }
    m_NominalRate = rate;
    m_MeasuredRate = rate;
}

NTSTATUS UsbDeviceIo::SetClockSelector(UCHAR input)
{
    // A device without a selector has nothing to switch, which counts as success.
    if (m_ClockSelectorId == 0)
    {
        return STATUS_SUCCESS;
    }
    UCHAR value = input;
    return ClockRequest(0x0100, static_cast<USHORT>(m_ClockSelectorId << 8 | m_ControlInterface), &value, 1,
                        true);
}

NTSTATUS UsbDeviceIo::SendPortRequest(ULONG ioControlCode, PVOID argument)
{
    PIO_REMOVE_LOCK removeLock = m_Owner->GetRemoveLock();
    // The address of the parameter serves as the remove-lock tag for this call; the release below
    // has to name the same one.
    if (!NT_SUCCESS(IoAcquireRemoveLock(removeLock, &ioControlCode)))
    {
        return STATUS_UNSUCCESSFUL;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus = {};
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    // An IRP built this way belongs to the I/O manager, which frees it on completion. That is why
    // there is no IoFreeIrp here, and why the final status is read from ioStatus and not from the
    // IRP.
    PIRP irp = IoBuildDeviceIoControlRequest(ioControlCode, m_Owner->GetLowerDevice(), nullptr, 0, nullptr, 0,
                                             TRUE, &done, &ioStatus);
    if (irp != nullptr)
    {
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
        // A request without an argument takes the serialised path through m_IoMutex; one with an
        // argument goes straight to the lower driver.
        status = argument == nullptr ? CallLowerDriver(irp) : IoCallDriver(m_Owner->GetLowerDevice(), irp);
        if (status == STATUS_PENDING)
        {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = ioStatus.Status;
        }
    }
    IoReleaseRemoveLock(removeLock, &ioControlCode);
    return status;
}

NTSTATUS UsbDeviceIo::CyclePort()
{
    return SendPortRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
}

NTSTATUS UsbDeviceIo::SendInternalIoctl(PUSB_TOPOLOGY_ADDRESS address)
{
    // A null address must stop here, because SendPortRequest takes a null argument as the sign of
    // a different kind of request.
    if (address == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    return SendPortRequest(IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, address);
}

void UsbDeviceIo::SetMidiInCallback(UsbMidiInCallback callback, PVOID context)
{
    // Context before callback: BulkCompletion tests the callback and then passes the context, so
    // the context has to be in place first.
    m_MidiInContext = context;
    m_MidiInCallback = callback;
}

// Starts two reads on each MIDI input pipe and marks the output pipes idle; audio pipes are left
// alone. A read that cannot be started does not change the answer, which is success.
NTSTATUS UsbDeviceIo::StartPipes()
{
    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index))
    {
        if (!IsMidiBulkOrInterrupt(pipe))
        {
            continue;
        }
        if (pipe->Info.DirectionIn)
        {
            // Clears out transfers that may still be queued on the pipe before new reads are
            // added.
            ResetPipe(pipe->PipeInformation.PipeHandle, false);
            SubmitBulkTransfer(pipe, 2);
        }
        else
        {
            KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
        }
    }
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        LARGE_INTEGER delay = RelativeTimeout(10);
        KeDelayExecutionThread(KernelMode, TRUE, &delay);
    }
    // Without this mark StopPipes returns at once and would leave the reads running.
    m_PipesStarted = true;
    return STATUS_SUCCESS;
}

// Allocates the transfer, its request block and a buffer of one packet; the IRP is added by the
// submitting code. The structure is cleared first, so FreeBulkTransfer can undo a partly
// successful allocation.
BulkTransfer* UsbDeviceIo::NewBulkTransfer(PipeRecord* pipe)
{
    BulkTransfer* transfer = static_cast<BulkTransfer*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(BulkTransfer), kPoolTagTransfer));
    if (transfer == nullptr)
    {
        return nullptr;
    }
    memset(transfer, 0, sizeof(BulkTransfer));
    transfer->Pipe = pipe;
    KeInitializeEvent(&transfer->Event, NotificationEvent, FALSE);
    transfer->Urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, kBulkUrbLength, kPoolTagUrb));
    transfer->Data = static_cast<PUCHAR>(
        ExAllocatePoolWithTag(NonPagedPoolNx, pipe->PipeInformation.MaximumPacketSize, kPoolTagData));
    if (transfer->Urb == nullptr || transfer->Data == nullptr)
    {
        FreeBulkTransfer(transfer);
        return nullptr;
    }
    memset(transfer->Urb, 0, kBulkUrbLength);
    memset(transfer->Data, 0, pipe->PipeInformation.MaximumPacketSize);
    return transfer;
}

// Accepts a transfer with missing parts. The IRP must not be in flight; a read that has ended has
// already cleared its pointer.
void UsbDeviceIo::FreeBulkTransfer(BulkTransfer* transfer)
{
    if (transfer->Irp != nullptr)
    {
        IoFreeIrp(transfer->Irp);
    }
    if (transfer->Data != nullptr)
    {
        ExFreePoolWithTag(transfer->Data, kPoolTagData);
    }
    if (transfer->Urb != nullptr)
    {
        ExFreePoolWithTag(transfer->Urb, kPoolTagUrb);
    }
    ExFreePoolWithTag(transfer, kPoolTagTransfer);
}

void UsbDeviceIo::RearmBulkUrb(BulkTransfer* transfer)
{
    PipeRecord* pipe = transfer->Pipe;
    // Rebuilt completely for each read, because the bus driver stores the received count in the
    // length field. After a short packet of 8 bytes the next read would otherwise ask for 8 bytes
    // only.
    memset(transfer->Urb, 0, kBulkUrbLength);
    _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = transfer->Urb->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = kBulkUrbLength;
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = pipe->PipeInformation.PipeHandle;
    bulk.TransferBufferLength = pipe->PipeInformation.MaximumPacketSize;
    bulk.TransferBuffer = transfer->Data;
    bulk.TransferFlags = pipe->Info.DirectionIn ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
}

// Starts up to two reads on a MIDI bulk or an interrupt input pipe. Transfers already in the
// record are reused. Failing to prepare one read does not stop the other, and the status returned
// is that of the last one handled.
NTSTATUS UsbDeviceIo::SubmitBulkTransfer(PipeRecord* pipe, ULONG count)
{
    const bool midiBulk = pipe->Info.Midi && pipe->PipeInformation.PipeType == UsbdPipeTypeBulk;
    if (!pipe->Info.DirectionIn || !(midiBulk || pipe->PipeInformation.PipeType == UsbdPipeTypeInterrupt))
    {
        return STATUS_INVALID_PARAMETER;
    }
    if (count > 2)
    {
        count = 2;
    }

    // No read of the pipe is in flight once CancelReads has waited for them.
    pipe->StopReading = FALSE;
    // The count starts at 1 for this function itself, so a read that ends at once cannot bring it
    // to 0 and signal idle while the second is still being prepared. With two reads it goes 1, 2,
    // 3, and the decrement after the loop gives up the extra one.
    InterlockedExchange(&pipe->InFlight, 1);
    KeClearEvent(&pipe->IdleEvent);
    PDEVICE_OBJECT lower = m_Owner->GetLowerDevice();
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count; ++i)
    {
        BulkTransfer* transfer = pipe->Transfers[i] != nullptr
                                     ? static_cast<BulkTransfer*>(pipe->Transfers[i])
                                     : NewBulkTransfer(pipe);
        if (transfer == nullptr)
        {
            status = STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        pipe->Transfers[i] = transfer;
        if (transfer->Irp == nullptr)
        {
            transfer->Irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
        }
        if (transfer->Irp == nullptr)
        {
            status = STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        // One remove-lock reference per IRP; BulkCompletion returns it when the read is retired.
        if (!NT_SUCCESS(IoAcquireRemoveLock(m_Owner->GetRemoveLock(), transfer->Irp)))
        {
            IoFreeIrp(transfer->Irp);
            transfer->Irp = nullptr;
            status = STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        RearmBulkUrb(transfer);
        // Counted before the send, since the completion routine may run before CallLowerDriver
        // returns. That routine also runs when the lower driver refuses the IRP, so nothing is
        // undone here after a failed send.
        InterlockedIncrement(&pipe->InFlight);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(transfer->Irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = transfer->Urb;
        IoSetCompletionRoutine(transfer->Irp, BulkCompletion, transfer, TRUE, TRUE, TRUE);
        status = CallLowerDriver(transfer->Irp);
    }
    // Gives up the starting count. If no read is left in flight, the idle event has to be set
    // here, or CancelReads would wait forever.
    if (InterlockedDecrement(&pipe->InFlight) == 0)
    {
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
    }
    return status;
}

// Delivers the received bytes, then either sends the same IRP out again or retires it. The I/O
// manager must not finish the IRP in either case, hence the same return value on all paths.
NTSTATUS UsbDeviceIo::BulkCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    BulkTransfer* transfer = static_cast<BulkTransfer*>(context);
    // An IRP that the transfer no longer names is left untouched.
    if (transfer == nullptr || transfer->Irp != irp)
    {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    PipeRecord* pipe = transfer->Pipe;
    UsbDeviceIo* self = pipe->Device;
    const NTSTATUS status = irp->IoStatus.Status;
    if (pipe->Info.Midi && self->m_MidiInCallback != nullptr)
    {
        // A failed read carries no data: its buffer still holds the previous packet.
        ULONG length =
            NT_SUCCESS(status) ? transfer->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength : 0;
        // The bus reports what it transferred; never more than the buffer holds.
        if (length > pipe->PipeInformation.MaximumPacketSize)
        {
            length = pipe->PipeInformation.MaximumPacketSize;
        }
        self->m_MidiInCallback(self->m_MidiInContext, 0, transfer->Data, length);
    }

    // Decided under the read lock, which CancelReads holds while it marks the pipe and cancels: a
    // read made ready to go out again before that is cancelled there (the lower driver finds it
    // cancelled when it takes it), one that completes after it sees the mark and ends. Reusing the
    // IRP clears its cancel, so a cancel made between the decision and the reuse would be lost.
    KIRQL irql;
    const bool held = AcquireAgainstCancel(&self->m_ReadLock, self->m_ReadCancelOwner, &irql);
    // A failure outside the fatal list still leads to another read, unless CancelReads has marked
    // the pipe.
    if (!IsFatalReadStatus(status) && !pipe->StopReading)
    {
        self->RearmBulkUrb(transfer);
        IoReuseIrp(irp, STATUS_SUCCESS);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = transfer->Urb;
        IoSetCompletionRoutine(irp, BulkCompletion, transfer, TRUE, TRUE, TRUE);
        ReleaseAgainstCancel(&self->m_ReadLock, held, irql);
        // Sent after the lock is released: the lower driver may complete the IRP inside this call,
        // and the nested completion takes the read lock again.
        IoCallDriver(self->m_Owner->GetLowerDevice(), irp);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    // Retired under the lock, so CancelReads never cancels an IRP freed here.
    PIO_REMOVE_LOCK removeLock = self->m_Owner->GetRemoveLock();
    transfer->Irp = nullptr;
    // The result is kept in a local. Unless this was the last read, the pipe is not touched again
    // after the lock is released.
    const LONG remaining = InterlockedDecrement(&pipe->InFlight);
    ReleaseAgainstCancel(&self->m_ReadLock, held, irql);
    IoFreeIrp(irp);
    // Setting the event lets CancelReads free the transfers and its caller free the pipe, so from
    // here on neither may be used; the remove-lock pointer was fetched beforehand.
    if (remaining == 0)
    {
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
    }
    // The address of the freed IRP serves only as the tag given at acquisition and is not
    // followed.
    IoReleaseRemoveLock(removeLock, irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Takes a lock that the thread may already hold further up its stack, when IoCancelIrp completes a
// transfer inside the cancelling routine. True means that the lock was taken here and must be
// released; false means that the outer holder covers this call.
bool UsbDeviceIo::AcquireAgainstCancel(PKSPIN_LOCK lock, PKTHREAD const volatile& owner, KIRQL* irql)
{
    // Below DISPATCH_LEVEL this thread cannot be inside the cancelling hold, which runs at
    // DISPATCH_LEVEL, so the normal acquire cannot wait for itself.
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
    {
        KeAcquireSpinLock(lock, irql);
        return true;
    }
    *irql = DISPATCH_LEVEL;
    if (KeTryToAcquireSpinLockAtDpcLevel(lock))
    {
        return true;
    }
    // Spinning here would never end, since the holder is this very thread. The owner is consulted
    // only after the attempt has failed, because a free lock can simply be taken.
    if (owner == KeGetCurrentThread())
    {
        return false;
    }
    KeAcquireSpinLockAtDpcLevel(lock);
    return true;
}

void UsbDeviceIo::ReleaseAgainstCancel(PKSPIN_LOCK lock, bool held, KIRQL irql)
{
    if (!held)
    {
        return;
    }
    // DISPATCH_LEVEL stands for an acquire that did not raise the IRQL, so the release must not
    // lower it either.
    if (irql == DISPATCH_LEVEL)
    {
        KeReleaseSpinLockFromDpcLevel(lock);
    }
    else
    {
        KeReleaseSpinLock(lock, irql);
    }
}

// Ends the reads of one pipe and frees their transfers. It waits without a limit for the last
// completion and needs PASSIVE_LEVEL. Afterwards the pipe can be started again with
// SubmitBulkTransfer, which clears the mark.
void UsbDeviceIo::CancelReads(PipeRecord* pipe)
{
    // The mark and the cancels in one hold of the read lock, under which a completing read either
    // ends (its IRP pointer cleared) or is made ready to go out again. A read that completes inside
    // IoCancelIrp runs on this thread and goes on without the lock.
    m_ReadCancelOwner = KeGetCurrentThread();
    KIRQL irql;
    KeAcquireSpinLock(&m_ReadLock, &irql);
    pipe->StopReading = TRUE;
    for (ULONG i = 0; i < 2; ++i)
    {
        BulkTransfer* transfer = static_cast<BulkTransfer*>(pipe->Transfers[i]);
        // A transfer without an IRP has already been retired by its completion and needs no
        // cancel.
        if (transfer != nullptr && transfer->Irp != nullptr)
        {
            IoCancelIrp(transfer->Irp);
        }
    }
    KeReleaseSpinLock(&m_ReadLock, irql);
    m_ReadCancelOwner = nullptr;
    // Must come after the lock is released, as a spin lock cannot be held across a wait and the
    // completions need it to retire. Once the event is set, no IRP refers to the transfers freed
    // below.
    KeWaitForSingleObject(&pipe->IdleEvent, Executive, KernelMode, FALSE, nullptr);
    for (ULONG i = 0; i < 2; ++i)
    {
        BulkTransfer* transfer = static_cast<BulkTransfer*>(pipe->Transfers[i]);
        if (transfer != nullptr)
        {
            FreeBulkTransfer(transfer);
            pipe->Transfers[i] = nullptr;
        }
    }
}

// Returns STATUS_TIMEOUT when the pipe is still busy. The event is not consumed by the wait, so a
// later wait on an idle pipe also returns at once.
NTSTATUS UsbDeviceIo::WaitForIdle(PipeRecord* pipe, LONGLONG timeoutMs)
{
    LARGE_INTEGER timeout = RelativeTimeout(timeoutMs);
    return KeWaitForSingleObject(&pipe->IdleEvent, Executive, KernelMode, FALSE, &timeout);
}

// Brings the MIDI pipes to rest so that their records can be freed. Input reads are cancelled.
// Output gets up to 1 s to drain, then is aborted and given up to another second, so a stuck
// output pipe can hold this up for about two seconds plus the abort itself.
NTSTATUS UsbDeviceIo::StopPipes()
{
    if (!m_PipesStarted)
    {
        return STATUS_SUCCESS;
    }
    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index))
    {
        if (!IsMidiBulkOrInterrupt(pipe))
        {
            continue;
        }
        if (pipe->Info.DirectionIn)
        {
            CancelReads(pipe);
        }
        else if (WaitForIdle(pipe, 1000) == STATUS_TIMEOUT)
        {
            ResetPipe(pipe->PipeInformation.PipeHandle, false);
            WaitForIdle(pipe, 1000);
        }
    }
    m_PipesStarted = false;
    return STATUS_SUCCESS;
}

// Adds one 4-byte event to the pending packet. Returns 0 when it was only stored, 1 when it filled
// the packet and the packet was sent, or a failure status. No lock covers m_PendingMidiOut here,
// so callers must not run this and FlushMidiOut at the same time.
LONG UsbDeviceIo::QueueMidiOut(const UCHAR event[4], ULONG cable)
{
    PipeRecord* pipe = LastPipeWhere([](const PipeRecord* candidate) {
        return IsMidiBulkOrInterrupt(candidate) && candidate->Info.DirectionOut;
    });
    // A packet must hold at least one event.
    if (pipe == nullptr || pipe->PipeInformation.MaximumPacketSize < 4)
    {
        return STATUS_UNSUCCESSFUL;
    }

    // The packet is kept between calls and is created by the first event after a flush.
    if (m_PendingMidiOut == nullptr)
    {
        m_PendingMidiOut = NewBulkTransfer(pipe);
        if (m_PendingMidiOut == nullptr)
        {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    BulkTransfer* transfer = m_PendingMidiOut;
    const ULONG capacity = pipe->PipeInformation.MaximumPacketSize;
    PUCHAR packet = transfer->Data + transfer->BytesUsed;
    // The cable number goes into the high four bits and the event's code into the low four: cable
    // 1 with code 9 gives 0x19.
    packet[0] = static_cast<UCHAR>((cable << 4) | (event[0] & 0x0F));
    packet[1] = event[1];
    packet[2] = event[2];
    packet[3] = event[3];
    transfer->BytesUsed += 4;

    // Sent as soon as another event would not fit. With 64-byte packets the 16th event brings
    // BytesUsed to 64 and triggers the send, so the write above starts with at least 4 free bytes.
    if (capacity - transfer->BytesUsed < 4)
    {
        const NTSTATUS status = FlushMidiOutPacket();
        return NT_SUCCESS(status) ? 1 : status;
    }
    return 0;
}

void UsbDeviceIo::FlushMidiOut()
{
    FlushMidiOutPacket();
}

// Sends the gathered events, if there are any. An empty or missing packet is not an error.
NTSTATUS UsbDeviceIo::FlushMidiOutPacket()
{
    BulkTransfer* transfer = m_PendingMidiOut;
    if (transfer == nullptr || transfer->BytesUsed == 0)
    {
        return STATUS_SUCCESS;
    }
    // The member lets go of the transfer before it is sent. From here on it belongs to the send
    // path, which frees it on success and on failure, and the next event starts a new packet.
    m_PendingMidiOut = nullptr;
    PipeRecord* pipe = transfer->Pipe;
    _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = transfer->Urb->UrbBulkOrInterruptTransfer;
    memset(transfer->Urb, 0, kBulkUrbLength);
    bulk.Hdr.Length = kBulkUrbLength;
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = pipe->PipeInformation.PipeHandle;
    // Only the filled part goes out, so a flushed packet may be shorter than the endpoint allows.
    bulk.TransferBufferLength = transfer->BytesUsed;
    bulk.TransferBuffer = transfer->Data;
    bulk.TransferFlags = 0;
    // The pipe is marked busy before the IRP is sent, since the completion may run before the send
    // returns.
    KeClearEvent(&pipe->IdleEvent);
    InterlockedIncrement(&pipe->PendingOut);
    return SubmitBulkOut(transfer);
}

// Takes over the transfer. If no IRP or remove lock can be had, it frees the transfer and takes
// back the count added by the caller, so that StopPipes does not wait for a packet that never went
// out.
NTSTATUS UsbDeviceIo::SubmitBulkOut(BulkTransfer* transfer)
{
    PipeRecord* pipe = transfer->Pipe;
    KeInitializeEvent(&transfer->Event, NotificationEvent, FALSE);
    PDEVICE_OBJECT lower = m_Owner->GetLowerDevice();
    transfer->Irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    // The transfer is the remove-lock tag here, and BulkOutCompletion releases with the same one.
    if (transfer->Irp == nullptr || !NT_SUCCESS(IoAcquireRemoveLock(m_Owner->GetRemoveLock(), transfer)))
    {
        FreeBulkTransfer(transfer);
        if (InterlockedDecrement(&pipe->PendingOut) == 0)
        {
            KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(transfer->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = transfer->Urb;
    IoSetCompletionRoutine(transfer->Irp, BulkOutCompletion, transfer, TRUE, TRUE, TRUE);
    // Goes straight to the lower driver without m_IoMutex, so MIDI output does not wait behind
    // control requests. The completion may already have freed the transfer when this returns, so
    // it must not be used afterwards.
    return IoCallDriver(lower, transfer->Irp);
}

// Frees the packet together with its IRP, whatever the result: a failed packet is not sent again.
// Because the IRP is gone, the return value must keep the I/O manager away from it.
NTSTATUS UsbDeviceIo::BulkOutCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    BulkTransfer* transfer = static_cast<BulkTransfer*>(context);
    PipeRecord* pipe = transfer->Pipe;
    // Fetched while the pipe record is certain to exist; once the idle event is set, a waiting
    // StopPipes may go on and the record may be freed.
    PIO_REMOVE_LOCK removeLock = pipe->Device->m_Owner->GetRemoveLock();
    KeSetEvent(&transfer->Event, IO_NO_INCREMENT, FALSE);
    FreeBulkTransfer(transfer);
    // The last outstanding packet marks the pipe idle, which is what StopPipes waits for on output
    // pipes.
    if (InterlockedDecrement(&pipe->PendingOut) == 0)
    {
        KeSetEvent(&pipe->IdleEvent, 1, FALSE);
    }
    // The transfer has been freed by now; its address is used only as the tag given at
    // acquisition.
    IoReleaseRemoveLock(removeLock, transfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
