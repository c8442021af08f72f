#pragma once

// Discrete-event scheduler of the simulated machine. Exactly one context runs at a time: it holds
// the baton. A simulated thread gives the baton up only in a blocking stand-in wait (or at exit);
// when no thread is runnable the giving thread itself runs the processor's work (queued DPCs, then
// due timed events, both at DISPATCH_LEVEL) and, once nothing is due, the clock jumps to the next
// event (virtual time) or waits for it on the wall clock (real time). DPCs run before runnable
// threads; threads run before events due at the same time.
//
// Seeded interleaving (off unless InterleaveBySeed turns it on): a simulated thread may also give the
// baton up at every synchronisation call of the stand-ins (common/Interleave.h), and runnable
// threads take it by priority instead of in turn, so that threads interleave between those calls
// as on a real processor. Priorities are random and a few random steps drop the running thread
// below all others (probabilistic concurrency testing); one seed gives one interleaving.
//
// The thread that boots the machine is the main thread (the test's own): it holds the baton while
// it runs, so nothing else moves until it waits or calls RunFor/RunUntilIdle. Threads the
// scheduler does not know are adopted at their first stand-in call and queue for the baton; once
// shutdown has begun they are turned away.

#include "machine/AddressIndex.h"
#include "machine/BugCheck.h"
#include "machine/Dispatcher.h"
#include "machine/ExecutionContext.h"
#include "machine/PacingStats.h"
#include "machine/TimedEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

struct KDPC;

namespace sim
{

class ObjectManager;

// Virtual time in 100-ns units since boot.
inline constexpr LONGLONG kTicksPerMs = 10000;
inline constexpr LONGLONG kTicksPerSecond = 10000000;
inline constexpr LONGLONG kNoDeadline = INT64_MAX;

// Wait results (the kernel's own codes).
inline constexpr NTSTATUS kWaitObject0 = 0x00000000;
inline constexpr NTSTATUS kWaitTimeout = 0x00000102;

enum class ThreadState
{
    Runnable,
    Running,
    Blocked,
    Exited,
};

using ThreadRoutine = void (*)(void* context);

// A simulated thread: a real thread that runs only while it holds the baton. Object-manager
// body (handles refer to it); the header is signalled when the thread exits.
class Thread
{
public:
    DispatcherHeader Header;
    ExecutionContext Context;
    std::string Name;
    ThreadState State = ThreadState::Runnable;
    DWORD ExitCode = 0;

private:
    friend class Scheduler;
    WaitBlock m_Blocks[kMaximumWaitObjects] = {};
    ULONG m_WaitCount = 0;
    bool m_WaitAll = false;
    NTSTATUS m_WaitStatus = 0;
    const char* m_WaitWhat = "";
    TimedEvent m_Timeout = {};
    LONGLONG m_Horizon = -1; // main thread in RunFor: wakes once idle up to this time
    bool m_Terminate = false;
    bool m_Adopted = false;
    // Blocked, and handed the baton to carry the processor by a thread from outside that left.
    bool m_Carries = false;
    ULONGLONG m_Priority = 0; // seeded interleaving: the highest runnable runs
    Thread* m_NextRunnable = nullptr;
    std::condition_variable m_Wakeup;
    std::thread m_Os;
    ThreadRoutine m_Routine = nullptr;
    void* m_RoutineContext = nullptr;
};

class Scheduler
{
public:
    // hostPriority (real time only): the machine's threads ask the host for its lowest real-time
    // priority, so that ordinary host work does not delay their wake-ups; without it granted they
    // run as before.
    Scheduler(ObjectManager& objects, bool realTime, bool hostPriority = false);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    LONGLONG Now() const { return m_Now.load(std::memory_order_relaxed); }
    bool IsRealTime() const { return m_RealTime; }
    // The machine's threads run at the host's real-time priority (asked for and granted).
    bool HasHostPriority() const { return m_HostPriority; }
    // With host priority asked for: the process's memory is locked while the machine runs (granted).
    bool HasLockedMemory() const { return m_MemoryLocked; }
    // Real time: the machine time the wall clock stands for now (events are due when Now reaches it).
    LONGLONG WallNow() const;
    // Test seam, real time: from now on the wall clock is one the test moves, starting where the
    // wall stands. The machine's waits for the wall move it to their end at once, and AdvanceWall
    // moves it as host work that keeps the machine busy does: the wall goes on while the machine's
    // clock stands. Main thread, before the machine's other threads run.
    void UseManualWall();
    void AdvanceWall(LONGLONG ticks);
    // Real time: how late the host woke the machine from its waits for the wall clock so far.
    PacingStats Pacing();

