/*
 * Keeps, per interned notification id, a pool of registered receivers and calls them from the
 * newest to the oldest. RegisterClient and UnregisterClient change the pools under the
 * distributor's lock and keep the registration count, the references and the membership in the
 * process-wide list of active distributors in step. Send only looks the pool up under that lock;
 * the pool then takes its own lock for each step and leaves it before calling a receiver. Since
 * clients may come and go during those calls, running walks are linked to the pool, and removals
 * and compactions correct their positions.
 */
#include "ovframework/notification/NotificationDistributor.h"

#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/notification/NotificationID.h"

#include <algorithm>
#include <bit>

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

// The list is allocated on first use and never deleted, so distributors that register or
// unregister while static objects are being destroyed still find it.
ActiveDistributorList& ActiveDistributors()
{
    static ActiveDistributorList* list = new ActiveDistributorList;
    return *list;
}

// Forces the list into existence during static initialisation instead of at the first
// registration.
[[maybe_unused]] ActiveDistributorList& g_ActiveAtStart = ActiveDistributors();

WorkCounter g_ActiveSteps;
} // namespace

// Called by RegisterClient with the distributor's lock held, when the count goes from 0 to 1. The
// place is the count before the push, which is the index the new entry gets.
void LNotificationDistributor::JoinActive()
{
    ActiveDistributorList& active = ActiveDistributors();
    MutexLock lock(active.lock);
    g_ActiveSteps.Add(1);
    m_ActivePlace = active.distributors.GetCount();
    active.distributors.PushBack(RCPtr<LNotificationDistributor>(this));
}

// Hands the list's reference to the caller instead of dropping it here, because dropping the last
// one would destroy the distributor while the list's lock is held. Empty when the distributor is
// not in the list.
RCPtr<LNotificationDistributor> LNotificationDistributor::LeaveActive()
{
    ActiveDistributorList& active = ActiveDistributors();
    MutexLock lock(active.lock);
    if (m_ActivePlace < 0)
    {
        return nullptr;
    }
    // The list's order means nothing: the last entry takes the leaving one's place.
    g_ActiveSteps.Add(1);
    const auto place = static_cast<unsigned>(m_ActivePlace);
    const auto last = static_cast<unsigned>(active.distributors.GetCount() - 1);
    RCPtr<LNotificationDistributor> entry;
    // With A, B, C in the list and A leaving, C is told its new place 0, the swap gives C, B, A,
    // and the removal then takes only the last entry. The place must be written before the swap,
    // while last still names C.
    if (place != last)
    {
        active.distributors.ElementAt(last)->m_ActivePlace = m_ActivePlace;
        std::swap(active.distributors.ElementAt(place), active.distributors.ElementAt(last));
    }
    active.distributors.RemoveItem(last, entry);
    m_ActivePlace = -1;
    return entry;
}

// Grows by one for each join and for each leave that finds the distributor listed, however long
// the list is.
std::uint64_t GetActiveDistributorSteps()
{
    return g_ActiveSteps.Get();
}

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

// The list's length includes the holes: 5 entries with 2 holes are 3 clients. The caller holds
// m_Lock.
int LNotificationDistributor::LNotificationClientPool::CountLocked() const
{
    return m_Clients.GetCount() - m_Holes;
}

int LNotificationDistributor::LNotificationClientPool::GetClientCount()
{
    MutexLock lock(m_Lock);
    return CountLocked();
}

// Sums the tree ranges that together cover the places below slot, clearing the lowest set bit of
// end each time. For slot 6 it adds m_Counts[5], covering places 4 and 5, then m_Counts[3],
// covering places 0 to 3. A slot equal to the list's length is allowed and gives the full client
// count.
int LNotificationDistributor::LNotificationClientPool::ClientsBeforeLocked(int slot)
{
    // Without holes, place and index are the same number, so the tree need not be read.
    if (m_Holes == 0)
    {
        return slot;
    }
    int clients = 0;
    for (unsigned end = static_cast<unsigned>(slot); end != 0; end &= end - 1)
    {
        ++m_Statistics.comparisons;
        clients += m_Counts[end - 1];
    }
    return clients;
}

