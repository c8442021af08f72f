// Events, mutexes, waits and system threads over the scheduler's dispatcher objects.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"

namespace
{

// Looks the scheduler up on every call instead of caching it, so each routine acts on the machine
// that is current at that moment.
sim::Scheduler& Sched()
{
    return sim::Machine::Current().GetScheduler();
}

// Absolute virtual deadline of a kernel time-out (negative relative, positive absolute).
LONGLONG Deadline(const LARGE_INTEGER* timeout)
{
    if (timeout == nullptr)
    {
        // No time-out pointer means wait for ever, which is different from a pointer to zero,
        // handled below as a poll.
        return sim::kNoDeadline;
    }
    sim::Machine& machine = sim::Machine::Current();
    LONGLONG now = machine.Now();
    if (timeout->QuadPart < 0)
    {
        // Relative time-outs arrive negative. At now = 1000 a value of -500 gives the deadline
        // 1500. The comparison is written as a subtraction so that now + relative is computed only
        // when it fits; a longer time-out saturates to kNoDeadline.
        LONGLONG relative = -timeout->QuadPart;
        return relative > sim::kNoDeadline - now ? sim::kNoDeadline : now + relative;
    }
    if (timeout->QuadPart == 0)
    {
        return now;
    }
    // Absolute time-outs count in system time, the scheduler in time since boot. With
    // BootSystemTime 3000, a time-out of 5000 becomes 2000; if now is already 2500 the result is
    // raised to 2500, so a moment in the past acts as a poll.
    LONGLONG absolute = timeout->QuadPart - machine.Config().BootSystemTime;
    return absolute < now ? now : absolute;
}

// A deadline equal to the current time cannot block, so it passes at any IRQL. Everything else,
// including kNoDeadline, is reported above APC_LEVEL. The caller must pass a deadline computed at
// the same virtual time, or a poll would be taken for a real wait.
void CheckWaitIrql(LONGLONG deadline, const char* routine)
{
    if (deadline != sim::Machine::Current().Now())
    {
        sim::ExecutionContext& context = sim::Current();
        if (context.Irql > APC_LEVEL)
        {
            sim::VerifierFail(sim::kVerifierWaitAtDispatch, std::string(routine) +
                                                                " with a non-zero time-out at IRQL " +
                                                                std::to_string(context.Irql));
        }
    }
}

} // namespace

