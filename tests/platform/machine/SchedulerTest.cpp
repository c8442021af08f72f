#include "machine/Scheduler.h"

#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "tests/support/MachineFixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using sim::BugCheck;
using sim::Deadlock;
using sim::kTicksPerMs;
using sim::Machine;
using sim::MachineConfig;
using sim::MachineFixture;
using sim::TimedEvent;

class Scheduler : public MachineFixture
{
protected:
    static LARGE_INTEGER RelativeMs(LONGLONG ms)
    {
        LARGE_INTEGER value;
        value.QuadPart = -ms * kTicksPerMs;
        return value;
    }

    // A machine paced by the wall clock.
    void RebootPaced()
    {
        MachineConfig config;
        config.RealTime = true;
        Reboot(config);
    }

    HANDLE Start(PKSTART_ROUTINE routine, void* context)
    {
        HANDLE handle = nullptr;
        EXPECT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, routine, context),
                  STATUS_SUCCESS);
        m_Handles.push_back(handle);
        return handle;
    }

    void TearDown() override
    {
        if (Machine::IsRunning())
        {
            for (HANDLE handle : m_Handles)
            {
                ZwClose(handle);
            }
        }
        MachineFixture::TearDown();
    }

private:
    std::vector<HANDLE> m_Handles;
};

struct SleeperLog
{
    std::vector<LONGLONG> wakeMs;
    LONGLONG busyStartMs = -1;
    LONGLONG busyEndMs = -1;
};

TEST_F(Scheduler, ClockMovesOnlyWhileEveryThreadWaits)
{
    SleeperLog log;
    Start(
        [](void* context) {
            auto* log = static_cast<SleeperLog*>(context);
            for (int i = 0; i < 3; ++i)
            {
                LARGE_INTEGER delay = RelativeMs(10);
                KeDelayExecutionThread(KernelMode, FALSE, &delay);
                log->wakeMs.push_back(KeQueryInterruptTime() / kTicksPerMs);
            }
        },
        &log);
    Start(
        [](void* context) {
            // Runs without waiting: the sleeper's 10 ms cannot pass meanwhile.
            auto* log = static_cast<SleeperLog*>(context);
            log->busyStartMs = static_cast<LONGLONG>(KeQueryInterruptTime() / kTicksPerMs);
            volatile ULONGLONG sum = 0;
            for (int i = 0; i < 200000; ++i)
            {
                sum = sum + static_cast<ULONGLONG>(i);
            }
            log->busyEndMs = static_cast<LONGLONG>(KeQueryInterruptTime() / kTicksPerMs);
        },
        &log);
    EXPECT_EQ(NowMs(), 0);
    RunUntilIdle();
    EXPECT_EQ(NowMs(), 0) << "nothing was due yet";
    EXPECT_EQ(log.busyStartMs, 0);
    EXPECT_EQ(log.busyEndMs, 0);
    EXPECT_TRUE(log.wakeMs.empty());
    RunForMs(25);
    EXPECT_EQ(log.wakeMs, (std::vector<LONGLONG>{10, 20}));
    EXPECT_EQ(NowMs(), 25);
    RunForMs(100);
    EXPECT_EQ(log.wakeMs, (std::vector<LONGLONG>{10, 20, 30}));
}

TEST_F(Scheduler, SameScheduleOnEveryRun)
{
    // Three threads taking turns on one synchronization event give one order, every time.
    struct Shared
    {
        KEVENT turn;
        std::vector<int> order;
    };
    struct Worker
    {
        Shared* shared;
        int id;
    };
    auto body = [](void* context) {
        auto* worker = static_cast<Worker*>(context);
        for (int i = 0; i < 3; ++i)
        {
            KeWaitForSingleObject(&worker->shared->turn, Executive, KernelMode, FALSE, nullptr);
            worker->shared->order.push_back(worker->id);
            LARGE_INTEGER delay = RelativeMs(1 + worker->id);
            KeSetEvent(&worker->shared->turn, 0, FALSE);
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
        }
    };
    std::vector<std::vector<int>> runs;
    for (int run = 0; run < 3; ++run)
    {
        Reboot();
        Shared shared;
        KeInitializeEvent(&shared.turn, SynchronizationEvent, TRUE);
        Worker workers[3] = {{&shared, 0}, {&shared, 1}, {&shared, 2}};
        for (Worker& worker : workers)
        {
            Start(body, &worker);
        }
        RunForMs(50);
        EXPECT_EQ(shared.order.size(), 9u);
        EXPECT_EQ(NowMs(), 50);
        runs.push_back(shared.order);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[1], runs[2]);
}

