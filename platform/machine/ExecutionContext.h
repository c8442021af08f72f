#pragma once

// What runs now on the simulated machine, read by every spin lock and IRQL check; kept apart from
// the scheduler so the kernel's inline routines need no more than this.

#include "common/WinTypes.h"

#include <atomic>

namespace sim
{

class Thread;

// What runs now: a simulated thread at its own IRQL or the processor (DPCs, timed events).
struct ExecutionContext
{
    UCHAR Irql = 0;
    ULONG SpinLocksHeld = 0;
    Thread* Owner = nullptr;
    bool IsProcessor = false;
};

namespace detail
{
// The calling thread's context and the machine generation it belongs to; a context of an earlier
// machine is stale. Read on every spin lock, so the check is inline.
extern thread_local constinit ExecutionContext* t_Context;
extern thread_local constinit ULONG t_Generation;
extern constinit std::atomic<ULONG> g_Generation;
} // namespace detail

// Adopts the calling OS thread (booting a default machine if none runs).
ExecutionContext& AdoptCurrent();

// The current context; adopts the calling OS thread (booting a default machine if none runs).
inline ExecutionContext& Current()
{
    ExecutionContext* context = detail::t_Context;
    if (context != nullptr && detail::t_Generation == detail::g_Generation.load(std::memory_order_relaxed))
    {
        return *context;
    }
    return AdoptCurrent();
}

} // namespace sim
