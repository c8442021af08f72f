#pragma once

// Re-entrant lock over a Win32 critical section, entered through MutexLock. lock() and
// unlock() let containers that take a lock type (the reference queue's ring) use it too.

#include "win32/windows.h"

namespace OV
{
class Mutex
{
public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    virtual ~Mutex();

    void lock();
    void unlock();

private:
    CRITICAL_SECTION m_Section;
};

class MutexLock
{
public:
    explicit MutexLock(Mutex* mutex) : m_Mutex(mutex) { m_Mutex->lock(); }
    explicit MutexLock(Mutex& mutex) : MutexLock(&mutex) {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() { m_Mutex->unlock(); }

private:
    Mutex* m_Mutex;
};
} // namespace OV
