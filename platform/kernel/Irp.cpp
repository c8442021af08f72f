// IRPs: allocation, the stack walk of IoCallDriver/IoCompleteRequest, cancellation.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr CSHORT kIoTypeIrp = 6;

// The IRP whose cancel lands as its completion routine is entered (CancelDuringCompletion).
PIRP g_CancelLanding = nullptr;

// Marks the IRP cancelled and calls its cancel routine, if one is set. Exchanging the routine for
// null under the cancel spin lock gives it to one party only, either this call or a driver that
// clears it to complete the IRP. FALSE means no routine was called; the Cancel flag stays set for
// the driver to find.
BOOLEAN CancelNow(PIRP irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine == nullptr)
    {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // Stored before the call because the cancel routine passes it to IoReleaseCancelSpinLock. The
    // IRP must not be touched after the call, since the routine may complete it and have it freed.
    irp->CancelIrql = irql;
    // The cancel routine releases the cancel spin lock.
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return TRUE;
}

// The stack locations lie directly behind the IRP in the same block, which is why IoSizeOfIrp adds
// their size to that of the IRP.
PIO_STACK_LOCATION StackBase(PIRP irp)
{
    return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
}

// Stands in for an empty MajorFunction entry. It completes the IRP, so the completion routines
// above still run, and returns the constant because the IRP may be gone by then.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The I/O manager's part of completing an IRP it built for a thread: results to the caller,
// buffered output copied back, the IRP freed.
void CompleteThreaded(PIRP irp)
{
    // Comes first, while the IRP is still valid memory, so the file's pending list never leads to
    // a freed request.
    sim::CurrentIo().ForgetRequest(irp);
    // IoBuildDeviceIoControlRequest sets UserOutputBuffer for METHOD_BUFFERED alone, so direct and
    // neither requests skip the copy. So does a status that fails NT_SUCCESS, which includes
    // warnings.
    if (irp->UserOutputBuffer != nullptr && irp->AssociatedIrp.SystemBuffer != nullptr &&
        NT_SUCCESS(irp->IoStatus.Status))
    {
        ULONG_PTR bytes = irp->IoStatus.Information;
        // Information is the driver's figure and may exceed the caller's buffer: 100 reported for
        // a buffer of 64 copies 64.
        if (bytes > irp->UserOutputLength)
        {
            bytes = irp->UserOutputLength;
        }
        std::memcpy(irp->UserOutputBuffer, irp->AssociatedIrp.SystemBuffer, bytes);
    }
    if (irp->UserIosb != nullptr)
    {
        *irp->UserIosb = irp->IoStatus;
    }
    // Read out now because the IRP is freed before the event is set. The event comes last: once it
    // is signalled, the waiter may reuse the output buffer and the status block.
    PKEVENT event = irp->UserEvent;
    if (irp->AssociatedIrp.SystemBuffer != nullptr)
    {
        std::free(irp->AssociatedIrp.SystemBuffer);
    }
    if (irp->MdlAddress != nullptr)
    {
        PMDL mdl = irp->MdlAddress;
        if ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0)
        {
            MmUnlockPages(mdl);
        }
        IoFreeMdl(mdl);
    }
    IoFreeIrp(irp);
    if (event != nullptr)
    {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
}

// IoCompleteRequest's walk up the stack locations, each completion routine in turn. With Landing,
// a cancel CancelDuringCompletion asked for lands as the IRP's first completion routine is entered.
template <bool Landing> [[gnu::always_inline]] inline void CompleteUpward(PIRP irp)
{
    // From here on stack trails the IRP's current location by one, because a driver's completion
    // routine is stored in the location below its own. With StackCount 2 and the lowest driver
    // completing, stack is location 1 and the IRP moves to 2, whose device the routine gets. Next,
    // stack is 2 and the IRP is at 3, past the top. The loop leaves CurrentLocation at 4, which
    // IofCompleteRequest recognises as already complete.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    for (; irp->CurrentLocation <= irp->StackCount + 1;
         ++stack, irp->CurrentLocation++, irp->Tail.Overlay.CurrentStackLocation++)
    {
        // Taken from the lower location before its Control is cleared, since the completion
        // routine reads it to decide whether to mark its own location pending.
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        if constexpr (Landing)
        {
            if (irp == g_CancelLanding && stack->CompletionRoutine != nullptr)
            {
                // Cleared before the cancel so that it lands once; CancelDuringCompletion reads
                // the null as proof that it landed. The cancel comes before invoke is worked out,
                // so SL_INVOKE_ON_CANCEL already sees the flag.
                g_CancelLanding = nullptr;
                CancelNow(irp);
            }
        }
        bool success = NT_SUCCESS(irp->IoStatus.Status);
        // One matching condition is enough: a cancelled IRP that still ended in success runs a
        // routine registered only for cancel.
        bool invoke = (success && (stack->Control & SL_INVOKE_ON_SUCCESS) != 0) ||
                      (!success && (stack->Control & SL_INVOKE_ON_ERROR) != 0) ||
                      (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL) != 0);
        // Copied out before the location is wiped, and the location is wiped before the call,
        // because the routine may free the IRP or send it again and a stale routine must not run a
        // second time.
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        stack->MinorFunction = 0;
        stack->Flags = 0;
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        if (invoke && routine != nullptr)
        {
            // A routine set by the IRP's sender sits in the top location, and the sender has no
            // location of its own, so there is no device to pass.
            PDEVICE_OBJECT device = irp->CurrentLocation == irp->StackCount + 1
                                        ? nullptr
                                        : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
            {
                // The routine owns the IRP now; it may already be freed or resubmitted.
                return;
            }
        }
        else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount)
        {
            // With no routine called, the walk itself carries the pending mark up one location; a
            // routine that was called has to do so itself. Past the top there is no location left
            // to mark.
            IoMarkIrpPending(irp);
        }
    }
    // An IRP from IoAllocateIrp belongs to its allocator, who has to stop the walk in a completion
    // routine. Only threaded IRPs are finished and freed here.
    if (!irp->Threaded)
    {
        sim::VerifierFail(
            sim::kVerifierIrpNotOwned,
            "IRP from IoAllocateIrp completed past its top without STATUS_MORE_PROCESSING_REQUIRED",
            reinterpret_cast<ULONG_PTR>(irp));
    }
    CompleteThreaded(irp);
}

