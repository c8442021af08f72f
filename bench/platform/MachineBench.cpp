// Simulated seconds per second of process CPU time (and per wall second beside it) of the machine
// in virtual time: a 1 ms periodic KTIMER whose DPC sets an event a system thread waits on, against
// a bare 1 ms timed event in the same run (CPU time against CPU time).

#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <vector>

namespace
{

constexpr LONGLONG kSimulatedSeconds = 10;

using Clock = std::chrono::steady_clock;

double CpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU and wall seconds of one span.
struct Spent
{
    double Cpu = 0;
    double Wall = 0;
};

template <typename Fn> void Measure(Spent& spent, Fn fn)
{
    const double cpu = CpuSeconds();
    const Clock::time_point wall = Clock::now();
    fn();
    spent.Cpu += CpuSeconds() - cpu;
    spent.Wall += std::chrono::duration<double>(Clock::now() - wall).count();
}

void ArmBareTick()
{
    static sim::TimedEvent tick;
    tick = sim::TimedEvent{};
    tick.Callback = [](sim::TimedEvent* event) {
        sim::Machine::Current().GetScheduler().Schedule(*event, event->Due + sim::kTicksPerMs);
    };
    sim::Machine::Current().GetScheduler().Schedule(tick, sim::kTicksPerMs);
}

// CPU seconds for the simulated span on a fresh machine with only the bare 1 ms event.
double BareBaselineSeconds()
{
    sim::Machine& machine = sim::Machine::Boot();
    ArmBareTick();
    Spent spent;
    Measure(spent, [&] { machine.RunFor(kSimulatedSeconds * sim::kTicksPerSecond); });
    sim::Machine::Shutdown();
    return spent.Cpu;
}

void Report(benchmark::State& state, const Spent& spent, double baselineSeconds)
{
    const double runs = static_cast<double>(state.iterations());
    state.counters["sim_s_per_cpu_s"] = static_cast<double>(kSimulatedSeconds) * runs / spent.Cpu;
    state.counters["sim_s_per_wall_s"] = static_cast<double>(kSimulatedSeconds) * runs / spent.Wall;
    state.counters["cost_vs_bare_event"] = spent.Cpu / runs / baselineSeconds;
}

void BM_BareTimedEvent(benchmark::State& state)
{
    double baseline = BareBaselineSeconds();
    sim::Machine& machine = sim::Machine::Boot();
    ArmBareTick();
    Spent spent;
    for (auto _ : state)
    {
        Measure(spent, [&] { machine.RunFor(kSimulatedSeconds * sim::kTicksPerSecond); });
    }
    Report(state, spent, baseline);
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
    Spent spent;
    for (auto _ : state)
    {
        Measure(spent, [&] { machine.RunFor(kSimulatedSeconds * sim::kTicksPerSecond); });
    }
    Report(state, spent, baseline);
    if (cycle.wakes != static_cast<ULONGLONG>(state.iterations()) * kSimulatedSeconds * 1000)
    {
        state.SkipWithError("the thread missed ticks");
    }
    KeCancelTimer(&cycle.timer);
    ZwClose(thread);
    sim::Machine::Shutdown();
}

// A pool allocation freed while `range(0)` timed events and as many DPCs are queued: the free
// checks that the memory holds none of them, which must not cost more with more of them queued.
void BM_PoolFreeWithQueuedEvents(benchmark::State& state)
{
    sim::Machine::Boot();
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<sim::TimedEvent> events(count);
    std::vector<KDPC> dpcs(count);
    sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
    for (sim::TimedEvent& event : events)
    {
        event = sim::TimedEvent{};
        event.Callback = [](sim::TimedEvent*) {};
        scheduler.Schedule(event, sim::kTicksPerSecond * 3600);
    }
    // At DISPATCH_LEVEL the DPCs stay queued until the level drops again.
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    for (KDPC& dpc : dpcs)
    {
        KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
    }
    constexpr ULONG kTag = 0x6E656542; // "Been"
    for (auto _ : state)
    {
        void* block = ExAllocatePoolWithTag(NonPagedPool, 64, kTag);
        benchmark::DoNotOptimize(block);
        ExFreePoolWithTag(block, kTag);
    }
    KeLowerIrql(irql);
    for (sim::TimedEvent& event : events)
    {
        scheduler.Cancel(event);
    }
    sim::Machine::Shutdown();
}

} // namespace

BENCHMARK(BM_PoolFreeWithQueuedEvents)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_BareTimedEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerDpcWakesThread)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
