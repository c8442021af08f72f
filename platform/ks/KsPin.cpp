/*
 * Carries client frames through one pin. Submit queues a frame and lands the leading edge on it if
 * that edge has nowhere to stand; the minidriver's Process routine then reads or fills frames
 * through the leading edge and its clones. A frame returns to its client once the leading edge has
 * passed it, no clone refers to it and the frames before it have gone. SetState moves the device
 * in single steps and cancels the queue at STOP. One recursive lock guards frames, clones and the
 * processing flags, and is released before client callbacks and the Process routine run.
 */
#include "ks/KsPin.h"

#include "ks/KsDevice.h"
#include "ks/KsFilter.h"
#include "machine/BugCheck.h"

#include <algorithm>
#include <cstring>

namespace sim
{

namespace
{

[[noreturn]] void Misuse(const char* what)
{
    RaiseBugCheck(kBugCheckDriverVerifierDetectedViolation, 0x2000, 0, 0, 0, what);
}

} // namespace

// Copies FormatSize bytes, so format must really be that long and hold at least a KSDATAFORMAT;
// Create checks the minimum before it gets here.
KsPin::KsPin(KsFilter& filter, ULONG pinId, const KSPIN_CONNECT& connect, const KSDATAFORMAT& format,
             const KSPIN_DESCRIPTOR_EX& descriptor)
    : KsNode(KsKind::Pin, &filter), m_Format(new unsigned char[format.FormatSize])
{
    std::memcpy(m_Format.get(), &format, format.FormatSize);
    m_Pin.Descriptor = &descriptor;
    m_Pin.Bag = &Bag();
    m_Pin.Id = pinId;
    m_Pin.Communication = descriptor.PinDescriptor.Communication;
    m_Pin.ConnectionIsExternal = TRUE;
    m_Pin.ConnectionInterface = connect.Interface;
    m_Pin.ConnectionMedium = connect.Medium;
    m_Pin.ConnectionPriority = connect.Priority;
    m_Pin.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(m_Format.get());
    m_Pin.StreamHeaderSize = sizeof(KSSTREAM_HEADER);
    m_Pin.DataFlow = descriptor.PinDescriptor.DataFlow;
    m_Pin.DeviceState = KSSTATE_STOP;
    m_Pin.ClientState = KSSTATE_STOP;
    m_File.FsContext = this;
    m_File.DeviceObject = filter.Device().Object().FunctionalDeviceObject;
    // The leading edge is a member and not an entry of m_Clones. It holds a frame by not having
    // set Passed, where clones count in References.
    m_Leading.Pin = this;
    m_Leading.LeadingEdge = true;
    m_Leading.Public.Pin = &m_Pin;
    KeInitializeDpc(&m_Dpc, &KsPin::ProcessDpc, this);
    // Comes last, because from here on other threads can find the pin through its public record.
    Publish(&m_Pin);
}

KsPin::~KsPin()
{
    // Lookups must fail before anything is taken apart. Then the queued DPC is removed, so that it
    // cannot start on a dying pin, and the frames go back to their clients.
    Unpublish();
    KeRemoveQueueDpc(&m_Dpc);
    CancelAll();
    // The base class would free the bag too, but only after this class's members are gone. Free
    // routines run here while the public record and the format still exist.
    Bag().FreeAll();
    if (m_WorkItem != nullptr)
    {
        IoFreeWorkItem(m_WorkItem);
    }
    if (m_Clock != nullptr)
    {
        m_Clock->Release();
    }
}

namespace
{

// All three GUIDs must be equal; there is no wildcard here.
bool Matches(const KSDATARANGE& range, const KSDATAFORMAT& format)
{
    return range.MajorFormat == format.MajorFormat && range.SubFormat == format.SubFormat &&
           range.Specifier == format.Specifier;
}

} // namespace

NTSTATUS KsPin::Create(KsFilter& filter, ULONG pinId, const KSDATAFORMAT& format, PIRP irp, PFILE_OBJECT file,
                       KsPin** pin)
{
    const KSFILTER_DESCRIPTOR* descriptor = filter.Object().Descriptor;
    if (pinId >= descriptor->PinDescriptorsCount || format.FormatSize < sizeof(KSDATAFORMAT))
    {
        return STATUS_INVALID_PARAMETER;
    }
    // The records may be larger than KSPIN_DESCRIPTOR_EX, so the address is worked out in bytes:
    // with a stride of 200, pin 2 starts at byte 400.
    ULONG stride =
        descriptor->PinDescriptorSize != 0 ? descriptor->PinDescriptorSize : sizeof(KSPIN_DESCRIPTOR_EX);
    const auto& pinDescriptor = *reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<const unsigned char*>(descriptor->PinDescriptors) + SIZE_T(stride) * pinId);
    const KSPIN_DESCRIPTOR& info = pinDescriptor.PinDescriptor;
    const KSDATARANGE* range = nullptr;
    // The first match ends the loop, and an empty list leaves range null.
    for (ULONG i = 0; i < info.DataRangesCount && range == nullptr; ++i)
    {
        if (Matches(*info.DataRanges[i], format))
        {
            range = info.DataRanges[i];
        }
    }
    if (range == nullptr)
    {
        return STATUS_NO_MATCH;
    }
    KSPIN_CONNECT connect = {};
    connect.Interface = info.InterfacesCount != 0 ? info.Interfaces[0] : KSPIN_INTERFACE{};
    connect.Medium = info.MediumsCount != 0 ? info.Mediums[0] : KSPIN_MEDIUM{};
    connect.PinId = pinId;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    // Control is held from the instance check until PinOpened has counted the new pin. Otherwise
    // two callers could both see 0 instances of a pin that allows 1.
    filter.AcquireControl();
    if (filter.PinInstances(pinId) >= pinDescriptor.InstancesPossible)
    {
        filter.ReleaseControl();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* created = new KsPin(filter, pinId, connect, format, pinDescriptor);
    created->m_UserFile = file;
    const KSPIN_DISPATCH* dispatch = pinDescriptor.Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch != nullptr && dispatch->SetDataFormat != nullptr)
    {
        // The format is offered before Create runs, so a driver can refuse it before it sets up
        // the pin.
        status = dispatch->SetDataFormat(&created->m_Pin, nullptr, nullptr, range, nullptr);
    }
    if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->Create != nullptr)
    {
        status = dispatch->Create(&created->m_Pin, irp);
    }
    if (NT_SUCCESS(status))
    {
        // Both counts go up only on success, so the failure path can delete the pin without taking
        // anything back.
        filter.PinOpened(pinId);
        filter.Device().FileOpened();
        *pin = created;
    }
    else
    {
        delete created;
    }
    filter.ReleaseControl();
    return status;
}

