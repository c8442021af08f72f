/*
 * Runs the threads of a simulated machine one at a time on real OS threads: m_Baton names the one
 * whose turn it is, and a thread that blocks, yields or ends passes it on through Dispatch.
 * Dispatch runs queued DPCs first, then runnable threads, then timed events that are due, and
 * otherwise moves simulated time to the next due entry. DPCs and timer callbacks borrow the stack
 * of the thread that found them, with m_Lock dropped meanwhile. BeginShutdown turns adopted
 * threads away, and Shutdown then ends the remaining ones in turn.
 */
#include "machine/Scheduler.h"

#include "common/Interleave.h"
#include "kernel/NtKe.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"

#include <cstdio>
#include <iterator>
#include <linux/futex.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace sim
{

namespace
{

// Wait results only the scheduler hands out: the main thread's wait ended by a halt or deadlock,
// a wait ended by machine shutdown.
constexpr NTSTATUS kStatusHalted = static_cast<NTSTATUS>(0xE0000001);
// Wait turns these codes into an exception or a plain timeout, so its callers do not see them as
// results.
constexpr NTSTATUS kStatusDeadlock = static_cast<NTSTATUS>(0xE0000002);
constexpr NTSTATUS kStatusShutdown = static_cast<NTSTATUS>(0xE0000003);

// Queued events are indexed by address above kIndexAbove and until they drop to kIndexBelow.
constexpr SIZE_T kIndexAbove = 64;
// The gap between the marks keeps the index from being rebuilt each time the count wavers: it is
// built at 65 queued objects and dropped again at 16.
constexpr SIZE_T kIndexBelow = 16;
// The index's kind for a queued DPC (timed events keep their own kinds).
constexpr ULONG kIndexedDpc = 0x100;

// Unwinds a simulated thread's stack (termination, PsTerminateSystemThread).
struct ThreadExitSignal
{
    // RunThread copies this into the Thread. Threads ended by shutdown or a halt throw 0.
    DWORD ExitCode;
};

using detail::t_Context;
using detail::t_Generation;

// InterleaveShield scopes of the calling thread.
thread_local int t_Shields = 0;

// Releases an adopted foreign thread when its OS thread ends.
struct AdoptionGuard
{
    // Null once the thread has left by itself or was turned away, so the destructor has nothing to
    // release.
    Thread* Adopted = nullptr;
    // The machine the adoption belongs to. A guard that outlives that machine must not reach into
    // the next one.
    ULONG Generation = 0;
    ~AdoptionGuard();
};
thread_local AdoptionGuard t_Adoption;

// The lowest real-time priority is enough to come before every ordinary host thread. Linux by
// default throttles real-time threads that never sleep, so a runaway machine cannot take a
// processor whole.
bool RaiseToHostPriority()
{
    sched_param param = {};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Fails where the process may not use real-time scheduling. AdoptMain keeps the result in
    // m_HostPriority, so later threads do not try in vain.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

const char* TypeName(UCHAR type)
{
    switch (type)
    {
    case kNotificationEvent:
        return "notification event";
    case kSynchronizationEvent:
        return "synchronization event";
    case kMutex:
        return "mutex";
    case kSemaphore:
        return "semaphore";
    case kThreadObject:
        return "thread";
    case kNotificationTimer:
    case kSynchronizationTimer:
        return "timer";
    default:
        return "object";
    }
}

} // namespace

// Written with relaxed stores, as hints. InterleavePoint and OnStep look again at the real state
// under m_Lock, so a stale read costs a skipped or a wasted call and no more.
bool g_Interleaving = false;
bool g_StepHooked = false;

void InterleaveSlow()
{
    if (Machine::IsRunning())
    {
        Machine::Current().GetScheduler().InterleavePoint();
    }
}

bool AtStepSlow(Scheduler::Step step, void* object)
{
    return Machine::IsRunning() && Machine::Current().GetScheduler().OnStep(step, object);
}

// Shields count per OS thread, so they may nest. InterleavePoint and OnStep do nothing on this
// thread until the outermost one is gone.
InterleaveShield::InterleaveShield()
{
    ++t_Shields;
}

InterleaveShield::~InterleaveShield()
{
    --t_Shields;
}

namespace detail
{
// The context the calling OS thread acts in. RunProcessor swaps in m_Processor for the length of a
// callback, so the same OS thread is at times a simulated thread and at times the processor.
thread_local constinit ExecutionContext* t_Context = nullptr;
// Compared with Machine::Generation() before t_Context is used, because a host thread can still
// carry the pointer of an earlier machine.
thread_local constinit ULONG t_Generation = 0;
} // namespace detail

ExecutionContext& AdoptCurrent()
{
    return Machine::Current().GetScheduler().Adopt();
}

// Drops the wait list without walking it, so no thread may be waiting on the object when this is
// called.
void InitializeDispatcher(DispatcherHeader& header, DispatcherType type, LONG signalState)
{
    header.Type = type;
    header.SignalState = signalState;
    header.WaitListHead = nullptr;
    header.WaitListTail = nullptr;
}

// hostPriority counts only together with realTime. The constructor starts no thread; the booting
// thread joins later through AdoptMain.
Scheduler::Scheduler(ObjectManager& objects, bool realTime, bool hostPriority)
    : m_Objects(objects), m_RealTime(realTime), m_WantHostPriority(realTime && hostPriority)
{
    m_Heap.reserve(256);
    m_Processor.Irql = DISPATCH_LEVEL;
    m_Processor.IsProcessor = true;
    // The processor needs an owner for code that asks for the current thread, though no OS thread
    // belongs to it. It stays out of m_Threads, so Shutdown does not try to end it and the reports
    // do not list it.
    m_ProcessorThread = m_Objects.Create<Thread>(g_ThreadObjectType);
    InitializeDispatcher(m_ProcessorThread->Header, kThreadObject, 0);
    m_ProcessorThread->Name = "processor";
    m_ProcessorThread->State = ThreadState::Running;
    m_Processor.Owner = m_ProcessorThread;
    // WallNow measures from this moment.
    m_WallBase = std::chrono::steady_clock::now();
}

Scheduler::~Scheduler()
{
    __atomic_store_n(&g_Interleaving, false, __ATOMIC_RELAXED);
    __atomic_store_n(&g_StepHooked, false, __ATOMIC_RELAXED);
    // Joins the OS threads, which still use their Thread objects, before the references are
    // dropped below.
    Shutdown();
    for (Thread* thread : m_Threads)
    {
        m_Objects.Dereference(thread);
    }
    m_Objects.Dereference(m_ProcessorThread);
}

AdoptionGuard::~AdoptionGuard()
{
    // LeaveAdopted clears Adopted, so a thread that left through ExitThread is not released a
    // second time when its OS thread ends.
    if (Adopted != nullptr && Generation == Machine::Generation() && Machine::IsRunning())
    {
        Machine::Current().GetScheduler().LeaveAdopted();
    }
}

// Caller holds m_Lock. The reference from Create belongs to m_Threads and lasts until the
// destructor, so an exited thread stays listed and can still be named or waited on.
Thread* Scheduler::NewThread(const std::string& name)
{
    Thread* thread = m_Objects.Create<Thread>(g_ThreadObjectType);
    InitializeDispatcher(thread->Header, kThreadObject, 0);
    thread->Name = name;
    // Without interleaving the priorities are not looked at and the order of the runnable queue
    // decides.
    thread->m_Priority = m_Interleaving ? NextPriority() : 0;
    thread->Context.Owner = thread;
    m_Threads.push_back(thread);
    return thread;
}

void Scheduler::AdoptMain()
{
    if (m_WantHostPriority)
    {
        // Memory locked, and every mapping populated as it is made (thread stacks, buffers reserved
        // ahead): a page fault on the paced path costs a wake-up's worth of time.
        m_MemoryLocked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
        // Kept so that Shutdown can give the booting thread its former scheduling back. If that
        // cannot be read, the priority is not raised either.
        m_BootThread = pthread_self();
        if (pthread_getschedparam(m_BootThread, &m_BootPolicy, &m_BootParam) == 0)
        {
            m_HostPriority = RaiseToHostPriority();
        }
    }
    std::unique_lock lock(m_Lock);
    Thread* thread = NewThread("main");
    thread->State = ThreadState::Running;
    m_Main = thread;
    // The booting thread starts out holding the baton, so threads it creates stay parked until it
    // first waits or yields.
    m_Baton = thread;
    t_Context = &thread->Context;
    t_Generation = Machine::Generation();
}

// TryAdopt gives null in two cases: adoption is already refused, or shutdown began while the
// thread was queued for the baton. Both become the exception here.
ExecutionContext& Scheduler::Adopt()
{
    if (ExecutionContext* context = TryAdopt())
    {
        return *context;
    }
    throw std::logic_error("a thread from outside entered the machine after its shutdown began");
}

// Gives a host thread a Thread of its own, then takes the baton if it is free or queues for it
// like a simulated thread. It returns once the caller holds the baton, or with null.
ExecutionContext* Scheduler::TryAdopt()
{
    std::unique_lock lock(m_Lock);
    if (m_RefusesAdoption)
    {
        return nullptr;
    }
    Thread* thread = NewThread("adopted-" + std::to_string(++m_AdoptedCount));
    thread->m_Adopted = true;
    t_Context = &thread->Context;
    t_Generation = Machine::Generation();
    t_Adoption.Adopted = thread;
    t_Adoption.Generation = t_Generation;
    if (m_Baton == nullptr)
    {
        thread->State = ThreadState::Running;
        m_Baton = thread;
        return &thread->Context;
    }
    thread->State = ThreadState::Runnable;
    MakeRunnable(thread, 0);
    // The baton's holder may be asleep inside Dispatch, either on m_Idle with no work at all or on
    // the futex until the next due time. Both must wake to notice the newly queued thread.
    m_Idle.notify_all();
    WakePacer();
    while (m_Baton != thread && !thread->m_Terminate)
    {
        thread->m_Wakeup.wait(lock);
    }
    // BeginShutdown has already taken the thread out of the queue and marked it exited, so just
    // the thread-local state is left to undo. Clearing Adopted keeps the guard from calling
    // LeaveAdopted.
    if (thread->m_Terminate)
    {
        t_Context = nullptr;
        t_Adoption.Adopted = nullptr;
        return nullptr;
    }
    return &thread->Context;
}

// The new thread is queued as runnable and first runs when the baton reaches it; the creator keeps
// running.
Thread* Scheduler::CreateThread(const std::string& name, ThreadRoutine routine, void* context)
{
    std::unique_lock lock(m_Lock);
    Thread* thread = NewThread(name);
    thread->m_Routine = routine;
    thread->m_RoutineContext = context;
    // A second reference, for the caller. The first one stays with m_Threads.
    m_Objects.Reference(thread);
    // No OS thread is started any more. The caller gets a thread that has already ended and is
    // signalled, so a wait on it returns at once.
    if (m_ShuttingDown)
    {
        thread->State = ThreadState::Exited;
        thread->Header.SignalState = 1;
        return thread;
    }
    MakeRunnable(thread, 0);
    // RunThread needs m_Lock before it gets anywhere, and that is held until this function
    // returns, so m_Os is assigned before the routine can start.
    thread->m_Os = std::thread([this, thread] { RunThread(thread); });
    return thread;
}

// The body of each simulated thread's OS thread: wait for the first turn, run the routine, turn
// whatever it throws into an exit code or a bug check, then mark the thread exited and pass the
// baton on.
void Scheduler::RunThread(Thread* thread)
{
    if (m_HostPriority)
    {
        // Also when an adopted thread, which keeps its own scheduling, started this one.
        RaiseToHostPriority();
    }
    t_Context = &thread->Context;
    {
        std::unique_lock lock(m_Lock);
        t_Generation = Machine::Generation();
        while (m_Baton != thread)
        {
            thread->m_Wakeup.wait(lock);
        }
    }
    // Shutdown also hands the baton to threads that never had a turn, just to end them. Their
    // routine is skipped.
    if (!thread->m_Terminate)
    {
        try
        {
            thread->m_Routine(thread->m_RoutineContext);
            // A spin lock or raised IRQL left behind would outlive its thread, so both end the run
            // as a verifier failure. The throw lands in the handlers below.
            if (thread->Context.SpinLocksHeld != 0)
            {
                VerifierFail(kVerifierSpinLockHeldOnExit,
                             "thread '" + thread->Name + "' ended holding a spin lock");
            }
            if (thread->Context.Irql != 0)
            {
                VerifierFail(kVerifierSpinLockWrongIrql,
                             "thread '" + thread->Name + "' ended above PASSIVE_LEVEL");
            }
        }
        catch (const ThreadExitSignal& exit)
        {
            thread->ExitCode = exit.ExitCode;
        }
        catch (const BugCheck& bugCheck)
        {
            RecordBugCheck(bugCheck);
        }
        catch (const std::exception& error)
        {
            // An ordinary C++ exception is recorded as a bug check with code 0 and a text, so the
            // main thread gets to report it instead of the process ending.
            RecordBugCheck(BugCheck(0, 0, 0, 0, 0,
                                    "unhandled exception on thread '" + thread->Name + "': " + error.what()));
        }
    }
    std::unique_lock lock(m_Lock);
    thread->State = ThreadState::Exited;
    thread->Header.SignalState = 1;
    // A thread object stays signalled once it has ended, so this frees whoever waits for it,
    // including waits for several objects that lacked just this one.
    ReleaseWaiters(thread->Header);
    // Shutdown waits on m_Idle for this thread to be marked exited and picks the next one itself,
    // so nothing is dispatched here.
    if (m_ShuttingDown)
    {
        m_Baton = nullptr;
        m_Idle.notify_all();
        return;
    }
    // Exiting: the baton goes to the next thread and this one does not wait to get it back.
    Dispatch(lock, thread, true);
    t_Context = nullptr;
}

void Scheduler::ExitThread(DWORD exitCode)
{
    // No RunThread stands further up an adopted thread's stack to mark it exited, so that has to
    // happen before the unwinding starts.
    if (Current().Owner->m_Adopted)
    {
        LeaveAdopted();
    }
    throw ThreadExitSignal{exitCode};
}

// Takes a host thread out of the machine, from ExitThread or from the guard when its OS thread
// ends, and frees whoever waits on it. The OS thread itself goes on.
void Scheduler::LeaveAdopted()
{
    Thread* self = Current().Owner;
    std::unique_lock lock(m_Lock);
    t_Context = nullptr;
    t_Adoption.Adopted = nullptr;
    // BeginShutdown has already marked the thread exited, signalled it and released its waiters.
    if (self->State == ThreadState::Exited)
    {
        return;
    }
    self->State = ThreadState::Exited;
    self->Header.SignalState = 1;
    ReleaseWaiters(self->Header);
    if (!m_ShuttingDown && m_Baton == self)
    {
        Dispatch(lock, self, true);
    }
}

// Caller holds m_Lock.
Thread* Scheduler::PopRunnable(const Thread* passOver)
{
    // link is the pointer that leads to the candidate, so the head and an entry further on are
    // taken out by the same assignment.
    Thread** link = &m_RunnableHead;
    Thread* previous = nullptr;
    // passOver keeps its place in the queue. In plain queue order it matters just at the head,
    // where the next entry is taken instead; the search by priority below tests for it at each
    // entry.
    if (passOver != nullptr && *link == passOver)
    {
        previous = *link;
        link = &previous->m_NextRunnable;
    }
    if (*link == nullptr)
    {
        return nullptr;
    }
    if (m_Interleaving)
    {
        Thread* before = nullptr;
        for (Thread** at = &m_RunnableHead; *at != nullptr; before = *at, at = &(*at)->m_NextRunnable)
        {
            // Strictly greater, so the earliest of equals wins: with priorities 5, 9, 9 the first
            // 9 is taken.
            if (*at != passOver && (*at)->m_Priority > (*link)->m_Priority)
            {
                link = at;
                previous = before;
            }
        }
    }
    Thread* next = *link;
    *link = next->m_NextRunnable;
    // When the queue becomes empty previous is null, and so is the tail, which is how MakeRunnable
    // recognises an empty queue.
    if (m_RunnableTail == next)
    {
        m_RunnableTail = previous;
    }
    next->m_NextRunnable = nullptr;
    return next;
}

// Above every priority a change point gives (those count down from the number of points).
ULONGLONG Scheduler::NextPriority()
{
    // With 3 change points, say, the smallest result is 4, while the change points hand out 3, 2
    // and 1.
    return std::size(m_ChangePoints) + 1 + m_Random() % 1000000000;
}

// Switches to random priorities. The same seed gives the same draws as long as threads are created
// in the same order, which is what makes a schedule repeatable.
void Scheduler::InterleaveBySeed(ULONGLONG seed)
{
    // A run may take a hundred switch points or tens of thousands: each change point falls within
    // the first 100, 1000 or 10000 steps, the span drawn too.
    constexpr ULONGLONG kChangeHorizons[] = {100, 1000, 10000};
    std::unique_lock lock(m_Lock);
    m_Random.seed(seed);
    m_Interleaving = true;
    m_InterleaveSteps = 0;
    m_LowPriority = std::size(m_ChangePoints);
    for (ULONGLONG& point : m_ChangePoints)
    {
        // The result lies between 1 and the drawn span, for example 1 to 100. Steps are counted
        // from 1 as well, so a point at 1 takes effect at the very first step.
        point = 1 + m_Random() % kChangeHorizons[m_Random() % std::size(kChangeHorizons)];
    }
    // Threads made before this call still have priority 0, below the whole random range.
    for (Thread* thread : m_Threads)
    {
        thread->m_Priority = NextPriority();
    }
    __atomic_store_n(&g_Interleaving, true, __ATOMIC_RELAXED);
}

// A place where the running thread may lose its turn. It does so just when a runnable thread has a
// higher priority; otherwise it returns without touching the queues.
void Scheduler::InterleavePoint()
{
    ExecutionContext* context = t_Context;
    // A thread that holds a spin lock or runs at raised IRQL must not be switched away from, since
    // the next thread could need that lock and never get it.
    if (context == nullptr || t_Generation != Machine::Generation() || context->IsProcessor ||
        context->Irql >= DISPATCH_LEVEL || context->SpinLocksHeld != 0 || t_Shields != 0)
    {
        return;
    }
    Thread* self = context->Owner;
    std::unique_lock lock(m_Lock);
    if (!m_Interleaving || m_Baton != self || self->State != ThreadState::Running || self->m_Terminate ||
        m_ShuttingDown || m_Halted || m_Deadlocked)
    {
        return;
    }
    ++m_InterleaveSteps;
    for (const ULONGLONG point : m_ChangePoints)
    {
        // The value handed out sinks each time, so a thread demoted later ranks below one demoted
        // earlier: with 3 points the values are 3, 2, 1.
        if (point == m_InterleaveSteps && m_LowPriority > 0)
        {
            self->m_Priority = m_LowPriority--;
        }
    }
    bool higher = false;
    for (const Thread* thread = m_RunnableHead; thread != nullptr && !higher; thread = thread->m_NextRunnable)
    {
        higher = thread->m_Priority > self->m_Priority;
    }
    if (higher)
    {
        // The thread goes into the queue first, so that Dispatch can give the baton back to it
        // later.
        MakeRunnable(self, 0);
        Dispatch(lock, self, false);
    }
}

// An empty hook turns the steps off again, since the flag follows whether the hook can be called.
void Scheduler::SetStepHook(StepHook hook)
{
    std::unique_lock lock(m_Lock);
    m_StepHook = std::move(hook);
    __atomic_store_n(&g_StepHooked, static_cast<bool>(m_StepHook), __ATOMIC_RELAXED);
}

// Offers a step to the hook and returns its answer, or false where the step does not qualify.
bool Scheduler::OnStep(Step step, void* object)
{
    ExecutionContext* context = t_Context;
    if (context == nullptr || t_Generation != Machine::Generation() || context->SpinLocksHeld != 0 ||
        t_Shields != 0)
    {
        return false;
    }
    // The processor runs on the stack of the baton's holder, whichever thread that is.
    const bool processor = step == Step::AcquireSpinLockAtDpcLevel;
    // The DPC-level spin lock step counts just for the processor at DISPATCH_LEVEL, and the other
    // steps just for a thread at PASSIVE_LEVEL. A mismatch is left alone.
    if (processor ? !context->IsProcessor || context->Irql != DISPATCH_LEVEL
                  : context->IsProcessor || context->Irql != PASSIVE_LEVEL)
    {
        return false;
    }
    StepHook hook;
    {
        std::unique_lock lock(m_Lock);
        if (!m_StepHook || m_InStepHook || (!processor && m_Baton != context->Owner) || m_ShuttingDown ||
            m_Halted || m_Deadlocked)
        {
            return false;
        }
        // Steps taken by the hook's own code find this set and return false, so the hook does not
        // recurse. StandAside also requires it.
        m_InStepHook = true;
        // The hook runs on a copy and without m_Lock, so it can call back into the scheduler, even
        // to replace itself through SetStepHook.
        hook = m_StepHook;
    }
    // Also when the hook throws (a bug check on the main thread).
    struct Leave
    {
        Scheduler& scheduler;
        ~Leave()
        {
            std::unique_lock lock(scheduler.m_Lock);
            scheduler.m_InStepHook = false;
        }
    } leave{*this};
    return hook(step, object);
}

// Runs queued DPCs and timed events already due on the caller's stack, without giving up the
// baton. Time does not move here.
void Scheduler::RunProcessorNow()
{
    ExecutionContext& context = Current();
    if (context.IsProcessor || context.Irql >= DISPATCH_LEVEL)
    {
        return;
    }
    std::unique_lock lock(m_Lock);
    // While the processor stands aside its work waits for it.
    while (!m_Halted && m_AsideCarrier == nullptr)
    {
        // Looked at afresh each turn, because RunProcessor drops the lock and a callback may queue
        // more work. DPCs go ahead of due events.
        if (m_DpcHead != nullptr)
        {
            RunProcessor(lock, nullptr, PopDpc());
        }
        else if (!m_Heap.empty() && m_Heap.front()->Due <= Now())
        {
            TimedEvent* event = m_Heap.front();
            // Taken out before it runs, so the callback is free to schedule the same event again.
            HeapRemove(event);
            RunProcessor(lock, event, nullptr);
        }
        else
        {
            break;
        }
    }
    LeaveIfHalted(lock, context);
}

// Lets other runnable threads go first, if there are any. Called from the processor it stands
// aside instead, which has an effect just inside a step hook.
void Scheduler::YieldToRunnable()
{
    ExecutionContext& context = Current();
    if (context.IsProcessor)
    {
        StandAside();
        return;
    }
    if (context.Irql >= DISPATCH_LEVEL)
    {
        return;
    }
    Thread* self = context.Owner;
    std::unique_lock lock(m_Lock);
    if (m_Baton != self || self->State != ThreadState::Running || m_ShuttingDown || m_Halted ||
        m_RunnableHead == nullptr)
    {
        return;
    }
    // Joins the tail, so without interleaving the threads already queued get their turn before
    // this one returns.
    MakeRunnable(self, 0);
    Dispatch(lock, self, false);
    // Shutdown began while this thread was queued. A simulated thread unwinds, while an adopted
    // one returns to its host code.
    if (self->m_Terminate)
    {
        lock.unlock();
        if (!self->m_Adopted)
        {
            throw ThreadExitSignal{0};
        }
        return;
    }
    // The main thread was brought back because the machine halted, so it reports the bug check
    // here.
    if (m_Halted && self == m_Main)
    {
        lock.unlock();
        ThrowIfHalted();
    }
}

// Caller holds m_Lock, and the thread must not be queued already, since its one link would be
// overwritten. The status is what Wait later returns for it.
void Scheduler::MakeRunnable(Thread* thread, NTSTATUS status)
{
    thread->m_WaitStatus = status;
    thread->State = ThreadState::Runnable;
    thread->m_NextRunnable = nullptr;
    if (m_RunnableTail == nullptr)
    {
        m_RunnableHead = m_RunnableTail = thread;
    }
    else
    {
        m_RunnableTail->m_NextRunnable = thread;
        m_RunnableTail = thread;
    }
}

// Does nothing for a thread that is not queued. The tail is repaired when the last entry goes.
void Scheduler::RemoveRunnable(Thread* thread)
{
    Thread** link = &m_RunnableHead;
    Thread* previous = nullptr;
    while (*link != nullptr && *link != thread)
    {
        previous = *link;
        link = &(*link)->m_NextRunnable;
    }
    if (*link == nullptr)
    {
        return;
    }
    *link = thread->m_NextRunnable;
    if (m_RunnableTail == thread)
    {
        m_RunnableTail = previous;
    }
    thread->m_NextRunnable = nullptr;
}

// Ends a blocked wait. The thread must leave the wait lists of its objects and the timeout heap
// together, or a later signal or timeout would release it a second time.
void Scheduler::Unblock(Thread* thread, NTSTATUS status)
{
    Unlink(thread);
    // HeapSlot is the heap position plus one, so 0 stands for not queued.
    if (thread->m_Timeout.HeapSlot != 0)
    {
        HeapRemove(&thread->m_Timeout);
    }
    MakeRunnable(thread, status);
}

// Puts one block per object on the thread's own array and appends each to that object's list, so
// waiters are considered in order of arrival. count must fit that array.
void Scheduler::Link(Thread* thread, ULONG count, DispatcherHeader* const* objects)
{
    thread->m_WaitCount = count;
    for (ULONG i = 0; i < count; ++i)
    {
        WaitBlock& block = thread->m_Blocks[i];
        block.Object = objects[i];
        block.Waiter = thread;
        // The position in the caller's array, which becomes the result when this object ends a
        // wait for any of them.
        block.Index = i;
        block.Next = nullptr;
        block.Prev = objects[i]->WaitListTail;
        if (objects[i]->WaitListTail != nullptr)
        {
            objects[i]->WaitListTail->Next = &block;
        }
        else
        {
            objects[i]->WaitListHead = &block;
        }
        objects[i]->WaitListTail = &block;
    }
}

// The reverse of Link. Each block is taken out on its own, so a thread that listed the same object
// twice is removed twice.
void Scheduler::Unlink(Thread* thread)
{
    for (ULONG i = 0; i < thread->m_WaitCount; ++i)
    {
        WaitBlock& block = thread->m_Blocks[i];
        DispatcherHeader* object = block.Object;
        if (block.Prev != nullptr)
        {
            block.Prev->Next = block.Next;
        }
        else
        {
            object->WaitListHead = block.Next;
        }
        if (block.Next != nullptr)
        {
            block.Next->Prev = block.Prev;
        }
        else
        {
            object->WaitListTail = block.Prev;
        }
        // Cleared after its neighbours are joined. ReleaseWaiters must therefore read what it
        // needs from a block before the thread is unblocked.
        block = WaitBlock{};
    }
    thread->m_WaitCount = 0;
}

// Asked for a particular thread because a mutex can be taken again by its owner while it counts as
// taken for others.
bool Scheduler::IsSignalledFor(const DispatcherHeader& object, const Thread* thread) const
{
    if (object.Type == kMutex)
    {
        // The casts here and in Consume rely on the header being the first member of MutexObject.
        const auto& mutex = reinterpret_cast<const MutexObject&>(object);
        return mutex.Recursion == 0 || mutex.Owner == thread;
    }
    return object.SignalState > 0;
}

// What a satisfied wait takes from the object. Types not listed, such as notification events and
// ended threads, stay signalled for the next waiter.
void Scheduler::Consume(DispatcherHeader& object, Thread* thread)
{
    switch (object.Type)
    {
    case kSynchronizationEvent:
    case kSynchronizationTimer:
        object.SignalState = 0;
        break;
    case kSemaphore:
        --object.SignalState;
        break;
    case kMutex: {
        auto& mutex = reinterpret_cast<MutexObject&>(object);
        mutex.Owner = thread;
        ++mutex.Recursion;
        // 1 means free, 0 held once, -1 held twice.
        object.SignalState = 1 - mutex.Recursion;
        break;
    }
    default:
        break;
    }
}

// Takes the objects at once if the wait can be met. On false nothing was consumed and index is
// untouched.
bool Scheduler::TrySatisfy(Thread* thread, ULONG count, DispatcherHeader* const* objects, bool waitAll,
                           ULONG& index)
{
    if (waitAll)
    {
        // A wait for all checks each object before it takes the first one, so it never holds part
        // of them. With zero objects it would succeed, and Wait therefore asks just when count is
        // above 0.
        for (ULONG i = 0; i < count; ++i)
        {
            if (!IsSignalledFor(*objects[i], thread))
            {
                return false;
            }
        }
        for (ULONG i = 0; i < count; ++i)
        {
            Consume(*objects[i], thread);
        }
        index = 0;
        return true;
    }
    // The lowest index wins when several objects are signalled.
    for (ULONG i = 0; i < count; ++i)
    {
        if (IsSignalledFor(*objects[i], thread))
        {
            Consume(*objects[i], thread);
            index = i;
            return true;
        }
    }
    return false;
}

// Caller holds m_Lock. Wakes waiters in order of arrival for as long as the object's state allows:
// a semaphore at 2 with three simple waiters releases the first two and leaves the third.
void Scheduler::ReleaseWaiters(DispatcherHeader& object)
{
    // Restart from the head after each release: a released thread unlinks all its blocks.
    bool released = true;
    while (released)
    {
        released = false;
        for (WaitBlock* block = object.WaitListHead; block != nullptr; block = block->Next)
        {
            Thread* waiter = block->Waiter;
            if (!IsSignalledFor(object, waiter))
            {
                // Goes on rather than stopping, as a later waiter may qualify where this one does
                // not.
                continue;
            }
            if (waiter->m_WaitAll)
            {
                // The thread was last refused for lack of some object, so its whole set is tested
                // again. If one is still missing it keeps waiting, with nothing taken.
                DispatcherHeader* all[kMaximumWaitObjects];
                for (ULONG i = 0; i < waiter->m_WaitCount; ++i)
                {
                    all[i] = waiter->m_Blocks[i].Object;
                }
                ULONG index = 0;
                ULONG count = waiter->m_WaitCount;
                if (!TrySatisfy(waiter, count, all, true, index))
                {
                    continue;
                }
                Unblock(waiter, kWaitObject0);
            }
            else
            {
                // Read before Unblock, which clears the block.
                ULONG index = block->Index;
                Consume(object, waiter);
                Unblock(waiter, kWaitObject0 + static_cast<NTSTATUS>(index));
            }
            released = true;
            break;
        }
    }
}

// Looks at the waiters again and leaves the state as it was set before the call.
void Scheduler::Signal(DispatcherHeader& object)
{
    std::unique_lock lock(m_Lock);
    ReleaseWaiters(object);
}

LONG Scheduler::SetEvent(DispatcherHeader& event)
{
    // With nobody waiting there is nothing to release, so on the processor the lock is spared.
    // This relies on the baton's holder being the one that runs the processor, so simulated
    // threads stand still meanwhile.
    if (OnProcessor() && event.WaitListHead == nullptr)
    {
        const LONG previous = event.SignalState;
        event.SignalState = 1;
        return previous;
    }
    std::unique_lock lock(m_Lock);
    LONG previous = event.SignalState;
    event.SignalState = 1;
    // The first waiter's Consume resets a synchronization event, so one thread is released and the
    // event ends unsignalled. A notification event stays set and releases each simple waiter.
    ReleaseWaiters(event);
    return previous;
}

LONG Scheduler::ResetEvent(DispatcherHeader& event)
{
    std::unique_lock lock(m_Lock);
    LONG previous = event.SignalState;
    event.SignalState = 0;
    return previous;
}

// Returns false, with nothing changed, unless the calling thread owns the mutex.
bool Scheduler::ReleaseMutex(MutexObject& mutex, LONG* previous)
{
    Thread* self = Current().Owner;
    std::unique_lock lock(m_Lock);
    if (mutex.Owner != self || mutex.Recursion == 0)
    {
        return false;
    }
    if (previous != nullptr)
    {
        *previous = mutex.Header.SignalState;
    }
    --mutex.Recursion;
    mutex.Header.SignalState = 1 - mutex.Recursion;
    // Given up just when the last acquisition is undone: from held twice the state goes from -1 to
    // 0 and the owner stays; the next release makes it 1 and frees a waiter.
    if (mutex.Recursion == 0)
    {
        mutex.Owner = nullptr;
        ReleaseWaiters(mutex.Header);
    }
    return true;
}

bool Scheduler::ReleaseSemaphore(SemaphoreObject& semaphore, LONG count, LONG* previous)
{
    std::unique_lock lock(m_Lock);
    LONG state = semaphore.Header.SignalState;
    // Compared by subtraction so that the sum cannot overflow: with a limit of 10 and a state of
    // 9, a count of 2 is refused because 9 > 8. A refusal changes nothing and leaves previous
    // unwritten.
    if (count <= 0 || state > semaphore.Limit - count)
    {
        return false;
    }
    if (previous != nullptr)
    {
        *previous = state;
    }
    semaphore.Header.SignalState = state + count;
    ReleaseWaiters(semaphore.Header);
    return true;
}

// Takes the objects at once, gives up at once, or blocks until Dispatch hands the baton back with
// a status in m_WaitStatus. The deadline is an absolute simulated time. A zero count makes it a
// pure delay.
NTSTATUS Scheduler::Wait(ULONG count, DispatcherHeader* const* objects, bool waitAll, LONGLONG deadline,
                         const char* what)
{
    ExecutionContext& context = Current();
    Thread* self = context.Owner;
    std::unique_lock lock(m_Lock);
    if (self->m_Terminate)
    {
        lock.unlock();
        if (self->m_Adopted)
        {
            return kWaitTimeout; // turned away at shutdown
        }
        throw ThreadExitSignal{0};
    }
    // A bug check that has not been reported yet comes out at the main thread's next wait, even if
    // the wait could be met.
    if (self == m_Main && m_BugCheck)
    {
        lock.unlock();
        ThrowIfHalted();
    }
    ULONG index = 0;
    if (count > 0 && TrySatisfy(self, count, objects, waitAll, index))
    {
        return kWaitObject0 + static_cast<NTSTATUS>(index);
    }
    // Nothing was signalled and the deadline has passed, so this was a poll. It comes before the
    // IRQL check, which is why polling is accepted at DISPATCH_LEVEL and blocking is not.
    if (deadline <= Now())
    {
        return kWaitTimeout;
    }
    if (context.IsProcessor || context.Irql >= DISPATCH_LEVEL)
    {
        lock.unlock();
        VerifierFail(kVerifierWaitAtDispatch, std::string(what) + " would block at DISPATCH_LEVEL");
    }
    // Nothing would release the thread any more, so the wait ends as if it had timed out.
    if (m_ShuttingDown)
    {
        return kWaitTimeout;
    }
    Link(self, count, objects);
    self->m_WaitAll = waitAll;
    self->m_WaitWhat = what;
    if (deadline != kNoDeadline)
    {
        // RunProcessor recognises the address of this callback and unblocks the thread itself,
        // without calling it.
        self->m_Timeout.Callback = &Scheduler::OnWaitTimeout;
        self->m_Timeout.Context = self;
        self->m_Timeout.Kind = kTimedEventGeneric;
        self->m_Timeout.Due = deadline;
        HeapPush(&self->m_Timeout);
    }
    // Set before dispatching, because Dispatch decides by the state of the threads who may be
    // woken.
    self->State = ThreadState::Blocked;
    DispatchWhileBlocked(lock, self);
    EndUncarriedWait(self);
    NTSTATUS status = self->m_WaitStatus;
    if (self->m_Terminate)
    {
        lock.unlock();
        if (self->m_Adopted)
        {
            return kWaitTimeout;
        }
        throw ThreadExitSignal{0};
    }
    if (status == kStatusShutdown)
    {
        return kWaitTimeout;
    }
    if (status == kStatusHalted)
    {
        lock.unlock();
        ThrowIfHalted();
        return kWaitTimeout;
    }
    if (status == kStatusDeadlock)
    {
        // Cleared so that the machine can be used again after the main thread has caught the
        // exception.
        m_Deadlocked = false;
        lock.unlock();
        throw Deadlock(m_DeadlockReport);
    }
    return status;
}

// With no object that could end the wait, the deadline does.
void Scheduler::Delay(LONGLONG deadline, const char* what)
{
    Wait(0, nullptr, false, deadline, what);
}

void Scheduler::OnWaitTimeout(TimedEvent*)
{
    // Handled inline by RunProcessor under the scheduler's lock.
}

// Caller holds m_Lock and has checked that a DPC is queued.
KDPC* Scheduler::PopDpc()
{
    KDPC* dpc = m_DpcHead;
    m_DpcHead = dpc->Next;
    if (m_DpcHead == nullptr)
    {
        m_DpcTail = nullptr;
    }
    dpc->Next = nullptr;
    --m_DpcCount;
    // Comes after the count has dropped, since the count decides whether the index is still worth
    // keeping.
    UnindexQueued(dpc);
    return dpc;
}

// Chooses what happens next, one step per turn of the loop, until the baton has gone to another
// thread and come back, or self is to go on. Caller holds m_Lock and has already set self's state
// and queued or linked it. With exiting set, it returns as soon as the baton is passed.
void Scheduler::Dispatch(std::unique_lock<std::mutex>& lock, Thread* self, bool exiting)
{
    for (;;)
    {
        if (m_AsideCarrier != nullptr || m_ShuttingDown) [[unlikely]]
        {
            // Shutdown finds here only a carrier whose processor went on at it; its caller ends it.
            if (!m_ShuttingDown)
            {
                DispatchAside(lock, self, exiting);
            }
            return;
        }
        if (m_DpcHead != nullptr && !m_Halted)
        {
            RunProcessor(lock, nullptr, PopDpc());
            // The lock was dropped during the callback, so everything is judged anew from the top.
            continue;
        }
        Thread* next = nullptr;
        if (m_Halted || m_Deadlocked)
        {
            // Only the main thread moves on, to report.
            if (m_Main->State == ThreadState::Blocked)
            {
                Unblock(m_Main, m_Halted ? kStatusHalted : kStatusDeadlock);
            }
            if (m_Main->State == ThreadState::Runnable)
            {
                RemoveRunnable(m_Main);
                next = m_Main;
            }
        }
        else if (m_RunnableHead != nullptr)
        {
            next = PopRunnable();
        }
        if (next != nullptr)
        {
            next->m_NextRunnable = nullptr;
            next->State = ThreadState::Running;
            // The thread's own wait ended first, for instance by its timeout, so no OS thread has
            // to be switched.
            if (next == self)
            {
                return;
            }
            PassBaton(lock, self, next, exiting);
            return;
        }
        if (m_Halted || m_Deadlocked)
        {
            // The main thread runs already (it is the one reporting); park until shutdown.
            m_Baton = m_Main;
            if (!exiting)
            {
                WaitForBaton(lock, self);
            }
            return;
        }
        if (exiting && self->m_Adopted && m_Main != nullptr && m_Main->State == ThreadState::Blocked)
        {
            // A thread from outside goes back to its caller, which may bring more work only once it
            // has: the waiting main thread carries the processor instead, to its next work.
            m_Main->m_Carries = true;
            PassBaton(lock, self, m_Main, true);
            return;
        }
        LONGLONG nextDue = m_Heap.empty() ? kNoDeadline : m_Heap.front()->Due;
        // Reached when no thread is runnable, so threads finish their work at the current instant
        // before the next event fires.
        if (nextDue <= Now())
        {
            TimedEvent* event = m_Heap.front();
            HeapRemove(event);
            RunProcessor(lock, event, nullptr);
            continue;
        }
        LONGLONG target = nextDue;
        bool wakeMain = false;
        // m_Horizon is set while the main thread is inside WaitMain. An event due exactly at the
        // horizon still runs: with horizon 100 and events at 100 and 150, the first runs and then
        // the main thread wakes with the clock at 100.
        if (m_Main != nullptr && m_Main->State == ThreadState::Blocked && m_Main->m_Horizon >= 0 &&
            nextDue > m_Main->m_Horizon)
        {
            target = m_Main->m_Horizon;
            wakeMain = true;
        }
        if (target == kNoDeadline)
        {
            if (m_RealTime)
            {
                // Only a thread from outside (adopted) can bring work now.
                m_Idle.wait(lock);
                continue;
            }
            // The next turn of the loop sees this flag and wakes the main thread with
            // kStatusDeadlock.
            m_Deadlocked = true;
            m_DeadlockReport = "deadlock: every simulated thread waits forever\n" + DescribeLocked();
            continue;
        }
        // Woken before the target, perhaps by a newly adopted thread, so the choice is made again.
        if (m_RealTime && !PaceTo(lock, target))
        {
            continue;
        }
        // The clock moves forward only. Without real-time pacing this is the whole wait: time
        // jumps straight to the target.
        if (target > Now())
        {
            m_Now.store(target, std::memory_order_relaxed);
        }
        if (wakeMain)
        {
            // What the main thread does before its next RunFor is the host program's work, not
            // the machine's.
            m_AwakeSince = -1;
            Unblock(m_Main, kWaitObject0);
        }
    }
}

// Waits for the thread's turn. A leaving adopted thread may hand the main thread the baton while
// it is still blocked; m_Carries then tells it to run Dispatch on its own stack, as often as that
// happens.
void Scheduler::DispatchWhileBlocked(std::unique_lock<std::mutex>& lock, Thread* self)
{
    Dispatch(lock, self, false);
    while (self->m_Carries)
    {
        self->m_Carries = false;
        Dispatch(lock, self, false);
    }
}

// An ordinary wake-up has set the state to Running and passes straight through. A thread still
// marked blocked here holds no wait result, so its wait is ended as a deadlock with a report.
void Scheduler::EndUncarriedWait(Thread* self)
{
    if (self->State != ThreadState::Blocked || m_ShuttingDown)
    {
        return;
    }
    m_DeadlockReport = "deadlock: nobody carries the machine: thread '" + self->Name +
                       "' was handed it while it waits and went back to its caller";
    if (!m_Heap.empty())
    {
        m_DeadlockReport += ", its next work due at " + std::to_string(m_Heap.front()->Due);
    }
    m_DeadlockReport += "\n" + DescribeLocked();
    self->m_Carries = false;
    // Unblock is used to leave the wait lists and the heap. It also queues the thread, which is
    // already running, so it is taken out of the queue again.
    Unblock(self, kStatusDeadlock);
    RemoveRunnable(self);
    self->State = ThreadState::Running;
}

// The threads take the baton in turn, the carrier excepted, and no processor work runs; once none
// is left to run (or the machine halted), the processor goes on, on its carrier's stack.
void Scheduler::DispatchAside(std::unique_lock<std::mutex>& lock, Thread* self, bool exiting)
{
    Thread* next = m_Halted ? nullptr : PopRunnable(m_AsideCarrier);
    if (next == nullptr)
    {
        next = m_AsideCarrier;
        // StandAside waits for this to be cleared together with the return of the baton.
        m_AsideCarrier = nullptr;
    }
    else
    {
        next->State = ThreadState::Running;
        if (next == self)
        {
            return;
        }
    }
    PassBaton(lock, self, next, exiting);
}

// Caller holds m_Lock and has chosen next. The baton is set before the notification, so the woken
// thread finds its condition true.
void Scheduler::PassBaton(std::unique_lock<std::mutex>& lock, Thread* self, Thread* next, bool exiting)
{
    m_Baton = next;
    next->m_Wakeup.notify_one();
    if (!exiting)
    {
        WaitForBaton(lock, self);
    }
}

void Scheduler::WaitForBaton(std::unique_lock<std::mutex>& lock, Thread* self)
{
    // m_Terminate ends the wait without the baton, which is how an adopted thread gets away at
    // shutdown.
    while (m_Baton != self && !self->m_Terminate)
    {
        self->m_Wakeup.wait(lock);
    }
}

// The baton's holder runs the processor's work, so it carries the processor while that stands
// aside; its own state (waiting, runnable, exiting, running) stays as it is meanwhile.
void Scheduler::StandAside()
{
    std::unique_lock lock(m_Lock);
    Thread* carrier = m_Baton;
    // Works just inside a step hook, with no spin lock held by the processor and one carrier at a
    // time. Otherwise the call returns without effect.
    if (!m_InStepHook || m_Processor.SpinLocksHeld != 0 || m_AsideCarrier != nullptr || carrier == nullptr ||
        m_ShuttingDown || m_Halted || m_Deadlocked)
    {
        return;
    }
    // With nobody else to run there is no point in standing aside.
    Thread* next = PopRunnable(carrier);
    if (next == nullptr)
    {
        return;
    }
    m_AsideCarrier = carrier;
    next->State = ThreadState::Running;
    m_Baton = next;
    next->m_Wakeup.notify_one();
    // Unlike WaitForBaton this does not stop for m_Terminate: the interrupted callback may go on
    // just when it has the carrier's baton back.
    while (m_AsideCarrier == carrier || m_Baton != carrier)
    {
        carrier->m_Wakeup.wait(lock);
    }
}

// Sleeps until the wall clock reaches a simulated time. True means the caller may move the clock
// to target; false means the sleep ended early.
bool Scheduler::PaceTo(std::unique_lock<std::mutex>& lock, LONGLONG target)
{
    const LONGLONG wallNow = WallNow();
    // Already late, so no sleep. Dispatch still sets the clock to the target and not to the wall
    // time, so events run at their due times and catch up.
    if (wallNow >= target)
    {
        return true;
    }
    // Work is the time from the last paced wake-up to this sleep: woken at 1003 for a target of
    // 1000 and back here at 1010, it records a wake-up delay of 3 and then 7 of work.
    if (m_AwakeSince >= 0)
    {
        m_Pacing.RecordWork(wallNow - m_AwakeSince);
        m_AwakeSince = -1;
    }
    SleepUntilWall(lock, target);
    const LONGLONG reached = WallNow();
    if (reached < target)
    {
        // The time slept so far still counts: woken at 320 on the way to 500, the clock stands at
        // 320 when the loop chooses again.
        if (reached > Now())
        {
            m_Now.store(reached, std::memory_order_relaxed);
        }
        return false;
    }
    m_Pacing.RecordWakeUp(reached - target);
    m_AwakeSince = reached;
    return true;
}

// A futex rather than a condition variable: glibc re-takes the mutex after a timed-out condition
// wait marked as contended, so each paced wake-up paid one more system call (a futex wake with no
// waiter) when the lock was next released. The deadline is absolute, so time spent working never
// adds up into drift.
void Scheduler::SleepUntilWall(std::unique_lock<std::mutex>& lock, LONGLONG target)
{
    if (LONGLONG manual = m_ManualWall.load(std::memory_order_relaxed); manual >= 0)
    {
        // With a manual clock, sleeping means moving that clock to the target. The exchange
        // retries if AdvanceWall changed the value, and stops if it is already past the target.
        while (manual < target &&
               !m_ManualWall.compare_exchange_weak(manual, target, std::memory_order_relaxed))
        {
        }
        return;
    }
    // A tick is 100 ns, so 10,000,000 ticks make a second.
    const auto wall = m_WallBase + std::chrono::nanoseconds((target - m_WallBaseTicks) * 100);
    const LONGLONG sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    // Split into seconds and the rest: 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
    const timespec deadline = {static_cast<time_t>(sinceEpoch / 1000000000),
                               static_cast<long>(sinceEpoch % 1000000000)};
    // The kernel compares a plain 32-bit word, so the atomic must be exactly that.
    static_assert(sizeof(m_PaceWake) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    const uint32_t seen = m_PaceWake.load(std::memory_order_relaxed);
    // Lets WakePacer skip its system call when nobody sleeps. The lock is dropped right after, so
    // that other threads can enter and queue work.
    m_PaceSleeping = true;
    lock.unlock();
    // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures an absolute time in.
    syscall(SYS_futex, &m_PaceWake, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, &deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
    lock.lock();
    m_PaceSleeping = false;
}

// Caller holds m_Lock; the sleeper read the word under it, so a change made now ends its wait even
// before it reached the system call.
void Scheduler::WakePacer()
{
    if (m_PaceSleeping)
    {
        m_PaceWake.fetch_add(1, std::memory_order_relaxed);
        syscall(SYS_futex, &m_PaceWake, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

// Runs one piece of processor work, either an event or a DPC, with the other argument null. The
// caller has taken it off its queue. m_Lock is held on entry and on return but not during the
// callback.
void Scheduler::RunProcessor(std::unique_lock<std::mutex>& lock, TimedEvent* event, KDPC* dpc)
{
    // A wait timeout needs no callback and no processor context, so it is settled under the lock.
    if (event != nullptr && event->Callback == &Scheduler::OnWaitTimeout)
    {
        auto* thread = static_cast<Thread*>(event->Context);
        if (thread->State == ThreadState::Blocked)
        {
            Unblock(thread, kWaitTimeout);
        }
        return;
    }
    ExecutionContext* saved = t_Context;
    t_Context = &m_Processor;
    // Each callback starts from the same state, whatever the one before it left behind.
    m_Processor.Irql = DISPATCH_LEVEL;
    m_Processor.SpinLocksHeld = 0;
    lock.unlock();
    try
    {
        if (dpc != nullptr)
        {
            // Cleared before the routine runs, so the routine can queue its own DPC again.
            dpc->Inserted = FALSE;
            dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
        }
        else
        {
            event->Callback(event);
        }
        // Spin locks and IRQL must be back where they were before the callback. A failure is
        // caught just below and halts the machine.
        if (m_Processor.SpinLocksHeld != 0)
        {
            VerifierFail(kVerifierSpinLockHeldOnExit, dpc != nullptr
                                                          ? "DPC returned holding a spin lock"
                                                          : "timed event returned holding a spin lock");
        }
        if (m_Processor.Irql != DISPATCH_LEVEL)
        {
            VerifierFail(kVerifierSpinLockWrongIrql, "DPC returned at a changed IRQL");
        }
    }
    catch (const BugCheck& bugCheck)
    {
        RecordBugCheck(bugCheck);
    }
    catch (const std::exception& error)
    {
        RecordBugCheck(BugCheck(0, 0, 0, 0, 0, std::string("unhandled exception in a DPC: ") + error.what()));
    }
    // Reached after a bug check too, since the handlers above record it and do not rethrow.
    t_Context = saved;
    lock.lock();
}

void Scheduler::RecordBugCheck(const BugCheck& bugCheck)
{
    // Callers never hold the lock here.
    std::unique_lock lock(m_Lock);
    // The first bug check is kept; later ones are usually its consequences. m_Halted outlasts the
    // report, so nothing is recorded after it has been taken.
    if (!m_BugCheck && !m_Halted)
    {
        m_BugCheck.emplace(bugCheck);
    }
    m_Halted = true;
}

// Throws the stored bug check once and forgets it. With none stored it returns, even if the
// machine is halted.
void Scheduler::ThrowIfHalted()
{
    std::unique_lock lock(m_Lock);
    if (m_BugCheck)
    {
        BugCheck copy = *m_BugCheck;
        m_BugCheck.reset();
        lock.unlock();
        throw copy;
    }
}

// After processor work run on a passive-level thread's behalf: once the machine halted, the main
// thread rethrows the bug check and a simulated thread ends; an adopted thread goes on.
void Scheduler::LeaveIfHalted(std::unique_lock<std::mutex>& lock, const ExecutionContext& context)
{
    if (!m_Halted)
    {
        return;
    }
    Thread* self = context.Owner;
    // ThrowIfHalted takes the lock itself, and the mutex is not recursive.
    lock.unlock();
    if (self == m_Main)
    {
        ThrowIfHalted();
    }
    else if (!self->m_Adopted)
    {
        throw ThreadExitSignal{0};
    }
}

std::optional<BugCheck> Scheduler::TakeBugCheck()
{
    std::unique_lock lock(m_Lock);
    std::optional<BugCheck> taken = std::move(m_BugCheck);
    // An optional that was moved from still counts as holding a value, so it has to be emptied by
    // hand.
    m_BugCheck.reset();
    return taken;
}

bool Scheduler::HasRunnable()
{
    std::unique_lock lock(m_Lock);
    return m_RunnableHead != nullptr;
}

// Queues an event, or moves one that is already queued. Moving gives it a new sequence number, so
// it then comes after others due at the same time.
void Scheduler::Schedule(TimedEvent& event, LONGLONG due)
{
    // Taken just when the caller is not the processor, so while a callback runs the heap must be
    // changed by the baton's holder alone.
    std::unique_lock lock(m_Lock, std::defer_lock);
    if (!OnProcessor())
    {
        lock.lock();
    }
    if (event.HeapSlot != 0)
    {
        HeapRemove(&event);
    }
    event.Due = due;
    HeapPush(&event);
}

// False when the event is not queued, which includes a call from its own callback, since it leaves
// the heap before it runs.
bool Scheduler::Cancel(TimedEvent& event)
{
    std::unique_lock lock(m_Lock, std::defer_lock);
    if (!OnProcessor())
    {
        lock.lock();
    }
    if (event.HeapSlot == 0)
    {
        return false;
    }
    HeapRemove(&event);
    return true;
}

// Queues a DPC at the tail and returns false if it is queued already. The inner block ends the
// lock's scope before DrainDpcs takes the lock itself.
bool Scheduler::QueueDpc(KDPC& dpc)
{
    {
        std::unique_lock lock(m_Lock);
        if (dpc.Inserted)
        {
            return false;
        }
        dpc.Inserted = TRUE;
        dpc.Next = nullptr;
        if (m_DpcTail != nullptr)
        {
            m_DpcTail->Next = &dpc;
        }
        else
        {
            m_DpcHead = &dpc;
        }
        m_DpcTail = &dpc;
        ++m_DpcCount;
        IndexQueued(&dpc, kIndexedDpc);
    }
    ExecutionContext& context = Current();
    // Below DISPATCH_LEVEL a DPC preempts the thread, so it runs before this call returns.
    // Otherwise it stays queued until a later drain or dispatch.
    if (!context.IsProcessor && context.Irql < DISPATCH_LEVEL)
    {
        DrainDpcs();
    }
    return true;
}

bool Scheduler::RemoveDpc(KDPC& dpc)
{
    std::unique_lock lock(m_Lock);
    if (!dpc.Inserted)
    {
        return false;
    }
    KDPC** link = &m_DpcHead;
    KDPC* previous = nullptr;
    while (*link != nullptr && *link != &dpc)
    {
        previous = *link;
        link = &(*link)->Next;
    }
    if (*link == &dpc)
    {
        *link = dpc.Next;
        // If it was the only entry, previous is null and the queue is empty again.
        if (m_DpcTail == &dpc)
        {
            m_DpcTail = previous;
        }
        --m_DpcCount;
        UnindexQueued(&dpc);
    }
    dpc.Next = nullptr;
    dpc.Inserted = FALSE;
    return true;
}

// Runs DPCs until none is left, including those queued by the DPCs themselves. On the processor it
// returns, because the loop that started the current callback goes on with the rest.
void Scheduler::DrainDpcs()
{
    ExecutionContext& context = Current();
    if (context.IsProcessor)
    {
        return;
    }
    std::unique_lock lock(m_Lock);
    while (m_DpcHead != nullptr && !m_Halted && m_AsideCarrier == nullptr)
    {
        RunProcessor(lock, nullptr, PopDpc());
    }
    LeaveIfHalted(lock, context);
}

// Blocks the booting thread on no object, just a time, while the other threads and the processor
// run. It throws if the machine has halted or deadlocked.
void Scheduler::WaitMain(LONGLONG horizon)
{
    ExecutionContext& context = Current();
    Thread* self = context.Owner;
    if (self != m_Main)
    {
        throw std::logic_error("RunFor/RunUntilIdle are for the thread that booted the machine");
    }
    ThrowIfHalted();
    std::unique_lock lock(m_Lock);
    self->m_Horizon = horizon;
    self->m_WaitCount = 0;
    self->m_WaitWhat = "RunFor";
    self->State = ThreadState::Blocked;
    DispatchWhileBlocked(lock, self);
    EndUncarriedWait(self);
    // Back to -1, so that an ordinary wait of the main thread is not cut short as if it were
    // RunFor.
    self->m_Horizon = -1;
    NTSTATUS status = self->m_WaitStatus;
    lock.unlock();
    if (status == kStatusHalted)
    {
        ThrowIfHalted();
    }
    else if (status == kStatusDeadlock)
    {
        throw Deadlock(m_DeadlockReport);
    }
}

// A negative duration counts as 0, which makes it the same as RunUntilIdle.
void Scheduler::RunFor(LONGLONG duration)
{
    WaitMain(Now() + (duration > 0 ? duration : 0));
}

// The horizon is the current time, so work due now is done and the clock does not move on.
void Scheduler::RunUntilIdle()
{
    WaitMain(Now());
}

// Runs in steps from one due time to the next and asks done between them, on the main thread.
bool Scheduler::RunUntil(const std::function<bool()>& done, LONGLONG maxDuration)
{
    LONGLONG end = Now() + maxDuration;
    RunUntilIdle();
    while (!done())
    {
        LONGLONG nextDue;
        {
            std::unique_lock lock(m_Lock);
            nextDue = m_Heap.empty() ? kNoDeadline : m_Heap.front()->Due;
        }
        if (Now() >= end)
        {
            return false;
        }
        // From 0 with an end of 100 and events at 30 and 250, it runs to 30, asks, runs to 100,
        // asks once more and then returns false.
        WaitMain(nextDue < end ? nextDue : end);
    }
    return true;
}

// If the caller holds the baton while the processor stands aside, it queues itself and gives the
// baton to the carrier, so the interrupted callback can finish first. It loops because the
// processor may stand aside again.
void Scheduler::EndAside(std::unique_lock<std::mutex>& lock)
{
    ExecutionContext* context = t_Context;
    Thread* self = context != nullptr && !context->IsProcessor ? context->Owner : nullptr;
    while (m_AsideCarrier != nullptr && self != nullptr && m_Baton == self && !m_ShuttingDown)
    {
        MakeRunnable(self, 0);
        PassBaton(lock, self, std::exchange(m_AsideCarrier, nullptr), false);
    }
}

// Closes the machine to host threads and releases those inside. Simulated threads are left alone,
// and a second call does nothing more.
void Scheduler::BeginShutdown()
{
    std::unique_lock lock(m_Lock);
    EndAside(lock);
    if (m_RefusesAdoption)
    {
        return;
    }
    m_RefusesAdoption = true;
    for (Thread* thread : m_Threads)
    {
        if (!thread->m_Adopted || thread->State == ThreadState::Exited)
        {
            continue;
        }
        // A foreign thread: its wait, or its wait for the baton, returns; it is no longer part of
        // the machine. One that holds the baton keeps it until it waits or leaves.
        if (thread->State == ThreadState::Blocked)
        {
            // Not Unblock, which would put the thread in the runnable queue; it must return to its
            // host code without waiting for the baton.
            Unlink(thread);
            if (thread->m_Timeout.HeapSlot != 0)
            {
                HeapRemove(&thread->m_Timeout);
            }
        }
        else if (thread->State == ThreadState::Runnable)
        {
            RemoveRunnable(thread);
        }
        // Set together with the status: the first ends a wait for the baton, the second makes Wait
        // report a timeout.
        thread->m_Terminate = true;
        thread->m_WaitStatus = kStatusShutdown;
        thread->State = ThreadState::Exited;
        thread->Header.SignalState = 1;
        ReleaseWaiters(thread->Header);
        thread->m_Wakeup.notify_one();
    }
}

// Drops the queued work, then ends the simulated threads one after another so that their unwinding
// does not overlap, and joins them. Repeated calls return early.
void Scheduler::Shutdown()
{
    BeginShutdown();
    std::unique_lock lock(m_Lock);
    EndAside(lock);
    if (m_ShuttingDown)
    {
        return;
    }
    m_ShuttingDown = true;
    // Left standing aside (shutdown from a thread without the baton), the processor goes on once
    // its carrier is handed the baton below, and its carrier's dispatch then ends.
    m_AsideCarrier = nullptr;
    // The events are owned elsewhere and may outlive the queue. With the slot at 0 a later Cancel
    // finds them not queued.
    for (TimedEvent* event : m_Heap)
    {
        event->HeapSlot = 0;
    }
    m_Heap.clear();
    m_Index.Clear();
    m_Indexed = false;
    m_DpcCount = 0;
    for (KDPC* dpc = m_DpcHead; dpc != nullptr;)
    {
        KDPC* next = dpc->Next;
        dpc->Next = nullptr;
        dpc->Inserted = FALSE;
        dpc = next;
    }
    m_DpcHead = m_DpcTail = nullptr;
    m_RunnableHead = m_RunnableTail = nullptr;
    // A copy, because the lock is given up while waiting below and CreateThread still adds to
    // m_Threads during shutdown.
    std::vector<Thread*> threads = m_Threads;
    for (Thread* thread : threads)
    {
        // The main thread belongs to the host, and adopted threads were marked exited by
        // BeginShutdown.
        if (thread == m_Main || thread->State == ThreadState::Exited)
        {
            continue;
        }
        thread->m_Terminate = true;
        if (thread->State == ThreadState::Blocked)
        {
            Unlink(thread);
        }
        thread->m_WaitStatus = kStatusShutdown;
        thread->State = ThreadState::Running;
        // With m_Terminate set, the thread wakes with the baton, unwinds out of its wait or yield
        // and reports through m_Idle from the end of RunThread.
        m_Baton = thread;
        thread->m_Wakeup.notify_one();
        m_Idle.wait(lock, [thread] { return thread->State == ThreadState::Exited; });
    }
    m_Baton = m_Main;
    // Released before joining, since a thread on its way out may still need it.
    lock.unlock();
    for (Thread* thread : threads)
    {
        if (thread->m_Os.joinable())
        {
            thread->m_Os.join();
        }
    }
    // Another thread (an exit handler) must not touch the booting thread's scheduling: that
    // thread may be gone.
    if (m_HostPriority && pthread_equal(pthread_self(), m_BootThread) != 0)
    {
        pthread_setschedparam(m_BootThread, m_BootPolicy, &m_BootParam);
    }
    if (m_MemoryLocked)
    {
        munlockall();
        m_MemoryLocked = false;
    }
}

// Events due at the same time fire in the order they were scheduled, because the sequence number
// breaks the tie.
bool Scheduler::Earlier(const TimedEvent* a, const TimedEvent* b) const
{
    return a->Due < b->Due || (a->Due == b->Due && a->Sequence < b->Sequence);
}

// A few queued objects are scanned; many are looked up by address. The index exists only
// between the two marks, so the usual handful of periodic events and DPCs costs it nothing.
void Scheduler::IndexQueued(const void* object, ULONG kind)
{
    if (m_Indexed)
    {
        m_Index.Insert(object, kind);
    }
    else if (QueuedCount() > kIndexAbove)
    {
        // The new object is in its queue by now, so this pass includes it and it needs no
        // insertion of its own.
        for (const TimedEvent* event : m_Heap)
        {
            m_Index.Insert(event, event->Kind);
        }
        for (const KDPC* dpc = m_DpcHead; dpc != nullptr; dpc = dpc->Next)
        {
            m_Index.Insert(dpc, kIndexedDpc);
        }
        m_Indexed = true;
    }
}

// Called once the object has left its queue.
void Scheduler::UnindexQueued(const void* object)
{
    if (m_Indexed)
    {
        m_Index.Erase(object);
        if (QueuedCount() <= kIndexBelow)
        {
            m_Index.Clear();
            m_Indexed = false;
        }
    }
}

// Caller holds m_Lock or is the processor. The slot has to be set before HeapUp, which then keeps
// it up to date as the event moves.
inline void Scheduler::HeapPush(TimedEvent* event)
{
    event->Sequence = ++m_Sequence;
    m_Heap.push_back(event);
    event->HeapSlot = m_Heap.size();
    HeapUp(m_Heap.size() - 1);
    IndexQueued(event, event->Kind);
}

// Removes an event from anywhere in the heap by moving the last one into its place. The event must
// be queued, since a slot of 0 would give no valid index.
inline void Scheduler::HeapRemove(TimedEvent* event)
{
    SIZE_T index = event->HeapSlot - 1;
    SIZE_T last = m_Heap.size() - 1;
    event->HeapSlot = 0;
    if (index != last)
    {
        m_Heap[index] = m_Heap[last];
        m_Heap[index]->HeapSlot = index + 1;
        m_Heap.pop_back();
        // The moved event can come from another branch and be earlier than its new parent or later
        // than its children, so both directions are tried. At most one of them moves it.
        HeapUp(index);
        HeapDown(m_Heap[index]->HeapSlot - 1);
    }
    else
    {
        m_Heap.pop_back();
    }
    UnindexQueued(event);
}

void Scheduler::HeapUp(SIZE_T index)
{
    while (index > 0)
    {
        // Children of i sit at 2i + 1 and 2i + 2, so 5 and 6 both lead back to 2.
        SIZE_T parent = (index - 1) / 2;
        if (!Earlier(m_Heap[index], m_Heap[parent]))
        {
            break;
        }
        std::swap(m_Heap[index], m_Heap[parent]);
        // Each swap corrects both slots, as HeapRemove finds an event by its slot without
        // searching.
        m_Heap[index]->HeapSlot = index + 1;
        m_Heap[parent]->HeapSlot = parent + 1;
        index = parent;
    }
}

// Sinks an entry by swapping it with the earlier of its children until neither is earlier. Taking
// the earlier one keeps the other child in order below its new parent.
void Scheduler::HeapDown(SIZE_T index)
{
    SIZE_T size = m_Heap.size();
    for (;;)
    {
        SIZE_T smallest = index;
        SIZE_T left = 2 * index + 1;
        SIZE_T right = left + 1;
        if (left < size && Earlier(m_Heap[left], m_Heap[smallest]))
        {
            smallest = left;
        }
        if (right < size && Earlier(m_Heap[right], m_Heap[smallest]))
        {
            smallest = right;
        }
        if (smallest == index)
        {
            return;
        }
        std::swap(m_Heap[index], m_Heap[smallest]);
        m_Heap[index]->HeapSlot = index + 1;
        m_Heap[smallest]->HeapSlot = smallest + 1;
        index = smallest;
    }
}

// Wall time in simulated ticks of 100 ns, so a millisecond is 10,000. A negative m_ManualWall
// means that the real clock is in use.
LONGLONG Scheduler::WallNow() const
{
    if (const LONGLONG manual = m_ManualWall.load(std::memory_order_relaxed); manual >= 0)
    {
        return manual;
    }
    auto elapsed = std::chrono::steady_clock::now() - m_WallBase;
    return m_WallBaseTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

// Freezes wall time at its current reading, so there is no jump when the clock becomes manual.
void Scheduler::UseManualWall()
{
    m_ManualWall.store(WallNow(), std::memory_order_relaxed);
}

// Meant for use after UseManualWall, as the manual value counts as a time only once it is not
// negative.
void Scheduler::AdvanceWall(LONGLONG ticks)
{
    m_ManualWall.fetch_add(ticks, std::memory_order_relaxed);
}

PacingStats Scheduler::Pacing()
{
    std::unique_lock lock(m_Lock);
    return m_Pacing;
}

std::string Scheduler::Describe()
{
    std::unique_lock lock(m_Lock);
    return DescribeLocked();
}

// Kept apart from Describe because Dispatch builds the deadlock report while it already holds
// m_Lock, which cannot be taken twice.
std::string Scheduler::DescribeLocked() const
{
    std::ostringstream out;
    for (const Thread* thread : m_Threads)
    {
        if (thread->State == ThreadState::Exited)
        {
            continue;
        }
        out << "  thread '" << thread->Name << "': ";
        switch (thread->State)
        {
        case ThreadState::Running:
            out << "running";
            break;
        case ThreadState::Runnable:
            out << "runnable";
            break;
        // Blocked threads: what they wait in, for which objects and until when. Owners of mutexes
        // are named, so a cycle of waits can be read from the report.
        default:
            out << "waits in " << thread->m_WaitWhat;
            if (thread->m_WaitCount > 0)
            {
                out << (thread->m_WaitAll ? " for all of" : " for");
                for (ULONG i = 0; i < thread->m_WaitCount; ++i)
                {
                    const DispatcherHeader* object = thread->m_Blocks[i].Object;
                    out << ' ' << TypeName(object->Type) << '@' << static_cast<const void*>(object);
                    if (object->Type == kMutex)
                    {
                        const auto* owner = reinterpret_cast<const MutexObject*>(object)->Owner;
                        out << " (owned by '" << (owner != nullptr ? owner->Name : std::string("nobody"))
                            << "')";
                    }
                    else if (object->Type == kThreadObject)
                    {
                        out << " ('" << reinterpret_cast<const Thread*>(object)->Name << "')";
                    }
                }
            }
            if (thread->m_Timeout.HeapSlot != 0)
            {
                out << " until " << thread->m_Timeout.Due;
            }
            break;
        }
        out << '\n';
    }
    return out.str();
}

// Raises a bug check if a block of memory being freed still holds a queued DPC or timed event,
// since the queues keep plain pointers into it.
void Scheduler::CheckFreed(const void* memory, SIZE_T bytes, const char* routine)
{
    auto start = reinterpret_cast<ULONG_PTR>(memory);
    auto inside = [start, bytes](const void* object) {
        auto address = reinterpret_cast<ULONG_PTR>(object);
        // Uses the distance from the start, so start plus bytes cannot overflow: for 0x20 bytes at
        // 0x1000, 0x101F is inside and 0x1020 is not.
        return address >= start && address - start < bytes;
    };
    const char* found = nullptr;
    ULONG_PTR at = 0;
    const auto describe = [](ULONG kind) {
        return kind == kIndexedDpc        ? "a queued DPC"
               : kind == kTimedEventTimer ? "a set timer"
                                          : "a queued timed event";
    };
    {
        std::unique_lock lock(m_Lock);
        // While the index exists it covers both queues, so one lookup replaces the two scans
        // below.
        if (m_Indexed)
        {
            if (const AddressIndex::Entry* entry = m_Index.FindIn(start, bytes))
            {
                found = describe(entry->Kind);
                at = entry->Address;
            }
        }
        else
        {
            for (const TimedEvent* queued : m_Heap)
            {
                if (inside(queued))
                {
                    found = describe(queued->Kind);
                    at = reinterpret_cast<ULONG_PTR>(queued);
                }
            }
            for (const KDPC* dpc = m_DpcHead; dpc != nullptr && found == nullptr; dpc = dpc->Next)
            {
                if (inside(dpc))
                {
                    found = describe(kIndexedDpc);
                    at = reinterpret_cast<ULONG_PTR>(dpc);
                }
            }
        }
    }
    if (found != nullptr)
    {
        // Carries the address of the queued object and then the start and size of the block.
        RaiseBugCheck(kBugCheckTimerOrDpcInvalid, at, start, bytes, 0,
                      std::string(routine) + " of memory that holds " + found);
    }
}

bool Scheduler::AnyTimerQueued() const
{
    for (const TimedEvent* event : m_Heap)
    {
        if (event->Kind == kTimedEventTimer)
        {
            return true;
        }
    }
    return false;
}

// Exited threads stay in m_Threads until the scheduler is destroyed, so they have to be left out
// of the count.
size_t Scheduler::ThreadCount() const
{
    size_t count = 0;
    for (const Thread* thread : m_Threads)
    {
        count += thread->State != ThreadState::Exited ? 1 : 0;
    }
    return count;
}

} // namespace sim
