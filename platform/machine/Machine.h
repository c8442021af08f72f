#pragma once

// The simulated machine: one per process, shared by every module through q6mplatform. It owns
// the clock and scheduler, the object manager, the registry hive and the kernel's state. Tests
// boot a fresh machine per test (Boot) and tear it down (Shutdown); the booting thread becomes
// the machine's main thread. A stand-in call with no machine running boots a default one.

#include "common/WinTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sim
{

class Kernel;
class ObjectManager;
class Registry;
class Scheduler;

struct MachineConfig
{
    bool RealTime = false;           // events at wall-clock pace instead of jumping
    bool RealTimePriority = false;   // with RealTime: host real-time priority, process memory locked
    LONGLONG QpcFrequency = 3579545; // KeQueryPerformanceCounter, deliberately not a power of ten
    ULONG TimeIncrement = 156250;    // KeQueryTimeIncrement: tick length in 100 ns
    ULONG ClockInterval = 10000;     // KTIMER granularity (100 ns) while nobody asked for finer
    ULONG OsVersion = 0x0A000000;    // highest NTDDI version RtlIsNtDdiVersionAvailable accepts
    LONGLONG BootSystemTime = 133500000000000000; // KeQuerySystemTime at boot (100 ns since 1601)
};

class Machine
{
public:
    // Shuts down a running machine first. Call from the thread that will drive the machine.
    static Machine& Boot(const MachineConfig& config = {});
    // Turns threads from outside away and runs the shutdown steps, then terminates every simulated
    // thread and frees everything. No leak checks (see Kernel).
    static void Shutdown();
    // The running machine, booting a default one if none runs.
    static Machine& Current();
    static bool IsRunning();
    // Changes with every boot; lets per-thread caches notice a new machine.
    static ULONG Generation();

    const MachineConfig& Config() const { return m_Config; }
    void SetOsVersion(ULONG version) { m_Config.OsVersion = version; }
    void SetQpcFrequency(LONGLONG frequency) { m_Config.QpcFrequency = frequency; }

    Scheduler& GetScheduler() { return *m_Scheduler; }
    ObjectManager& GetObjects() { return *m_Objects; }
    Registry& GetRegistry() { return *m_Registry; }
    Kernel& GetKernel() { return *m_Kernel; }

    // Runs step when this machine shuts down, on the thread that shuts it down: after threads from
    // outside are turned away (their waits end), before the machine's own threads end; the last
    // added runs first. A host thread that enters the machine is stopped and joined here, while
    // everything it may still touch exists. A step does not wait in the machine.
    void AtShutdown(const void* owner, std::function<void()> step);
    // Drops the owner's steps: an owner that goes before the machine.
    void CancelAtShutdown(const void* owner);

    // Harness shortcuts (main thread): see Scheduler::RunFor and RunUntilIdle.
    void RunFor(LONGLONG ticks);
    void RunForMs(LONGLONG ms);
    void RunUntilIdle();
    LONGLONG Now() const;

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

private:
    explicit Machine(const MachineConfig& config);

    MachineConfig m_Config;
    std::unique_ptr<ObjectManager> m_Objects;
    std::unique_ptr<Registry> m_Registry;
    std::unique_ptr<Scheduler> m_Scheduler;
    std::unique_ptr<Kernel> m_Kernel;
    std::mutex m_StepsLock;
    std::vector<std::pair<const void*, std::function<void()>>> m_ShutdownSteps;
};

} // namespace sim