// Descends the tree by halving steps, taking a range whenever its clients still fit in skip. With
// four places and a hole at place 1, index 1 refuses the range of 4 (3 clients), takes the range
// of 2 (1 client, skip becomes 0), refuses place 2 and answers 2. The comparison must admit
// equality, or the descent could end on a hole. The index must be below the client count.
int LNotificationDistributor::LNotificationClientPool::SlotOfLocked(int index)
{
    if (m_Holes == 0)
    {
        return index;
    }
    // The longest start of the list that holds index clients ends at the client sought.
    const unsigned size = static_cast<unsigned>(m_Counts.size());
    unsigned end = 0;
    int skip = index;
    for (unsigned step = std::bit_floor(size); step != 0; step >>= 1)
    {
        ++m_Statistics.comparisons;
        if (end + step <= size && m_Counts[end + step - 1] <= skip)
        {
            end += step;
            skip -= m_Counts[end - 1];
        }
    }
    return static_cast<int>(end);
}

// Visits each tree range that contains slot, adding the lowest set bit of end to reach the next.
// For slot 2 in a list of 8 it changes the counts at end 3, 4 and 8.
void LNotificationDistributor::LNotificationClientPool::AddToCountsLocked(int slot, int delta)
{
    const unsigned size = static_cast<unsigned>(m_Counts.size());
    for (unsigned end = static_cast<unsigned>(slot) + 1; end <= size; end += end & (0u - end))
    {
        ++m_Statistics.comparisons;
        m_Counts[end - 1] += delta;
    }
}

// Answers as a client index, not a place in the list. With several walks running it is the one
// started last; with none, the position where the last finished walk stopped.
int LNotificationDistributor::LNotificationClientPool::GetSendPosition()
{
    MutexLock lock(m_Lock);
    return ClientsBeforeLocked(m_Walks != nullptr ? m_Walks->position : m_LastPosition);
}

// The caller holds m_Lock even for this const look-up: the index's comparison writes to
// m_Statistics. The index does not own the record it returns; m_Clients does.
LNotificationDistributor::LNotificationRegisteredClientInfo* LNotificationDistributor::
    LNotificationClientPool::FindLocked(const LNotificationReceiver* receiver) const
{
    const auto found = m_Index.find(receiver);
    return found != m_Index.end() ? found->second : nullptr;
}

int LNotificationDistributor::LNotificationClientPool::IndexOfLocked(const LNotificationReceiver* receiver)
{
    const LNotificationRegisteredClientInfo* entry = FindLocked(receiver);
    return entry != nullptr ? ClientsBeforeLocked(entry->slot) : -1;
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

// The index counts clients only, holes left out. The copy is a counted reference, so the receiver
// stays alive after the lock is left even if it is unregistered at once.
RCPtr<LNotificationReceiver> LNotificationDistributor::LNotificationClientPool::ReceiverAt(int index)
{
    MutexLock lock(m_Lock);
    if (index < 0 || index >= CountLocked())
    {
        return nullptr;
    }
    return m_Clients.Items()[static_cast<size_t>(SlotOfLocked(index))]->receiver;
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

// Registering a receiver again only replaces its flags; it keeps its place in the calling order,
// and the answer is 0 in both cases.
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
        // A replaced flag may have been the only one with some bit, and an OR cannot take a bit
        // back, so the combined value is rebuilt from the whole list. Holes contribute 0.
        entry->flags = flags;
        LONG combined = 0;
        for (const RCPtr<LNotificationRegisteredClientInfo>& client : m_Clients.Items())
        {
            combined |= client ? client->flags : 0;
        }
        m_CombinedFlags = combined;
        return 0;
    }
    std::vector<RCPtr<LNotificationRegisteredClientInfo>>& clients = m_Clients.Items();
    const size_t slot = clients.size();
    RCPtr<LNotificationRegisteredClientInfo> entry(
        new LNotificationRegisteredClientInfo(receiver, flags, static_cast<int>(slot)));
    // The new place's count covers the places its tree range shares with those before it.
    const unsigned end = static_cast<unsigned>(slot) + 1;
    // Only the tree ranges inside the new one are added. For slot 3, end is 4 and the range covers
    // places 0 to 3: without holes that is 1 + m_Counts[2] + m_Counts[1] = 1 + 1 + 2 = 4. No
    // earlier count changes, since none covers the new place.
    int count = 1;
    for (unsigned before = end - 1; before > end - (end & (0u - end)); before &= before - 1)
    {
        ++m_Statistics.comparisons;
        count += m_Counts[before - 1];
    }
    const auto indexed = m_Index.emplace(receiver.Get(), entry.Get()).first;
    const size_t capacity = clients.capacity();
    try
    {
        m_Counts.push_back(count);
        clients.push_back(std::move(entry));
    }
    catch (...)
    {
        // The index names only registrations the list holds.
        m_Counts.resize(slot);
        m_Index.erase(indexed);
        throw;
    }
    if (clients.capacity() != capacity)
    {
        ++m_Statistics.reallocations;
    }
    m_CombinedFlags |= flags;
    return 0;
}