extern "C"
{

    void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
    {
        sim::InitializeDispatcher(
            event->Header, type == NotificationEvent ? sim::kNotificationEvent : sim::kSynchronizationEvent,
            state ? 1 : 0);
    }

    LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "KeSetEvent");
        const LONG previous = Sched().SetEvent(event->Header);
        // The previous state is already saved here, so whatever happens at the interleave point
        // cannot change the value returned.
        sim::InterleavePoint();
        return previous;
    }

    LONG KeResetEvent(PRKEVENT event)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "KeResetEvent");
        // The interleave point comes before the reset, so an event set there is still cleared and
        // shows up in the returned previous state.
        sim::InterleavePoint();
        return Sched().ResetEvent(event->Header);
    }

    void KeClearEvent(PRKEVENT event)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "KeClearEvent");
        Sched().ResetEvent(event->Header);
    }

    LONG KeReadStateEvent(PRKEVENT event)
    {
        return event->Header.SignalState;
    }

    void KeInitializeMutex(PRKMUTEX mutex, ULONG)
    {
        // A mutex starts with signal state 1, meaning free, which fits the null owner and zero
        // recursion set next.
        sim::InitializeDispatcher(mutex->Header, sim::kMutex, 1);
        mutex->Owner = nullptr;
        mutex->Recursion = 0;
        mutex->Abandoned = FALSE;
    }

    LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "KeReleaseMutex");
        LONG previous = 0;
        // ReleaseMutex fails when the calling thread is not the owner. That is a bug check with
        // the mutex address as first parameter, not an error the caller can handle.
        if (!Sched().ReleaseMutex(*mutex, &previous))
        {
            sim::RaiseBugCheck(sim::kBugCheckThreadNotMutexOwner, reinterpret_cast<ULONG_PTR>(mutex), 0, 0, 0,
                               "KeReleaseMutex by a thread that does not own the mutex");
        }
        sim::InterleavePoint();
        return previous;
    }

    LONG KeReadStateMutex(PRKMUTEX mutex)
    {
        return mutex->Header.SignalState;
    }

    NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                   PLARGE_INTEGER timeout)
    {
        // The deadline is fixed and checked before the interleave point. If virtual time moved
        // there first, a zero time-out would no longer equal the current time and would fail the
        // IRQL check.
        LONGLONG deadline = Deadline(timeout);
        CheckWaitIrql(deadline, "KeWaitForSingleObject");
        sim::InterleavePoint();
        // The cast relies on each waitable object starting with its DISPATCHER_HEADER; an object
        // with the header elsewhere would be misread.
        auto* header = static_cast<DISPATCHER_HEADER*>(object);
        return Sched().Wait(1, &header, false, deadline, "KeWaitForSingleObject");
    }

    NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON,
                                      KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout,
                                      PKWAIT_BLOCK waitBlockArray)
    {
        // The upper bound also protects the fixed headers array below. The caller's wait blocks
        // are only tested for presence: more than THREAD_WAIT_OBJECTS objects need a non-null
        // array, but nothing is stored in it.
        if (count == 0 || count > MAXIMUM_WAIT_OBJECTS ||
            (count > THREAD_WAIT_OBJECTS && waitBlockArray == nullptr))
        {
            sim::RaiseBugCheck(sim::kBugCheckMaximumWaitObjectsExceeded, count, 0, 0, 0,
                               "KeWaitForMultipleObjects: more objects than wait blocks");
        }
        LONGLONG deadline = Deadline(timeout);
        CheckWaitIrql(deadline, "KeWaitForMultipleObjects");
        sim::InterleavePoint();
        DISPATCHER_HEADER* headers[MAXIMUM_WAIT_OBJECTS];
        for (ULONG i = 0; i < count; ++i)
        {
            headers[i] = static_cast<DISPATCHER_HEADER*>(object[i]);
        }
        return Sched().Wait(count, headers, waitType == WaitAll, deadline, "KeWaitForMultipleObjects");
    }

    NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval)
    {
        // A delay is refused at DISPATCH_LEVEL even when the interval is zero, unlike the waits
        // above, which allow a poll there.
        sim::RequireIrql(APC_LEVEL, "KeDelayExecutionThread");
        Sched().Delay(Deadline(interval), "KeDelayExecutionThread");
        return STATUS_SUCCESS;
    }

    PKTHREAD KeGetCurrentThread()
    {
        return sim::Current().Owner;
    }

    PETHREAD PsGetCurrentThread()
    {
        return sim::Current().Owner;
    }

    ULONG KeGetCurrentProcessorNumber()
    {
        // The machine has a single processor as far as drivers can tell.
        return 0;
    }

    NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES, HANDLE,
                                  PCLIENT_ID, PKSTART_ROUTINE startRoutine, PVOID startContext)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "PsCreateSystemThread");
        sim::Machine& machine = sim::Machine::Current();
        // The thread comes with a creation reference. It is dropped only after Insert has made the
        // handle, so the object cannot vanish in between. A desired access of zero is replaced by
        // THREAD_ALL_ACCESS.
        sim::Thread* thread = machine.GetScheduler().CreateThread(
            "system-" + std::to_string(sim::CurrentKernel().NextThreadNumber()), startRoutine, startContext);
        *threadHandle =
            machine.GetObjects().Insert(thread, desiredAccess != 0 ? desiredAccess : THREAD_ALL_ACCESS, true);
        machine.GetObjects().Dereference(thread);
        return STATUS_SUCCESS;
    }

    NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "PsTerminateSystemThread");
        // ExitThread must not return, since no status is returned after it.
        Sched().ExitThread(static_cast<DWORD>(exitStatus));
    }
}
