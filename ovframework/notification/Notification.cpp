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
    if (!m_Recycling && GetReferenceCount() == 1)
    {
        m_Recycling = true;
        ReturnToPool();
        m_Recycling = false;
    }
    return LRefCountedObject::Release();
}

void LNotification::ReturnToPool()
{
    if (!IsQueued())
    {
        m_Parameter = nullptr;
    }
    if (IsPoolingEnabled())
    {
        MutexLock lock(NotificationIdLock());
        Pool().PushBack(RCPtr<LNotification>(this));
    }
}

void LNotification::SetPoolingEnabled(bool enabled)
{
    InterlockedExchange(&g_PoolingEnabled, enabled ? 1 : 0);
    if (!enabled)
    {
        // Released outside the lock: each destruction may run arbitrary parameter code.
        NotificationPool doomed;
        {
            MutexLock lock(NotificationIdLock());
            NotificationPool& pool = Pool();
            while (pool.GetCount() > 0)
            {
                RCPtr<LNotification> entry;
                pool.PopBack(entry);
                doomed.PushBack(entry);
            }
        }
    }
}

int LNotification::GetPoolCount()
{
    MutexLock lock(NotificationIdLock());
    return Pool().GetCount();
}
} // namespace OV