void KsPin::Close(PIRP irp)
{
    KsFilter& filter = Filter();
    // Both references are fetched first because Filter() needs this object, which is gone by the
    // time they are last used.
    KsDevice& device = filter.Device();
    filter.AcquireControl();
    // The result is ignored: if a handler refuses a step, the destructor still cancels the frames
    // that are left.
    SetState(KSSTATE_STOP);
    const KSPIN_DISPATCH* dispatch = m_Pin.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Close != nullptr)
    {
        dispatch->Close(&m_Pin, irp);
    }
    filter.PinClosed(m_Pin.Id);
    delete this;
    filter.ReleaseControl();
    device.FileClosed();
}

KsPin& KsPin::FromObject(PKSPIN pin, const char* routine)
{
    return KsNode::Checked<KsPin>(pin, KsKind::Pin, routine);
}

// The pointer counts only if it is the address of the leading edge's or a listed clone's public
// record; a deleted clone or a driver's own copy ends in a bug check.
KsStreamPointer& KsPin::FromPointer(PKSSTREAM_POINTER pointer, const char* routine)
{
    if (pointer == nullptr)
    {
        Misuse(routine);
    }
    KsPin& pin = FromObject(pointer->Pin, routine);
    std::lock_guard<std::recursive_mutex> guard(pin.m_Lock);
    if (pointer == &pin.m_Leading.Public)
    {
        return pin.m_Leading;
    }
    for (KsStreamPointer* clone : pin.m_Clones)
    {
        if (&clone->Public == pointer)
        {
            return *clone;
        }
    }
    Misuse(routine);
}

