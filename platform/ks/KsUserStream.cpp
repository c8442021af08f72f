/*
 * Acts as the user-mode client of a pin handle: it sends read or write stream requests of one
 * frame each to the top of the device stack and hands back finished frames in the order queued.
 * Queue stores each request it has sent in m_Requests, and TakeCompleted removes it once its event
 * is signalled. A request holds a file reference from Queue until it is taken or destroyed.
 */
#include "ks/KsUserStream.h"

#include "kernel/IoManager.h"
#include "kernel/Kernel.h"
#include "kernel/UserMemory.h"

#include <cstring>

namespace sim
{

// The IRP points into this record for its header, event and status block, so it lives on the heap
// and keeps its address when its owner moves into m_Requests.
struct KsUserStream::Request
{
    KSSTREAM_HEADER Header = {};
    std::vector<unsigned char> Data;
    KEVENT Done = {};
    IO_STATUS_BLOCK Result = {};
    NTSTATUS First = STATUS_PENDING;
    PFILE_OBJECT File = nullptr;
    std::unique_ptr<UserBuffer> HeaderMemory;
    std::unique_ptr<UserBuffer> DataMemory;
};

KsUserStream::KsUserStream(HANDLE pin, bool write) : m_Pin(pin), m_Write(write) {}

KsUserStream::~KsUserStream()
{
    for (auto& request : m_Requests)
    {
        if (request->File != nullptr && KeReadStateEvent(&request->Done) == 0)
        {
            // Still queued: the driver may write into it later, so it is kept, not freed.
            request.release();
        }
        else if (request->File != nullptr)
        {
            ObDereferenceObject(request->File);
        }
    }
}

NTSTATUS KsUserStream::Queue(ULONG extent, const std::vector<unsigned char>& data)
{
    auto request = std::make_unique<Request>();
    // The buffer takes the larger size: an extent of 4096 with 100 bytes of data gives 4096 bytes,
    // the last 3996 zero.
    request->Data.assign(extent > data.size() ? extent : data.size(), 0);
    if (!data.empty())
    {
        std::memcpy(request->Data.data(), data.data(), data.size());
    }
    request->Header.Size = sizeof(KSSTREAM_HEADER);
    request->Header.Data = request->Data.data();
    request->Header.FrameExtent = extent;
    request->Header.DataUsed = m_Write ? static_cast<ULONG>(data.size()) : 0;
    KeInitializeEvent(&request->Done, NotificationEvent, FALSE);
    request->File = CurrentIo().ReferenceFile(m_Pin);
    if (request->File == nullptr)
    {
        return STATUS_INVALID_HANDLE;
    }
    request->HeaderMemory = std::make_unique<UserBuffer>(&request->Header, sizeof request->Header);
    if (!request->Data.empty())
    {
        request->DataMemory = std::make_unique<UserBuffer>(request->Data.data(), request->Data.size(), !m_Write);
    }
    PDEVICE_OBJECT top = IoManager::AttachedTop(request->File->DeviceObject);
    PIRP irp = IoBuildDeviceIoControlRequest(m_Write ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM, top, nullptr,
                                             0, &request->Header, sizeof request->Header, FALSE, &request->Done,
                                             &request->Result);
    if (irp == nullptr)
    {
        ObDereferenceObject(request->File);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorMode = UserMode;
    if (request->File->Is32BitCaller)
    {
        irp->Flags |= IRP_32BIT_CALLER;
    }
    irp->Tail.Overlay.OriginalFileObject = request->File;
    IoGetNextIrpStackLocation(irp)->FileObject = request->File;
    request->First = IoCallDriver(top, irp);
    // Copied out because the move below leaves request empty.
    const NTSTATUS first = request->First;
    m_Requests.push_back(std::move(request));
    return first;
}

std::vector<KsUserStream::Frame> KsUserStream::TakeCompleted()
{
    std::vector<Frame> done;
    // Stops at the first unfinished request: if the first and third are done but not the second,
    // only the first is returned now.
    while (!m_Requests.empty() && KeReadStateEvent(&m_Requests.front()->Done) != 0)
    {
        Request& request = *m_Requests.front();
        done.push_back({request.Header, std::move(request.Data), request.Result.Status});
        ObDereferenceObject(request.File);
        m_Requests.pop_front();
    }
    return done;
}

} // namespace sim
