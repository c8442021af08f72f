/*
 * Queue takes the remove lock, builds a record and hands it to a system worker; Run calls the
 * routine, then frees the work item and the record and releases the lock. Each failure in Queue
 * undoes the steps before it in reverse order.
 */
#include "streamdriver/hardware/DeferredWorkItem.h"

#include <new>

NTSTATUS DeferredWorkItem::Queue(DeviceBinding* binding, ULONG poolTag, RunWhen when,
                                 DeferredWorkRoutine routine, PVOID context, ULONG first, ULONG second)
{
    PIO_REMOVE_LOCK removeLock = binding->GetRemoveLock();
    NTSTATUS status = IoAcquireRemoveLock(removeLock, binding);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    PVOID memory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(DeferredWorkItem), poolTag);
    if (memory == nullptr)
    {
        IoReleaseRemoveLock(removeLock, binding);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* item = new (memory) DeferredWorkItem();
    item->m_WorkItem = IoAllocateWorkItem(binding->GetFunctionalDevice());
    if (item->m_WorkItem == nullptr)
    {
        ExFreePoolWithTag(memory, poolTag);
        IoReleaseRemoveLock(removeLock, binding);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Every field must be set before IoQueueWorkItem: the worker may run and free the record
    // before that call returns, so Queue does not touch it afterwards.
    item->m_Binding = binding;
    item->m_Routine = routine;
    item->m_Context = context;
    item->m_First = first;
    item->m_Second = second;
    item->m_PoolTag = poolTag;
    item->m_When = when;
    IoQueueWorkItem(item->m_WorkItem, &DeferredWorkItem::Run, DelayedWorkQueue, item);
    return STATUS_SUCCESS;
}

// IRQL == PASSIVE_LEVEL.
void DeferredWorkItem::Run(PDEVICE_OBJECT, PVOID context)
{
    auto* item = static_cast<DeferredWorkItem*>(context);
    DeviceBinding* binding = item->m_Binding;
    if (item->m_When == RunWhen::Always || binding->IsStarted())
    {
        item->m_Routine(item->m_Context, item->m_First, item->m_Second);
    }
    // The tag and the binding are held in locals because the record is gone by the time the lock
    // is released.
    const ULONG poolTag = item->m_PoolTag;
    IoFreeWorkItem(item->m_WorkItem);
    ExFreePoolWithTag(item, poolTag);
    // Removal may free the device once the lock is released.
    IoReleaseRemoveLock(binding->GetRemoveLock(), binding);
}
