#include "ovframework/notification/Notification.h"

#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/notification/NotificationID.h"

#include <new>

namespace OV
{
namespace
{
using NotificationPool = RCPtrArray<LNotification, 1, 0>;

NotificationPool& Pool()
{
    // Never destroyed: its entries would be released after the lock they need is gone.
    static NotificationPool* pool = new NotificationPool;
    return *pool;
}

volatile LONG g_PoolingEnabled = 0;
} // namespace

LNotification::LNotification(const WCHAR* id, const RCPtr<LRefCountedObject>& parameter)
    : m_Id(id), m_Parameter(parameter)
{
}

LNotification::~LNotification() = default;

bool LNotification::IsPoolingEnabled()
{
    return InterlockedCompareExchange(&g_PoolingEnabled, 0, 0) != 0;
}

RCPtr<LNotification> LNotification::Create(const WCHAR* idText, const RCPtr<LRefCountedObject>& parameter)
{
    const WCHAR* id = InternNotificationID(idText);
    if (id == nullptr)
    {
        return nullptr;
    }
    if (!IsPoolingEnabled())
    {
        return new (std::nothrow) LNotification(id, parameter);
    }
    RCPtr<LNotification> reused;
    {
        MutexLock lock(NotificationIdLock());
        NotificationPool& pool = Pool();
        if (pool.GetCount() == 0)
        {
            return new (std::nothrow) LNotification(id, parameter);
        }
        pool.PopBack(reused);
    }
    reused->m_Id = id;
    reused->m_Parameter = parameter;
    return reused;
}

LONG LNotification::Release()
{
    // The count first: only the holder of the last reference may look at the recycling mark.
    if (GetReferenceCount() == 1 && !m_Recycling)
    {
        m_Recycling = true;
        ReturnToPool();
    }
    return LRefCountedObject::Release();
}

void LNotification::ReturnToPool()
{
    if (!IsQueued())
    {
        m_Parameter = nullptr;
    }
    // Held before the lock and dropped after it: its release finds the count above 1.
    RCPtr<LNotification> self(this);
    MutexLock lock(NotificationIdLock());
    m_Recycling = false;
    // Read under the lock that switching off empties the pool under, so a notification never
    // enters a pool that has just been emptied for good.
    if (IsPoolingEnabled())
    {
        Pool().PushBack(self);
    }
}

void LNotification::SetPoolingEnabled(bool enabled)
{
    // Released outside the lock: each destruction may run arbitrary parameter code.
    NotificationPool doomed;
    MutexLock lock(NotificationIdLock());
    InterlockedExchange(&g_PoolingEnabled, enabled ? 1 : 0);
    if (!enabled)
    {
        NotificationPool& pool = Pool();
        while (pool.GetCount() > 0)
        {
            RCPtr<LNotification> entry;
            pool.PopBack(entry);
            doomed.PushBack(entry);
        }
    }
}

int LNotification::GetPoolCount()
{
    MutexLock lock(NotificationIdLock());
    return Pool().GetCount();
}
} // namespace OV