KsFilter& KsPin::Filter()
{
    return static_cast<KsFilter&>(*Parent());
}

// Walks one state per turn, up or down. From STOP (0) to RUN (3) the handler is asked for 1, 2 and
// 3, and DeviceState changes only after each success.
NTSTATUS KsPin::SetState(KSSTATE target)
{
    const KSPIN_DISPATCH* dispatch = m_Pin.Descriptor->Dispatch;
    m_Pin.ClientState = target;
    while (m_Pin.DeviceState != target)
    {
        KSSTATE from = m_Pin.DeviceState;
        KSSTATE to = static_cast<KSSTATE>(from < target ? from + 1 : from - 1);
        if (dispatch != nullptr && dispatch->SetDeviceState != nullptr)
        {
            NTSTATUS status = dispatch->SetDeviceState(&m_Pin, to, from);
            if (!NT_SUCCESS(status))
            {
                // DeviceState still holds from, so both states agree again and the caller can
                // retry.
                m_Pin.ClientState = from;
                return status;
            }
        }
        m_Pin.DeviceState = to;
        if (to == KSSTATE_STOP)
        {
            // Runs after the driver has accepted STOP, so its handler could still use the frames.
            CancelAll();
        }
    }
    // Frames that arrived before the pin could process raised no lasting request, so the queue is
    // started here.
    if (target >= KSSTATE_PAUSE && (m_Pin.Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) == 0 &&
        QueuedFrames() != 0)
    {
        AttemptProcessing(false);
    }
    return STATUS_SUCCESS;
}

bool KsPin::MayProcess() const
{
    const KSPIN_DISPATCH* dispatch = m_Pin.Descriptor->Dispatch;
    if (dispatch == nullptr || dispatch->Process == nullptr)
    {
        return false;
    }
    if ((m_Pin.Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) != 0)
    {
        return m_Pin.DeviceState == KSSTATE_RUN;
    }
    return m_Pin.DeviceState >= KSSTATE_PAUSE;
}

// A request in a state that does not allow processing is dropped, not remembered. Otherwise a
// dispatch-level pin runs here or in its DPC, and other pins run here only for a synchronous
// request at PASSIVE_LEVEL and in the work item for the rest.
void KsPin::AttemptProcessing(bool asynchronous)
{
    if (!MayProcess())
    {
        return;
    }
    bool dispatchLevel = (m_Pin.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
    if (dispatchLevel)
    {
        if (asynchronous)
        {
            KeInsertQueueDpc(&m_Dpc, nullptr, nullptr);
        }
        else
        {
            ProcessNow();
        }
        return;
    }
    if (!asynchronous && KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        ProcessNow();
        return;
    }
    if (m_WorkItem == nullptr)
    {
        // Allocated on first need and kept for later requests; the destructor frees it.
        m_WorkItem = IoAllocateWorkItem(Device().Object().FunctionalDeviceObject);
    }
    if (m_WorkItem != nullptr)
    {
        IoQueueWorkItem(m_WorkItem, &KsPin::ProcessWorkItem, DelayedWorkQueue, this);
    }
}

void KsPin::ProcessDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<KsPin*>(context)->ProcessNow();
}

void KsPin::ProcessWorkItem(PDEVICE_OBJECT, PVOID context)
{
    static_cast<KsPin*>(context)->ProcessNow();
}

