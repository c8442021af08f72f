/*
 * Every request takes the same path: NewTransfer makes a zeroed URB with its IRP and buffer, the
 * URB is filled in, Send passes it to the physical device object and OnComplete records the
 * outcome. SendAndRun then runs the machine until idle, which makes the descriptor, class, pipe
 * and frame requests synchronous. SelectConfiguration has to succeed before SelectInterface, Pipe
 * and MaxPacket are useful, since it fills the stored descriptor, the configuration handle and the
 * pipe table they read. BuildIso and BuildBulk only fill in a URB and leave the sending to the
 * caller.
 */
#include "usb/UsbClient.h"

#include "machine/Machine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace sim
{

UsbClient::UsbClient(PDEVICE_OBJECT pdo) : m_Pdo(pdo) {}

// Each IRP must have completed by now, since a driver still holding one would go on using freed
// memory.
UsbClient::~UsbClient()
{
    for (auto& t : m_Transfers)
    {
        IoFreeIrp(t->Irp);
    }
}

// The reference stays valid until the client is destroyed: m_Transfers holds pointers and drops
// none before then, so a transfer can be sent again or read after it completes.
UsbTransfer& UsbClient::NewTransfer(ULONG urbBytes, ULONG bufferBytes)
{
    auto t = std::make_unique<UsbTransfer>();
    t->Owner = this;
    t->Irp = IoAllocateIrp(m_Pdo->StackSize, FALSE);
    // Rounds up to whole 8-byte words: 41 bytes take 48 / 8 = 6 words.
    t->UrbStorage.assign((urbBytes + 7) / 8, 0);
    t->Buffer.assign(bufferBytes, 0);
    m_Transfers.push_back(std::move(t));
    return *m_Transfers.back();
}

NTSTATUS UsbClient::OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<UsbTransfer*>(context);
    t->Done = true;
    t->Status = irp->IoStatus.Status;
    // Sending is true only while Send is inside IoCallDriver, so this tells an immediate
    // completion from a later one.
    t->CompletedInsideCall = t->Sending;
    t->CompletedAt = sim::Machine::Current().Now();
    // Runs last so that it sees the whole result; nothing here touches the transfer afterwards.
    if (t->OnDone)
    {
        t->OnDone(*t);
    }
    // The IRP is ours and is reused.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UsbClient::Send(UsbTransfer& t)
{
    // Wipes what the last trip left in the IRP, so it must come before the stack location and
    // completion routine are set.
    IoReuseIrp(t.Irp, STATUS_NOT_SUPPORTED);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(t.Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = t.Urb();
    IoSetCompletionRoutine(t.Irp, &UsbClient::OnComplete, &t, TRUE, TRUE, TRUE);
    // Both flags are set before the call because the completion may run inside it; clearing Done
    // afterwards would lose that result.
    t.Done = false;
    t.Sending = true;
    const NTSTATUS status = IoCallDriver(m_Pdo, t.Irp);
    t.Sending = false;
    return status;
}

NTSTATUS UsbClient::SendAndRun(UsbTransfer& t)
{
    const NTSTATUS sent = Send(t);
    sim::Machine::Current().RunUntilIdle();
    // The check also sees a transfer that never completed, so it should look at Done before
    // relying on Status.
    if (m_SendCheck)
    {
        m_SendCheck(t, sent);
    }
    return t.Done ? t.Status : STATUS_UNSUCCESSFUL;
}

// out is replaced even when the request fails, so callers test both the status and the size.
NTSTATUS UsbClient::GetDescriptor(UCHAR type, UCHAR index, USHORT language, ULONG length,
                                  std::vector<BYTE>& out, USBD_STATUS* usbd)
{
    UsbTransfer& t = NewTransfer(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), length);
    auto& d = t.Urb()->UrbControlDescriptorRequest;
    d.Hdr.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    d.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    d.TransferBuffer = t.Buffer.data();
    d.TransferBufferLength = length;
    d.DescriptorType = type;
    d.Index = index;
    d.LanguageId = language;
    const NTSTATUS status = SendAndRun(t);
    // The URB's length field is read back as the count that arrived: 255 asked for and 18
    // delivered gives 18 bytes. The min keeps the range inside the buffer.
    out.assign(t.Buffer.begin(), t.Buffer.begin() + std::min<ULONG>(d.TransferBufferLength, length));
    if (usbd != nullptr)
    {
        *usbd = d.Hdr.Status;
    }
    return status;
}

std::string UsbClient::GetString(UCHAR index)
{
    std::vector<BYTE> raw;
    if (!NT_SUCCESS(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, index, 0x0409, 255, raw)) || raw.size() < 2)
    {
        return {};
    }
    // bLength comes from the device: never trust it past what arrived.
    const size_t bytes = std::min<size_t>(raw[0], raw.size());
    std::string text;
    // Skips the two header bytes and takes whole 16-bit units only: a length of 7 reads the pairs
    // at 2 and 4 and drops the odd byte at 6.
    for (size_t i = 2; i + 1 < bytes; i += 2)
    {
        const unsigned unit = raw[i] | raw[i + 1] << 8;
        text.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
    }
    return text;
}

