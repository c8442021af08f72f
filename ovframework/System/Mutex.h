#pragma once

// Re-entrant lock over a Win32 critical section, entered through MutexLock or Lock/Unlock
// (containers that take a lock type, such as the reference queue, call those).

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

    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_Section;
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
