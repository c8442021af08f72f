// Cancelable queues of pending IRPs, and the completion of requests the library captured.
// A queued IRP keeps its queue's lock in DriverContext[3] for the cancel routine.

#include "ks/KsApi.h"
#include "ks/KsAutomation.h"

extern "C"
{

    void KsAddIrpToCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, PIRP irp,
                                   KSLIST_ENTRY_LOCATION listLocation, PDRIVER_CANCEL driverCancel)
    {
        KIRQL old;
        KeAcquireSpinLock(spinLock, &old);
        // Stored before the cancel routine is set, because KsCancelRoutine finds the queue's lock
        // through this slot and may start as soon as it is in place.
        irp->Tail.Overlay.DriverContext[3] = spinLock;
        if (listLocation == KsListEntryHead)
        {
            InsertHeadList(queueHead, &irp->Tail.Overlay.ListEntry);
        }
        else
        {
            InsertTailList(queueHead, &irp->Tail.Overlay.ListEntry);
        }
        // A cancel may call the routine from here on, but KsCancelRoutine then waits for the spin
        // lock held here before it unlinks the IRP.
        IoSetCancelRoutine(irp, driverCancel != nullptr ? driverCancel : KsCancelRoutine);
        // Cancelled before the routine was set: nobody else will complete it.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr)
        {
            // Getting the routine back non-null proves it will not run, so this thread owns the
            // IRP and unlinks it. Had the exchange given null, the cancel routine would already
            // own it. The lock is dropped before completion so that no completion code runs under
            // it.
            RemoveEntryList(&irp->Tail.Overlay.ListEntry);
            KeReleaseSpinLock(spinLock, old);
            irp->IoStatus.Status = STATUS_CANCELLED;
            irp->IoStatus.Information = 0;
            KsCompletePendingRequest(irp);
            return;
        }
        KeReleaseSpinLock(spinLock, old);
    }

    // Walks from the chosen end to the first IRP whose cancel routine can be taken away, and
    // returns null if there is none. The acquire-only operations leave the IRP linked but without
    // a cancel routine, so later searches pass over it as well.
    PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock,
                                        KSLIST_ENTRY_LOCATION listLocation,
                                        KSIRP_REMOVAL_OPERATION removalOperation)
    {
        bool remove =
            removalOperation == KsAcquireAndRemove || removalOperation == KsAcquireAndRemoveOnlySingleItem;
        bool single = removalOperation == KsAcquireOnlySingleItem ||
                      removalOperation == KsAcquireAndRemoveOnlySingleItem;
        PIRP found = nullptr;
        KIRQL old;
        KeAcquireSpinLock(spinLock, &old);
        for (PLIST_ENTRY entry = listLocation == KsListEntryHead ? queueHead->Flink : queueHead->Blink;
             entry != queueHead; entry = listLocation == KsListEntryHead ? entry->Flink : entry->Blink)
        {
            PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
            // An IRP whose cancel routine already started belongs to that routine.
            if (IoSetCancelRoutine(irp, nullptr) != nullptr)
            {
                if (remove)
                {
                    RemoveEntryList(entry);
                }
                found = irp;
                break;
            }
            // The single-item operations look at the end entry alone: if its cancel has begun,
            // they return null even when other IRPs wait behind it.
            if (single)
            {
                break;
            }
        }
        KeReleaseSpinLock(spinLock, old);
        return found;
    }

    void KsCancelRoutine(PDEVICE_OBJECT, PIRP irp)
    {
        // Cancel routines are entered with the system-wide cancel lock held. It is released first,
        // back to the saved IRQL, so the queue's lock is never taken inside it.
        IoReleaseCancelSpinLock(irp->CancelIrql);
        auto* spinLock = static_cast<PKSPIN_LOCK>(irp->Tail.Overlay.DriverContext[3]);
        KIRQL old;
        KeAcquireSpinLock(spinLock, &old);
        // The IRP is still linked here: a search that finds its cancel routine already cleared
        // does not unlink it.
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(spinLock, old);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        KsCompletePendingRequest(irp);
    }

    void KsCompletePendingRequest(PIRP irp)
    {
        // The IRP goes to IoCompleteRequest only when CompleteProperty answers false, so it is not
        // completed by both.
        if (!sim::KsAutomation::CompleteProperty(irp))
        {
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }

} // extern "C"