// Keeps Process from running twice at once on a pin, whether the request comes from a caller, the
// DPC or the work item.
void KsPin::ProcessNow()
{
    // A request while Process runs makes it run once more when it returns.
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        if (m_Processing)
        {
            m_ProcessAgain = true;
            return;
        }
        m_Processing = true;
    }
    bool dispatchLevel = (m_Pin.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
    for (;;)
    {
        {
            std::lock_guard<std::recursive_mutex> guard(m_Lock);
            // Cleared before Process starts, so a request that arrives during the run is kept for
            // the check below.
            m_ProcessAgain = false;
        }
        // Asked on every turn, since the state may have changed while the last Process ran.
        if (MayProcess())
        {
            KIRQL old = PASSIVE_LEVEL;
            if (dispatchLevel)
            {
                KeRaiseIrql(DISPATCH_LEVEL, &old);
            }
            m_Pin.Descriptor->Dispatch->Process(&m_Pin);
            if (dispatchLevel)
            {
                KeLowerIrql(old);
            }
        }
        // The test and the clearing of m_Processing share one hold of the lock. With a gap between
        // them, a request could set m_ProcessAgain after the test and never be served.
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        if (!m_ProcessAgain)
        {
            m_Processing = false;
            return;
        }
    }
}

// STATUS_PENDING means that the pin has taken the frame and will call done, if there is one,
// exactly once. Any other result means that nothing was queued and done will not be called.
NTSTATUS KsPin::Submit(const KSSTREAM_HEADER& header, KsFrameDone done, void* context)
{
    if (m_Pin.DeviceState == KSSTATE_STOP)
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (header.DataUsed > header.FrameExtent)
    {
        return STATUS_INVALID_PARAMETER;
    }
    auto* frame = new KsFrame{header, done, context, 0, false, STATUS_SUCCESS};
    frame->Header.Size = sizeof(KSSTREAM_HEADER);
    if (m_Pin.DataFlow == KSPIN_DATAFLOW_OUT)
    {
        // The client's buffer counts as empty on an output pin; Advance raises DataUsed as bytes
        // are written.
        frame->Header.DataUsed = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        m_Frames.push_back(frame);
        // A leading edge without a frame has passed all the earlier ones, so the new frame is the
        // first it can stand on.
        if (m_Leading.Frame == nullptr && After(nullptr) == frame)
        {
            Land(m_Leading, frame);
        }
    }
    if ((m_Pin.Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) == 0)
    {
        AttemptProcessing(false);
    }
    return STATUS_PENDING;
}

ULONG KsPin::QueuedFrames() const
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return static_cast<ULONG>(m_Frames.size());
}

// The first frame the leading edge has not left after the given one (null: the first of all).
KsFrame* KsPin::After(const KsFrame* frame) const
{
    // A null frame counts as already seen, so the search begins at the front. A frame that is no
    // longer queued is never seen and gives null.
    bool seen = frame == nullptr;
    for (KsFrame* f : m_Frames)
    {
        if (seen && !f->Passed)
        {
            return f;
        }
        if (f == frame)
        {
            seen = true;
        }
    }
    return nullptr;
}

// Starts the pointer at the beginning of the frame with full counts. It touches neither References
// nor Locked, which are left to the caller.
void KsPin::Land(KsStreamPointer& pointer, KsFrame* frame)
{
    pointer.Frame = frame;
    KSSTREAM_POINTER& p = pointer.Public;
    p.Pin = &m_Pin;
    if (frame == nullptr)
    {
        p.StreamHeader = nullptr;
        p.OffsetIn = {};
        p.OffsetOut = {};
        p.Offset = nullptr;
        return;
    }
    auto* data = static_cast<PUCHAR>(frame->Header.Data);
    p.StreamHeader = &frame->Header;
    p.OffsetIn.Data = data;
    p.OffsetIn.Count = frame->Header.DataUsed;
    p.OffsetIn.Remaining = frame->Header.DataUsed;
    p.OffsetOut.Data = data;
    p.OffsetOut.Count = frame->Header.FrameExtent;
    p.OffsetOut.Remaining = frame->Header.FrameExtent;
    p.Offset = m_Pin.DataFlow == KSPIN_DATAFLOW_IN ? &p.OffsetIn : &p.OffsetOut;
}

