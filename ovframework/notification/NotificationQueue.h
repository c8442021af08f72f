#pragma once

// Delivers notifications later: any thread posts, the user-interface thread drains the ring
// in posting order through the bound distributor. All rings share NotificationQueueLock. A
// queue is bound to one distributor for its life; after Shutdown it takes nothing.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/System/Mutex.h"
#include "ovframework/Utilities/Storage/RCPtrQueue.h"
#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationReceiver.h"

namespace OV
{
// Guards every notification queue's ring.
Mutex& NotificationQueueLock();

class LNotificationQueue : public virtual LRefCountedObject
{
public:
    // Registered with any distributor, turns its sends into posts on this queue.
    class LPostingReceiver : public LNotificationReceiver
    {
    public:
        explicit LPostingReceiver(LNotificationQueue* queue) : m_Queue(queue) {}
        ~LPostingReceiver() override;

        void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                     const ConstRCPtr<LNotification>& notification) override;
        int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                  const WCHAR* id) override;
        void Detach();

    private:
        // Counted as an internal reference of the queue; emptied at shutdown.
        ConstRCPtr<LNotificationQueue> m_Queue;
    };

    LNotificationQueue();
    ~LNotificationQueue() override;

    // 0 bound, or 0 with nothing done for an empty reference; E_FAIL when already bound or
    // shut down.
    int SetDistributor(const ConstRCPtr<LNotificationDistributor>& distributor);
    // Any thread. 0; E_INVALIDARG for an empty or already queued notification; E_FAIL when no
    // distributor is bound.
    int Post(const ConstRCPtr<LNotification>& notification);
    int PostNotification(const WCHAR* idText, const RCPtr<LRefCountedObject>& parameter);
    // User-interface thread. Delivers the notifications queued when it starts, then sends
    // "NID_IDLE" when asked; true when notifications remain.
    bool Process(bool sendIdle);
    bool Drain();
    // Drains, unbinds and detaches the posting receiver. Owners of a queue that is not a
    // center call it before letting go: the posting receiver keeps the queue alive.
    void Shutdown();
    ConstRCPtr<LPostingReceiver> GetPostingReceiver() const { return m_PostingReceiver; }
    int GetQueuedCount() const { return m_Ring.GetCount(); }

private:
    ConstRCPtr<LNotificationDistributor> GetDistributor() const;

    bool m_Processing = false;
    RCPtrQueue<LNotification, 256, Mutex> m_Ring;
    ConstRCPtr<LNotificationDistributor> m_Distributor;
    RCPtr<LPostingReceiver> m_PostingReceiver;
    ConstRCPtr<LNotification> m_IdleNotification;
};
} // namespace OV