// Runs under m_Lock when RemoveClient finds more holes than clients. Positions are converted
// first, because ClientsBeforeLocked needs the old m_Counts and m_Holes. With clients at places 0,
// 2 and 5, a walk at 5 moves to 2, where its client will be.
void LNotificationDistributor::LNotificationClientPool::CompactLocked()
{
    // The walks keep their clients: each position becomes the number of clients before it.
    for (Walk* walk = m_Walks; walk != nullptr; walk = walk->next)
    {
        walk->position = ClientsBeforeLocked(walk->position);
    }
    m_LastPosition = ClientsBeforeLocked(m_LastPosition);
    std::vector<RCPtr<LNotificationRegisteredClientInfo>>& clients = m_Clients.Items();
    size_t kept = 0;
    for (size_t slot = 0; slot < clients.size(); ++slot)
    {
        if (!clients[slot])
        {
            continue;
        }
        if (slot != kept)
        {
            clients[kept] = std::move(clients[slot]);
            clients[kept]->slot = static_cast<int>(kept);
            ++m_Statistics.moves;
        }
        ++kept;
    }
    clients.resize(kept);
    m_Holes = 0;
    // With no hole, each place's count is the length of its tree range.
    m_Counts.resize(kept);
    for (unsigned end = 1; end <= kept; ++end)
    {
        m_Counts[end - 1] = static_cast<int>(end & (0u - end));
    }
}

// The receiver's address is only a key here and is not followed. Answers 1 when it is not
// registered, else 0.
int LNotificationDistributor::LNotificationClientPool::RemoveClient(const LNotificationReceiver* receiver)
{
    // The record dies after the lock is left: its release may run receiver code.
    RCPtr<LNotificationRegisteredClientInfo> removed;
    {
        MutexLock lock(m_Lock);
        const auto found = m_Index.find(receiver);
        if (found == m_Index.end())
        {
            return 1;
        }
        const int slot = found->second->slot;
        // The index entry goes before the record leaves the list, since it is a bare pointer to
        // that record.
        m_Index.erase(found);
        std::vector<RCPtr<LNotificationRegisteredClientInfo>>& clients = m_Clients.Items();
        removed = std::move(clients[static_cast<size_t>(slot)]);
        ++m_Holes;
        AddToCountsLocked(slot, -1);
        // Holes at the end go at once, so clients leaving the last first leave none; no walk
        // stays past the end.
        if (!clients.back())
        {
            while (!clients.empty() && !clients.back())
            {
                // Dropping the last count needs no other change to the tree: no earlier range
                // reaches that place.
                clients.pop_back();
                m_Counts.pop_back();
                --m_Holes;
            }
            const int size = static_cast<int>(clients.size());
            for (Walk* walk = m_Walks; walk != nullptr; walk = walk->next)
            {
                walk->position = std::min(walk->position, size);
            }
            m_LastPosition = std::min(m_LastPosition, size);
        }
        // With 5 places, the first two clients leaving make 2 holes against 3 clients and nothing
        // moves; a third makes 3 against 2 and the list is compacted.
        if (m_Holes > CountLocked())
        {
            CompactLocked();
        }
    }
    return 0;
}

// If a second notification is posted before the first is delivered, the second replaces it as
// pending. TakeReceiverLocked then skips the client for the first and passes it on for the second.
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
            if (entry != nullptr && (entry->flags & QueuedOnly) != 0)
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

