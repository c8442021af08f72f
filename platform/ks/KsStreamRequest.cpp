/*
 * Turns one stream IRP into a queued pin frame for each header in the caller's buffer, and
 * completes the IRP once the last frame is back. Start checks the buffer, then submits the frames
 * with FrameDone as callback and a small slot that tells it which header to write to. m_Pending
 * counts the outstanding frames plus one reference held by Start, and the Release that brings it
 * to zero completes the IRP and frees the request. Bad input is answered before a request object
 * exists.
 */
#include "ks/KsStreamRequest.h"

#include "kernel/Kernel.h"
#include "kernel/UserMemory.h"

#include <cstring>

namespace sim
{

namespace
{

// Per frame: where its header sits in the caller's buffer.
struct FrameSlot
{
    KsStreamRequest* Request;
    unsigned char* Header;
};

// Walks the same header layout as Start and checks the array, then each frame's buffer. The last
// argument of Contains is true for the headers, which FrameDone writes back, and for frame data
// only on a read, where the pin fills the buffer.
bool UserFramesValid(const unsigned char* headers, ULONG length, ULONG size, bool narrow, ULONG code)
{
    const UserMemory& memory = CurrentKernel().GetUserMemory();
    if (!memory.Contains(headers, length, true))
    {
        return false;
    }
    for (ULONG offset = 0; offset < length; offset += size)
    {
        ULONG_PTR data = 0;
        ULONG extent = 0;
        if (narrow)
        {
            KSSTREAM_HEADER32 h;
            std::memcpy(&h, headers + offset, sizeof h);
            data = h.Data;
            extent = h.FrameExtent;
        }
        else
        {
            KSSTREAM_HEADER h;
            std::memcpy(&h, headers + offset, sizeof h);
            data = reinterpret_cast<ULONG_PTR>(h.Data);
            extent = h.FrameExtent;
        }
        // A frame of zero extent passes whatever its Data pointer, as it has no bytes to check.
        if (extent != 0 && !memory.Contains(reinterpret_cast<const void*>(data), extent, code == IOCTL_KS_READ_STREAM))
        {
            return false;
        }
    }
    return true;
}

} // namespace

NTSTATUS KsStreamRequest::Start(PIRP irp, KsPin& pin)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
    bool narrow = IoIs32bitProcess(irp) != FALSE;
    ULONG size = narrow ? sizeof(KSSTREAM_HEADER32) : sizeof(KSSTREAM_HEADER);
    auto* headers = static_cast<unsigned char*>(irp->UserBuffer);
    // Only whole headers are accepted, at least one: 112 bytes from a 64-bit caller make two
    // frames, but 100 leave a remainder of 44 and are refused.
    if (headers == nullptr || length < size || length % size != 0)
    {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    // A user-mode caller's frames must lie in its own memory, as the library probes them.
    if (irp->RequestorMode == UserMode && !UserFramesValid(headers, length, size, narrow,
                                                           stack->Parameters.DeviceIoControl.IoControlCode))
    {
        irp->IoStatus.Status = STATUS_ACCESS_VIOLATION;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_ACCESS_VIOLATION;
    }
    auto* request = new KsStreamRequest;
    request->m_Irp = irp;
    request->m_Headers = headers;
    request->m_Narrow = narrow;
    request->m_Length = length;
    // Start's own reference. If Submit finished a frame before returning, the count would
    // otherwise reach zero and free the request while the loop still uses it.
    request->m_Pending = 1;
    IoMarkIrpPending(irp);
    for (ULONG offset = 0; offset < length; offset += size)
    {
        KSSTREAM_HEADER header = {};
        if (narrow)
        {
            KSSTREAM_HEADER32 h;
            std::memcpy(&h, headers + offset, sizeof h);
            header.TypeSpecificFlags = h.TypeSpecificFlags;
            header.PresentationTime = h.PresentationTime;
            header.Duration = h.Duration;
            header.FrameExtent = h.FrameExtent;
            header.DataUsed = h.DataUsed;
            header.Data = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(h.Data));
            header.OptionsFlags = h.OptionsFlags;
        }
        else
        {
            std::memcpy(&header, headers + offset, sizeof header);
        }
        auto* slot = new FrameSlot{request, headers + offset};
        ++request->m_Pending;
        NTSTATUS status = pin.Submit(header, &KsStreamRequest::FrameDone, slot);
        // Any other status means the frame was not queued, so its slot and count are undone here.
        // If the third of four headers fails, the fourth is not submitted and the IRP waits for
        // the first two.
        if (status != STATUS_PENDING)
        {
            delete slot;
            --request->m_Pending;
            request->m_Status = status;
            break;
        }
    }
    // The request and the IRP may both be gone after this call, so neither is touched again.
    request->Release();
    return STATUS_PENDING;
}

void KsStreamRequest::FrameDone(void* context, const KSSTREAM_HEADER& header, NTSTATUS status)
{
    auto* slot = static_cast<FrameSlot*>(context);
    KsStreamRequest* request = slot->Request;
    if (request->m_Narrow)
    {
        auto* h = reinterpret_cast<KSSTREAM_HEADER32*>(slot->Header);
        h->PresentationTime = header.PresentationTime;
        h->Duration = header.Duration;
        h->DataUsed = header.DataUsed;
        h->OptionsFlags = header.OptionsFlags;
    }
    else
    {
        auto* h = reinterpret_cast<KSSTREAM_HEADER*>(slot->Header);
        h->PresentationTime = header.PresentationTime;
        h->Duration = header.Duration;
        h->DataUsed = header.DataUsed;
        h->OptionsFlags = header.OptionsFlags;
    }
    // Only the first failure is kept; later ones still count down but do not replace it.
    if (!NT_SUCCESS(status) && NT_SUCCESS(request->m_Status))
    {
        request->m_Status = status;
    }
    delete slot;
    request->Release();
}

void KsStreamRequest::Release()
{
    if (--m_Pending != 0)
    {
        return;
    }
    m_Irp->IoStatus.Status = m_Status;
    // All or nothing: the full length of the headers on success, zero if a frame failed.
    m_Irp->IoStatus.Information = NT_SUCCESS(m_Status) ? m_Length : 0;
    IoCompleteRequest(m_Irp, IO_NO_INCREMENT);
    delete this;
}

} // namespace sim