void UsbClient::TakePipes(PUSBD_INTERFACE_INFORMATION info)
{
    for (ULONG p = 0; p < info->NumberOfPipes; ++p)
    {
        const USBD_PIPE_INFORMATION& pipe = info->Pipes[p];
        // Drops any older entry for this address, so a lookup finds the new handle and not the one
        // from the previous setting.
        std::erase_if(m_Pipes, [&](const PipeEntry& e) { return e.Address == pipe.EndpointAddress; });
        m_Pipes.push_back({pipe.EndpointAddress, pipe.MaximumPacketSize, pipe.PipeHandle});
    }
}

// Reads the descriptor twice, first the 9-byte head for the total length and then the whole set,
// and selects alternate setting 0 of each interface.
NTSTATUS UsbClient::SelectConfiguration()
{
    std::vector<BYTE> head;
    NTSTATUS status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 9, head);
    if (!NT_SUCCESS(status) || head.size() < 9)
    {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    // Little-endian wTotalLength: bytes 0x2E, 0x01 give 0x012E = 302.
    const USHORT total = static_cast<USHORT>(head[2] | head[3] << 8);
    status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, total, m_Configuration);
    // A short read counts as failure even with a success status, because the parser below walks as
    // far as wTotalLength says.
    if (!NT_SUCCESS(status) || m_Configuration.size() < total)
    {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_Configuration.data());
    // The extra entry stays null and ends the list: two interfaces take three entries.
    std::vector<USBD_INTERFACE_LIST_ENTRY> list(configuration->bNumInterfaces + 1u);
    for (UCHAR i = 0; i < configuration->bNumInterfaces; ++i)
    {
        list[i].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, i, 0, -1, -1, -1);
    }
    PURB request = USBD_CreateConfigurationRequestEx(configuration, list.data());
    if (request == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbTransfer& t = NewTransfer(request->UrbHeader.Length, 0);
    // The URB is copied into the transfer so that it lives as long as the IRP, and the pool block
    // can be freed before sending.
    std::memcpy(t.Urb(), request, request->UrbHeader.Length);
    ExFreePool(request);
    status = SendAndRun(t);
    if (NT_SUCCESS(status))
    {
        m_ConfigurationHandle = t.Urb()->UrbSelectConfiguration.ConfigurationHandle;
        // Emptied only after success, so a refused request leaves the earlier handles in the
        // table.
        m_Pipes.clear();
        auto* at = reinterpret_cast<BYTE*>(&t.Urb()->UrbSelectConfiguration.Interface);
        for (UCHAR i = 0; i < configuration->bNumInterfaces; ++i)
        {
            auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
            TakePipes(info);
            // Interface records vary in size with their pipe count, so the step is the record's
            // own Length, not a sizeof.
            at += info->Length;
        }
    }
    return status;
}

NTSTATUS UsbClient::SelectInterface(UCHAR number, UCHAR alternate)
{
    if (m_Configuration.empty())
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_Configuration.data());
    PUSB_INTERFACE_DESCRIPTOR d =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, number, alternate, -1, -1, -1);
    if (d == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG n = d->bNumEndpoints;
    // The URB ends with one interface record whose size depends on the endpoint count, so the
    // length is computed for n pipes.
    const ULONG length = offsetof(_URB_SELECT_INTERFACE, Interface) + UsbdInterfaceInformationSize(n);
    UsbTransfer& t = NewTransfer(length, 0);
    auto& s = t.Urb()->UrbSelectInterface;
    s.Hdr.Length = static_cast<USHORT>(length);
    s.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    s.ConfigurationHandle = m_ConfigurationHandle;
    s.Interface.Length = UsbdInterfaceInformationSize(n);
    s.Interface.InterfaceNumber = number;
    s.Interface.AlternateSetting = alternate;
    for (ULONG p = 0; p < n; ++p)
    {
        s.Interface.Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    const NTSTATUS status = SendAndRun(t);
    if (NT_SUCCESS(status))
    {
        TakePipes(&s.Interface);
    }
    return status;
}

// data must have room for length bytes in both directions: they are copied in before sending, and
// whatever count comes back is copied out.
NTSTATUS UsbClient::ClassRequest(bool in, UCHAR request, USHORT value, USHORT index, BYTE* data,
                                 ULONG& length, USBD_STATUS* usbd)
{
    UsbTransfer& t = NewTransfer(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), length);
    std::copy(data, data + length, t.Buffer.begin());
    auto& c = t.Urb()->UrbControlVendorClassRequest;
    c.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    c.Hdr.Function = URB_FUNCTION_CLASS_INTERFACE;
    c.TransferFlags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : 0;
    c.TransferBufferLength = length;
    c.TransferBuffer = t.Buffer.data();
    c.Request = request;
    c.Value = value;
    c.Index = index;
    const NTSTATUS status = SendAndRun(t);
    // Capped at the caller's size: 8 bytes offered and 3 arrived leaves length at 3, and it can
    // never grow past 8.
    length = std::min<ULONG>(c.TransferBufferLength, length);
    std::copy(t.Buffer.begin(), t.Buffer.begin() + length, data);
    if (usbd != nullptr)
    {
        *usbd = c.Hdr.Status;
    }
    return status;
}

