#pragma once

// A one-shot request carried from DISPATCH_LEVEL to a worker thread at PASSIVE_LEVEL. The device's
// remove lock is held from queueing until the routine has returned, so removal waits for every
// request in flight; a request that cannot take the lock or get a work item is dropped.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/DeviceBinding.h"

// Runs at PASSIVE_LEVEL on a delayed worker thread with the remove lock held.
using DeferredWorkRoutine = void (*)(PVOID context, ULONG first, ULONG second);

class DeferredWorkItem
{
public:
    enum class RunWhen : UCHAR
    {
        Always,
        // The routine is skipped unless the PnP state is still `Started` when the item runs.
        Started,
    };

    // IRQL <= DISPATCH_LEVEL. The record comes from nonpaged pool with poolTag. STATUS_SUCCESS when
    // queued; otherwise nothing is queued and no lock is held.
    static NTSTATUS Queue(DeviceBinding* binding, ULONG poolTag, RunWhen when, DeferredWorkRoutine routine,
                          PVOID context, ULONG first = 0, ULONG second = 0);

    DeferredWorkItem(const DeferredWorkItem&) = delete;
    DeferredWorkItem& operator=(const DeferredWorkItem&) = delete;

private:
    DeferredWorkItem() = default;

    static void Run(PDEVICE_OBJECT deviceObject, PVOID context);

    PIO_WORKITEM m_WorkItem = nullptr;
    DeviceBinding* m_Binding = nullptr;
    DeferredWorkRoutine m_Routine = nullptr;
    PVOID m_Context = nullptr;
    ULONG m_First = 0;
    ULONG m_Second = 0;
    ULONG m_PoolTag = 0;
    RunWhen m_When = RunWhen::Always;
};
