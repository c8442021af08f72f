#pragma once

// The MIDI state of one control-filter handle: streams opened on the device's hidden MIDI ports
// (ports whose map entry is negative), one per slot and direction, the client's pending READ per
// input slot and its buffers of queued writes per output slot.
// Property handlers run at PASSIVE_LEVEL under the handle's RequestLock; the stream callbacks at up
// to DISPATCH_LEVEL under the MIDI engine client's list lock. A slot's pending READ (IRP, locked
// buffer and byte count) changes only under the slot's read lock, the write entries only under the
// write lock, the client's event only under the event lock; none of these is held while calling
// into the MIDI engine client.

#include "ks/ks.h"
#include "streamdriver/hardware/MidiFormat.h"
#include "streamdriver/hardware/MidiStreamSinks.h"

class ControlFilter;
class DeviceContext;
class MidiStreamBase;

// Result of a READ: time stamp of the first event read, bytes read, 1 for a complete short message.
struct MidiReadResult
{
    ULONGLONG TimeStamp;
    ULONG ByteCount;
    ULONG Complete;
};
static_assert(sizeof(MidiReadResult) == 16);

class MidiClientSession final : public MidiInStreamSink, public MidiOutStreamSink
{
public:
    static constexpr ULONG kSlotCount = 32;
    static constexpr ULONG kWritesPerSlot = 16;
    // The most bytes a READ or WRITE locks.
    static constexpr ULONG kMaxTransferBytes = 4096;

    // owner: the handle's ControlFilter, whose RequestLock the deferred close takes.
    MidiClientSession(ControlFilter* owner, DeviceContext* context);
    ~MidiClientSession();
    MidiClientSession(const MidiClientSession&) = delete;
    MidiClientSession& operator=(const MidiClientSession&) = delete;

    // The hidden ports of a direction: every hidden output, and the hidden inputs up to the 32
    // slots. Only the first 32 of either can be opened, one per slot.
    ULONG CountHiddenOutputs();
    ULONG CountHiddenInputs();

    // Keeps the first handle (0 included) until ReleaseEvent; a failed reference is not reported.
    NTSTATUS SetEvent(HANDLE handle);
    void ReleaseEvent();

    NTSTATUS OpenOut(ULONG slot);
    NTSTATUS OpenIn(ULONG slot);
    void CloseOut(ULONG slot);
    void CloseIn(ULONG slot);
    void CloseAll();

    ULONG GetOutOpenMask() const;
    ULONG GetInOpenMask() const;
    ULONG GetInPendingMask() const;

    // STATUS_PENDING when the IRP waits for input (completed with the 16 result bytes, or with
    // none when the slot closes), else the result is in `result`.
    NTSTATUS Read(PIRP irp, ULONG slot, ULONGLONG buffer, ULONG size, MidiReadResult* result);
    NTSTATUS Write(PIRP irp, ULONG slot, ULONGLONG buffer, ULONG count);
    // Completes every pending READ with no data (the device is gone); the slots stay open.
    // Up to DISPATCH_LEVEL.
    void CompletePendingReads();

    // Name and map entry of the n-th hidden port of a direction, from the device's current format.
    NTSTATUS GetPortName(bool input, ULONG number, void* record);

    // Closes every slot, raises the device-control event and drops the client's event. PASSIVE_LEVEL.
    void Teardown();

    // Stream callbacks, up to DISPATCH_LEVEL. Every incoming event stays in its stream's queue.
    LONG IsReady() const { return 1; }
    void OnMidiIn(MidiInStream* stream);
    void OnMidiOutDone(MidiOutStream* stream, const UCHAR* buffer);

    // MidiInStreamSink
    LONG OnMidiData(MidiInStream* stream, LONGLONG timeStamp, const UCHAR* bytes, ULONG count,
                    bool complete) override;
    void OnWake(MidiInStream* stream) override;
    void OnFormatChanged(MidiInStream* stream, ULONG formatId) override;
    // MidiOutStreamSink
    void OnSendComplete(MidiOutStream* stream, const UCHAR* buffer) override;
    void OnFormatChanged(MidiOutStream* stream, ULONG formatId) override;

private:
    struct PendingRead
    {
        PIRP Irp;
        PMDL Mdl;
        ULONG Bytes;
        KSPIN_LOCK Lock;
    };
    struct WriteEntry
    {
        PMDL Mdl;
        UCHAR* Address;
    };

    void RefreshFormat();
    void FormatChanged(MidiStreamBase* stream, ULONG formatId);
    static void CloseWork(PVOID context, ULONG first, ULONG second);
    // The pending READ of a slot, taken from the slot with its buffer; null when none or when its
    // cancel routine owns it.
    PIRP TakeRead(ULONG slot, PMDL* mdl, ULONG* bytes);
    // Reads into the taken READ's buffer and completes it.
    void ServeRead(MidiInStream* stream, PIRP irp, PMDL mdl, ULONG bytes);
    static void CompleteRead(PIRP irp, PMDL mdl, const MidiReadResult* result);
    static void CancelRead(PDEVICE_OBJECT device, PIRP irp);
    void SignalEvent();
    static void FinishWrite(PMDL mdl, UCHAR* address, bool invert);
    static NTSTATUS LockUserBuffer(ULONGLONG buffer, ULONG bytes, KPROCESSOR_MODE mode, LOCK_OPERATION operation,
                                   PMDL* mdl);

    ControlFilter* m_Owner;
    DeviceContext* m_Context;
    MidiInStream* m_InSlots[kSlotCount] = {};
    MidiOutStream* m_OutSlots[kSlotCount] = {};
    PendingRead m_Reads[kSlotCount] = {};
    WriteEntry m_Writes[kSlotCount][kWritesPerSlot] = {};
    KSPIN_LOCK m_WriteLock;
    ULONGLONG m_EventHandle = 0;
    PKEVENT m_Event = nullptr;
    KSPIN_LOCK m_EventLock;
    MidiFormat m_Format = {};
    // A deferred close is queued until its work item has run; the event is set while none is.
    volatile LONG m_CloseQueued = 0;
    KEVENT m_CloseIdle;
};
