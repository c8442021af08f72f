/*
 * Connects one client handle's MIDI slots to streams of the MIDI engine client and lends the
 * client's own locked buffers to them. Opening a slot maps its number to a port position in
 * m_Format and adds a stream there. A READ is answered at once from the stream's queue or parked
 * in its slot until OnMidiIn, a cancel, a close or CompletePendingReads takes it, and whoever
 * takes it completes it. A WRITE records its buffer before sending, and the entry is removed
 * exactly once, by OnMidiOutDone, by a failed send or by CloseOut. A format change ends in a
 * queued CloseWork that closes all slots, and Teardown waits for that work before it closes them
 * itself.
 */
#include "streamdriver/hardware/MidiClientSession.h"

#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeferredWorkItem.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QpcToHundredNanoseconds.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbMidiPort.h"

#include <cstring>
#include <utility>

namespace
{

// Marks m_Format as not yet loaded; the count methods load the format when they see it.
constexpr ULONG kNoFormat = 0xFFFFFFFF;
constexpr ULONG kPortNameBytes = 128;
// Half of the name field: 32 characters take 64 of its 128 bytes, so a copied name is always
// followed by zeros.
constexpr ULONG kPortNameChars = 32;

// The position of the n-th negative entry of a port map, or false.
bool FindHiddenPort(const LONG* map, ULONG count, ULONG number, ULONG* position)
{
    // Counts the negative entries passed so far. With the map {0, -1, 2, -1} and number 1, p = 1
    // raises seen to 1 and p = 3 then matches, so the position is 3. A null map or too large a
    // number gives false and leaves *position alone.
    ULONG seen = 0;
    for (ULONG p = 0; map != nullptr && p < count; ++p)
    {
        if (map[p] < 0)
        {
            if (seen == number)
            {
                *position = p;
                return true;
            }
            ++seen;
        }
    }
    return false;
}

// Counts the negative map entries but stops at limit: 40 of them with a limit of 32 give 32. A
// null map gives 0.
ULONG CountHidden(const LONG* map, ULONG count, ULONG limit)
{
    ULONG hidden = 0;
    for (ULONG p = 0; map != nullptr && p < count && hidden < limit; ++p)
    {
        hidden += map[p] < 0 ? 1 : 0;
    }
    return hidden;
}

} // namespace

MidiClientSession::MidiClientSession(ControlFilter* owner, DeviceContext* context)
    : m_Owner(owner), m_Context(context)
{
    // The slots are already zeroed by their member initializer; only the locks need a call of
    // their own.
    for (PendingRead& read : m_Reads)
    {
        KeInitializeSpinLock(&read.Lock);
    }
    KeInitializeSpinLock(&m_WriteLock);
    KeInitializeSpinLock(&m_EventLock);
    m_Format.FormatId = kNoFormat;
    // Starts signalled, since no close is queued, so a wait in Teardown returns at once. As a
    // notification event it stays signalled after a wait, which lets the destructor wait on it
    // again.
    KeInitializeEvent(&m_CloseIdle, NotificationEvent, TRUE);
}

MidiClientSession::~MidiClientSession()
{
    // The owner tears the session down; this only waits for a close still queued.
    KeWaitForSingleObject(&m_CloseIdle, Executive, KernelMode, FALSE, nullptr);
}

// Without an engine client the old format stays, so a first load that fails leaves kNoFormat in
// place and the next count tries again.
void MidiClientSession::RefreshFormat()
{
    MidiEngineClient* client = m_Context->GetMidiClient();
    if (client != nullptr)
    {
        client->GetPort()->GetFormat(&m_Format);
    }
}

// The result may exceed kSlotCount, which is why OpenOut checks the slot against both limits.
ULONG MidiClientSession::CountHiddenOutputs()
{
    if (m_Format.FormatId == kNoFormat)
    {
        RefreshFormat();
    }
    return CountHidden(m_Format.OutputPortMap, m_Format.OutputPortCount, m_Format.OutputPortCount);
}