TEST_F(Scheduler, DeadlockNamesEveryThreadAndItsWait)
{
    static KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    Start([](void*) { KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr); }, nullptr);
    KEVENT alsoNever;
    KeInitializeEvent(&alsoNever, SynchronizationEvent, FALSE);
    try
    {
        KeWaitForSingleObject(&alsoNever, Executive, KernelMode, FALSE, nullptr);
        ADD_FAILURE() << "the wait returned";
    }
    catch (const Deadlock& deadlock)
    {
        std::string report = deadlock.what();
        EXPECT_NE(report.find("thread 'main': waits in KeWaitForSingleObject for synchronization event"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("thread 'system-"), std::string::npos) << report;
        EXPECT_NE(report.find("for notification event"), std::string::npos) << report;
    }
    // The machine goes on once the main thread can.
    KeSetEvent(&never, 0, FALSE);
    RunUntilIdle();
    EXPECT_EQ(TheMachine().GetScheduler().ThreadCount(), 1u);
}

TEST_F(Scheduler, BugCheckOnAnyContextReachesTheTest)
{
    struct Case
    {
        const char* name;
        std::function<void()> raise;
    };
    static KDPC dpc;
    static KTIMER timer;
    const Case cases[] = {
        {"main thread", [] { KeBugCheckEx(0xDEADDEAD, 1, 2, 3, 4); }},
        {"system thread",
         [this] {
             Start([](void*) { KeBugCheckEx(0xDEADDEAD, 1, 2, 3, 4); }, nullptr);
             RunForMs(1);
         }},
        {"timer DPC",
         [this] {
             KeInitializeTimer(&timer);
             KeInitializeDpc(
                 &dpc, [](PKDPC, PVOID, PVOID, PVOID) { KeBugCheckEx(0xDEADDEAD, 1, 2, 3, 4); }, nullptr);
             LARGE_INTEGER due = RelativeMs(3);
             KeSetTimer(&timer, due, &dpc);
             RunForMs(10);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BugCheck bugCheck = ExpectBugCheck(c.raise);
        EXPECT_EQ(bugCheck.Code, 0xDEADDEADu);
        EXPECT_EQ(bugCheck.Parameters[0], 1u);
        EXPECT_EQ(bugCheck.Parameters[3], 4u);
        EXPECT_NE(bugCheck.Where.find("SchedulerTest.cpp"), std::string::npos) << bugCheck.Where;
    }
}

// At a lock the processor is about to take at DISPATCH_LEVEL (in a DPC, with no lock held), the
// step hook can stand the processor aside: the threads run up to their waits first, as another
// processor's threads could before this one reaches the lock, and its own work (a DPC they queue)
// waits for it; it goes on once they wait. A lock taken while the processor holds one, or by a
// thread at DISPATCH_LEVEL, is no step.
TEST_F(Scheduler, AtALockOfTheProcessorTheThreadsCanRunFirst)
{
    using Step = sim::Scheduler::Step;
    struct Shared
    {
        KSPIN_LOCK lock = 0;
        KSPIN_LOCK inner = 0;
        KEVENT go;
        KEVENT taken;
        KTIMER timer;
        KDPC dpc;
        KDPC queued;
        std::vector<std::string> order;
    } s;
    KeInitializeEvent(&s.go, NotificationEvent, FALSE);
    KeInitializeEvent(&s.taken, NotificationEvent, FALSE);
    KeInitializeTimer(&s.timer);
    KeInitializeDpc(
        &s.dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto& s = *static_cast<Shared*>(context);
            s.order.push_back("the DPC reaches the lock");
            KeAcquireSpinLockAtDpcLevel(&s.lock);
            s.order.push_back("the DPC holds the lock");
            KeAcquireSpinLockAtDpcLevel(&s.inner);
            KeReleaseSpinLockFromDpcLevel(&s.inner);
            KeReleaseSpinLockFromDpcLevel(&s.lock);
            KeSetEvent(&s.taken, 0, FALSE);
        },
        &s);
    KeInitializeDpc(
        &s.queued,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto& s = *static_cast<Shared*>(context);
            s.order.push_back("the thread's DPC");
            if (KeTryToAcquireSpinLockAtDpcLevel(&s.lock))
            {
                KeReleaseSpinLockFromDpcLevel(&s.lock);
            }
        },
        &s);
    Start(
        [](void* context) {
            auto& s = *static_cast<Shared*>(context);
            KeWaitForSingleObject(&s.go, Executive, KernelMode, FALSE, nullptr);
            KIRQL irql;
            KeAcquireSpinLock(&s.lock, &irql);
            s.order.push_back("the thread holds the lock");
            KeInsertQueueDpc(&s.queued, nullptr, nullptr);
            KeReleaseSpinLock(&s.lock, irql);
            s.order.push_back("the thread waits");
            KeWaitForSingleObject(&s.taken, Executive, KernelMode, FALSE, nullptr);
            s.order.push_back("the thread goes on");
        },
        &s);
    RunUntilIdle();

    sim::Scheduler& scheduler = TheMachine().GetScheduler();
    std::vector<std::pair<Step, void*>> steps;
    bool stoodAside = false;
    scheduler.SetStepHook([&](Step step, void* object) {
        steps.emplace_back(step, object);
        if (step == Step::AcquireSpinLockAtDpcLevel && object == &s.lock && !stoodAside)
        {
            stoodAside = true;
            KeSetEvent(&s.go, 0, FALSE);
            scheduler.YieldToRunnable();
            s.order.push_back("the processor goes on");
        }
        return false;
    });
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    KeAcquireSpinLockAtDpcLevel(&s.inner);
    KeReleaseSpinLockFromDpcLevel(&s.inner);
    KeLowerIrql(irql);
    EXPECT_TRUE(steps.empty()) << "a thread at DISPATCH_LEVEL took the lock";

    KeSetTimer(&s.timer, RelativeMs(1), &s.dpc);
    RunForMs(2);
    scheduler.SetStepHook(nullptr);
    EXPECT_EQ(s.order, (std::vector<std::string>{"the DPC reaches the lock", "the thread holds the lock",
                                                 "the thread waits", "the processor goes on",
                                                 "the DPC holds the lock", "the thread's DPC",
                                                 "the thread goes on"}));
    // The thread's lock came inside the hook; the try form is a step too.
    const std::pair<Step, void*> atTheLock{Step::AcquireSpinLockAtDpcLevel, &s.lock};
    EXPECT_EQ(steps, (std::vector<std::pair<Step, void*>>{atTheLock, atTheLock}));
}