    // Timed events; any context. Schedule re-queues an event that is already queued.
    void Schedule(TimedEvent& event, LONGLONG due);
    bool Cancel(TimedEvent& event); // true when it was queued
    static bool IsScheduled(const TimedEvent& event) { return event.HeapSlot != 0; }

    // DPC queue of the processor; the DPC runs at DISPATCH_LEVEL before any thread resumes.
    // Returns false when the DPC is already queued.
    bool QueueDpc(KDPC& dpc);
    bool RemoveDpc(KDPC& dpc);
    // Runs the queued DPCs now, on the calling context (below DISPATCH_LEVEL).
    void DrainDpcs();
    bool HasQueuedDpcs() const { return m_DpcHead != nullptr; }

    // Creates a runnable simulated thread; the result carries one object reference for the caller.
    Thread* CreateThread(const std::string& name, ThreadRoutine routine, void* context);
    // Ends the calling simulated thread (unwinds its stack).
    [[noreturn]] void ExitThread(DWORD exitCode);
    // An adopted foreign thread leaves the machine (it goes on running outside it).
    void LeaveAdopted();

    // Blocks the current thread until one (or all) of the objects is signalled or the absolute
    // deadline passes: kWaitObject0 + index or kWaitTimeout. A deadline at or before Now() polls.
    // Callers check IRQL first; what names the wait in deadlock reports.
    NTSTATUS Wait(ULONG count, DispatcherHeader* const* objects, bool waitAll, LONGLONG deadline,
                  const char* what);
    // Sleeps until the deadline.
    void Delay(LONGLONG deadline, const char* what);

    // State changes; each releases the waiters it satisfies (the caller goes on running).
    LONG SetEvent(DispatcherHeader& event);
    LONG ResetEvent(DispatcherHeader& event);
    // false when the calling thread does not own the mutex.
    bool ReleaseMutex(MutexObject& mutex, LONG* previous = nullptr);
    // false when the count would pass the limit.
    bool ReleaseSemaphore(SemaphoreObject& semaphore, LONG count, LONG* previous = nullptr);
    // Signals a dispatcher object whose SignalState the caller changed (timers).
    void Signal(DispatcherHeader& object);

    // Main thread only: runs the machine for a span of virtual time (every event due up to
    // Now() + duration, then the clock stands at that time). RunUntilIdle = RunFor(0): runs what
    // can run without the clock moving. Rethrow a bug check raised meanwhile.
    void RunFor(LONGLONG duration);
    void RunUntilIdle();
    // Runs until done() holds, checked whenever the main thread would resume; false on time-out.
    bool RunUntil(const std::function<bool()>& done, LONGLONG maxDuration);

    // Seeded interleaving from now on, for the life of this machine.
    void InterleaveBySeed(ULONGLONG seed);
    bool IsInterleaving() const { return m_Interleaving; }
    // Switch points taken so far (interleaving only).
    ULONGLONG InterleaveSteps() const { return m_InterleaveSteps; }
    // A synchronisation call of a stand-in: may hand the baton to a runnable thread of higher
    // priority. Nothing on the processor, at DISPATCH_LEVEL or above, inside an InterleaveShield,
    // or when not interleaving.
    void InterleavePoint();

    // Test hook, off by default: another processor's step in a window of the running code. The
    // machine runs DPCs and completions only while every thread waits, and switches threads only at
    // waits (and, seeded, at synchronisation calls), so a step that another processor could take
    // between two steps of the running code never lands there. Set, the hook is called with the
    // lock or the IRP:
    // - where a simulated thread at PASSIVE_LEVEL holding no spin lock is about to take a spin lock
    //   (AcquireSpinLock) or to cancel an IRP (CancelIrp); there it may run the processor's due work
    //   (RunProcessorNow) or let the other threads run (YieldToRunnable);
    // - where the processor, at DISPATCH_LEVEL in a DPC, a timed event or a completion they run and
    //   holding no spin lock, is about to take one with KeAcquireSpinLockAtDpcLevel or its try form
    //   (AcquireSpinLockAtDpcLevel); there it may let the threads run (YieldToRunnable), as threads
    //   of another processor run while this one has not yet reached the lock.
    // It answers true when it carried out a thread's step itself, which the caller then skips; a
    // lock is taken whatever it answers. Not called again while it runs.
    enum class Step
    {
        AcquireSpinLock,
        CancelIrp,
        AcquireSpinLockAtDpcLevel,
    };
    using StepHook = std::function<bool(Step step, void* object)>;
    void SetStepHook(StepHook hook);
    // The stand-ins' call at those steps: false when the step is still theirs to do.
    bool OnStep(Step step, void* object);
    // Runs the queued DPCs and the timed events due now (USB completions among them) on the calling
    // thread, as another processor would run them at this instant. Below DISPATCH_LEVEL.
    void RunProcessorNow();
    // The calling thread goes behind the runnable threads and goes on once they wait or end; due
    // timed events wait meanwhile. Below DISPATCH_LEVEL. Called by the hook at a step of the
    // processor, the processor stands aside instead: the runnable threads run, each until it waits
    // or ends, while no DPC or timed event runs; then the processor goes on where it stood. The one
    // thread that cannot run meanwhile is the processor's carrier: the processor runs on the stack
    // of the thread whose wait let it run (the last to wait), so a thread meant to run there must
    // have reached its wait before another thread (the test's) lets the machine run on.
    void YieldToRunnable();

