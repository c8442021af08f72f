/*
 * Checks timers, DPCs, IRQL changes and clock reads against a virtual clock that the tests move
 * forward with RunForMs. A test arms its timers, runs the machine for a fixed time and compares
 * what the DPCs recorded with exact expected times. The DPCs get raw pointers to structures on the
 * test's stack, so periodic timers must be cancelled before those structures go out of scope.
 * Tests that need another clock setup, or a fresh time 0 for each case, reboot the machine first.
 */
#include "kernel/ntddk.h"
#include "tests/platform/kernel/KernelTestSupport.h"
#include "tests/support/MachineFixture.h"

#include <string>
#include <vector>

namespace
{

using kerneltest::NowMs;
using kerneltest::RelativeMs;

class Timer : public sim::MachineFixture
{
};

// A 1 ms periodic timer whose DPC sets an event on its n-th tick, and a system thread waiting
// for that event at PASSIVE_LEVEL with a 15 ms time-out.
struct TickScenario
{
    KTIMER timer;
    KDPC dpc;
    KEVENT event;
    int ticks = 0;
    int setOnTick = 0;
    // Neither this value nor the -1 below is expected by a case, so a thread that never finished
    // its wait shows up as a failure.
    NTSTATUS waitStatus = -1;
    LONGLONG endedMs = -1;
};

TEST_F(Timer, PeriodicDpcEndsAPassiveWaitEarly)
{
    struct Case
    {
        const char* name;
        int setOnTick; // 0: never
        NTSTATUS status;
        LONGLONG endedMs;
    };
    // Tick 15 would fall in the same millisecond as the time-out, where the result would hang on
    // ordering, so the latest set is at 14.
    const Case cases[] = {
        {"first tick", 1, STATUS_SUCCESS, 1},
        {"seventh tick", 7, STATUS_SUCCESS, 7},
        {"last tick before the time-out", 14, STATUS_SUCCESS, 14},
        {"never", 0, STATUS_TIMEOUT, 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the clock back to 0, so that endedMs can be compared as an absolute time.
        Reboot();
        TickScenario s;
        s.setOnTick = c.setOnTick;
        KeInitializeEvent(&s.event, SynchronizationEvent, FALSE);
        KeInitializeTimerEx(&s.timer, NotificationTimer);
        KeInitializeDpc(
            &s.dpc,
            [](PKDPC, PVOID context, PVOID, PVOID) {
                auto* s = static_cast<TickScenario*>(context);
                EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
                // The count is raised before the comparison, so it is at least 1 here and a
                // setOnTick of 0 never matches.
                if (++s->ticks == s->setOnTick)
                {
                    KeSetEvent(&s->event, IO_NO_INCREMENT, FALSE);
                }
            },
            &s);
        kerneltest::StartThread(
            [](void* context) {
                auto* s = static_cast<TickScenario*>(context);
                EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
                LARGE_INTEGER timeout = RelativeMs(15);
                s->waitStatus = KeWaitForSingleObject(&s->event, Executive, KernelMode, FALSE, &timeout);
                s->endedMs = kerneltest::NowMs();
            },
            &s);
        // Lets the thread reach its wait before the timer is armed. The 15 ms time-out and the
        // first tick are then both measured from time 0.
        RunUntilIdle();
        KeSetTimerEx(&s.timer, RelativeMs(1), 1, &s.dpc);
        // Runs well past the end of the wait to show that ticking goes on: 30 ms at 1 ms each
        // gives 30 ticks.
        RunForMs(30);
        EXPECT_EQ(s.waitStatus, c.status);
        EXPECT_EQ(s.endedMs, c.endedMs);
        EXPECT_EQ(s.ticks, 30) << "the timer keeps its period";
        EXPECT_TRUE(KeCancelTimer(&s.timer));
    }
}

struct OrderLog
{
    KTIMER fast, slow, once;
    KDPC fastDpc, slowDpc, onceDpc;
    std::vector<std::string> entries;
};

// Shared by all three DPCs, which also share one context, so the DPC's address is what tells them
// apart. Entries look like "fast@2".
void LogDpc(PKDPC dpc, PVOID context, PVOID, PVOID)
{
    auto* log = static_cast<OrderLog*>(context);
    const char* name = dpc == &log->fastDpc ? "fast" : dpc == &log->slowDpc ? "slow" : "once";
    log->entries.push_back(std::string(name) + "@" + std::to_string(NowMs()));
}

TEST_F(Timer, PeriodicTimersAndDpcsRunInDueOrder)
{
    OrderLog log;
    KeInitializeTimer(&log.fast);
    KeInitializeTimer(&log.slow);
    KeInitializeTimer(&log.once);
    KeInitializeDpc(&log.fastDpc, &LogDpc, &log);
    KeInitializeDpc(&log.slowDpc, &LogDpc, &log);
    KeInitializeDpc(&log.onceDpc, &LogDpc, &log);
    // The return value tells whether the timer was already set, so the first arming of each timer
    // gives FALSE.
    EXPECT_FALSE(KeSetTimerEx(&log.slow, RelativeMs(3), 3, &log.slowDpc));
    EXPECT_FALSE(KeSetTimerEx(&log.fast, RelativeMs(2), 2, &log.fastDpc));
    EXPECT_FALSE(KeSetTimer(&log.once, RelativeMs(5), &log.onceDpc));
    // Re-arming a set timer reports that it was set and replaces its due time.
    EXPECT_TRUE(KeSetTimer(&log.once, RelativeMs(4), &log.onceDpc));
    // At 6 ms two timers are due together: "slow" was re-armed at 3 and "fast" at 4, so "slow" is
    // logged first.
    RunForMs(6);
    // Equal due times fire in the order the timers were armed for them ("once" at 0, "fast" at 2).
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"fast@2", "slow@3", "once@4", "fast@4", "slow@6", "fast@6"}));
    EXPECT_FALSE(KeCancelTimer(&log.once)) << "a one-shot timer is no longer set once it fired";
    // A notification timer stays signalled after it expires, until it is set again.
    EXPECT_TRUE(KeReadStateTimer(&log.once));
    EXPECT_TRUE(KeCancelTimer(&log.fast));
    EXPECT_TRUE(KeCancelTimer(&log.slow));
    // Both periodic timers would have fired several times in these 10 ms, so an unchanged count
    // proves the cancels took effect.
    RunForMs(10);
    EXPECT_EQ(log.entries.size(), 6u);
}

