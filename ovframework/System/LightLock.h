#pragma once

// One-word lock that calls the operating system only when two threads meet: state 0 free,
// 1 held, 2 held and someone may wait on the auto-reset wake event. Not re-entrant, not fair,
// no owner check.

#include "ovframework/System/Event.h"

namespace OV
{
class LightLock
{
public:
    LightLock();
    LightLock(const LightLock&) = delete;
    LightLock& operator=(const LightLock&) = delete;

    void Lock();
    void Unlock();

    LONG GetState() const;

private:
    mutable volatile LONG m_State;
    Event m_Wake;
};

class LightLockGuard
{
public:
    explicit LightLockGuard(LightLock* lock) : m_Lock(lock) { m_Lock->Lock(); }
    LightLockGuard(const LightLockGuard&) = delete;
    LightLockGuard& operator=(const LightLockGuard&) = delete;
    ~LightLockGuard() { m_Lock->Unlock(); }

private:
    LightLock* m_Lock;
};
} // namespace OV