// The caller holds m_Lock. Walks on other threads may end in any order, so the walk need not be
// the head; following the links themselves handles head and middle alike.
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
    LNotificationRegisteredClientInfo* entry = m_Clients.Items()[static_cast<size_t>(position)].Get();
    if ((entry->flags & QueuedOnly) != 0)
    {
        // Compared by object, not by content. Clearing pending below makes a delivery count once:
        // the same notification sent again finds it empty and skips the client.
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
        if (CountLocked() == 0)
        {
            return 1;
        }
        // One past the last place, as each step moves down before it looks. Clients registered
        // during the walk are added at or above the position, so this walk does not call them.
        walk.position = m_Clients.GetCount();
        walk.next = m_Walks;
        m_Walks = &walk;
    }
    for (;;)
    {
        // Declared outside the locked block, so the reference is dropped after the lock is left;
        // dropping it may destroy the receiver.
        RCPtr<LNotificationReceiver> receiver;
        {
            // The step and the copy of the entry are one hold: a client removed in between
            // could otherwise be called after it left.
            MutexLock lock(m_Lock);
            // Removals and compactions keep the position within the list; the next client
            // called is the first one below it.
            const std::vector<RCPtr<LNotificationRegisteredClientInfo>>& clients = m_Clients.Items();
            do
            {
                --walk.position;
            } while (walk.position >= 0 && !clients[static_cast<size_t>(walk.position)]);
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
        // The walk lives on this stack frame, so it must be unlinked before an exception leaves,
        // or m_Walks would point into a dead frame.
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

// Linking the walk lets removals during the call adjust its position. If the client at index 2
// removes the one at index 0, the answer is 1.
int LNotificationDistributor::LNotificationClientPool::SendTo(
    const ConstRCPtr<LNotificationDistributor>& sender, int index,
    const ConstRCPtr<LNotification>& notification)
{
    Walk walk = {0, nullptr};
    RCPtr<LNotificationReceiver> receiver;
    {
        MutexLock lock(m_Lock);
        const int count = CountLocked();
        if (index < 0 || index >= count)
        {
            return count;
        }
        walk.position = SlotOfLocked(index);
        if (!TakeReceiverLocked(walk.position, notification, receiver))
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
    // One hold covers both steps: once unlinked, the position is no longer corrected by
    // compactions.
    MutexLock lock(m_Lock);
    Unlink(walk);
    return ClientsBeforeLocked(walk.position);
}

// Has no registration to undo: each holds a counted reference, so the count cannot reach zero
// through Release while one remains.
LNotificationDistributor::~LNotificationDistributor() = default;

int LNotificationDistributor::GetRegistrationCount()
{
    MutexLock lock(m_Lock);
    return m_RegistrationCount;
}

// Compares addresses, so id must come from InternNotificationID. A pool stays in m_Pools after its
// last client leaves and is used again by later registrations.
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

// Each new registration takes one reference and reports it as internal; the first also reports the
// one held by the active list. Two registrations thus make 3 references, all internal.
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
            JoinActive();
            AddInternalReferences(1);
        }
    }
    if (!pool)
    {
        pool = new LNotificationClientPool(id);
        m_Pools.PushBack(pool);
    }
    // Also called for a receiver already registered, to replace its flags; the counts above are
    // then left alone.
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
        // Mirrors RegisterClient: the internal counts go down under the lock, while the references
        // themselves are dropped after it.
        if (--m_RegistrationCount == 0)
        {
            AddInternalReferences(-1);
            activeEntry = LeaveActive();
        }
        AddInternalReferences(-1);
    }
    activeEntry = nullptr;
    Release();
    return 0;
}

// Answers the number of registrations removed. UnregisterClient takes m_Lock again on this thread,
// so the mutex must allow re-entry. self is declared before the lock and so is released after it.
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

// An empty receiver gives false, since AddClient never stores one.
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

// flags is written only when the answer is 0.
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
    // The distributor's lock is left again before any receiver runs. The counted pool reference,
    // and the sender reference made below, keep both objects alive even if a receiver drops the
    // last registration.
    RCPtr<LNotificationClientPool> pool = FindClientPool(notification->GetID());
    if (!pool)
    {
        return 1;
    }
    return pool->Send(ConstRCPtr<LNotificationDistributor>(this), notification);
}

// Removes nothing itself: it relies on each receiver's OnRegistrationDropped to unregister.
// Counting down means a client leaving at i does not shift those still to come, and if a call
// removes several, ReceiverAt answers empty for an index now out of range.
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
