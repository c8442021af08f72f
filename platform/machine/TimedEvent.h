#pragma once

// A scheduler event due at a virtual time. Plain data so it can live inside zero-initialised
// driver records (KTIMER); the owner keeps it alive while it is scheduled.

#include "common/WinTypes.h"

namespace sim
{

struct TimedEvent
{
    // Runs in the processor context at DISPATCH_LEVEL when the clock reaches Due.
    void (*Callback)(TimedEvent* event);
    void* Context;
    // Owned by the scheduler while queued.
    LONGLONG Due;
    ULONGLONG Sequence;
    SIZE_T HeapSlot; // 0: not queued, else index + 1
    ULONG Kind;      // tag for the unload checks (kTimedEventTimer for KTIMERs)
};

inline constexpr ULONG kTimedEventGeneric = 0;
inline constexpr ULONG kTimedEventTimer = 1;

} // namespace sim
