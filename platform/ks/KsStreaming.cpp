// Stream-pointer routines, pin processing and the streaming client of the library.

#include "ks/KsApi.h"
#include "ks/KsClient.h"
#include "ks/KsFilter.h"
#include "ks/KsPin.h"
#include "machine/BugCheck.h"

namespace
{

using sim::KsPin;
using sim::KsStreamPointer;

// Reports a caller running above DISPATCH_LEVEL under the name of the routine it called.
// DISPATCH_LEVEL itself passes, so dispatch-level processing can use these routines.
void CheckDispatch(const char* routine)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
    {
        sim::VerifierFail(sim::kVerifierIrqlTooHigh, routine);
    }
}

// Shared entry of the stream-pointer routines: the IRQL check comes first, then the public pointer
// is resolved to its record. The record names its pin, which is why those routines need no pin
// argument.
KsStreamPointer& Pointer(PKSSTREAM_POINTER streamPointer, const char* routine)
{
    CheckDispatch(routine);
    return KsPin::FromPointer(streamPointer, routine);
}

} // namespace

extern "C"
{

    void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous)
    {
        CheckDispatch("KsPinAttemptProcessing");
        KsPin::FromObject(pin, "KsPinAttemptProcessing").AttemptProcessing(asynchronous != FALSE);
    }

    PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state)
    {
        CheckDispatch("KsPinGetLeadingEdgeStreamPointer");
        return KsPin::FromObject(pin, "KsPinGetLeadingEdgeStreamPointer").LeadingEdge(state);
    }

    PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin)
    {
        CheckDispatch("KsPinGetFirstCloneStreamPointer");
        return KsPin::FromObject(pin, "KsPinGetFirstCloneStreamPointer").FirstClone();
    }

    PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerGetNextClone");
        return pointer.Pin->NextClone(pointer);
    }

    NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER, ULONG contextSize,
                                  PKSSTREAM_POINTER* cloneStreamPointer)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerClone");
        return pointer.Pin->Clone(pointer, contextSize, cloneStreamPointer);
    }

    NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed,
                                           BOOLEAN eject)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerAdvanceOffsets");
        return pointer.Pin->Advance(pointer, inUsed, outUsed, eject != FALSE);
    }

    // Uses the same Advance as KsStreamPointerAdvanceOffsets, but with both byte counts zero and
    // eject set, so leaving the frame rests on the flag and not on bytes consumed.
    NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerAdvance");
        return pointer.Pin->Advance(pointer, 0, 0, true);
    }

    NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerLock");
        return pointer.Pin->Lock(pointer);
    }

    void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerUnlock");
        pointer.Pin->Unlock(pointer, eject != FALSE);
    }

    void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerDelete");
        pointer.Pin->Delete(pointer);
    }

    NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER streamPointer, NTSTATUS status)
    {
        KsStreamPointer& pointer = Pointer(streamPointer, "KsStreamPointerSetStatusCode");
        // A pointer past the last queued frame has nowhere to keep a status, so the call fails and
        // stores nothing.
        if (pointer.Frame == nullptr)
        {
            return STATUS_DEVICE_NOT_READY;
        }
        // The status belongs to the frame, not to the pointer: the leading edge and the clones on
        // one frame share it, and a later call overwrites an earlier one.
        pointer.Frame->Status = status;
        return STATUS_SUCCESS;
    }

} // extern "C"

namespace sim
{

// Creates a pin with no IRP and no file object of the caller's, so the pin's File() falls back to
// its built-in one. KsPin::Create takes the control mutex itself, unlike SetState below, where the
// caller takes it. The output is written only on success.
NTSTATUS KsClient::CreatePin(PKSFILTER filterObject, ULONG pinId, const KSDATAFORMAT& format, PKSPIN* pin)
{
    KsFilter& filter = KsFilter::FromObject(filterObject, "KsClient::CreatePin");
    KsPin* created = nullptr;
    NTSTATUS status = KsPin::Create(filter, pinId, format, nullptr, nullptr, &created);
    if (NT_SUCCESS(status))
    {
        *pin = &created->Object();
    }
    return status;
}

// Close frees the pin, so the object pointer must not be used after this call.
void KsClient::ClosePin(PKSPIN pin)
{
    KsPin::FromObject(pin, "KsClient::ClosePin").Close(nullptr);
}

// Holds the filter's control mutex over the whole walk: going from KSSTATE_STOP to KSSTATE_RUN
// passes through ACQUIRE and PAUSE under one hold. A failed step still reaches the release.
NTSTATUS KsClient::SetState(PKSPIN pinObject, KSSTATE state)
{
    KsPin& pin = KsPin::FromObject(pinObject, "KsClient::SetState");
    pin.Filter().AcquireControl();
    NTSTATUS status = pin.SetState(state);
    pin.Filter().ReleaseControl();
    return status;
}

// The frame refers to the client's buffer through the header's Data, so that buffer must stay
// valid until done is called.
NTSTATUS KsClient::SubmitFrame(PKSPIN pin, const KSSTREAM_HEADER& header, FrameDone done, void* context)
{
    return KsPin::FromObject(pin, "KsClient::SubmitFrame").Submit(header, done, context);
}

ULONG KsClient::QueuedFrames(PKSPIN pin)
{
    return KsPin::FromObject(pin, "KsClient::QueuedFrames").QueuedFrames();
}

// The pin's setter only stores the pointer, so the reference counting is done here: the pin owns
// one reference on its current clock. Passing null just drops the old one.
void KsClient::SetClock(PKSPIN pinObject, PIKSREFERENCECLOCK clock)
{
    KsPin& pin = KsPin::FromObject(pinObject, "KsClient::SetClock");
    // The new reference is taken before the old one is dropped. If the same clock is set again and
    // the pin holds its last reference, releasing first would destroy it.
    if (clock != nullptr)
    {
        clock->AddRef();
    }
    if (pin.Clock() != nullptr)
    {
        pin.Clock()->Release();
    }
    pin.SetClock(clock);
}

} // namespace sim
