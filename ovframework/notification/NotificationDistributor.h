#pragma once

// Raises notifications: Send calls the receivers registered for the notification's id on the
// caller's thread, from the last registered to the first, with no lock of the notification
// system held during a call, so receivers may register, unregister, send or post freely.
// Lock order: the distributor's lock, then a pool's lock, then the active-distributor list.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/System/Mutex.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/notification/Notification.h"
#include "ovframework/notification/NotificationReceiver.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace OV
{
class LNotificationDistributor : public virtual LRefCountedObject
{
public:
    // Flag bit 0: the client is called only by queue deliveries, and of those only with the
    // newest notification of its id posted before the delivery.
    static constexpr LONG QueuedOnly = 1;

    // One registration.
    class LNotificationRegisteredClientInfo : public LRefCountedObject
    {
    public:
        LNotificationRegisteredClientInfo(const RCPtr<LNotificationReceiver>& receiver, LONG flags, int slot)
            : receiver(receiver), flags(flags), slot(slot)
        {
        }

        RCPtr<LNotificationReceiver> receiver;
        // Written by posting threads and read by the delivering one under the pool's lock.
        ConstRCPtr<LNotification> pending;
        LONG flags;
        // Its place in the pool's list, holes included; moves down when the list is compacted.
        int slot;
    };

    // The registrations of one id.
    class LNotificationClientPool : public LRefCountedObject
    {
    public:
        explicit LNotificationClientPool(const WCHAR* id) : m_Id(id) {}

        // 1 when the pool has no client, else 0.
        int Send(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification);
        // Calls the client at index: answers the walk position after the call (moved down when
        // clients below it left meanwhile), the index when the client was skipped, the client
        // count when the index is out of range.
        int SendTo(const ConstRCPtr<LNotificationDistributor>& sender, int index,
                   const ConstRCPtr<LNotification>& notification);
        int AddClient(const RCPtr<LNotificationReceiver>& receiver, LONG flags);
        int RemoveClient(const LNotificationReceiver* receiver);
        int IndexOfReceiver(const LNotificationReceiver* receiver);
        // The receiver at index, empty when the index is outside the list.
        RCPtr<LNotificationReceiver> ReceiverAt(int index);
        // Makes notification the pending one of every queued-only registration.
        void SetPending(const ConstRCPtr<LNotification>& notification);

        const WCHAR* GetID() const { return m_Id; }
        LONG GetCombinedFlags();
        int GetClientCount();
        int GetSendPosition();
        // Flags of the registration of receiver; false when absent.
        bool GetFlags(const LNotificationReceiver* receiver, LONG& flags);
        bool HoldsReceiver(const LNotificationReceiver* receiver);

        // The work of finding registrations and of keeping the list since the pool was made:
        // receiver comparisons and steps through the client counts, moves of the list to a
        // larger block, and entries moved within the list.
        struct Statistics
        {
            std::uint64_t comparisons = 0;
            std::uint64_t reallocations = 0;
            std::uint64_t moves = 0;
        };
        Statistics GetStatistics();

    private:
        // One per running walk, linked while it runs, so nested or concurrent walks never
        // disturb each other. The position is a place in the list: a removal leaves it be, and
        // a compaction moves it with the entries.
        struct Walk
        {
            int position;
            Walk* next;
        };

        // Counts the receiver comparisons of the index's look-ups.
        struct SameReceiver
        {
            std::uint64_t* comparisons;
            bool operator()(const LNotificationReceiver* a, const LNotificationReceiver* b) const
            {
                ++*comparisons;
                return a == b;
            }
        };
        using ReceiverIndex =
            std::unordered_map<const LNotificationReceiver*, LNotificationRegisteredClientInfo*,
                               std::hash<const LNotificationReceiver*>, SameReceiver>;

        LNotificationRegisteredClientInfo* FindLocked(const LNotificationReceiver* receiver) const;
        int IndexOfLocked(const LNotificationReceiver* receiver);
        int CountLocked() const;
        // Clients before a place in the list: the index of the client there.
        int ClientsBeforeLocked(int slot);
        // The place in the list of the client at index (below the client count).
        int SlotOfLocked(int index);
        void AddToCountsLocked(int slot, int delta);
        void CompactLocked();
        // Under the lock: the receiver of the entry at position, or false when the entry is
        // queued-only and waits for another notification.
        bool TakeReceiverLocked(int position, const ConstRCPtr<LNotification>& notification,
                                RCPtr<LNotificationReceiver>& receiver);
        void Unlink(Walk& walk);

        LONG m_CombinedFlags = 0;
        const WCHAR* m_Id;
        // In registration order; grows geometrically, so a parent of many children registers
        // them in linear time. A departing client leaves a hole (an empty entry) unless it was
        // the last one; the holes are squeezed out when they outnumber the clients, so clients
        // leave in constant amortised moves whatever their order.
        Array<RCPtr<LNotificationRegisteredClientInfo>> m_Clients;
        int m_Holes = 0;
        // Client counts over ranges of the list (a binary indexed tree over its places), so an
        // index among the clients and a place in the list convert in logarithmic steps.
        std::vector<int> m_Counts;
        Walk* m_Walks = nullptr;
        int m_LastPosition = 0;
        Statistics m_Statistics;
        // Each receiver's registration, so a look-up does not walk the list.
        ReceiverIndex m_Index{0, std::hash<const LNotificationReceiver*>(),
                              SameReceiver{&m_Statistics.comparisons}};
        Mutex m_Lock;
    };

    LNotificationDistributor() = default;
    ~LNotificationDistributor() override;

    // 0 new registration; 1 already registered (flags replaced) or empty id; E_INVALIDARG for
    // an empty receiver.
    int RegisterClient(const RCPtr<LNotificationReceiver>& receiver, const WCHAR* idText, LONG flags);
    // 0 removed; 1 not registered; E_INVALIDARG for an empty receiver or id.
    int UnregisterClient(const RCPtr<LNotificationReceiver>& receiver, const WCHAR* idText);
    int UnregisterClientFromAll(const RCPtr<LNotificationReceiver>& receiver);
    bool HasClient(const RCPtr<LNotificationReceiver>& receiver);
    int GetClientFlags(const RCPtr<LNotificationReceiver>& receiver, const WCHAR* idText, LONG& flags);
    // id must be interned: pools are found by address.
    RCPtr<LNotificationClientPool> FindClientPool(const WCHAR* id);
    // 0 delivered (possibly to nobody); 1 no client for the id; E_INVALIDARG empty notification.
    int Send(const ConstRCPtr<LNotification>& notification);
    // Tells every receiver its registration is dropped; holds the distributor's lock meanwhile.
    int RemoveAllClients();

    int GetRegistrationCount();

private:
    RCPtr<LNotificationClientPool> FindClientPoolLocked(const WCHAR* id);
    // The active-distributor list's reference, taken with the first registration and given back
    // (to be dropped outside the list's lock) with the last.
    void JoinActive();
    RCPtr<LNotificationDistributor> LeaveActive();

    Mutex m_Lock;
    RCPtrArray<LNotificationClientPool, 1, 0> m_Pools;
    LONG m_RegistrationCount = 0;
    // The distributor's place in the active-distributor list, -1 outside it; under that list's lock.
    int m_ActivePlace = -1;
};

// Number of distributors with at least one registration (each held by one reference).
int GetActiveDistributorCount();
// Process-wide: the entries of the active-distributor list touched to join and leave it.
std::uint64_t GetActiveDistributorSteps();
} // namespace OV