NTSTATUS UsbClient::Deconfigure()
{
    UsbTransfer& t = NewTransfer(sizeof(_URB_SELECT_CONFIGURATION), 0);
    // A null configuration descriptor in the shortest request the controller accepts.
    t.Urb()->UrbHeader.Length = 40;
    t.Urb()->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    return SendAndRun(t);
}

NTSTATUS UsbClient::PipeRequest(USHORT function, UCHAR endpointAddress)
{
    UsbTransfer& t = NewTransfer(sizeof(_URB_PIPE_REQUEST), 0);
    t.Urb()->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    t.Urb()->UrbHeader.Function = function;
    t.Urb()->UrbPipeRequest.PipeHandle = Pipe(endpointAddress);
    return SendAndRun(t);
}

// The status is not reported; the URB starts zeroed, so the result is 0 if nothing fills in the
// frame number.
ULONG UsbClient::FrameNumber()
{
    UsbTransfer& t = NewTransfer(sizeof(_URB_GET_CURRENT_FRAME_NUMBER), 0);
    t.Urb()->UrbHeader.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    t.Urb()->UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    SendAndRun(t);
    return t.Urb()->UrbGetCurrentFrameNumber.FrameNumber;
}

// Null when no selected interface has supplied a pipe at this address.
USBD_PIPE_HANDLE UsbClient::Pipe(UCHAR endpointAddress) const
{
    for (const PipeEntry& e : m_Pipes)
    {
        if (e.Address == endpointAddress)
        {
            return e.Handle;
        }
    }
    return nullptr;
}

USHORT UsbClient::MaxPacket(UCHAR endpointAddress) const
{
    for (const PipeEntry& e : m_Pipes)
    {
        if (e.Address == endpointAddress)
        {
            return e.MaxPacket;
        }
    }
    return 0;
}

// t needs at least IsoUrbBytes(packets) of URB storage and a buffer that holds all the packets.
// bytes is read only for OUT, so IN callers may pass null.
void UsbClient::BuildIso(UsbTransfer& t, USBD_PIPE_HANDLE pipe, bool in, ULONG startFrame, bool asap,
                         ULONG packets, ULONG maxPacket, const ULONG* bytes)
{
    // A reused transfer still carries the results of its last trip, including packet lengths and
    // statuses.
    std::fill(t.UrbStorage.begin(), t.UrbStorage.end(), 0);
    auto& iso = t.Urb()->UrbIsochronousTransfer;
    iso.Hdr.Length = static_cast<USHORT>(IsoUrbBytes(packets));
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = pipe;
    iso.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) |
                        (asap ? USBD_START_ISO_TRANSFER_ASAP : 0);
    // The URB points straight into Buffer, so Buffer must not be resized between here and
    // completion.
    iso.TransferBuffer = t.Buffer.data();
    iso.StartFrame = startFrame;
    iso.NumberOfPackets = packets;
    ULONG offset = 0;
    for (ULONG i = 0; i < packets; ++i)
    {
        iso.IsoPacket[i].Offset = offset;
        iso.IsoPacket[i].Length = in ? 0 : bytes[i];
        // IN packets sit a full maxPacket apart, at 0, 512 and 1024 for 512. OUT packets are
        // packed tight: lengths 100, 0, 50 start at 0, 100, 100 and total 150.
        offset += in ? maxPacket : bytes[i];
    }
    iso.TransferBufferLength = offset;
}

// bytes must not exceed the size of t.Buffer; nothing here checks it.
void UsbClient::BuildBulk(UsbTransfer& t, USBD_PIPE_HANDLE pipe, bool in, ULONG bytes)
{
    std::fill(t.UrbStorage.begin(), t.UrbStorage.end(), 0);
    auto& bulk = t.Urb()->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = pipe;
    bulk.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    bulk.TransferBuffer = t.Buffer.data();
    bulk.TransferBufferLength = bytes;
}

} // namespace sim