TEST_F(Scheduler, ForeignThreadIsAdoptedAtItsFirstCall)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    std::thread foreign([&done] { KeSetEvent(&done, 0, FALSE); });
    // It queues for the baton, which the main thread holds until it waits.
    while (!TheMachine().GetScheduler().HasRunnable())
    {
        std::this_thread::yield();
    }
    EXPECT_EQ(KeReadStateEvent(&done), 0);
    LARGE_INTEGER timeout = RelativeMs(1000);
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(NowMs(), 0);
    foreign.join();
}

// Once shutdown has begun a thread from outside is turned away, whether it already queued for the
// baton or arrives then: its call fails loudly instead of waiting on a machine about to be freed.
// Host threads are joined in a shutdown step, while the machine still exists.
TEST_F(Scheduler, ThreadsFromOutsideAreTurnedAwayOnceShutdownBegins)
{
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    const auto enter = [&never](bool& refused) {
        try
        {
            KeSetEvent(&never, 0, FALSE);
        }
        catch (const std::logic_error&)
        {
            refused = true;
        }
    };
    // A hang guard only, and generous: a thread let in would wait for the baton for ever while the
    // main thread does not wait; given it, it makes its call and leaves.
    const auto join = [this](std::thread& thread, std::future<void> ended, const char* what) {
        if (ended.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        {
            ADD_FAILURE() << what << " thread was let in and waits for the baton";
            RunUntilIdle();
        }
        thread.join();
    };
    bool queuedRefused = false;
    std::promise<void> queuedEnded;
    std::thread queued([&] {
        enter(queuedRefused);
        queuedEnded.set_value();
    });
    while (!TheMachine().GetScheduler().HasRunnable())
    {
        std::this_thread::yield();
    }
    bool lateRefused = false;
    TheMachine().AtShutdown(this, [&] {
        EXPECT_FALSE(Machine::Current().GetScheduler().HasRunnable()) << "still queued for the baton";
        std::promise<void> lateEnded;
        std::thread late([&] {
            enter(lateRefused);
            lateEnded.set_value();
        });
        join(late, lateEnded.get_future(), "the late");
        join(queued, queuedEnded.get_future(), "the queued");
    });
    Machine::Shutdown();
    EXPECT_TRUE(queuedRefused);
    EXPECT_TRUE(lateRefused);
}

// An adopted thread blocked inside the machine has its wait end when shutdown begins, so it can
// leave before the machine goes.
TEST_F(Scheduler, AWaitOfAThreadFromOutsideEndsWhenShutdownBegins)
{
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    sim::Thread* adopted = nullptr;
    NTSTATUS status = STATUS_PENDING;
    std::thread foreign([&] {
        adopted = sim::Current().Owner;
        status = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr);
    });
    while (!TheMachine().GetScheduler().HasRunnable())
    {
        std::this_thread::yield();
    }
    RunUntilIdle();
    ASSERT_NE(adopted, nullptr);
    ASSERT_EQ(adopted->State, sim::ThreadState::Blocked);
    TheMachine().AtShutdown(this, [&] {
        EXPECT_EQ(adopted->State, sim::ThreadState::Exited) << "still waiting in the machine";
        foreign.join();
    });
    Machine::Shutdown();
    EXPECT_EQ(status, STATUS_TIMEOUT);
}

