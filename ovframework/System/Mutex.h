#pragma once

// Re-entrant lock over a Win32 critical section, entered through MutexLock or Lock/Unlock
// (containers that take a lock type, such as the reference queue, call those).

#include "win32/windows.h"

#include <mutex>

namespace OV
{
class Mutex
{
public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    virtual ~Mutex();

    void Lock();
    void Unlock();

    // While one is alive, every Mutex locks a host lock instead of its critical section, so
    // stress tests on plain threads run concurrently where the simulated machine would run
    // them one at a time. Made and dropped only while no Mutex is held; tests only.
    class HostLockMode
    {
    public:
        HostLockMode();
        HostLockMode(const HostLockMode&) = delete;
        HostLockMode& operator=(const HostLockMode&) = delete;
        ~HostLockMode();
    };

private:
    CRITICAL_SECTION m_Section;
    std::recursive_mutex m_HostLock;
};

class MutexLock
{
public:
    explicit MutexLock(Mutex* mutex) : m_Mutex(mutex) { m_Mutex->Lock(); }
    explicit MutexLock(Mutex& mutex) : MutexLock(&mutex) {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() { m_Mutex->Unlock(); }

private:
    Mutex* m_Mutex;
};
} // namespace OV