PKSSTREAM_POINTER KsPin::LeadingEdge(KSSTREAM_POINTER_STATE state)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Leading.Frame == nullptr)
    {
        return nullptr;
    }
    if (state == KSSTREAM_POINTER_STATE_LOCKED)
    {
        m_Leading.Locked = true;
    }
    return &m_Leading.Public;
}

PKSSTREAM_POINTER KsPin::FirstClone()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Clones.empty() ? nullptr : &m_Clones.front()->Public;
}

PKSSTREAM_POINTER KsPin::NextClone(KsStreamPointer& pointer)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Searches by address, so NextClone of the leading edge, which is not in the list, gives null.
    auto it = std::find(m_Clones.begin(), m_Clones.end(), &pointer);
    if (it == m_Clones.end() || ++it == m_Clones.end())
    {
        return nullptr;
    }
    return &(*it)->Public;
}

NTSTATUS KsPin::Clone(KsStreamPointer& source, ULONG contextSize, PKSSTREAM_POINTER* clone)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (source.Frame == nullptr)
    {
        return STATUS_DEVICE_NOT_READY;
    }
    auto* copy = new KsStreamPointer{};
    copy->Public = source.Public;
    // The copied Offset still points into the source, so it is aimed at the clone's own offsets.
    // The clone keeps the source's position within the frame.
    copy->Public.Offset =
        m_Pin.DataFlow == KSPIN_DATAFLOW_IN ? &copy->Public.OffsetIn : &copy->Public.OffsetOut;
    copy->Pin = this;
    copy->Frame = source.Frame;
    copy->Locked = source.Locked;
    if (contextSize != 0)
    {
        // The trailing parentheses zero the context space, which lives as long as the clone; with
        // size 0 Context is null.
        copy->ContextSpace.reset(new unsigned char[contextSize]());
    }
    copy->Public.Context = copy->ContextSpace.get();
    // This count keeps the frame queued even after the leading edge has passed it.
    ++source.Frame->References;
    m_Clones.push_back(copy);
    *clone = &copy->Public;
    return STATUS_SUCCESS;
}

// Moves both offsets, then leaves the frame if it is used up or eject is set.
// STATUS_DEVICE_NOT_READY means that there was no frame to begin with, or that none follows.
NTSTATUS KsPin::Advance(KsStreamPointer& pointer, ULONG inUsed, ULONG outUsed, bool eject)
{
    NTSTATUS status = STATUS_SUCCESS;
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        KSSTREAM_POINTER& p = pointer.Public;
        if (pointer.Frame == nullptr)
        {
            return STATUS_DEVICE_NOT_READY;
        }
        if (inUsed > p.OffsetIn.Remaining || outUsed > p.OffsetOut.Remaining)
        {
            Misuse("KsStreamPointerAdvanceOffsets: advanced past the end of the frame");
        }
        p.OffsetIn.Data += inUsed;
        p.OffsetIn.Remaining -= inUsed;
        p.OffsetOut.Data += outUsed;
        p.OffsetOut.Remaining -= outUsed;
        KsFrame* frame = pointer.Frame;
        if (m_Pin.DataFlow == KSPIN_DATAFLOW_OUT)
        {
            // Counts the bytes written: with 4096 of room and 3096 remaining, DataUsed becomes
            // 1000. The maximum stops a pointer that is further back, say at 500, from lowering
            // it.
            frame->Header.DataUsed =
                std::max(frame->Header.DataUsed, frame->Header.FrameExtent - p.OffsetOut.Remaining);
        }
        ULONG left = m_Pin.DataFlow == KSPIN_DATAFLOW_IN ? p.OffsetIn.Remaining : p.OffsetOut.Remaining;
        // Only the offset of the pin's own direction decides when a frame is used up.
        if (!eject && left != 0)
        {
            return STATUS_SUCCESS;
        }
        KsFrame* next = nullptr;
        if (pointer.LeadingEdge)
        {
            frame->Passed = true;
            next = After(frame);
        }
        else
        {
            auto it = std::find(m_Frames.begin(), m_Frames.end(), frame);
            // A clone goes to the next queued frame whether or not the leading edge has passed it,
            // and moves its reference along.
            next = (it == m_Frames.end() || it + 1 == m_Frames.end()) ? nullptr : *(it + 1);
            --frame->References;
            if (next != nullptr)
            {
                ++next->References;
            }
        }
        Land(pointer, next);
        if (next == nullptr)
        {
            pointer.Locked = false;
            status = STATUS_DEVICE_NOT_READY;
        }
    }
    // Called after the block has released the lock, as it may call back into the client.
    CompleteDone();
    return status;
}

