/*
 * Answers all four time calls from one source, KeQueryInterruptTime, so physical and correlated
 * times follow the same scale as plain time, and deletes itself when the last reference goes.
 */
#include "ks/KsMachineClock.h"

namespace sim
{

ULONG KsMachineClock::AddRef()
{
    return ++m_References;
}

ULONG KsMachineClock::Release()
{
    // Kept in a local because m_References is gone once the object deletes itself.
    ULONG left = --m_References;
    if (left == 0)
    {
        delete this;
    }
    return left;
}

LONGLONG KsMachineClock::GetTime()
{
    return static_cast<LONGLONG>(KeQueryInterruptTime());
}

LONGLONG KsMachineClock::GetPhysicalTime()
{
    return GetTime();
}

LONGLONG KsMachineClock::GetCorrelatedTime(PLONGLONG systemTime)
{
    LONGLONG now = GetTime();
    if (systemTime != nullptr)
    {
        *systemTime = now;
    }
    return now;
}

LONGLONG KsMachineClock::GetCorrelatedPhysicalTime(PLONGLONG systemTime)
{
    return GetCorrelatedTime(systemTime);
}

NTSTATUS KsMachineClock::GetResolution(PVOID)
{
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS KsMachineClock::GetState(PKSSTATE state)
{
    *state = KSSTATE_RUN;
    return STATUS_SUCCESS;
}

} // namespace sim
