/*
 * Holds notifications in a ring until a later pass sends them through the bound distributor.
 * Posting marks a notification as queued and refuses it while marked; the mark comes off after
 * delivery, a failed post or draining. One process-wide lock guards the ring, the distributor and
 * the posting receiver's back reference, and references are copied out under it so that sending
 * happens outside it. A distributor must be bound before posting, and Shutdown breaks the
 * reference loop between queue and posting receiver.
 */
#include "ovframework/notification/NotificationQueue.h"

namespace OV
{
namespace
{
// Set up during static initialization and never destroyed: queues held by other static
// objects may still be drained at exit.
Mutex& QueueLock()
{
    static Mutex* lock = new Mutex;
    return *lock;
}

[[maybe_unused]] Mutex& g_QueueLockAtStart = QueueLock();
} // namespace

Mutex& NotificationQueueLock()
{
    return QueueLock();
}

void LNotificationQueue::LPostingReceiver::Receive(const ConstRCPtr<LNotificationDistributor>&,
                                                   const ConstRCPtr<LNotification>& notification)
{
    // The local reference keeps the queue alive through the post even if another thread detaches
    // meanwhile. The lock ends before Post, which takes it again. After Detach the reference is
    // empty and the notification is dropped.
    ConstRCPtr<LNotificationQueue> queue;
    {
        MutexLock lock(NotificationQueueLock());
        queue = m_Queue;
    }
    if (!queue || !notification)
    {
        return;
    }
    // A copy: the received object may still be queued elsewhere.
    queue.GetMutable()->Post(LNotification::Create(notification->GetID(), notification->GetParameter()));
}

int LNotificationQueue::LPostingReceiver::OnRegistrationDropped(const RCPtr<LNotificationDistributor>&,
                                                                const WCHAR*)
{
    return E_FAIL;
}

LNotificationQueue::LPostingReceiver::~LPostingReceiver() = default;

void LNotificationQueue::LPostingReceiver::Detach()
{
    // Declared outside the locked block, so the reference is released only after the lock; that
    // release may destroy the queue.
    ConstRCPtr<LNotificationQueue> queue;
    {
        MutexLock lock(NotificationQueueLock());
        std::swap(queue, m_Queue);
    }
}

LNotificationQueue::LNotificationQueue() : m_Ring(&NotificationQueueLock())
{
    m_PostingReceiver = new LPostingReceiver(this);
    // Accounts for the reference the posting receiver holds on this queue; Shutdown takes it back.
    AddInternalReferences(1);
    m_IdleNotification = LNotification::Create(u"NID_IDLE", nullptr);
}

LNotificationQueue::~LNotificationQueue()
{
    Drain();
    m_IdleNotification = nullptr;
    m_PostingReceiver = nullptr;
    m_Distributor = nullptr;
}

ConstRCPtr<LNotificationDistributor> LNotificationQueue::GetDistributor() const
{
    MutexLock lock(NotificationQueueLock());
    return m_Distributor;
}

int LNotificationQueue::SetDistributor(const ConstRCPtr<LNotificationDistributor>& distributor)
{
    MutexLock lock(NotificationQueueLock());
    // An empty m_PostingReceiver means the queue was shut down, so it cannot be bound again.
    if (m_Distributor || !m_PostingReceiver)
    {
        return E_FAIL;
    }
    if (distributor)
    {
        m_Distributor = distributor;
    }
    return 0;
}

int LNotificationQueue::Post(const ConstRCPtr<LNotification>& notification)
{
    // Testing and setting the queued mark is one step: two threads posting the same
    // notification must not both queue it.
    if (!notification || !notification->MarkQueued())
    {
        return E_INVALIDARG;
    }
    ConstRCPtr<LNotificationDistributor> distributor = GetDistributor();
    if (!distributor)
    {
        // Without this the notification would stay marked and every later post of it would be
        // refused.
        notification->SetQueued(false);
        return E_FAIL;
    }
    RCPtr<LNotificationDistributor::LNotificationClientPool> pool =
        distributor.GetMutable()->FindClientPool(notification->GetID());
    if (pool && (pool->GetCombinedFlags() & LNotificationDistributor::QueuedOnly) != 0)
    {
        pool->SetPending(notification);
    }
    m_Ring.Enqueue(RCPtr<LNotification>(notification.GetMutable()));
    return 0;
}

int LNotificationQueue::PostNotification(const WCHAR* idText, const RCPtr<LRefCountedObject>& parameter)
{
    return Post(LNotification::Create(idText, parameter));
}

bool LNotificationQueue::Process(bool sendIdle)
{
    // Keeps the queue alive while receivers run, as one of them may drop the last outside
    // reference.
    RCPtr<LNotificationQueue> self(this);
    if (!m_Processing)
    {
        m_Processing = true;
        // The count is fixed up front, so posts made by receivers wait for the next call: with 3
        // queued and 1 posted during delivery, 3 are sent and the result is true. A nested call
        // skips this loop but can still send the idle notification.
        int count = m_Ring.GetCount();
        for (int i = 0; i < count; ++i)
        {
            // A receiver may have shut the queue down or drained it meanwhile.
            ConstRCPtr<LNotificationDistributor> distributor = GetDistributor();
            if (m_Ring.GetCount() == 0 || !distributor)
            {
                break;
            }
            RCPtr<LNotification> notification = m_Ring.Dequeue();
            try
            {
                distributor.GetMutable()->Send(notification);
            }
            catch (...)
            {
                // Both flags are reset before rethrowing; a leftover m_Processing would stop later
                // calls from delivering anything. Undelivered notifications stay in the ring.
                notification->SetQueued(false);
                m_Processing = false;
                throw;
            }
            notification->SetQueued(false);
        }
        m_Processing = false;
    }
    // Fetched again because a receiver may have shut the queue down during the loop.
    ConstRCPtr<LNotificationDistributor> distributor = GetDistributor();
    if (sendIdle && distributor && m_IdleNotification)
    {
        distributor.GetMutable()->Send(m_IdleNotification);
    }
    return m_Ring.GetCount() > 0;
}

// Discards queued notifications undelivered, clearing each mark so that the object can be posted
// again.
bool LNotificationQueue::Drain()
{
    while (m_Ring.GetCount() > 0)
    {
        RCPtr<LNotification> notification = m_Ring.Dequeue();
        notification->SetQueued(false);
    }
    return m_Ring.GetCount() > 0;
}

void LNotificationQueue::Shutdown()
{
    // Dropping the last references below may run the owner's release hook, which shuts the
    // queue down again: the first call empties the fields before anything is released.
    RCPtr<LNotificationQueue> self(this);
    ConstRCPtr<LNotificationDistributor> distributor;
    RCPtr<LPostingReceiver> receiver;
    {
        MutexLock lock(NotificationQueueLock());
        // An empty receiver marks a repeated or nested call, which must not take back the internal
        // reference twice.
        if (!m_PostingReceiver)
        {
            return;
        }
        std::swap(distributor, m_Distributor);
        std::swap(receiver, m_PostingReceiver);
    }
    Drain();
    AddInternalReferences(-1);
    receiver->Detach();
}
} // namespace OV