TEST_F(Scheduler, RealTimeModeKeepsTheEventOrder)
{
    RebootPaced();
    std::vector<LONGLONG> fired;
    static std::vector<LONGLONG>* s_Fired;
    s_Fired = &fired;
    TimedEvent events[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        events[i].Callback = [](TimedEvent* event) { s_Fired->push_back(event->Due / kTicksPerMs); };
        TheMachine().GetScheduler().Schedule(events[i], (3 - i) * kTicksPerMs);
    }
    RunForMs(4);
    EXPECT_EQ(fired, (std::vector<LONGLONG>{1, 2, 3}));
    EXPECT_GE(NowMs(), 4);
}

// The paced machine sleeps for the wall clock until its next event, here the wait's own time-out,
// long after the foreign thread's call: that call must end the sleep, not wait behind it.
TEST_F(Scheduler, RealTimeSleepEndsWhenAForeignThreadArrives)
{
    RebootPaced();
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    std::thread foreign([&done] { KeSetEvent(&done, 0, FALSE); });
    LARGE_INTEGER timeout = RelativeMs(20000);
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_LT(NowMs(), 10000);
    foreign.join();
}

// A thread from outside that visits a paced machine whose every thread waits goes back to its
// caller at once, as an X event thread must to read more input: the waiting main thread carries
// the machine meanwhile, and its next timed work, due after the visit, runs there. Its second visit
// ends the wait. A visitor that carried the machine instead would keep it for good: the case says so
// at the machine's next work, which then ends the main thread's wait, not at ctest's time-out. A
// main thread handed the machine that does not carry it has its wait end as a deadlock at once.
TEST_F(Scheduler, AThreadFromOutsideLeavesAMachineWhoseThreadsAllWait)
{
    RebootPaced();
    struct Visit
    {
        TimedEvent next = {};
        std::thread::id visitor;
        std::atomic<bool> left{false};
        KEVENT done;
        KEVENT carried; // the visitor ran the machine's work after it left
    } visit;
    KeInitializeEvent(&visit.done, NotificationEvent, FALSE);
    KeInitializeEvent(&visit.carried, NotificationEvent, FALSE);
    visit.next.Context = &visit;
    visit.next.Callback = [](TimedEvent* event) {
        Visit* visit = static_cast<Visit*>(event->Context);
        if (visit->left && std::this_thread::get_id() == visit->visitor)
        {
            KeSetEvent(&visit->carried, 0, FALSE);
        }
    };
    sim::Scheduler& scheduler = TheMachine().GetScheduler();
    std::thread foreign([&scheduler, &visit] {
        visit.visitor = std::this_thread::get_id();
        for (const bool last : {false, true})
        {
            ASSERT_NE(scheduler.TryAdopt(), nullptr);
            if (last)
            {
                KeSetEvent(&visit.done, 0, FALSE);
            }
            else
            {
                scheduler.Schedule(visit.next, scheduler.Now() + kTicksPerMs);
                visit.left = true;
            }
            scheduler.LeaveAdopted();
        }
    });
    PVOID ends[] = {&visit.done, &visit.carried};
    NTSTATUS ended = STATUS_PENDING;
    try
    {
        ended = KeWaitForMultipleObjects(2, ends, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        EXPECT_EQ(ended, STATUS_WAIT_0)
            << "the thread from outside carried the machine's next work after it left, "
               "instead of going back to its caller";
    }
    catch (const Deadlock& deadlock)
    {
        ADD_FAILURE() << deadlock.what();
    }
    if (ended != STATUS_WAIT_0)
    {
        KeWaitForSingleObject(&visit.done, Executive, KernelMode, FALSE, nullptr); // its second visit
    }
    foreign.join();
    scheduler.Cancel(visit.next); // left queued when nobody carried the machine
}

// The machine's own work after a wake-up is told apart from how late the host woke it. The event
// and the end of the run are far enough ahead that even a host stall of tens of milliseconds leaves
// the machine waiting for both.
TEST_F(Scheduler, RealTimePacingRecordsTheWorkAfterEachWakeUp)
{
    RebootPaced();
    TimedEvent busy = {};
    busy.Callback = [](TimedEvent*) {
        const sim::Scheduler& scheduler = Machine::Current().GetScheduler();
        const LONGLONG until = scheduler.WallNow() + 2 * kTicksPerMs;
        while (scheduler.WallNow() < until)
        {
        }
    };
    TheMachine().GetScheduler().Schedule(busy, 100 * kTicksPerMs);
    RunForMs(200);
    const sim::PacingStats pacing = TheMachine().GetScheduler().Pacing();
    EXPECT_EQ(pacing.WakeUps().Count(), 2u);
    ASSERT_EQ(pacing.Work().Count(), 1u);
    EXPECT_GE(pacing.Work().MaxUs(), 2000);
}

int PolicyOfThisThread(int* priority = nullptr)
{
    int policy = -1;
    sched_param param = {};
    pthread_getschedparam(pthread_self(), &policy, &param);
    if (priority != nullptr)
    {
        *priority = param.sched_priority;
    }
    return policy;
}

long LockedKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmLck:", 0) == 0)
        {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Granted or not depends on the host; either way the machine's threads share one scheduling and the
// booting thread has its own back once the machine is gone.
TEST_F(Scheduler, HostPriorityReachesTheMachinesThreadsAndEndsWithTheMachine)
{
    int priorityBefore = 0;
    const int policyBefore = PolicyOfThisThread(&priorityBefore);
    MachineConfig config;
    config.RealTimePriority = true;
    Reboot(config);
    EXPECT_FALSE(TheMachine().GetScheduler().HasHostPriority()) << "virtual time never asks";
    EXPECT_EQ(PolicyOfThisThread(), policyBefore);

    config.RealTime = true;
    Reboot(config);
    const int expected = TheMachine().GetScheduler().HasHostPriority() ? SCHED_FIFO : policyBefore;
    static int s_ThreadPolicy;
    s_ThreadPolicy = -1;
    Start([](void*) { s_ThreadPolicy = PolicyOfThisThread(); }, nullptr);
    RunForMs(1);
    EXPECT_EQ(s_ThreadPolicy, expected);
    EXPECT_EQ(PolicyOfThisThread(), expected);

    Reboot(MachineConfig{});
    int priorityAfter = 0;
    EXPECT_EQ(PolicyOfThisThread(&priorityAfter), policyBefore);
    EXPECT_EQ(priorityAfter, priorityBefore);
    // (The sanitizers make the lock a no-op; an unsanitized build checks this.)
    EXPECT_EQ(LockedKilobytes(), 0) << "the memory lock ends with the machine too";
}

} // namespace