ULONG MidiClientSession::CountHiddenInputs()
{
    if (m_Format.FormatId == kNoFormat)
    {
        RefreshFormat();
    }
    return CountHidden(m_Format.InputPortMap, m_Format.InputPortCount, kSlotCount);
}

// The first non-null handle wins: later calls succeed without effect until ReleaseEvent. A null
// handle leaves m_EventHandle at 0, so a later call can still set one. If the reference fails, the
// handle value is kept but m_Event stays null, and SignalEvent then does nothing.
NTSTATUS MidiClientSession::SetEvent(HANDLE handle)
{
    if (m_EventHandle != 0)
    {
        return STATUS_SUCCESS;
    }
    m_EventHandle = reinterpret_cast<ULONG_PTR>(handle);
    if (handle == nullptr)
    {
        return STATUS_SUCCESS;
    }
    PVOID object = nullptr;
    // Referenced before the spin lock is taken, because this call needs PASSIVE_LEVEL. UserMode
    // makes the kernel check the handle and its access rights as the client's own. The reference
    // keeps the event alive even if the client closes its handle.
    if (NT_SUCCESS(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object,
                                             nullptr)))
    {
        QueuedSpinLockGuard guard(m_EventLock);
        m_Event = static_cast<PKEVENT>(object);
    }
    return STATUS_SUCCESS;
}

void MidiClientSession::ReleaseEvent()
{
    PKEVENT event;
    {
        // The stream callbacks set the event under this lock: once swapped out, no one holds it.
        QueuedSpinLockGuard guard(m_EventLock);
        event = std::exchange(m_Event, nullptr);
    }
    // Zero again, so that the next SetEvent accepts a new handle.
    m_EventHandle = 0;
    if (event != nullptr)
    {
        ObDereferenceObject(event);
    }
}

void MidiClientSession::SignalEvent()
{
    QueuedSpinLockGuard guard(m_EventLock);
    if (m_Event != nullptr)
    {
        // The 8 is the priority boost for the thread that wakes. The lock is held across the call
        // so that ReleaseEvent cannot drop the reference in between.
        KeSetEvent(m_Event, 8, FALSE);
    }
}

