#pragma once

// Kernel core: IRQL, spin locks, dispatcher objects and waits, timers and DPCs, time, threads
// and bug checks. IRQL rules are enforced by the verifier (a violation is a bug check).

#include "kernel/NtBase.h"
#include "kernel/NtStatus.h"
#include "machine/Dispatcher.h"
#include "machine/ExecutionContext.h"
#include "machine/TimedEvent.h"

namespace sim
{
class Thread;
}

using DISPATCHER_HEADER = sim::DispatcherHeader;

struct KEVENT
{
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

using KMUTEX = sim::MutexObject;
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

using KSEMAPHORE = sim::SemaphoreObject;
using PKSEMAPHORE = KSEMAPHORE*;

using KTHREAD = sim::Thread;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
using ETHREAD = sim::Thread;
using PETHREAD = ETHREAD*;

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1,
                                    PVOID systemArgument2);

// Runs at DISPATCH_LEVEL in the processor context; never on two contexts at once.
struct KDPC
{
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    KDPC* Next;       // processor queue link
    BOOLEAN Inserted; // queued and not yet started
};

struct KTIMER
{
    DISPATCHER_HEADER Header;
    sim::TimedEvent Event;
    LONG Period; // ms; 0 = one-shot
    PKDPC Dpc;
};
using PKTIMER = KTIMER*;

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

struct KSPIN_LOCK_QUEUE
{
    KSPIN_LOCK_QUEUE* Next;
    PKSPIN_LOCK Lock;
};

struct KLOCK_QUEUE_HANDLE
{
    KSPIN_LOCK_QUEUE LockQueue;
    KIRQL OldIrql;
};
using PKLOCK_QUEUE_HANDLE = KLOCK_QUEUE_HANDLE*;

#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1
#define IO_SOUND_INCREMENT 8
#define MAXIMUM_WAIT_OBJECTS 64
#define THREAD_WAIT_OBJECTS 3

struct KWAIT_BLOCK
{
    PVOID Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;

extern "C"
{

    // IRQL of the current context. Threads start at PASSIVE_LEVEL; DPCs run at DISPATCH_LEVEL.
    KIRQL KeGetCurrentIrql();
    void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
    void KeLowerIrql(KIRQL newIrql);
    KIRQL KeRaiseIrqlToDpcLevel();

    // Spin locks: acquiring raises to DISPATCH_LEVEL; releasing restores the given IRQL. Nothing may
    // block while one is held; acquiring one the context already holds is a bug check.
    void KeInitializeSpinLock(PKSPIN_LOCK spinLock);
    KIRQL KfAcquireSpinLock(PKSPIN_LOCK spinLock);
    void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
    void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
    void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);
    BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
    void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle);
    void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE lockHandle);

    // Events; KeSetEvent/KeResetEvent return the previous state. IRQL <= DISPATCH_LEVEL.
    void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
    LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
    LONG KeResetEvent(PRKEVENT event);
    void KeClearEvent(PRKEVENT event);
    LONG KeReadStateEvent(PRKEVENT event);

    // Mutexes are recursive for their owner; acquire with KeWaitForSingleObject.
    void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
    LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
    LONG KeReadStateMutex(PRKMUTEX mutex);

    // Time-outs: negative = relative, positive = absolute system time, in 100 ns; NULL = none.
    // A non-zero time-out requires IRQL <= APC_LEVEL. Results: STATUS_WAIT_0 + index, STATUS_TIMEOUT.
    NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                                   BOOLEAN alertable, PLARGE_INTEGER timeout);
    NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType,
                                      KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                                      PLARGE_INTEGER timeout, PKWAIT_BLOCK waitBlockArray);
    NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

    // DPCs run in the processor context at DISPATCH_LEVEL, before any thread resumes; one queued
    // from below DISPATCH_LEVEL runs at once.
    void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
    BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
    BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
    // PASSIVE_LEVEL: returns once every queued DPC has run.
    void KeFlushQueuedDpcs();

    // Timers. Due time as for waits; the period in ms. KeSetTimerEx returns TRUE when the timer was
    // already set. KeCancelTimer returns TRUE when it was set; it neither waits for nor removes a DPC
    // the timer already queued. Expiry is rounded up to the clock interval (ExSetTimerResolution).
    void KeInitializeTimer(PKTIMER timer);
    void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
    BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
    BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
    BOOLEAN KeCancelTimer(PKTIMER timer);
    BOOLEAN KeReadStateTimer(PKTIMER timer);
    // Requests (set TRUE) or releases a finer clock interval in 100 ns; returns the interval in force.
    ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

    // Time, all from the machine's clock.
    LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
    void KeQueryTickCount(PLARGE_INTEGER tickCount);
    ULONG KeQueryTimeIncrement();
    ULONGLONG KeQueryInterruptTime();
    void KeQuerySystemTime(PLARGE_INTEGER currentTime);

    PKTHREAD KeGetCurrentThread();
    PETHREAD PsGetCurrentThread();
    ULONG KeGetCurrentProcessorNumber();

    // Halts the machine: throws sim::BugCheck. The trailing arguments record the caller's location.
    [[noreturn]] void KeBugCheckEx(ULONG bugCheckCode, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                                   const char* file = __builtin_FILE(), int line = __builtin_LINE());
}

inline void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql)
{
    *oldIrql = KfAcquireSpinLock(spinLock);
}

namespace sim
{
// The checked forms of the in-stack queued spin lock: they take what the inline routines below
// pass on (a lock found held, an IRQL above DISPATCH_LEVEL, a release that lowers the IRQL or is
// not the owner's) and report or finish it.
void AcquireQueuedSpinLockChecked(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle);
void ReleaseQueuedSpinLockChecked(PKLOCK_QUEUE_HANDLE lockHandle);
} // namespace sim

// Taken and released many times a millisecond on the streaming path: the common case (a free lock
// taken at DISPATCH_LEVEL, released by its owner at DISPATCH_LEVEL with nothing to lower) runs
// inline, everything else in the checked forms (also a lock taken at PASSIVE_LEVEL, which is a
// step of a thread, Scheduler::SetStepHook).
inline void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    sim::ExecutionContext& context = sim::Current();
    if (context.Irql != DISPATCH_LEVEL || *spinLock != 0) [[unlikely]]
    {
        sim::AcquireQueuedSpinLockChecked(spinLock, lockHandle);
        return;
    }
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
    lockHandle->OldIrql = context.Irql;
    context.Irql = DISPATCH_LEVEL;
    *spinLock = reinterpret_cast<KSPIN_LOCK>(&context);
    ++context.SpinLocksHeld;
}

// The release compares the caller's context with the owner's that the lock word holds, without
// asking first whether that context belongs to the running machine: the owner's was checked when it
// took the lock, so a caller found to be the owner needs no check of its own.
inline void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE lockHandle)
{
    sim::ExecutionContext* context = sim::detail::t_Context;
    PKSPIN_LOCK spinLock = lockHandle->LockQueue.Lock;
    if (context == nullptr || *spinLock != reinterpret_cast<KSPIN_LOCK>(context) ||
        context->Irql != DISPATCH_LEVEL || lockHandle->OldIrql != DISPATCH_LEVEL) [[unlikely]]
    {
        sim::ReleaseQueuedSpinLockChecked(lockHandle);
        return;
    }
    *spinLock = 0;
    --context->SpinLocksHeld;
}
