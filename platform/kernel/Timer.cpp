// DPCs, timers, the clock routines, bug checks and the OS version.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"

#include <climits>

namespace
{

// Looked up on each call instead of being kept, so it follows whichever machine is current.
sim::Scheduler& Sched()
{
    return sim::Machine::Current().GetScheduler();
}

// Next multiple of interval at or after time: with interval 10, 21 gives 30 and 20 stays 20.
// Expects a time that is not negative and an interval above 0.
LONGLONG RoundUp(LONGLONG time, LONGLONG interval)
{
    return (time + interval - 1) / interval * interval;
}

// Expiry callback that KeInitializeTimerEx stores in the timer's event. It signals the timer,
// re-arms it when periodic, then queues its DPC.
void OnTimer(sim::TimedEvent* event)
{
    auto* timer = static_cast<KTIMER*>(event->Context);
    sim::Machine& machine = sim::Machine::Current();
    sim::Scheduler& scheduler = machine.GetScheduler();
    // Copied first, because Schedule below is handed the same event while the DPC arguments still
    // need this expiry's time.
    LONGLONG due = event->Due;
    timer->Header.SignalState = 1;
    scheduler.Signal(timer->Header);
    if (timer->Period > 0)
    {
        LONGLONG interval = machine.GetKernel().ClockInterval();
        // Counted from the due time, not from the current time, so a late callback does not push
        // later expiries back. With interval 10, due 100 and a period of 25 ticks, the next is
        // 130.
        scheduler.Schedule(timer->Event, RoundUp(due + timer->Period * sim::kTicksPerMs, interval));
    }
    if (timer->Dpc != nullptr)
    {
        LARGE_INTEGER systemTime;
        systemTime.QuadPart = due + machine.Config().BootSystemTime;
        // Passes the expiry's system time as low and high halves. The cast to ULONG keeps a
        // negative high half from being sign-extended into the pointer. If the DPC is still
        // queued, the call returns FALSE and the earlier arguments stay.
        KeInsertQueueDpc(
            timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.LowPart)),
            reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(systemTime.u.HighPart))));
    }
}

} // namespace

