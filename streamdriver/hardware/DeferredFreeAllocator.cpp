/*
 * Forwards allocations unchanged and sorts frees by IRQL: up to APC_LEVEL they go straight to the
 * inner allocator, above it they wait in a fixed array until Flush or the destructor hands them
 * on. The spin lock guards only the array and its count.
 */
#include "streamdriver/hardware/DeferredFreeAllocator.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

DeferredFreeAllocator::DeferredFreeAllocator(RingAllocator* inner) : m_Inner(inner)
{
    KeInitializeSpinLock(&m_Lock);
}

DeferredFreeAllocator::~DeferredFreeAllocator()
{
    Flush();
}

PVOID DeferredFreeAllocator::Allocate(ULONG bytes, PVOID* handle)
{
    return m_Inner->Allocate(bytes, handle);
}

void DeferredFreeAllocator::Free(PVOID storage, PVOID handle)
{
    if (KeGetCurrentIrql() <= APC_LEVEL)
    {
        m_Inner->Free(storage, handle);
        return;
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    const bool parked = m_ParkedCount < kParkedSlots;
    if (parked)
    {
        m_Parked[m_ParkedCount++] = {storage, handle};
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    // Never lose storage: with every slot taken it is freed at once.
    if (!parked)
    {
        m_Inner->Free(storage, handle);
    }
}

void DeferredFreeAllocator::Flush()
{
    if (KeGetCurrentIrql() > APC_LEVEL)
    {
        return;
    }
    // Takes one entry per pass, newest first, and drops the lock before freeing, because holding
    // it raises the IRQL to DISPATCH_LEVEL. A null Storage is the sign of an empty array, so
    // parked storage must not be null.
    for (;;)
    {
        Parked entry = {};
        KLOCK_QUEUE_HANDLE lockHandle;
        KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
        if (m_ParkedCount != 0)
        {
            entry = m_Parked[--m_ParkedCount];
        }
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        if (entry.Storage == nullptr)
        {
            return;
        }
        m_Inner->Free(entry.Storage, entry.Handle);
    }
}

ULONG DeferredFreeAllocator::ParkedCount()
{
    QueuedSpinLockGuard guard(m_Lock);
    return m_ParkedCount;
}
