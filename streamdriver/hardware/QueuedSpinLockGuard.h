#pragma once

// Holds an in-stack queued spin lock for the guard's scope, so that every return path of a short
// critical section releases it. The handle lives in the guard, which therefore must stay on the
// stack of the code that takes the lock.

#include "kernel/ntddk.h"

class QueuedSpinLockGuard
{
public:
    explicit QueuedSpinLockGuard(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &m_Handle); }

    ~QueuedSpinLockGuard() { KeReleaseInStackQueuedSpinLock(&m_Handle); }

    QueuedSpinLockGuard(const QueuedSpinLockGuard&) = delete;
    QueuedSpinLockGuard& operator=(const QueuedSpinLockGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE m_Handle;
};
