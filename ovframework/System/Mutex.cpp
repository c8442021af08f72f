/*
 * Sends each lock and unlock to the host lock while a process-wide count is above zero, and to the
 * critical section otherwise.
 */
#include "ovframework/System/Mutex.h"

#include <atomic>

namespace OV
{
namespace
{
std::atomic<int> g_HostLockModes{0};

bool HostLocks()
{
    return g_HostLockModes.load(std::memory_order_acquire) > 0;
}
} // namespace

Mutex::Mutex()
{
    InitializeCriticalSection(&m_Section);
}

Mutex::~Mutex()
{
    DeleteCriticalSection(&m_Section);
}

void Mutex::Lock()
{
    if (HostLocks())
    {
        m_HostLock.lock();
        return;
    }
    EnterCriticalSection(&m_Section);
}

void Mutex::Unlock()
{
    // The count is read again, not remembered, so it must not cross zero between a Lock and its
    // Unlock.
    if (HostLocks())
    {
        m_HostLock.unlock();
        return;
    }
    LeaveCriticalSection(&m_Section);
}

Mutex::HostLockMode::HostLockMode()
{
    g_HostLockModes.fetch_add(1, std::memory_order_acq_rel);
}

Mutex::HostLockMode::~HostLockMode()
{
    g_HostLockModes.fetch_sub(1, std::memory_order_acq_rel);
}
} // namespace OV
