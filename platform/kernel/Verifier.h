#pragma once

// IRQL checks the kernel routines run on entry.

#include "machine/BugCheck.h"
#include "machine/Scheduler.h"

namespace sim
{

[[noreturn]] void IrqlTooHigh(const char* routine, UCHAR irql, UCHAR allowed);

inline void RequireIrql(UCHAR allowed, const char* routine)
{
    UCHAR irql = Current().Irql;
    if (irql > allowed)
    {
        IrqlTooHigh(routine, irql, allowed);
    }
}

} // namespace sim
