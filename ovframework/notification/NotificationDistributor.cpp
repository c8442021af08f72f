#include "ovframework/notification/NotificationDistributor.h"

#include "ovframework/notification/NotificationID.h"

#include <algorithm>

namespace OV
{
namespace
{
// Holds one reference to every distributor that has a registration. Registrations with
// different distributors may run on different threads, so the list has a lock of its own.
struct ActiveDistributorList
{
    Mutex lock;
    RCPtrArray<LNotificationDistributor, 1, 0> distributors;
};

ActiveDistributorList& ActiveDistributors()
{
    static ActiveDistributorList* list = new ActiveDistributorList;
    return *list;
}

[[maybe_unused]] ActiveDistributorList& g_ActiveAtStart = ActiveDistributors();

void JoinActive(LNotificationDistributor* distributor)
{
    ActiveDistributorList& active = ActiveDistributors();
    MutexLock lock(active.lock);
    active.distributors.PushBack(RCPtr<LNotificationDistributor>(distributor));
}

// The list's reference is dropped by the caller, outside the list's lock.
RCPtr<LNotificationDistributor> LeaveActive(LNotificationDistributor* distributor)
{
    ActiveDistributorList& active = ActiveDistributors();
    MutexLock lock(active.lock);
    for (int i = active.distributors.GetCount() - 1; i >= 0; --i)
    {
        if (active.distributors.ElementAt(static_cast<unsigned>(i)).Get() == distributor)
        {
            RCPtr<LNotificationDistributor> entry;
            active.distributors.RemoveItem(static_cast<unsigned>(i), entry);
            return entry;
        }
    }
    return nullptr;
}
} // namespace

int GetActiveDistributorCount()
{
    ActiveDistributorList& active = ActiveDistributors();
    MutexLock lock(active.lock);
    return active.distributors.GetCount();
}

LONG LNotificationDistributor::LNotificationClientPool::GetCombinedFlags()
{
    MutexLock lock(m_Lock);
    return m_CombinedFlags;
}

int LNotificationDistributor::LNotificationClientPool::GetClientCount()
{
    MutexLock lock(m_Lock);
    return m_Clients.GetCount();
}

int LNotificationDistributor::LNotificationClientPool::GetSendPosition()
{
    MutexLock lock(m_Lock);
    return m_Walks != nullptr ? m_Walks->position : m_LastPosition;
}

LNotificationDistributor::LNotificationRegisteredClientInfo* LNotificationDistributor::
    LNotificationClientPool::FindLocked(const LNotificationReceiver* receiver) const
{
    const auto found = m_Index.find(receiver);
    return found != m_Index.end() ? found->second : nullptr;
}

int LNotificationDistributor::LNotificationClientPool::IndexOfLocked(const LNotificationReceiver* receiver)
{
    const LNotificationRegisteredClientInfo* entry = FindLocked(receiver);
    if (entry == nullptr)
    {
        return -1;
    }
    // The list is sorted by registration order.
    const std::vector<RCPtr<LNotificationRegisteredClientInfo>>& clients = m_Clients.Items();
    const auto at =
        std::lower_bound(clients.begin(), clients.end(), entry->order,
                         [this](const RCPtr<LNotificationRegisteredClientInfo>& client, std::uint64_t order) {
                             ++m_Statistics.comparisons;
                             return client->order < order;
                         });
    return static_cast<int>(at - clients.begin());
}

int LNotificationDistributor::LNotificationClientPool::IndexOfReceiver(const LNotificationReceiver* receiver)
{
    MutexLock lock(m_Lock);
    return IndexOfLocked(receiver);
}

bool LNotificationDistributor::LNotificationClientPool::HoldsReceiver(const LNotificationReceiver* receiver)
{
    MutexLock lock(m_Lock);
    return FindLocked(receiver) != nullptr;
}

LNotificationDistributor::LNotificationClientPool::Statistics LNotificationDistributor::
    LNotificationClientPool::GetStatistics()
{
    MutexLock lock(m_Lock);
    return m_Statistics;
}

RCPtr<LNotificationReceiver> LNotificationDistributor::LNotificationClientPool::ReceiverAt(int index)
{
    MutexLock lock(m_Lock);
    if (index < 0 || index >= m_Clients.GetCount())
    {
        return nullptr;
    }
    return m_Clients.ElementAt(static_cast<unsigned>(index))->receiver;
}

bool LNotificationDistributor::LNotificationClientPool::GetFlags(const LNotificationReceiver* receiver,
                                                                 LONG& flags)
{
    MutexLock lock(m_Lock);
    const LNotificationRegisteredClientInfo* entry = FindLocked(receiver);
    if (entry == nullptr)
    {
        return false;
    }
    flags = entry->flags;
    return true;
}

int LNotificationDistributor::LNotificationClientPool::AddClient(const RCPtr<LNotificationReceiver>& receiver,
                                                                 LONG flags)
{
    if (!receiver)
    {
        return E_INVALIDARG;
    }
    MutexLock lock(m_Lock);
    if (LNotificationRegisteredClientInfo* entry = FindLocked(receiver.Get()))
    {
        if (entry->flags == flags)
        {
            return 0;
        }
        entry->flags = flags;
        LONG combined = 0;
        for (const RCPtr<LNotificationRegisteredClientInfo>& client : m_Clients.Items())
        {
            combined |= client->flags;
        }
        m_CombinedFlags = combined;
        return 0;
    }
    RCPtr<LNotificationRegisteredClientInfo> entry(
        new LNotificationRegisteredClientInfo(receiver, flags, m_NextOrder++));
    const auto indexed = m_Index.emplace(receiver.Get(), entry.Get()).first;
    const size_t capacity = m_Clients.Items().capacity();
    try
    {
        m_Clients.Items().push_back(std::move(entry));
    }
    catch (...)
    {
        // The index names only registrations the list holds.
        m_Index.erase(indexed);
        throw;
    }
    if (m_Clients.Items().capacity() != capacity)
    {
        ++m_Statistics.reallocations;
    }
    m_CombinedFlags |= flags;
    return 0;
}

int LNotificationDistributor::LNotificationClientPool::RemoveClient(const LNotificationReceiver* receiver)
{
    // The record dies after the lock is left: its release may run receiver code.
    RCPtr<LNotificationRegisteredClientInfo> removed;
    {
        MutexLock lock(m_Lock);
        int index = IndexOfLocked(receiver);
        if (index < 0)
        {
            return 1;
        }
        m_Index.erase(receiver);
        m_Clients.RemoveItem(static_cast<unsigned>(index), removed);
        for (Walk* walk = m_Walks; walk != nullptr; walk = walk->next)
        {
            if (index < walk->position)
            {
                --walk->position;
            }
        }
        if (index < m_LastPosition)
        {
            --m_LastPosition;
        }
    }
    return 0;
}

void LNotificationDistributor::LNotificationClientPool::SetPending(
    const ConstRCPtr<LNotification>& notification)
{
    // Replaced notifications are released after the lock is left.
    RCPtrArray<LNotification, 1, 0> replaced;
    {
        MutexLock lock(m_Lock);
        for (int i = m_Clients.GetCount() - 1; i >= 0; --i)
        {
            LNotificationRegisteredClientInfo* entry = m_Clients.Items()[static_cast<size_t>(i)].Get();
            if ((entry->flags & QueuedOnly) != 0)
            {
                ConstRCPtr<LNotification> old = notification;
                std::swap(old, entry->pending);
                if (old)
                {
                    replaced.PushBack(RCPtr<LNotification>(old.GetMutable()));
                }
            }
        }
    }
}

void LNotificationDistributor::LNotificationClientPool::Unlink(Walk& walk)
{
    for (Walk** link = &m_Walks; *link != nullptr; link = &(*link)->next)
    {
        if (*link == &walk)
        {
            *link = walk.next;
            break;
        }
    }
    m_LastPosition = walk.position;
}

bool LNotificationDistributor::LNotificationClientPool::TakeReceiverLocked(
    int position, const ConstRCPtr<LNotification>& notification, RCPtr<LNotificationReceiver>& receiver)
{
    LNotificationRegisteredClientInfo* entry = m_Clients.ElementAt(static_cast<unsigned>(position)).Get();
    if ((entry->flags & QueuedOnly) != 0)
    {
        if (entry->pending.Get() != notification.Get())
        {
            return false;
        }
        entry->pending = nullptr;
    }
    receiver = entry->receiver;
    return true;
}

int LNotificationDistributor::LNotificationClientPool::Send(
    const ConstRCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification)
{
    Walk walk = {0, nullptr};
    {
        MutexLock lock(m_Lock);
        int count = m_Clients.GetCount();
        if (count == 0)
        {
            return 1;
        }
        walk.position = count;
        walk.next = m_Walks;
        m_Walks = &walk;
    }
    for (;;)
    {
        RCPtr<LNotificationReceiver> receiver;
        {
            // The index test and the copy of the entry are one hold: a client removed in
            // between could otherwise be called twice or leave the index past the end.
            MutexLock lock(m_Lock);
            // Clients removed meanwhile moved the position down; the next one called is the
            // one below it.
            int count = m_Clients.GetCount();
            if (walk.position > count)
            {
                walk.position = count;
            }
            --walk.position;
            if (walk.position < 0)
            {
                walk.position = 0;
                Unlink(walk);
                return 0;
            }
            if (!TakeReceiverLocked(walk.position, notification, receiver))
            {
                continue;
            }
        }
        try
        {
            receiver->Receive(sender, notification);
        }
        catch (...)
        {
            MutexLock lock(m_Lock);
            Unlink(walk);
            throw;
        }
    }
}

int LNotificationDistributor::LNotificationClientPool::SendTo(
    const ConstRCPtr<LNotificationDistributor>& sender, int index,
    const ConstRCPtr<LNotification>& notification)
{
    Walk walk = {index, nullptr};
    RCPtr<LNotificationReceiver> receiver;
    {
        MutexLock lock(m_Lock);
        int count = m_Clients.GetCount();
        if (index < 0 || index >= count)
        {
            return count;
        }
        if (!TakeReceiverLocked(index, notification, receiver))
        {
            return index;
        }
        walk.next = m_Walks;
        m_Walks = &walk;
    }
    try
    {
        receiver->Receive(sender, notification);
    }
    catch (...)
    {
        MutexLock lock(m_Lock);
        Unlink(walk);
        throw;
    }
    MutexLock lock(m_Lock);
    Unlink(walk);
    return walk.position;
}

LNotificationDistributor::~LNotificationDistributor() = default;

int LNotificationDistributor::GetRegistrationCount()
{
    MutexLock lock(m_Lock);
    return m_RegistrationCount;
}

RCPtr<LNotificationDistributor::LNotificationClientPool> LNotificationDistributor::FindClientPoolLocked(
    const WCHAR* id)
{
    for (int i = m_Pools.GetCount() - 1; i >= 0; --i)
    {
        const RCPtr<LNotificationClientPool>& pool = m_Pools.ElementAt(static_cast<unsigned>(i));
        if (pool->GetID() == id)
        {
            return pool;
        }
    }
    return nullptr;
}

RCPtr<LNotificationDistributor::LNotificationClientPool> LNotificationDistributor::FindClientPool(
    const WCHAR* id)
{
    MutexLock lock(m_Lock);
    return FindClientPoolLocked(id);
}

int LNotificationDistributor::RegisterClient(const RCPtr<LNotificationReceiver>& receiver,
                                             const WCHAR* idText, LONG flags)
{
    if (!receiver)
    {
        return E_INVALIDARG;
    }
    const WCHAR* id = InternNotificationID(idText);
    if (id == nullptr)
    {
        return 1;
    }
    MutexLock lock(m_Lock);
    RCPtr<LNotificationClientPool> pool = FindClientPoolLocked(id);
    bool already = pool && pool->HoldsReceiver(receiver.Get());
    if (!already)
    {
        AddRef();
        AddInternalReferences(1);
        if (++m_RegistrationCount == 1)
        {
            JoinActive(this);
            AddInternalReferences(1);
        }
    }
    if (!pool)
    {
        pool = new LNotificationClientPool(id);
        m_Pools.PushBack(pool);
    }
    pool->AddClient(receiver, flags);
    return already ? 1 : 0;
}

int LNotificationDistributor::UnregisterClient(const RCPtr<LNotificationReceiver>& receiver,
                                               const WCHAR* idText)
{
    if (!receiver)
    {
        return E_INVALIDARG;
    }
    const WCHAR* id = InternNotificationID(idText);
    if (id == nullptr)
    {
        return E_INVALIDARG;
    }
    // The registration's reference may be the last one: the distributor must outlive its lock.
    RCPtr<LNotificationDistributor> self(this);
    RCPtr<LNotificationDistributor> activeEntry;
    {
        MutexLock lock(m_Lock);
        RCPtr<LNotificationClientPool> pool = FindClientPoolLocked(id);
        if (!pool || pool->RemoveClient(receiver.Get()) != 0)
        {
            return 1;
        }
        if (--m_RegistrationCount == 0)
        {
            AddInternalReferences(-1);
            activeEntry = LeaveActive(this);
        }
        AddInternalReferences(-1);
    }
    activeEntry = nullptr;
    Release();
    return 0;
}

int LNotificationDistributor::UnregisterClientFromAll(const RCPtr<LNotificationReceiver>& receiver)
{
    if (!receiver)
    {
        return E_INVALIDARG;
    }
    RCPtr<LNotificationDistributor> self(this);
    int removed = 0;
    MutexLock lock(m_Lock);
    for (int i = m_Pools.GetCount() - 1; i >= 0; --i)
    {
        RCPtr<LNotificationClientPool> pool = m_Pools.ElementAt(static_cast<unsigned>(i));
        if (UnregisterClient(receiver, pool->GetID()) == 0)
        {
            ++removed;
        }
    }
    return removed;
}

bool LNotificationDistributor::HasClient(const RCPtr<LNotificationReceiver>& receiver)
{
    MutexLock lock(m_Lock);
    for (int i = m_Pools.GetCount() - 1; i >= 0; --i)
    {
        if (m_Pools.ElementAt(static_cast<unsigned>(i))->HoldsReceiver(receiver.Get()))
        {
            return true;
        }
    }
    return false;
}

int LNotificationDistributor::GetClientFlags(const RCPtr<LNotificationReceiver>& receiver,
                                             const WCHAR* idText, LONG& flags)
{
    const WCHAR* id = InternNotificationID(idText);
    if (id == nullptr)
    {
        return E_FAIL;
    }
    MutexLock lock(m_Lock);
    RCPtr<LNotificationClientPool> pool = FindClientPoolLocked(id);
    return pool && pool->GetFlags(receiver.Get(), flags) ? 0 : E_FAIL;
}

int LNotificationDistributor::Send(const ConstRCPtr<LNotification>& notification)
{
    if (!notification)
    {
        return E_INVALIDARG;
    }
    RCPtr<LNotificationClientPool> pool = FindClientPool(notification->GetID());
    if (!pool)
    {
        return 1;
    }
    return pool->Send(ConstRCPtr<LNotificationDistributor>(this), notification);
}

int LNotificationDistributor::RemoveAllClients()
{
    RCPtr<LNotificationDistributor> self(this);
    MutexLock lock(m_Lock);
    for (int p = m_Pools.GetCount() - 1; p >= 0; --p)
    {
        RCPtr<LNotificationClientPool> pool = m_Pools.ElementAt(static_cast<unsigned>(p));
        for (int i = pool->GetClientCount() - 1; i >= 0; --i)
        {
            RCPtr<LNotificationReceiver> receiver = pool->ReceiverAt(i);
            if (receiver)
            {
                receiver->OnRegistrationDropped(self, pool->GetID());
            }
        }
    }
    return 0;
}
} // namespace OV
