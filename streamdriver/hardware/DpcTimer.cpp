/*
 * Ties a kernel timer to the device's remove lock, so that a removal waiting on the lock cannot
 * finish while the timer is armed. Arm takes one hold, and Cancel, which the destructor also runs,
 * gives it back once no queued DPC is left.
 */
#include "streamdriver/hardware/DpcTimer.h"

DpcTimer::DpcTimer(DeviceBinding* binding, DpcTimerCallback callback, PVOID context)
    : m_Binding(binding), m_Callback(callback), m_Context(context)
{
    KeInitializeDpc(&m_Dpc, &DpcTimer::TimerDpc, this);
    KeInitializeTimer(&m_Timer);
}

DpcTimer::~DpcTimer()
{
    Cancel();
}

bool DpcTimer::Arm(LONGLONG dueTime, LONG periodMs)
{
    // The hold belongs to the armed state, not to each setting: a one-shot timer that has fired
    // still counts as armed until Cancel.
    if (!m_Armed)
    {
        if (!NT_SUCCESS(IoAcquireRemoveLock(m_Binding->GetRemoveLock(), this)))
        {
            return false;
        }
        m_Armed = 1;
    }
    LARGE_INTEGER due;
    due.QuadPart = dueTime;
    KeSetTimerEx(&m_Timer, due, periodMs, &m_Dpc);
    return true;
}

// IRQL == PASSIVE_LEVEL.
bool DpcTimer::Cancel()
{
    if (!m_Armed)
    {
        return false;
    }
    m_Armed = 0;
    const bool wasSet = KeCancelTimer(&m_Timer) != FALSE;
    // A DPC already queued would run on this record after its owner frees it.
    KeFlushQueuedDpcs();
    IoReleaseRemoveLock(m_Binding->GetRemoveLock(), this);
    return wasSet;
}

// IRQL == DISPATCH_LEVEL.
void DpcTimer::TimerDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<DpcTimer*>(context);
    PIO_REMOVE_LOCK removeLock = self->m_Binding->GetRemoveLock();
    if (!self->m_Binding->IsStarted() || !NT_SUCCESS(IoAcquireRemoveLock(removeLock, self)))
    {
        return;
    }
    self->m_Callback(self->m_Context);
    IoReleaseRemoveLock(removeLock, self);
}
