#pragma once

// The kernel's machine-wide state: pool, work queue, I/O manager, user address space, remove
// locks and the clock interval, with the verifier's checks at driver unload.

#include "kernel/IoManager.h"
#include "kernel/Pool.h"
#include "kernel/UserMemory.h"
#include "kernel/WorkQueue.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim
{

class Machine;

// Shadow of an IO_REMOVE_LOCK kept by the kernel, so the unload check never reads driver memory.
struct RemoveLockRecord
{
    ULONG Tag;
    LONG Holds; // acquisitions not yet released
    bool Removed;
};

class Kernel
{
public:
    explicit Kernel(Machine& machine);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    Machine& GetMachine() { return m_Machine; }
    Pool& GetPool() { return m_Pool; }
    WorkQueue& GetWorkQueue() { return *m_WorkQueue; }
    IoManager& GetIo() { return *m_Io; }
    UserMemory& GetUserMemory() { return m_UserMemory; }

    // KTIMER expiry granularity: the machine's interval unless a finer one is requested.
    LONGLONG ClockInterval() const;
    ULONG SetTimerResolution(ULONG desired, bool set);

    RemoveLockRecord* NewRemoveLock(ULONG tag);

    // IRPs, MDLs and work items the kernel handed out: what a halted test leaves is freed with
    // the machine.
    enum class Allocation
    {
        Irp,
        Mdl,
        WorkItem,
    };
    void Track(void* block, Allocation kind);
    void Untrack(void* block);
    // Numbers system threads per machine, so their names repeat from run to run.
    ULONG NextThreadNumber() { return ++m_SystemThreads; }

    // Everything a driver must have released before it unloads, one finding per line; empty
    // when clean. CheckUnload raises the matching verifier bug check for the first finding.
    std::string Leaks() const;
    void CheckUnload() const;

    // The system-wide cancel spin lock (IoAcquireCancelSpinLock).
    KSPIN_LOCK& CancelSpinLock() { return m_CancelLock; }

private:
    Machine& m_Machine;
    Pool m_Pool;
    UserMemory m_UserMemory;
    std::unique_ptr<WorkQueue> m_WorkQueue;
    std::unique_ptr<IoManager> m_Io;
    std::vector<std::unique_ptr<RemoveLockRecord>> m_RemoveLocks;
    std::mutex m_AllocationLock;
    std::unordered_map<void*, Allocation> m_Allocations;
    ULONG m_RequestedResolution = 0; // 0: none
    KSPIN_LOCK m_CancelLock = 0;
    ULONG m_SystemThreads = 0;
};

// The running machine's kernel.
Kernel& CurrentKernel();

// For a step hook at IoCancelIrp (Scheduler::SetStepHook): runs the processor's due work, and
// when that completes `irp` the cancel lands as its completion routine is entered, after the lower
// driver let the IRP go: the routine finds it cancelled, and IoCancelIrp calls no cancel routine.
// True when it landed so; the hook then answers true, and the caller's IoCancelIrp does nothing
// more.
bool CancelDuringCompletion(PIRP irp);

} // namespace sim
