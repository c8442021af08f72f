// Simulated seconds per wall second of the machine in virtual time: a 1 ms periodic KTIMER whose
// DPC sets an event a system thread waits on, against a bare 1 ms timed event in the same run.

#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace
{

constexpr LONGLONG kSimulatedSeconds = 10;

using Clock = std::chrono::steady_clock;

void ArmBareTick()
{
    static sim::TimedEvent tick;
    tick = sim::TimedEvent{};
    tick.Callback = [](sim::TimedEvent* event) {
        sim::Machine::Current().GetScheduler().Schedule(*event, event->Due + sim::kTicksPerMs);
    };
    sim::Machine::Current().GetScheduler().Schedule(tick, sim::kTicksPerMs);
}

// Wall seconds for the simulated span on a fresh machine with only the bare 1 ms event.
double BareBaselineSeconds()
{
    sim::Machine& machine = sim::Machine::Boot();
    ArmBareTick();
    Clock::time_point start = Clock::now();
    machine.RunFor(kSimulatedSeconds * sim::kTicksPerSecond);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sim::Machine::Shutdown();
    return seconds;
}

void Report(benchmark::State& state, double wallSeconds, double baselineSeconds)
{
    double perRun = wallSeconds / static_cast<double>(state.iterations());
    state.counters["sim_s_per_wall_s"] = static_cast<double>(kSimulatedSeconds) / perRun;
    state.counters["cost_vs_bare_event"] = perRun / baselineSeconds;
}

void BM_BareTimedEvent(benchmark::State& state)
{
    double baseline = BareBaselineSeconds();
    sim::Machine& machine = sim::Machine::Boot();
    ArmBareTick();
    double wall = 0;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        machine.RunFor(kSimulatedSeconds * sim::kTicksPerSecond);
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, wall, baseline);
    sim::Machine::Shutdown();
}

struct Cycle
{
    KTIMER timer;
    KDPC dpc;
    KEVENT event;
    ULONGLONG wakes = 0;
};

void BM_TimerDpcWakesThread(benchmark::State& state)
{
    double baseline = BareBaselineSeconds();
    sim::Machine& machine = sim::Machine::Boot();
    static Cycle cycle;
    cycle = Cycle{};
    KeInitializeEvent(&cycle.event, SynchronizationEvent, FALSE);
    KeInitializeTimer(&cycle.timer);
    KeInitializeDpc(
        &cycle.dpc, [](PKDPC, PVOID, PVOID, PVOID) { KeSetEvent(&cycle.event, IO_NO_INCREMENT, FALSE); },
        nullptr);
    HANDLE thread = nullptr;
    PsCreateSystemThread(
        &thread, 0, nullptr, nullptr, nullptr,
        [](void*) {
            for (;;)
            {
                KeWaitForSingleObject(&cycle.event, Executive, KernelMode, FALSE, nullptr);
                ++cycle.wakes;
            }
        },
        nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -sim::kTicksPerMs;
    KeSetTimerEx(&cycle.timer, due, 1, &cycle.dpc);
    double wall = 0;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        machine.RunFor(kSimulatedSeconds * sim::kTicksPerSecond);
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, wall, baseline);
    if (cycle.wakes != static_cast<ULONGLONG>(state.iterations()) * kSimulatedSeconds * 1000)
    {
        state.SkipWithError("the thread missed ticks");
    }
    KeCancelTimer(&cycle.timer);
    ZwClose(thread);
    sim::Machine::Shutdown();
}

} // namespace

BENCHMARK(BM_BareTimedEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerDpcWakesThread)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
