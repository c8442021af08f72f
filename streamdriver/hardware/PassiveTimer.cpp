/*
 * Turns the expiries of a kernel timer into callbacks at PASSIVE_LEVEL. Start sets the timer,
 * TimerDpc packs each expiry into a TickRecord with its own work item, and TickWorkItem calls back
 * and frees both. A tick that gets no remove lock or no memory is dropped, and the periodic timer
 * simply goes on to the next. Cancel and Disarm clear m_Armed, which a tick tests just before the
 * callback.
 */
#include "streamdriver/hardware/PassiveTimer.h"

#include "streamdriver/hardware/PoolTags.h"

namespace
{

struct TickRecord
{
    PIO_WORKITEM WorkItem;
    PassiveTimer* Timer;
};
static_assert(sizeof(TickRecord) == 16);

} // namespace

PassiveTimer::PassiveTimer(DeviceBinding* binding, ULONG periodMs, PassiveTimerCallback callback,
                           PVOID context)
    : m_Binding(binding), m_PeriodMs(periodMs), m_Callback(callback), m_Context(context)
{
    KeInitializeDpc(&m_Dpc, &PassiveTimer::TimerDpc, this);
    KeInitializeTimer(&m_Timer);
}

// IRQL == PASSIVE_LEVEL.
PassiveTimer::~PassiveTimer()
{
    Cancel();
    // Cancel leaves work items that are already queued, and these still read this object. The wait
    // polls in steps of 1 ms: -10000 is a relative time in units of 100 ns.
    while (m_TicksInFlight != 0)
    {
        LARGE_INTEGER interval;
        interval.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

void PassiveTimer::SetCallback(PassiveTimerCallback callback, PVOID context)
{
    m_Callback = callback;
    m_Context = context;
}

BOOLEAN PassiveTimer::Start(ULONG periodMs)
{
    if (periodMs != 0)
    {
        m_PeriodMs = periodMs;
    }
    // Starting an armed timer again only sets it anew. Taking the remove lock a second time would
    // leave one hold behind, because Cancel and Disarm release one.
    if (!m_Armed)
    {
        if (!NT_SUCCESS(IoAcquireRemoveLock(m_Binding->GetRemoveLock(), this)))
        {
            return FALSE;
        }
        m_Armed = 1;
    }
    LARGE_INTEGER dueTime;
    // A negative due time is relative, in units of 100 ns, while the period argument is in
    // milliseconds: 15 ms gives -150000 and 15.
    dueTime.QuadPart = -static_cast<LONGLONG>(m_PeriodMs) * 10000;
    return KeSetTimerEx(&m_Timer, dueTime, static_cast<LONG>(m_PeriodMs), &m_Dpc);
}

// IRQL == PASSIVE_LEVEL.
void PassiveTimer::Cancel()
{
    // Remembered before the flag is cleared, so that the remove lock is released only if Start's
    // hold is still there; after Disarm it is not.
    const bool armed = m_Armed != 0;
    m_Armed = 0;
    KeCancelTimer(&m_Timer);
    // A DPC already queued would touch this object after its owner frees it, also after Disarm.
    KeFlushQueuedDpcs();
    if (armed)
    {
        IoReleaseRemoveLock(m_Binding->GetRemoveLock(), this);
    }
}

// IRQL <= DISPATCH_LEVEL.
void PassiveTimer::Disarm()
{
    if (!m_Armed)
    {
        return;
    }
    m_Armed = 0;
    KeCancelTimer(&m_Timer);
    IoReleaseRemoveLock(m_Binding->GetRemoveLock(), this);
}

// IRQL == DISPATCH_LEVEL.
void PassiveTimer::TimerDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<PassiveTimer*>(context);
    DeviceBinding* binding = self->m_Binding;
    // The tick takes a hold of its own, because the timer's hold may be released before the work
    // item runs.
    if (!binding->IsStarted() || !NT_SUCCESS(IoAcquireRemoveLock(binding->GetRemoveLock(), self)))
    {
        return;
    }
    auto* record = static_cast<TickRecord*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(TickRecord), kPoolTagTimerTick));
    if (record == nullptr)
    {
        IoReleaseRemoveLock(binding->GetRemoveLock(), self);
        return;
    }
    record->Timer = self;
    record->WorkItem = IoAllocateWorkItem(binding->GetFunctionalDevice());
    if (record->WorkItem == nullptr)
    {
        ExFreePoolWithTag(record, kPoolTagTimerTick);
        IoReleaseRemoveLock(binding->GetRemoveLock(), self);
        return;
    }
    // Counted before queueing: the work item may run and count down on another processor before
    // IoQueueWorkItem returns.
    InterlockedIncrement(&self->m_TicksInFlight);
    IoQueueWorkItem(record->WorkItem, &PassiveTimer::TickWorkItem, DelayedWorkQueue, record);
}

// IRQL == PASSIVE_LEVEL.
void PassiveTimer::TickWorkItem(PDEVICE_OBJECT, PVOID context)
{
    auto* record = static_cast<TickRecord*>(context);
    PassiveTimer* self = record->Timer;
    // Fetched while the timer surely exists. After the count goes down, self serves only as the
    // tag of the remove lock and is not dereferenced.
    PIO_REMOVE_LOCK removeLock = self->m_Binding->GetRemoveLock();
    if (self->m_Armed && self->m_Binding->IsStarted() && self->m_Callback != nullptr)
    {
        self->m_Callback(self->m_Context);
    }
    IoFreeWorkItem(record->WorkItem);
    ExFreePoolWithTag(record, kPoolTagTimerTick);
    // The timer may be freed from here on; removal may free the device once the lock is released.
    InterlockedDecrement(&self->m_TicksInFlight);
    IoReleaseRemoveLock(removeLock, self);
}