TEST_F(Timer, ExpiryFollowsTheClockIntervalAndTimerResolution)
{
    struct Case
    {
        const char* name;
        ULONG clockInterval;
        ULONG requested;    // 0: no ExSetTimerResolution
        LONGLONG stepTicks; // expiries at multiples of this, within 20 ms
    };
    // Times are in 100 ns units, so 10000 is 1 ms and 156250 is 15.625 ms. The timer always asks
    // for 1 ms but can expire only on a clock interrupt. Within 20 ms (200000 units) the coarse
    // clock gives one expiry, at 156250, and the missed periods are not made up; a 5 ms request
    // gives four, the last at 200000.
    const Case cases[] = {
        {"1 ms clock", 10000, 0, 10000},
        {"coarse clock", 156250, 0, 156250},
        {"coarse clock, 1 ms requested", 156250, 10000, 10000},
        {"coarse clock, 5 ms requested", 156250, 50000, 50000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::MachineConfig config;
        config.ClockInterval = c.clockInterval;
        Reboot(config);
        if (c.requested != 0)
        {
            EXPECT_EQ(ExSetTimerResolution(c.requested, TRUE), c.requested);
        }
        struct Ticks
        {
            KTIMER timer;
            KDPC dpc;
            std::vector<LONGLONG> at;
        } ticks;
        KeInitializeTimer(&ticks.timer);
        KeInitializeDpc(
            &ticks.dpc,
            [](PKDPC, PVOID context, PVOID, PVOID) {
                static_cast<Ticks*>(context)->at.push_back(static_cast<LONGLONG>(KeQueryInterruptTime()));
            },
            &ticks);
        KeSetTimerEx(&ticks.timer, RelativeMs(1), 1, &ticks.dpc);
        RunForMs(20);
        KeCancelTimer(&ticks.timer);
        std::vector<LONGLONG> expected;
        for (LONGLONG at = c.stepTicks; at <= 20 * sim::kTicksPerMs; at += c.stepTicks)
        {
            expected.push_back(at);
        }
        EXPECT_EQ(ticks.at, expected);
        // Withdrawing the request returns the interval now in force, which is the configured one
        // again. The case that made no request gets the same answer.
        EXPECT_EQ(ExSetTimerResolution(0, FALSE), c.clockInterval);
    }
}

TEST_F(Timer, DpcQueuedAtDispatchLevelRunsWhenTheIrqlDrops)
{
    struct State
    {
        KDPC dpc;
        int runs = 0;
        PVOID argument = nullptr;
    } state;
    KeInitializeDpc(
        &state.dpc,
        [](PKDPC, PVOID context, PVOID argument, PVOID) {
            auto* state = static_cast<State*>(context);
            ++state->runs;
            state->argument = argument;
        },
        &state);
    KIRQL old;
    // At DISPATCH_LEVEL a queued DPC stays pending, which makes it possible to observe the queue
    // before the routine runs.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(KeInsertQueueDpc(&state.dpc, &state, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&state.dpc, nullptr, nullptr)) << "already queued";
    EXPECT_EQ(state.runs, 0);
    KeLowerIrql(old);
    EXPECT_EQ(state.runs, 1);
    // The refused second insert passed nullptr, so finding &state here shows that it did not
    // overwrite the queued argument.
    EXPECT_EQ(state.argument, &state);
    // Queued below DISPATCH_LEVEL it runs at once.
    EXPECT_TRUE(KeInsertQueueDpc(&state.dpc, nullptr, nullptr));
    EXPECT_EQ(state.runs, 2);
    KeFlushQueuedDpcs();
}

TEST_F(Timer, ClockRoutinesReadTheVirtualClock)
{
    sim::MachineConfig config;
    config.QpcFrequency = 3579545;
    config.TimeIncrement = 156250;
    Reboot(config);
    RunForMs(1000);
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 3579545);
    // One second at 3579545 Hz is exactly 3579545 counts. The extra millisecond below is worth
    // 3579.545 counts, and the fraction is cut off.
    EXPECT_EQ(counter.QuadPart, 3579545);
    RunForMs(1);
    counter = KeQueryPerformanceCounter(nullptr);
    EXPECT_EQ(counter.QuadPart, 3579545 + 3579);
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    // Only whole increments count: after 1001 ms, 10010000 / 156250 gives 64 ticks, and 64 *
    // 156250 is 10000000.
    EXPECT_EQ(ticks.QuadPart * KeQueryTimeIncrement(), 1000LL * 10000 - 1000LL * 10000 % 156250);
    EXPECT_EQ(KeQueryInterruptTime(), 1001ULL * 10000);
    LARGE_INTEGER system;
    KeQuerySystemTime(&system);
    // System time is the boot time plus the elapsed time, 1001 ms in 100 ns units.
    EXPECT_EQ(system.QuadPart, config.BootSystemTime + 1001LL * 10000);
}

} // namespace