NTSTATUS KsPin::Lock(KsStreamPointer& pointer)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (pointer.Frame == nullptr)
    {
        return STATUS_DEVICE_NOT_READY;
    }
    pointer.Locked = true;
    return STATUS_SUCCESS;
}

void KsPin::Unlock(KsStreamPointer& pointer, bool eject)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        pointer.Locked = false;
    }
    if (eject)
    {
        // Leaves the frame without counting further bytes, whatever remains in it.
        Advance(pointer, 0, 0, true);
    }
}

// Ends the clone's hold on its frame. The pointer and its context space are gone afterwards, so
// the caller must not touch them.
void KsPin::Delete(KsStreamPointer& pointer)
{
    if (pointer.LeadingEdge)
    {
        Misuse("KsStreamPointerDelete: the leading edge cannot be deleted");
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        m_Clones.erase(std::remove(m_Clones.begin(), m_Clones.end(), &pointer), m_Clones.end());
        // A clone that ran off the end of the queue has no frame and nothing to give back.
        if (pointer.Frame != nullptr)
        {
            --pointer.Frame->References;
        }
        delete &pointer;
    }
    CompleteDone();
}

// Returns finished frames from the front only, so clients get them in the order of submission. If
// a clone still holds frame 1, a finished frame 2 waits, and both go once that clone moves on.
void KsPin::CompleteDone()
{
    for (;;)
    {
        KsFrame* frame = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(m_Lock);
            if (m_Frames.empty() || !m_Frames.front()->Passed || m_Frames.front()->References != 0)
            {
                return;
            }
            frame = m_Frames.front();
            m_Frames.pop_front();
        }
        // The frame has left the queue and the lock is free, so the callback may submit another
        // frame.
        if (frame->Done != nullptr)
        {
            frame->Done(frame->Context, frame->Header, frame->Status);
        }
        delete frame;
    }
}

// At STOP every frame goes back: clones are dropped and unfinished frames are cancelled.
void KsPin::CancelAll()
{
    std::vector<KsStreamPointer*> clones;
    std::deque<KsFrame*> frames;
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        // Taking both lists in one hold of the lock means that no other call can find these clones
        // or frames while they are being deleted.
        clones.swap(m_Clones);
        frames.swap(m_Frames);
        Land(m_Leading, nullptr);
        m_Leading.Locked = false;
    }
    for (KsStreamPointer* clone : clones)
    {
        delete clone;
    }
    for (KsFrame* frame : frames)
    {
        // A frame keeps its own status only if the leading edge passed it and that status is not
        // STATUS_SUCCESS. All others report STATUS_CANCELLED, including passed frames that a clone
        // still held.
        NTSTATUS status = frame->Passed && frame->Status != STATUS_SUCCESS ? frame->Status : STATUS_CANCELLED;
        if (frame->Done != nullptr)
        {
            frame->Done(frame->Context, frame->Header, status);
        }
        delete frame;
    }
}

} // namespace sim
