#include "ovframework/System/LightLock.h"

namespace OV
{
LightLock::LightLock() : m_Wake(true)
{
    InterlockedExchange(&m_State, 0);
}

void LightLock::Lock()
{
    if (InterlockedExchange(&m_State, 1) == 0)
    {
        return;
    }
    // Once contended the word stays 2 until released, so the release always wakes one.
    while (InterlockedExchange(&m_State, 2) != 0)
    {
        m_Wake.Wait(INFINITE);
    }
}

void LightLock::Unlock()
{
    if (InterlockedExchange(&m_State, 0) == 2)
    {
        m_Wake.Set();
    }
}

LONG LightLock::GetState() const
{
    return InterlockedCompareExchange(&m_State, 0, 0);
}
} // namespace OV
