#include "kernel/Kernel.h"

#include "kernel/Verifier.h"
#include "machine/Machine.h"

#include <cstdlib>
#include <sstream>

namespace sim
{

Kernel::Kernel(Machine& machine)
    : m_Machine(machine),
      m_WorkQueue(std::make_unique<WorkQueue>(machine.GetScheduler(), machine.GetObjects())),
      m_Io(std::make_unique<IoManager>(machine))
{
}

Kernel::~Kernel()
{
    for (const auto& [block, kind] : m_Allocations)
    {
        // Each kind must be released the way it was allocated: work items come from new, the other
        // blocks from malloc.
        if (kind == Allocation::WorkItem)
        {
            delete static_cast<WorkItem*>(block);
        }
        else
        {
            std::free(block);
        }
    }
}

void Kernel::Track(void* block, Allocation kind)
{
    std::lock_guard lock(m_AllocationLock);
    m_Allocations.emplace(block, kind);
}

void Kernel::Untrack(void* block)
{
    std::lock_guard lock(m_AllocationLock);
    m_Allocations.erase(block);
}

Kernel& CurrentKernel()
{
    return Machine::Current().GetKernel();
}

void IrqlTooHigh(const char* routine, UCHAR irql, UCHAR allowed)
{
    VerifierFail(kVerifierIrqlTooHigh,
                 std::string(routine) + " called at IRQL " + std::to_string(irql) + " (allowed up to " +
                     std::to_string(allowed) + ")",
                 irql, allowed);
}

LONGLONG Kernel::ClockInterval() const
{
    LONGLONG interval = m_Machine.Config().ClockInterval;
    // Zero means no resolution was requested. A request can only shorten the configured interval,
    // not lengthen it.
    if (m_RequestedResolution != 0 && m_RequestedResolution < interval)
    {
        interval = m_RequestedResolution;
    }
    return interval;
}

ULONG Kernel::SetTimerResolution(ULONG desired, bool set)
{
    constexpr ULONG kFinest = 5000;
    if (set)
    {
        // With a configured interval of 156250, a desired 1000 is raised to 5000 and 5000 is
        // returned; a desired 200000 is stored but 156250 is returned.
        m_RequestedResolution = desired < kFinest ? kFinest : desired;
    }
    else
    {
        m_RequestedResolution = 0;
    }
    return static_cast<ULONG>(ClockInterval());
}

RemoveLockRecord* Kernel::NewRemoveLock(ULONG tag)
{
    // Each record has its own allocation because the driver's lock keeps the bare pointer, which
    // must stay valid when the vector grows.
    m_RemoveLocks.push_back(std::make_unique<RemoveLockRecord>(RemoveLockRecord{tag, 0, false}));
    return m_RemoveLocks.back().get();
}

// Collects all findings, one line each; an empty string means there were none.
std::string Kernel::Leaks() const
{
    std::ostringstream out;
    std::string pool = m_Pool.Outstanding();
    if (!pool.empty())
    {
        out << "pool still allocated: " << pool << '\n';
    }
    for (const auto& lock : m_RemoveLocks)
    {
        // Holds leaves out the bias in IoCount, so an idle lock reads 0 and isn't reported.
        if (lock->Holds > 0)
        {
            out << "remove lock '" << Pool::TagText(lock->Tag) << "' still held " << lock->Holds
                << " time(s)\n";
        }
    }
    if (m_Machine.GetScheduler().AnyTimerQueued())
    {
        out << "a timer is still set\n";
    }
    if (m_Machine.GetScheduler().HasQueuedDpcs())
    {
        out << "a DPC is still queued\n";
    }
    if (m_WorkQueue->Pending() > 0)
    {
        out << m_WorkQueue->Pending() << " work item(s) still queued or running\n";
    }
    return out.str();
}

// VerifierFail doesn't return, so the order here decides what is reported: leaked pool hides a
// held remove lock, and so on down to the work items.
void Kernel::CheckUnload() const
{
    std::string pool = m_Pool.Outstanding();
    if (!pool.empty())
    {
        VerifierFail(kVerifierPoolLeakAtUnload, "pool still allocated at unload: " + pool,
                     m_Pool.LiveBlocks());
    }
    for (const auto& lock : m_RemoveLocks)
    {
        if (lock->Holds > 0)
        {
            VerifierFail(kVerifierRemoveLockHeldAtUnload,
                         "remove lock '" + Pool::TagText(lock->Tag) + "' acquired and not released (" +
                             std::to_string(lock->Holds) + " hold(s)) at unload",
                         static_cast<ULONG_PTR>(lock->Holds));
        }
    }
    if (m_Machine.GetScheduler().AnyTimerQueued())
    {
        VerifierFail(kVerifierTimerQueuedAtUnload, "timer still set at unload");
    }
    if (m_Machine.GetScheduler().HasQueuedDpcs())
    {
        VerifierFail(kVerifierDpcQueuedAtUnload, "DPC still queued at unload");
    }
    if (m_WorkQueue->Pending() > 0)
    {
        VerifierFail(kVerifierWorkItemQueuedAtUnload, "work item still queued or running at unload",
                     m_WorkQueue->Pending());
    }
}

} // namespace sim
