// Work items and remove locks.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"

extern "C"
{

    // The item comes from new and is tracked as a WorkItem, so it must go back through
    // IoFreeWorkItem; the Kernel destructor deletes it with the matching form if the driver never
    // does.
    PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoAllocateWorkItem");
        auto* item = new sim::WorkItem{deviceObject, nullptr, nullptr, nullptr, false};
        sim::CurrentKernel().Track(item, sim::Kernel::Allocation::WorkItem);
        return item;
    }

    void IoFreeWorkItem(PIO_WORKITEM ioWorkItem)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoFreeWorkItem");
        if (ioWorkItem->Queued)
        {
            sim::VerifierFail(sim::kVerifierWorkItemFreedWhileQueued, "IoFreeWorkItem of a queued work item",
                              reinterpret_cast<ULONG_PTR>(ioWorkItem));
        }
        // The record goes before the memory does, so an address the heap hands out again can't be
        // tracked while its old entry still stands.
        sim::CurrentKernel().Untrack(ioWorkItem);
        delete ioWorkItem;
    }

    void IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE,
                         PVOID context)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoQueueWorkItem");
        if (ioWorkItem->Queued)
        {
            // Windows corrupts its queue here; the stand-in refuses loudly.
            sim::VerifierFail(sim::kVerifierWorkItemFreedWhileQueued,
                              "IoQueueWorkItem of an item already queued",
                              reinterpret_cast<ULONG_PTR>(ioWorkItem));
        }
        // The reference is taken before the item reaches the queue, so the device object stays
        // referenced while the work is outstanding.
        ObReferenceObject(ioWorkItem->DeviceObject);
        ioWorkItem->Routine = workerRoutine;
        ioWorkItem->Context = context;
        sim::CurrentKernel().GetWorkQueue().Queue(*ioWorkItem);
    }

    // IoCount starts at a bias of 1, so balanced acquires and releases can't bring it to zero
    // before removal. The event is a notification event and stays signalled, so a release that
    // sets it before the remover starts to wait is not lost. Record counts successful acquisitions
    // without the bias, for the verifier's checks.
    void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG, ULONG, ULONG)
    {
        lock->Removed = FALSE;
        lock->IoCount = 1;
        lock->AllocateTag = allocateTag;
        KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
        lock->Record = sim::CurrentKernel().NewRemoveLock(allocateTag);
    }

    // The count changes with plain arithmetic: only the context holding the machine's baton runs
    // here, and a context never gives the baton up between two statements of the stand-ins except
    // at an interleave point, which stays where the interlocked forms have one.
    NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID, PCSTR, ULONG, ULONG)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoAcquireRemoveLock");
        sim::InterleavePoint();
        // The caller is counted before the flag is read, so a remover that sets the flag
        // afterwards already includes it in the count it waits on.
        ++removeLock->IoCount;
        if (removeLock->Removed)
        {
            sim::InterleavePoint();
            // This failed attempt may hold the last count: if the remover has dropped its own two
            // shares meanwhile and is waiting at 1, the decrement here has to wake it.
            if (--removeLock->IoCount == 0)
            {
                KeSetEvent(&removeLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
            }
            return STATUS_DELETE_PENDING;
        }
        ++removeLock->Record->Holds;
        return STATUS_SUCCESS;
    }

    void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID, ULONG)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoReleaseRemoveLock");
        // Holds is tested because IoCount can't show an excess release: at rest it is 1, and one
        // release too many would take it to 0 and signal the event early.
        if (removeLock->Record->Holds <= 0)
        {
            sim::VerifierFail(sim::kVerifierRemoveLockOverReleased,
                              "IoReleaseRemoveLock without a matching acquire",
                              reinterpret_cast<ULONG_PTR>(removeLock));
        }
        --removeLock->Record->Holds;
        sim::InterleavePoint();
        if (--removeLock->IoCount == 0)
        {
            KeSetEvent(&removeLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
        }
    }

    // The caller must hold one acquisition, which is released here along with the bias. With one
    // other holder IoCount is 3: the inner release makes it 2, dropping the bias makes it 1, and
    // the wait lasts until the other holder takes it to 0. With no other holder it goes 2, 1, 0
    // and there is no wait.
    void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK removeLock, PVOID tag, ULONG removeLockSize)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
        if (removeLock->Record->Holds <= 0)
        {
            sim::VerifierFail(sim::kVerifierRemoveLockOverReleased,
                              "IoReleaseRemoveLockAndWait by a caller that holds no acquisition",
                              reinterpret_cast<ULONG_PTR>(removeLock));
        }
        // Set before any count is dropped, so later acquires back out.
        removeLock->Removed = TRUE;
        removeLock->Record->Removed = true;
        IoReleaseRemoveLockEx(removeLock, tag, removeLockSize);
        // Drop the initial bias; the last holder's release sets the event.
        sim::InterleavePoint();
        if (--removeLock->IoCount > 0)
        {
            KeWaitForSingleObject(&removeLock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
        }
    }
}