    // Called by the thread that booted the machine.
    void AdoptMain();
    // Adopts the calling thread from outside; throws once the machine's shutdown has begun.
    ExecutionContext& Adopt();
    // The same, answering null once shutdown has begun, also when it begins while the thread
    // queues for the baton.
    ExecutionContext* TryAdopt();
    // Shutdown's first half: from now on threads from outside are turned away, and an adopted
    // thread's waits end at once (kWaitTimeout) so that it leaves on its own; the simulated threads
    // stay as they are.
    void BeginShutdown();
    // Terminates every other thread (their waits unwind) and drops all events.
    void Shutdown();

    // A bug check raised off the main thread, kept until the main thread rethrows it.
    void RecordBugCheck(const BugCheck& bugCheck);
    void ThrowIfHalted();
    // The recorded bug check, handed over once (harness checks at the end of a test).
    std::optional<BugCheck> TakeBugCheck();
    // A thread waits for the baton (an adopted thread queues here until the main thread waits).
    bool HasRunnable();

    // Every thread with its state and wait, one per line.
    std::string Describe();
    // Bug check (kBugCheckTimerOrDpcInvalid) when memory about to be freed holds a queued timed
    // event or DPC.
    void CheckFreed(const void* memory, SIZE_T bytes, const char* routine);
    // For the unload checks: is any KTIMER set / any DPC queued.
    bool AnyTimerQueued() const;
    size_t ThreadCount() const;

    ExecutionContext& ProcessorContext() { return m_Processor; }

private:
    void LeaveIfHalted(std::unique_lock<std::mutex>& lock, const ExecutionContext& context);
    Thread* NewThread(const std::string& name);
    void RunThread(Thread* thread);
    KDPC* PopDpc();
    void Dispatch(std::unique_lock<std::mutex>& lock, Thread* self, bool exiting);
    // Dispatch for a thread that blocks, until it runs again: it may meanwhile be handed the baton
    // to carry the processor.
    void DispatchWhileBlocked(std::unique_lock<std::mutex>& lock, Thread* self);
    // A waiting thread leaves its dispatch only once its wait ends (DispatchWhileBlocked carries the
    // processor meanwhile). One that leaves it still waiting was handed the machine and left it
    // uncarried, and the next thread to enter would wait for the baton for ever: its wait ends as a
    // deadlock instead, the report naming what waited.
    void EndUncarriedWait(Thread* self);
    // Dispatch while the processor stands aside.
    void DispatchAside(std::unique_lock<std::mutex>& lock, Thread* self, bool exiting);
    // YieldToRunnable on the processor.
    void StandAside();
    // Shutdown: a processor standing aside goes on before the caller, the baton's holder, goes on.
    void EndAside(std::unique_lock<std::mutex>& lock);
    // Gives the baton to next and, unless the caller is leaving, parks it until the baton is back.
    void PassBaton(std::unique_lock<std::mutex>& lock, Thread* self, Thread* next, bool exiting);
    void WaitForBaton(std::unique_lock<std::mutex>& lock, Thread* self);
    void MakeRunnable(Thread* thread, NTSTATUS status);
    // Takes a runnable thread out of the queue.
    void RemoveRunnable(Thread* thread);
    // The next thread to run: the queue's head, or the highest priority while interleaving; never
    // passOver (null when no other thread is runnable).
    Thread* PopRunnable(const Thread* passOver = nullptr);
    ULONGLONG NextPriority();
    void Unblock(Thread* thread, NTSTATUS status);
    void ReleaseWaiters(DispatcherHeader& object);
    bool IsSignalledFor(const DispatcherHeader& object, const Thread* thread) const;
    void Consume(DispatcherHeader& object, Thread* thread);
    bool TrySatisfy(Thread* thread, ULONG count, DispatcherHeader* const* objects, bool waitAll,
                    ULONG& index);
    void Link(Thread* thread, ULONG count, DispatcherHeader* const* objects);
    void Unlink(Thread* thread);
    SIZE_T QueuedCount() const { return m_Heap.size() + m_DpcCount; }
    void IndexQueued(const void* object, ULONG kind);
    void UnindexQueued(const void* object);
    void HeapPush(TimedEvent* event);
    void HeapRemove(TimedEvent* event);
    void HeapUp(SIZE_T index);
    void HeapDown(SIZE_T index);
    bool Earlier(const TimedEvent* a, const TimedEvent* b) const;
    void RunProcessor(std::unique_lock<std::mutex>& lock, TimedEvent* event, KDPC* dpc);
    // Real time: waits until the wall clock reaches target; false when an adopted thread's arrival
    // ended the wait first (the clock then stands at the wall clock's time).
    bool PaceTo(std::unique_lock<std::mutex>& lock, LONGLONG target);
    void SleepUntilWall(std::unique_lock<std::mutex>& lock, LONGLONG target);
    void WakePacer();
    void WaitMain(LONGLONG horizon);
    std::string DescribeLocked() const;
    static void OnWaitTimeout(TimedEvent* event);
    // The calling thread runs the processor's work (so it holds the baton).
    bool OnProcessor() const { return detail::t_Context == &m_Processor; }

