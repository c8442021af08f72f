/*
 * Holds the one machine of the process and controls its life. Boot ends a running machine, builds
 * the next and publishes it; Shutdown runs the registered steps and takes it down; Current boots a
 * default machine on demand. g_BootLock serialises these changes, while g_Current allows the usual
 * lookup without a lock. The generation rises at both boot and shutdown, which makes contexts
 * cached per thread stale.
 */
#include "machine/Machine.h"

#include "kernel/Kernel.h"
#include "machine/ObjectManager.h"
#include "machine/Registry.h"
#include "machine/Scheduler.h"

#include <atomic>
#include <mutex>
#include <sys/prctl.h>

namespace sim
{

constinit std::atomic<ULONG> detail::g_Generation{0};

namespace
{

using detail::g_Generation;

// Recursive because Boot calls Shutdown, and Current calls Boot, with the lock already held.
std::recursive_mutex g_BootLock;
std::unique_ptr<Machine> g_Machine;
std::atomic<Machine*> g_Current{nullptr};

// Tears a machine still running at process exit down before the statics it uses go.
struct ExitShutdown
{
    // Statics of one source file are destroyed in reverse order of definition, so this object must
    // stay defined after the lock and the pointers above.
    ~ExitShutdown() { Machine::Shutdown(); }
} g_ExitShutdown;

} // namespace

// Members are initialised in the order the class declares them, so m_Objects exists by the time
// the scheduler takes a reference to it.
Machine::Machine(const MachineConfig& config)
    : m_Config(config), m_Objects(std::make_unique<ObjectManager>()),
      m_Registry(std::make_unique<Registry>()),
      m_Scheduler(std::make_unique<Scheduler>(*m_Objects, config.RealTime, config.RealTimePriority))
{
    if (config.RealTime)
    {
        // A paced wait ends at its event's wall-clock time; the default timer slack of 50 us would
        // make every event that much late. The machine's threads are started from this one (or
        // from each other) and inherit it.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    // The keys every Windows installation has and drivers write below.
    for (std::u16string_view path : {u"Machine\\System\\CurrentControlSet\\Control\\MediaCategories",
                                     u"Machine\\System\\CurrentControlSet\\Services"})
    {
        RegistryKeyPtr key;
        m_Registry->Create(nullptr, path, RegistryView::Native, true, key);
    }
}

Machine::~Machine()
{
    // Reverse order of creation: the scheduler refers to the object manager, so that goes last.
    m_Kernel.reset();
    m_Scheduler.reset();
    m_Registry.reset();
    m_Objects.reset();
}

Machine& Machine::Boot(const MachineConfig& config)
{
    std::lock_guard lock(g_BootLock);
    Shutdown();
    g_Generation.fetch_add(1);
    g_Machine.reset(new Machine(config));
    // Published before the main thread is adopted and the kernel built, so that Current finds this
    // machine during those steps. GetKernel is usable only after the last of them.
    g_Current.store(g_Machine.get());
    g_Machine->m_Scheduler->AdoptMain();
    g_Machine->m_Kernel = std::make_unique<Kernel>(*g_Machine);
    return *g_Machine;
}

void Machine::Shutdown()
{
    std::lock_guard lock(g_BootLock);
    if (!g_Machine)
    {
        return;
    }
    Scheduler& scheduler = *g_Machine->m_Scheduler;
    scheduler.BeginShutdown();
    std::vector<std::pair<const void*, std::function<void()>>> steps;
    {
        std::lock_guard stepsLock(g_Machine->m_StepsLock);
        // Taken out under the lock but run without it, so a step may call CancelAtShutdown without
        // blocking on m_StepsLock.
        steps.swap(g_Machine->m_ShutdownSteps);
    }
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    {
        step->second();
    }
    scheduler.Shutdown();
    // While the destructors run, IsRunning already answers false and cached contexts no longer
    // match the generation.
    std::unique_ptr<Machine> old = std::move(g_Machine);
    g_Current.store(nullptr);
    g_Generation.fetch_add(1);
    old.reset();
}

Machine& Machine::Current()
{
    Machine* machine = g_Current.load(std::memory_order_acquire);
    if (machine != nullptr)
    {
        return *machine;
    }
    std::lock_guard lock(g_BootLock);
    // Checked again under the lock, since another thread may have booted a machine after the first
    // look.
    if (!g_Machine)
    {
        Boot();
    }
    return *g_Machine;
}

bool Machine::IsRunning()
{
    return g_Current.load() != nullptr;
}

ULONG Machine::Generation()
{
    return g_Generation.load(std::memory_order_relaxed);
}

void Machine::AtShutdown(const void* owner, std::function<void()> step)
{
    std::lock_guard lock(m_StepsLock);
    m_ShutdownSteps.emplace_back(owner, std::move(step));
}

void Machine::CancelAtShutdown(const void* owner)
{
    std::lock_guard lock(m_StepsLock);
    std::erase_if(m_ShutdownSteps, [owner](const auto& step) { return step.first == owner; });
}

void Machine::RunFor(LONGLONG ticks)
{
    m_Scheduler->RunFor(ticks);
}

void Machine::RunForMs(LONGLONG ms)
{
    m_Scheduler->RunFor(ms * kTicksPerMs);
}

void Machine::RunUntilIdle()
{
    m_Scheduler->RunUntilIdle();
}

LONGLONG Machine::Now() const
{
    return m_Scheduler->Now();
}

} // namespace sim