// Out of line, so that the loop inlined into IoCompleteRequest stays as small as before.
[[gnu::noinline]] void CompleteLanding(PIRP irp)
{
    CompleteUpward<true>(irp);
}
} // namespace

extern "C"
{

    USHORT IoSizeOfIrp(CCHAR stackSize)
    {
        return static_cast<USHORT>(sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION));
    }

    // Wipes the whole packet, so buffers, MDLs and completion routines it refers to must be dealt
    // with first. Locations count from 1 and the start is one past the last: for stackSize 3,
    // CurrentLocation is 4 and the pointer is base + 3, and the first IoCallDriver moves them to 3
    // and base + 2.
    void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize)
    {
        std::memset(irp, 0, packetSize);
        irp->Type = kIoTypeIrp;
        irp->Size = packetSize;
        irp->StackCount = stackSize;
        irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
        irp->Tail.Overlay.CurrentStackLocation = StackBase(irp) + stackSize;
        // The entry points at itself, so unlinking an IRP that was never put on a list disturbs
        // nothing.
        InitializeListHead(&irp->ThreadListEntry);
    }

    // Returns null for fewer than one location or when memory runs out. The block comes from
    // malloc, which IoFreeIrp and the Kernel destructor match with free.
    PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoAllocateIrp");
        if (stackSize < 1)
        {
            return nullptr;
        }
        USHORT size = IoSizeOfIrp(stackSize);
        auto* irp = static_cast<PIRP>(std::malloc(size));
        if (irp != nullptr)
        {
            IoInitializeIrp(irp, size, stackSize);
            sim::CurrentKernel().Track(irp, sim::Kernel::Allocation::Irp);
        }
        return irp;
    }

    void IoFreeIrp(PIRP irp)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoFreeIrp");
        // Removes the mark IofCompleteRequest looks for in a live IRP.
        irp->Type = 0;
        sim::CurrentKernel().Untrack(irp);
        std::free(irp);
    }

    // Keeps the block, its size and its tracking entry but clears everything else, Threaded
    // included. The status goes in afterwards because the wipe would erase it.
    void IoReuseIrp(PIRP irp, NTSTATUS status)
    {
        IoInitializeIrp(irp, irp->Size, irp->StackCount);
        irp->IoStatus.Status = status;
    }

    NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoCallDriver");
        irp->CurrentLocation--;
        // Tested before the pointer moves, as it would otherwise step back out of the array into
        // the IRP itself. An IRP with one location goes from 2 to 1 on the first call; a driver
        // that forwards it again reaches 0 and stops here.
        if (irp->CurrentLocation <= 0)
        {
            sim::RaiseBugCheck(sim::kBugCheckNoMoreIrpStackLocations, reinterpret_cast<ULONG_PTR>(irp), 0, 0,
                               0, "IoCallDriver: the IRP has no stack location left");
        }
        PIO_STACK_LOCATION stack = --irp->Tail.Overlay.CurrentStackLocation;
        // Recorded in the location because the completion walk and CancelNow look the device up
        // there.
        stack->DeviceObject = deviceObject;
        PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
        if (dispatch == nullptr)
        {
            dispatch = &InvalidDeviceRequest;
        }
        return dispatch(deviceObject, irp);
    }

    void IofCompleteRequest(PIRP irp, CCHAR)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoCompleteRequest");
        if (irp->CurrentLocation > irp->StackCount + 1 || irp->Type != kIoTypeIrp)
        {
            sim::RaiseBugCheck(sim::kBugCheckMultipleIrpCompleteRequests, reinterpret_cast<ULONG_PTR>(irp), 0,
                               0, 0, "IoCompleteRequest of an IRP that is already complete");
        }
        if (irp->IoStatus.Status == STATUS_PENDING)
        {
            sim::VerifierFail(sim::kVerifierIrpNotOwned, "IoCompleteRequest with STATUS_PENDING",
                              reinterpret_cast<ULONG_PTR>(irp));
        }
        // The landing's check once per completion, and for every other IRP the loop without it: a
        // check per stack location, even out of line, made the USB streaming benchmark a twentieth
        // slower.
        if (irp == g_CancelLanding) [[unlikely]]
        {
            CompleteLanding(irp);
        }
        else
        {
            CompleteUpward<false>(irp);
        }
    }

    BOOLEAN IoCancelIrp(PIRP irp)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoCancelIrp");
        // At PASSIVE_LEVEL the scheduler gets a step before the cancel. When that step answers
        // true, the IRP is left alone and the caller sees FALSE, as if no cancel routine had been
        // called.
        if (KeGetCurrentIrql() == PASSIVE_LEVEL &&
            sim::AtStep(sim::Scheduler::Step::CancelIrp, irp))
        {
            return FALSE;
        }
        return CancelNow(irp);
    }

    // Builds an IRP that CompleteThreaded finishes: it writes ioStatusBlock, frees the IRP and
    // then sets event. The caller must therefore not free it or read it after completion, and has
    // to keep the buffers, the status block and the event alive until then.
    PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                       ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                       BOOLEAN internalDeviceIoControl, PKEVENT event,
                                       PIO_STATUS_BLOCK ioStatusBlock)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
        PIRP irp = IoAllocateIrp(deviceObject->StackSize, FALSE);
        if (irp == nullptr)
        {
            return nullptr;
        }
        irp->Threaded = TRUE;
        irp->Tail.Overlay.Thread = PsGetCurrentThread();
        irp->RequestorMode = KernelMode;
        irp->UserIosb = ioStatusBlock;
        irp->UserEvent = event;
        // The next location is filled in, not the current one, because IofCallDriver steps down
        // onto it.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction =
            internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
        next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
        next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
        ULONG method = METHOD_FROM_CTL_CODE(ioControlCode);
        if (method == METHOD_NEITHER)
        {
            next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
            irp->UserBuffer = outputBuffer;
            return irp;
        }
        // METHOD_BUFFERED uses one buffer for both directions, so the larger length counts: 16 in
        // and 64 out gives 64 bytes. The direct methods put only the input here, 16 bytes in the
        // same case, and describe the output with an MDL.
        ULONG systemLength = method == METHOD_BUFFERED && outputBufferLength > inputBufferLength
                                 ? outputBufferLength
                                 : inputBufferLength;
        if (systemLength > 0)
        {
            // Zeroed, so bytes past the input that the driver counts in Information without
            // writing them come back as zero.
            irp->AssociatedIrp.SystemBuffer = std::calloc(1, systemLength);
            if (inputBuffer != nullptr && inputBufferLength > 0)
            {
                std::memcpy(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputBufferLength);
            }
        }
        if (method == METHOD_BUFFERED)
        {
            irp->UserOutputBuffer = outputBuffer;
            irp->UserOutputLength = outputBufferLength;
        }
        else if (outputBuffer != nullptr && outputBufferLength > 0)
        {
            irp->MdlAddress = IoAllocateMdl(outputBuffer, outputBufferLength, FALSE, FALSE, nullptr);
            MmBuildMdlForNonPagedPool(irp->MdlAddress);
        }
        irp->UserBuffer = outputBuffer;
        return irp;
    }

    // A null IRP and kernel-mode requests answer FALSE, even if the 32-bit flag is set.
    BOOLEAN IoIs32bitProcess(PIRP irp)
    {
        return irp != nullptr && irp->RequestorMode == UserMode && (irp->Flags & IRP_32BIT_CALLER) != 0
                   ? TRUE
                   : FALSE;
    }
}

namespace sim
{

// Arms the landing for one IRP and runs the processor, whose work may complete it. The result is
// false when the IRP did not reach a completion routine during that run. There is a single global
// slot, so one landing can be armed at a time.
bool CancelDuringCompletion(PIRP irp)
{
    g_CancelLanding = irp;
    // The completion clears it when the cancel lands; cleared also when the run throws.
    struct Clear
    {
        ~Clear() { g_CancelLanding = nullptr; }
    } clear;
    Machine::Current().GetScheduler().RunProcessorNow();
    // Evaluated before clear is destroyed, so null here can only come from the landing.
    return g_CancelLanding == nullptr;
}

} // namespace sim