    ObjectManager& m_Objects;
    const bool m_RealTime;
    const bool m_WantHostPriority;
    bool m_HostPriority = false;
    bool m_MemoryLocked = false;
    // The booting thread's own scheduling, given back at shutdown when it shuts the machine down.
    pthread_t m_BootThread = {};
    int m_BootPolicy = 0;
    sched_param m_BootParam = {};
    // Guards the scheduler's state against the threads that wait for the baton or arrive from
    // outside (the runnable queue, the baton, the thread list). The timed events, the DPC queue
    // and the waiters of dispatcher objects are touched only by the baton's holder: under this
    // lock, or by the processor's callbacks, which run on the holder's thread with the lock given
    // up and re-arm events (Schedule, Cancel) and set events nobody waits for (SetEvent) without
    // taking it again. Each hand-over of the baton happens under this lock, which orders the next
    // holder's accesses after the last one's.
    std::mutex m_Lock;
    std::atomic<LONGLONG> m_Now{0};
    ULONGLONG m_Sequence = 0;
    std::vector<TimedEvent*> m_Heap;
    // The queued timed events and DPCs by address while many are queued, so CheckFreed does not
    // scan them all.
    AddressIndex m_Index;
    bool m_Indexed = false;
    SIZE_T m_DpcCount = 0;
    KDPC* m_DpcHead = nullptr;
    KDPC* m_DpcTail = nullptr;
    Thread* m_RunnableHead = nullptr;
    Thread* m_RunnableTail = nullptr;
    Thread* m_Baton = nullptr;
    Thread* m_Main = nullptr;
    std::vector<Thread*> m_Threads; // each holds one object reference
    ExecutionContext m_Processor;
    Thread* m_ProcessorThread = nullptr; // KeGetCurrentThread inside DPCs
    std::optional<BugCheck> m_BugCheck;
    bool m_Halted = false;
    bool m_Deadlocked = false;
    std::string m_DeadlockReport;
    bool m_ShuttingDown = false;
    bool m_RefusesAdoption = false;
    std::condition_variable m_Idle; // real time: an adopted thread arrived
    std::chrono::steady_clock::time_point m_WallBase;
    LONGLONG m_WallBaseTicks = 0;
    // The manual wall's time (UseManualWall); negative while the host's clock is the wall.
    std::atomic<LONGLONG> m_ManualWall{-1};
    PacingStats m_Pacing;
    // The wall clock (machine ticks) at the last wake-up from a paced wait while the machine works
    // on since; -1 otherwise.
    LONGLONG m_AwakeSince = -1;
    // A futex word: changed when an adopted thread arrives while the machine sleeps for the wall
    // clock (m_PaceSleeping, under m_Lock).
    std::atomic<uint32_t> m_PaceWake{0};
    bool m_PaceSleeping = false;
    int m_AdoptedCount = 0;
    bool m_Interleaving = false;
    StepHook m_StepHook;
    bool m_InStepHook = false;
    // The thread on whose stack the processor stands aside (YieldToRunnable at its step); null when
    // it does not.
    Thread* m_AsideCarrier = nullptr;
    std::mt19937_64 m_Random;
    ULONGLONG m_InterleaveSteps = 0;
    ULONGLONG m_ChangePoints[3] = {};
    ULONGLONG m_LowPriority = 0;
};

// Set while the running machine has a step hook, so that a stand-in's check is one load.
extern bool g_StepHooked;
// A stand-in's step (Scheduler::SetStepHook): true when the hook carried it out.
bool AtStepSlow(Scheduler::Step step, void* object);
inline bool AtStep(Scheduler::Step step, void* object)
{
    return __atomic_load_n(&g_StepHooked, __ATOMIC_RELAXED) && AtStepSlow(step, object);
}

} // namespace sim