// The slot number counts hidden ports only, while the stream needs the position in the whole map.
// Fails when the slot is already open, has no hidden port or the engine client is absent.
NTSTATUS MidiClientSession::OpenOut(ULONG slot)
{
    // Comes first because it loads m_Format when needed, and FindHiddenPort below reads the map
    // from it.
    const ULONG count = CountHiddenOutputs();
    MidiEngineClient* client = m_Context->GetMidiClient();
    ULONG position = 0;
    if (slot >= count || slot >= kSlotCount || m_OutSlots[slot] != nullptr || client == nullptr ||
        !FindHiddenPort(m_Format.OutputPortMap, m_Format.OutputPortCount, slot, &position))
    {
        return STATUS_UNSUCCESSFUL;
    }
    m_OutSlots[slot] = client->AddOutStream(static_cast<MidiOutStreamSink*>(this), position);
    // A null stream leaves the slot empty, so the open can be tried again.
    return m_OutSlots[slot] != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS MidiClientSession::OpenIn(ULONG slot)
{
    const ULONG count = CountHiddenInputs();
    MidiEngineClient* client = m_Context->GetMidiClient();
    ULONG position = 0;
    if (slot >= count || slot >= kSlotCount || m_InSlots[slot] != nullptr || client == nullptr ||
        !FindHiddenPort(m_Format.InputPortMap, m_Format.InputPortCount, slot, &position))
    {
        return STATUS_UNSUCCESSFUL;
    }
    MidiInStream* stream = client->AddInStream(static_cast<MidiInStreamSink*>(this), position);
    if (stream == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // In the slot before it is active, so that its first input finds it.
    m_InSlots[slot] = stream;
    client->SetInStreamActive(stream, true);
    return STATUS_SUCCESS;
}

// Closing an empty slot does no harm, so CloseAll can run over slots that were never opened or are
// already closed.
void MidiClientSession::CloseOut(ULONG slot)
{
    if (slot >= kSlotCount)
    {
        return;
    }
    MidiEngineClient* client = m_Context->GetMidiClient();
    if (m_OutSlots[slot] != nullptr && client != nullptr)
    {
        // Gives back, through OnMidiOutDone, the buffers its queued messages still held.
        client->RemoveOutStream(m_OutSlots[slot]);
    }
    // Cleared only after the removal: OnMidiOutDone finds the slot by its stream pointer and would
    // ignore the returned buffers if the slot were already empty.
    m_OutSlots[slot] = nullptr;
    // Returns what the stream did not give back, which is every remaining buffer when there was no
    // engine client to call. Each entry is taken under the lock and finished outside it.
    for (WriteEntry& entry : m_Writes[slot])
    {
        WriteEntry taken;
        {
            QueuedSpinLockGuard guard(m_WriteLock);
            taken = std::exchange(entry, WriteEntry{});
        }
        if (taken.Mdl != nullptr)
        {
            FinishWrite(taken.Mdl, taken.Address, true);
        }
    }
}

void MidiClientSession::CloseIn(ULONG slot)
{
    if (slot >= kSlotCount)
    {
        return;
    }
    MidiEngineClient* client = m_Context->GetMidiClient();
    if (m_InSlots[slot] != nullptr && client != nullptr)
    {
        // The stream goes first, so it can no longer serve the READ that is taken from the slot
        // below.
        client->RemoveInStream(m_InSlots[slot]);
    }
    PMDL mdl = nullptr;
    ULONG bytes = 0;
    // Null also when a cancel is under way; CancelRead then frees the buffer and completes the
    // IRP.
    PIRP irp = TakeRead(slot, &mdl, &bytes);
    if (irp != nullptr)
    {
        // The waiting client gets success with zero bytes, which tells a closed slot from a READ
        // that was served.
        CompleteRead(irp, mdl, nullptr);
    }
    m_InSlots[slot] = nullptr;
}

void MidiClientSession::CloseAll()
{
    for (ULONG slot = 0; slot < kSlotCount; ++slot)
    {
        CloseIn(slot);
    }
    for (ULONG slot = 0; slot < kSlotCount; ++slot)
    {
        CloseOut(slot);
    }
}

// Bit n stands for slot n: with slots 0 and 3 open the mask is 1 | 8 = 9.
ULONG MidiClientSession::GetOutOpenMask() const
{
    ULONG mask = 0;
    for (ULONG slot = 0; slot < kSlotCount; ++slot)
    {
        mask |= m_OutSlots[slot] != nullptr ? 1u << slot : 0;
    }
    return mask;
}

ULONG MidiClientSession::GetInOpenMask() const
{
    ULONG mask = 0;
    for (ULONG slot = 0; slot < kSlotCount; ++slot)
    {
        mask |= m_InSlots[slot] != nullptr ? 1u << slot : 0;
    }
    return mask;
}

// Sets a slot's bit only if it is open and its stream has queued input; an empty slot is never
// asked.
ULONG MidiClientSession::GetInPendingMask() const
{
    ULONG mask = 0;
    for (ULONG slot = 0; slot < kSlotCount; ++slot)
    {
        mask |= m_InSlots[slot] != nullptr && m_InSlots[slot]->HasData() ? 1u << slot : 0;
    }
    return mask;
}

// On success the caller owns the MDL and must unlock the pages before freeing it. On failure *mdl
// is null and nothing is left to release.
NTSTATUS MidiClientSession::LockUserBuffer(ULONGLONG buffer, ULONG bytes, KPROCESSOR_MODE mode,
                                           LOCK_OPERATION operation, PMDL* mdl)
{
    *mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(buffer)), bytes, FALSE, FALSE, nullptr);
    if (*mdl == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // MmProbeAndLockPages reports a bad address or a forbidden access by raising, not by a return
    // value. No pages are locked then, so the MDL is only freed.
    try
    {
        MmProbeAndLockPages(*mdl, mode, operation);
    }
    catch (const RaisedStatus&)
    {
        IoFreeMdl(*mdl);
        *mdl = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Runs in three stages: refuse a slot that is closed or already has a waiting READ, answer from
// queued input if there is some, else park the IRP. Once the IRP is marked pending, every path
// returns STATUS_PENDING, even if the IRP has been completed by then.
NTSTATUS MidiClientSession::Read(PIRP irp, ULONG slot, ULONGLONG buffer, ULONG size, MidiReadResult* result)
{
    *result = {};
    if (slot >= kSlotCount || m_InSlots[slot] == nullptr || buffer == 0 || size == 0)
    {
        return STATUS_UNSUCCESSFUL;
    }
    PendingRead& read = m_Reads[slot];
    {
        // Only READ, under the handle's RequestLock, adds one: what is seen here stays true.
        QueuedSpinLockGuard guard(read.Lock);
        if (read.Irp != nullptr)
        {
            return STATUS_UNSUCCESSFUL;
        }
    }
    // A larger request is shortened, not refused: 10000 becomes 4096, while 100 stays 100.
    const ULONG bytes = size < kMaxTransferBytes ? size : kMaxTransferBytes;
    PMDL mdl = nullptr;
    if (!NT_SUCCESS(LockUserBuffer(buffer, bytes, UserMode, IoWriteAccess, &mdl)))
    {
        return STATUS_UNSUCCESSFUL;
    }
    MidiInStream* stream = m_InSlots[slot];
    if (stream->HasData())
    {
        auto* target = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
        LONGLONG timeStamp = 0;
        bool complete = false;
        // The -1 for an unmapped buffer shares the path of a failed read: the request succeeds
        // with the zeroed result set at the top.
        const LONG count = target != nullptr ? stream->Read(&timeStamp, target, bytes, &complete) : -1;
        if (count >= 0)
        {
            *result = {static_cast<ULONGLONG>(timeStamp), static_cast<ULONG>(count), complete ? 1u : 0u};
        }
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_SUCCESS;
    }

    // CancelRead gets only the IRP and finds the session and slot through these two fields, so
    // they must be filled before the cancel routine is set.
    irp->Tail.Overlay.DriverContext[0] = this;
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(slot));
    // Must come before the slot shows the IRP, because from then on another thread may take and
    // complete it.
    IoMarkIrpPending(irp);
    bool cancelled = false;
    {
        // The lock covers both the slot's fields and the cancel routine. A CancelRead that starts
        // in between waits here and then finds the slot completely filled.
        QueuedSpinLockGuard guard(read.Lock);
        read.Irp = irp;
        read.Mdl = mdl;
        read.Bytes = bytes;
        IoSetCancelRoutine(irp, &MidiClientSession::CancelRead);
        // Cancelled before the routine was set: nobody else will complete it.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr)
        {
            read.Irp = nullptr;
            read.Mdl = nullptr;
            read.Bytes = 0;
            cancelled = true;
        }
    }
    if (cancelled)
    {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        KsCompletePendingRequest(irp);
        return STATUS_PENDING;
    }
    // Input that came while the READ was being queued woke nobody: serve it now.
    if (stream->HasData())
    {
        OnMidiIn(stream);
    }
    // The device may have gone between the ready check and the queueing, after its loss completed
    // the pending READs: nothing would complete this one then.
    if (m_Owner->GetReadyDevice() == nullptr)
    {
        CompletePendingReads();
    }
    return STATUS_PENDING;
}

// Slots without a READ are passed over, as are those whose READ is being cancelled.
void MidiClientSession::CompletePendingReads()
{
    for (ULONG slot = 0; slot < kSlotCount; ++slot)
    {
        PMDL mdl = nullptr;
        ULONG bytes = 0;
        PIRP irp = TakeRead(slot, &mdl, &bytes);
        if (irp != nullptr)
        {
            CompleteRead(irp, mdl, nullptr);
        }
    }
}

PIRP MidiClientSession::TakeRead(ULONG slot, PMDL* mdl, ULONG* bytes)
{
    PendingRead& read = m_Reads[slot];
    QueuedSpinLockGuard guard(read.Lock);
    // Clearing the cancel routine decides who owns the IRP. If it is already gone, CancelRead is
    // on its way, and the fields must stay in the slot because it needs the MDL from there.
    if (read.Irp == nullptr || IoSetCancelRoutine(read.Irp, nullptr) == nullptr)
    {
        return nullptr;
    }
    PIRP irp = std::exchange(read.Irp, nullptr);
    *mdl = std::exchange(read.Mdl, nullptr);
    *bytes = std::exchange(read.Bytes, 0);
    return irp;
}

void MidiClientSession::CancelRead(PDEVICE_OBJECT, PIRP irp)
{
    // The I/O manager calls with the cancel spin lock held; it must be released at the IRQL saved
    // in the IRP. The slot's own lock is enough for the rest.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<MidiClientSession*>(irp->Tail.Overlay.DriverContext[0]);
    const auto slot = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[1]));
    PendingRead& read = self->m_Reads[slot];
    PMDL mdl = nullptr;
    {
        QueuedSpinLockGuard guard(read.Lock);
        if (read.Irp == irp)
        {
            read.Irp = nullptr;
            mdl = std::exchange(read.Mdl, nullptr);
            read.Bytes = 0;
        }
    }
    if (mdl != nullptr)
    {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    KsCompletePendingRequest(irp);
}

// Takes over the IRP and the MDL; the caller may use neither afterwards. With a null result the
// request completes with no data, else with the 16 result bytes.
void MidiClientSession::CompleteRead(PIRP irp, PMDL mdl, const MidiReadResult* result)
{
    // Unlocked before completion, so that the client's pages are free by the time its request
    // returns.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (result != nullptr && irp->AssociatedIrp.SystemBuffer != nullptr)
    {
        std::memcpy(irp->AssociatedIrp.SystemBuffer, result, sizeof *result);
        irp->IoStatus.Information = sizeof *result;
    }
    KsCompletePendingRequest(irp);
}

// The caller must have taken the READ with TakeRead, so no cancel can interfere here. If the
// buffer cannot be mapped or the stream read fails, the client still gets 16 bytes, all zero.
void MidiClientSession::ServeRead(MidiInStream* stream, PIRP irp, PMDL mdl, ULONG bytes)
{
    MidiReadResult result = {};
    auto* target = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    if (target != nullptr)
    {
        LONGLONG timeStamp = 0;
        bool complete = false;
        const LONG count = stream->Read(&timeStamp, target, bytes, &complete);
        if (count >= 0)
        {
            result = {static_cast<ULONGLONG>(timeStamp), static_cast<ULONG>(count), complete ? 1u : 0u};
        }
    }
    CompleteRead(irp, mdl, &result);
}

void MidiClientSession::OnMidiIn(MidiInStream* stream)
{
    if (!stream->HasData())
    {
        return;
    }
    // Signalled whether or not a READ waits, so a client that polls the pending mask is woken too.
    SignalEvent();
    for (ULONG slot = 0; slot < kSlotCount; ++slot)
    {
        if (m_InSlots[slot] != stream)
        {
            continue;
        }
        PMDL mdl = nullptr;
        ULONG bytes = 0;
        // Without a waiting READ the input simply stays in the stream for a later one.
        PIRP irp = TakeRead(slot, &mdl, &bytes);
        if (irp != nullptr)
        {
            ServeRead(stream, irp, mdl, bytes);
        }
        return;
    }
}

// Needs an open slot and a free entry, even for zero bytes. More than 4096 bytes are refused,
// where Read would shorten them. A buffer handed to the stream stays locked after return, until
// the stream gives it back.
NTSTATUS MidiClientSession::Write(PIRP irp, ULONG slot, ULONGLONG buffer, ULONG count)
{
    if (slot >= kSlotCount)
    {
        return STATUS_UNSUCCESSFUL;
    }
    MidiOutStream* stream = m_OutSlots[slot];
    ULONG index = kWritesPerSlot;
    {
        QueuedSpinLockGuard guard(m_WriteLock);
        // Searches from entry 15 down to 0; a null Mdl marks a free one. The entry found stays
        // free after the lock is dropped, because only Write fills entries and the handle's
        // RequestLock admits one at a time.
        for (ULONG e = kWritesPerSlot; e-- > 0;)
        {
            if (m_Writes[slot][e].Mdl == nullptr)
            {
                index = e;
                break;
            }
        }
    }
    if (stream == nullptr || index == kWritesPerSlot)
    {
        return STATUS_UNSUCCESSFUL;
    }
    if (count > kMaxTransferBytes)
    {
        return STATUS_INVALID_PARAMETER;
    }
    if (count == 0)
    {
        return STATUS_SUCCESS;
    }
    const LONGLONG timeStamp = QpcToHundredNanoseconds();
    PMDL mdl = nullptr;
    // Modify access, not just read access, because the driver later inverts the first byte in the
    // client's buffer.
    if (!NT_SUCCESS(LockUserBuffer(buffer, count, irp->RequestorMode, IoModifyAccess, &mdl)))
    {
        return STATUS_UNSUCCESSFUL;
    }
    auto* address = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    if (address == nullptr)
    {
        // Not a byte went to the stream; the client's buffer is not touched either.
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    {
        // Entered before the send: the stream may give the buffer back before Send returns.
        QueuedSpinLockGuard guard(m_WriteLock);
        m_Writes[slot][index] = {mdl, address};
    }
    if (stream->Send(timeStamp, address, count) == 1)
    {
        return STATUS_SUCCESS;
    }
    // Any result but 1 means the entry has to be taken back here, unless OnMidiOutDone got it
    // first. The check prevents a second inversion, which would undo the signal: 0x90 becomes
    // 0x6F, then 0x90 again.
    WriteEntry taken = {};
    {
        QueuedSpinLockGuard guard(m_WriteLock);
        if (m_Writes[slot][index].Mdl == mdl)
        {
            taken = std::exchange(m_Writes[slot][index], WriteEntry{});
        }
    }
    if (taken.Mdl != nullptr)
    {
        FinishWrite(taken.Mdl, taken.Address, true);
    }
    return STATUS_SUCCESS;
}

void MidiClientSession::FinishWrite(PMDL mdl, UCHAR* address, bool invert)
{
    // The inverted first byte tells the client that the driver is done with the buffer.
    if (invert)
    {
        // Done before the unlock, since the mapped address is not valid after it.
        address[0] = static_cast<UCHAR>(~address[0]);
    }
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

// Finds the slot by the stream and the entry by the system address that was passed to Send. A
// stream in no slot is ignored.
void MidiClientSession::OnMidiOutDone(MidiOutStream* stream, const UCHAR* buffer)
{
    ULONG slot = 0;
    while (slot < kSlotCount && m_OutSlots[slot] != stream)
    {
        ++slot;
    }
    if (slot == kSlotCount)
    {
        return;
    }
    WriteEntry taken = {};
    {
        QueuedSpinLockGuard guard(m_WriteLock);
        for (ULONG e = kWritesPerSlot; e-- > 0;)
        {
            WriteEntry& entry = m_Writes[slot][e];
            if (entry.Mdl != nullptr && entry.Address == buffer)
            {
                taken = std::exchange(entry, WriteEntry{});
                break;
            }
        }
    }
    // A buffer that no entry holds any more is no longer the session's to touch.
    if (taken.Mdl == nullptr)
    {
        return;
    }
    // Inverted before the event is set, so that a client woken by it already sees the changed
    // byte. FinishWrite is therefore told not to invert again.
    taken.Address[0] = static_cast<UCHAR>(~taken.Address[0]);
    SignalEvent();
    FinishWrite(taken.Mdl, taken.Address, false);
}

void MidiClientSession::FormatChanged(MidiStreamBase* stream, ULONG formatId)
{
    if (formatId == m_Format.FormatId)
    {
        // The session already follows this format: only the stream was left behind.
        stream->SetFormatId(m_Format.FormatId);
        return;
    }
    // Closing removes streams under the engine client's list lock, which the caller holds: the
    // close runs later at PASSIVE_LEVEL, once per change.
    if (InterlockedCompareExchange(&m_CloseQueued, 1, 0) != 0)
    {
        return;
    }
    // Cleared before queueing: a work item that ran at once could otherwise set the event first,
    // and the clear would then leave Teardown waiting forever.
    KeClearEvent(&m_CloseIdle);
    if (!NT_SUCCESS(DeferredWorkItem::Queue(m_Context->GetBinding(), kPoolTagMidiClientWork,
                                            DeferredWorkItem::RunWhen::Always, &MidiClientSession::CloseWork,
                                            this)))
    {
        // No work item will run, so both marks are put back and a later change can try again.
        InterlockedExchange(&m_CloseQueued, 0);
        KeSetEvent(&m_CloseIdle, 0, FALSE);
    }
}

void MidiClientSession::CloseWork(PVOID context, ULONG, ULONG)
{
    auto* self = static_cast<MidiClientSession*>(context);
    {
        // Keeps property requests out while the slots close and the port maps are replaced, since
        // slot numbers are counted from those maps.
        ControlFilter::RequestLock lock(*self->m_Owner);
        self->CloseAll();
        self->RefreshFormat();
    }
    InterlockedExchange(&self->m_CloseQueued, 0);
    // The last use of the session here: once the event is set, a waiting teardown may go on to
    // destroy it.
    KeSetEvent(&self->m_CloseIdle, 0, FALSE);
}

// Reads the device's format afresh instead of using m_Format. The record must hold 132 bytes and
// is written only on success; a port without a name gets an empty one.
NTSTATUS MidiClientSession::GetPortName(bool input, ULONG number, void* record)
{
    UsbAudioDevice* device = m_Context->GetDevice();
    MidiFormat format = {};
    if (device == nullptr || !NT_SUCCESS(device->GetMidiFormat(&format)))
    {
        return STATUS_UNSUCCESSFUL;
    }
    const LONG* map = input ? format.InputPortMap : format.OutputPortMap;
    const ULONG count = input ? format.InputPortCount : format.OutputPortCount;
    const WCHAR* const* names = input ? format.InputPortNames : format.OutputPortNames;
    ULONG position = 0;
    if (!FindHiddenPort(map, count, number, &position))
    {
        return STATUS_UNSUCCESSFUL;
    }
    auto* bytes = static_cast<UCHAR*>(record);
    std::memset(bytes, 0, kPortNameBytes);
    const WCHAR* name = names != nullptr ? names[position] : nullptr;
    // Stops at the terminator or after 32 characters; the rest stays zero from the memset.
    for (ULONG i = 0; name != nullptr && i < kPortNameChars && name[i] != 0; ++i)
    {
        std::memcpy(bytes + i * sizeof(WCHAR), &name[i], sizeof(WCHAR));
    }
    std::memcpy(bytes + kPortNameBytes, &map[position], sizeof(LONG));
    return STATUS_SUCCESS;
}

// The caller must not hold the RequestLock, because the CloseWork waited for here needs it. The
// client's event is released last, since closing the slots can still signal it through
// OnMidiOutDone.
void MidiClientSession::Teardown()
{
    KeWaitForSingleObject(&m_CloseIdle, Executive, KernelMode, FALSE, nullptr);
    CloseAll();
    m_Context->GenerateControlEvent(KSPROPSETID_DeviceControl);
    ReleaseEvent();
}

// Does not touch the data; it is fetched later through the stream's Read, once OnWake has
// announced it.
LONG MidiClientSession::OnMidiData(MidiInStream*, LONGLONG, const UCHAR*, ULONG, bool)
{
    return IsReady();
}

void MidiClientSession::OnWake(MidiInStream* stream)
{
    OnMidiIn(stream);
}

void MidiClientSession::OnFormatChanged(MidiInStream* stream, ULONG formatId)
{
    FormatChanged(stream, formatId);
}

void MidiClientSession::OnSendComplete(MidiOutStream* stream, const UCHAR* buffer)
{
    OnMidiOutDone(stream, buffer);
}

// Input and output streams share one close, because a new format replaces the port maps of both
// directions.
void MidiClientSession::OnFormatChanged(MidiOutStream* stream, ULONG formatId)
{
    FormatChanged(stream, formatId);
}