extern "C"
{

    void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext)
    {
        dpc->DeferredRoutine = deferredRoutine;
        dpc->DeferredContext = deferredContext;
        dpc->SystemArgument1 = nullptr;
        dpc->SystemArgument2 = nullptr;
        dpc->Next = nullptr;
        dpc->Inserted = FALSE;
    }

    BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2)
    {
        // A DPC is queued once at a time. Returning before the assignments keeps the arguments of
        // the pending call.
        if (dpc->Inserted)
        {
            return FALSE;
        }
        dpc->SystemArgument1 = systemArgument1;
        dpc->SystemArgument2 = systemArgument2;
        return Sched().QueueDpc(*dpc) ? TRUE : FALSE;
    }

    BOOLEAN KeRemoveQueueDpc(PRKDPC dpc)
    {
        return Sched().RemoveDpc(*dpc) ? TRUE : FALSE;
    }

    void KeFlushQueuedDpcs()
    {
        sim::RequireIrql(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
        Sched().DrainDpcs();
    }

    void KeInitializeTimer(PKTIMER timer)
    {
        KeInitializeTimerEx(timer, NotificationTimer);
    }

    void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
    {
        sim::InitializeDispatcher(
            timer->Header, type == NotificationTimer ? sim::kNotificationTimer : sim::kSynchronizationTimer,
            0);
        // Wipes the event, so this must not be run on a timer that is still set. Callback also
        // serves as the mark of an initialised timer that KeSetTimerEx checks.
        timer->Event = sim::TimedEvent{};
        timer->Event.Callback = &OnTimer;
        timer->Event.Context = timer;
        timer->Event.Kind = sim::kTimedEventTimer;
        timer->Period = 0;
        timer->Dpc = nullptr;
    }

    BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
    {
        return KeSetTimerEx(timer, dueTime, 0, dpc);
    }

    BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "KeSetTimerEx");
        if (timer->Event.Callback != &OnTimer)
        {
            sim::RaiseBugCheck(sim::kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(timer), 0, 0, 0,
                               "KeSetTimerEx on a timer that was never initialised");
        }
        sim::Machine& machine = sim::Machine::Current();
        sim::Scheduler& scheduler = machine.GetScheduler();
        // Takes a pending expiry out before the fields change; the result tells the caller whether
        // the timer was already set.
        bool wasSet = scheduler.Cancel(timer->Event);
        timer->Header.SignalState = 0;
        // A negative period acts like 0, a single expiry. Period and Dpc are stored before
        // Schedule because OnTimer reads them.
        timer->Period = period > 0 ? period : 0;
        timer->Dpc = dpc;
        LONGLONG now = machine.Now();
        // Negative means relative: with now at 1000, -250 gives 1250. Otherwise it is a system
        // time, and taking off the boot time gives machine time: with boot at 5000, 6400 becomes
        // 1400.
        LONGLONG due = dueTime.QuadPart < 0 ? now - dueTime.QuadPart
                                            : dueTime.QuadPart - machine.Config().BootSystemTime;
        // A moment already past expires on the first clock tick at or after now.
        if (due < now)
        {
            due = now;
        }
        scheduler.Schedule(timer->Event, RoundUp(due, machine.GetKernel().ClockInterval()));
        return wasSet ? TRUE : FALSE;
    }

    BOOLEAN KeCancelTimer(PKTIMER timer)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "KeCancelTimer");
        // Ends a periodic timer too, since re-arming happens in OnTimer. SignalState and the Dpc
        // field are not changed here.
        return Sched().Cancel(timer->Event) ? TRUE : FALSE;
    }

    BOOLEAN KeReadStateTimer(PKTIMER timer)
    {
        return timer->Header.SignalState > 0 ? TRUE : FALSE;
    }

    ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution)
    {
        return sim::CurrentKernel().SetTimerResolution(desiredTime, setResolution != FALSE);
    }

    LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency)
    {
        sim::Machine& machine = sim::Machine::Current();
        LONGLONG frequency = machine.Config().QpcFrequency;
        if (performanceFrequency != nullptr)
        {
            performanceFrequency->QuadPart = frequency;
        }
        // Whole seconds and the rest apart: the same value as the product over the tick rate, without
        // a 128-bit division while both parts fit in 64 bits.
        const LONGLONG now = machine.Now();
        const LONGLONG seconds = now / sim::kTicksPerSecond;
        LARGE_INTEGER counter;
        // The order matters: frequency is known to be positive before it divides. The third test
        // keeps the remainder times frequency within 64 bits, the last keeps the sum within them.
        if (now >= 0 && frequency > 0 && frequency <= LLONG_MAX / sim::kTicksPerSecond &&
            seconds < LLONG_MAX / frequency)
        {
            // At 2.5 seconds and a frequency of 1000, this adds 2 * 1000 and half a second's 500
            // to get 2500.
            counter.QuadPart =
                seconds * frequency + now % sim::kTicksPerSecond * frequency / sim::kTicksPerSecond;
        }
        else
        {
            counter.QuadPart =
                static_cast<LONGLONG>(static_cast<__int128>(now) * frequency / sim::kTicksPerSecond);
        }
        return counter;
    }

    void KeQueryTickCount(PLARGE_INTEGER tickCount)
    {
        sim::Machine& machine = sim::Machine::Current();
        // Whole increments, rounded down: 49 with an increment of 10 gives 4. It uses the
        // configured increment, not the ClockInterval that timers round to.
        tickCount->QuadPart = machine.Now() / machine.Config().TimeIncrement;
    }

    ULONG KeQueryTimeIncrement()
    {
        return sim::Machine::Current().Config().TimeIncrement;
    }

    ULONGLONG KeQueryInterruptTime()
    {
        return static_cast<ULONGLONG>(sim::Machine::Current().Now());
    }

    void KeQuerySystemTime(PLARGE_INTEGER currentTime)
    {
        sim::Machine& machine = sim::Machine::Current();
        // The reverse of the conversion in KeSetTimerEx, so a value read here plus an offset works
        // as an absolute due time.
        currentTime->QuadPart = machine.Config().BootSystemTime + machine.Now();
    }

    void KeBugCheckEx(ULONG bugCheckCode, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                      const char* file, int line)
    {
        sim::RaiseBugCheck(bugCheckCode, p1, p2, p3, p4,
                           "KeBugCheckEx at " + std::string(file) + ":" + std::to_string(line));
    }

    BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version)
    {
        return version <= sim::Machine::Current().Config().OsVersion ? TRUE : FALSE;
    }
}
