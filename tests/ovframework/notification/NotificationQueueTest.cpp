/*
 * Tests the notification queue and the manager that holds named centers. Posted notifications wait
 * until Process sends them through the bound distributor to recording clients, which append to one
 * shared log; the tests read order, sender and queued state from it. A client's action runs during
 * delivery, which lets a test post, process or shut down from inside a drain. The fixture binds
 * the distributor before a test and shuts the queue down before it removes the clients.
 */
#include "ovframework/notification/NotificationQueue.h"

#include "tests/support/notification/RecordingClient.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "ovframework/notification/NotificationID.h"
#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>

namespace
{
using notifytest::Delivery;
using notifytest::Names;
using notifytest::RecordingClient;
using OV::RCPtr;

class NotificationQueueTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        // A queue takes one distributor: a second is refused, as is a first one after Shutdown.
        // The fatal assertion keeps the test body from running on an unbound queue.
        ASSERT_EQ(queue->SetDistributor(distributor), 0);
    }
    void TearDown() override
    {
        queue->Shutdown();
        distributor->RemoveAllClients();
        sim::MachineFixture::TearDown();
    }

    RCPtr<RecordingClient> Client(const char* name, const WCHAR* id, LONG flags = 0)
    {
        // Clients share the fixture's log, so their names read in sequence show how calls to
        // different clients interleave, such as "PQP".
        RCPtr<RecordingClient> client(new RecordingClient(name, &log));
        client->Register(distributor, id, flags);
        return client;
    }

    std::vector<Delivery> log;
    RCPtr<OV::LNotificationDistributor> distributor{new OV::LNotificationDistributor};
    RCPtr<OV::LNotificationQueue> queue{new OV::LNotificationQueue};
};

TEST_F(NotificationQueueTest, DeliversInPostingOrderMarkedQueuedWhileDelivered)
{
    auto a = Client("A", u"NID_VALUE_CHANGE");
    // These references keep the notifications alive after delivery, so their addresses and marks
    // can still be checked.
    RCPtr<OV::LNotification> posted[3];
    for (auto& notification : posted)
    {
        notification = OV::LNotification::Create(u"NID_VALUE_CHANGE", nullptr);
        ASSERT_EQ(queue->Post(notification), 0);
        EXPECT_TRUE(notification->IsQueued());
    }
    // Posted twice without processing: refused.
    EXPECT_EQ(queue->Post(posted[1]), E_INVALIDARG);
    EXPECT_FALSE(queue->Process(false));
    ASSERT_EQ(log.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(log[i].notification, posted[i].Get());
        EXPECT_TRUE(log[i].queued);
        EXPECT_EQ(log[i].sender, distributor.Get());
        // The log entry captured the mark during the call and says true, while the notification
        // now answers false: the mark comes off after the delivery.
        EXPECT_FALSE(posted[i]->IsQueued());
    }
}

TEST_F(NotificationQueueTest, PostRefusesEmptyNotificationsAndUnboundQueues)
{
    EXPECT_EQ(queue->Post(nullptr), E_INVALIDARG);
    EXPECT_EQ(queue->PostNotification(u"", nullptr), E_INVALIDARG);
    RCPtr<OV::LNotificationQueue> unbound(new OV::LNotificationQueue);
    RCPtr<OV::LNotification> notification = OV::LNotification::Create(u"NID_IDLE", nullptr);
    EXPECT_EQ(unbound->Post(notification), E_FAIL);
    // A refused post must not leave the mark behind, since a notification marked as queued is
    // refused by Post.
    EXPECT_FALSE(notification->IsQueued());
    // Null is accepted without binding anything, so the Process call that follows still has
    // nowhere to deliver.
    EXPECT_EQ(unbound->SetDistributor(nullptr), 0);
    // Processing an unbound queue delivers nothing, not even the idle notification.
    EXPECT_FALSE(unbound->Process(true));
    EXPECT_EQ(queue->SetDistributor(RCPtr<OV::LNotificationDistributor>(new OV::LNotificationDistributor)),
              E_FAIL);
    unbound->Shutdown();
    EXPECT_EQ(unbound->SetDistributor(distributor), E_FAIL);
}

TEST_F(NotificationQueueTest, PostDuringADeliveryWaitsForTheNextProcess)
{
    auto a = Client("A", u"NID_VALUE_CHANGE");
    auto d = Client("D", u"NID_LEFT_CLICK");
    a->action = [&](const auto&) { queue->PostNotification(u"NID_LEFT_CLICK", nullptr); };
    queue->PostNotification(u"NID_VALUE_CHANGE", nullptr);
    // True reports that something still waits: the click posted by A's action during this drain.
    // The first call therefore logs "A", and the second one adds "D".
    EXPECT_TRUE(queue->Process(false));
    EXPECT_EQ(Names(log), "A");
    EXPECT_FALSE(queue->Process(false));
    EXPECT_EQ(Names(log), "AD");
}

TEST_F(NotificationQueueTest, RingGrowsPastItsFirstSlotsAndKeepsOrder)
{
    auto a = Client("A", u"NID_MOUSE_MOVE");
    std::vector<const OV::LNotification*> posted;
    for (int i = 0; i < 300; ++i)
    {
        RCPtr<OV::LNotification> notification = OV::LNotification::Create(u"NID_MOUSE_MOVE", nullptr);
        // The address is kept for comparison and is not followed later. All 300 notifications are
        // alive together while queued, so their addresses differ.
        posted.push_back(notification.Get());
        ASSERT_EQ(queue->Post(notification), 0);
    }
    EXPECT_EQ(queue->GetQueuedCount(), 300);
    EXPECT_FALSE(queue->Process(false));
    ASSERT_EQ(log.size(), 300u);
    for (size_t i = 0; i < posted.size(); ++i)
    {
        ASSERT_EQ(log[i].notification, posted[i]) << i;
    }
}

TEST_F(NotificationQueueTest, QueuedOnlyClientGetsOnlyTheNewestOfItsId)
{
    auto plain = Client("P", u"NID_SET_STATUS_TEXT");
    auto newest = Client("Q", u"NID_SET_STATUS_TEXT", OV::LNotificationDistributor::QueuedOnly);
    RCPtr<OV::LNotification> first = OV::LNotification::Create(u"NID_SET_STATUS_TEXT", nullptr);
    RCPtr<OV::LNotification> second = OV::LNotification::Create(u"NID_SET_STATUS_TEXT", nullptr);
    queue->Post(first);
    queue->Post(second);
    queue->Process(false);
    // The first notification reaches P alone, because a newer one with the same id is waiting
    // behind it. The second reaches Q and then P, although Q registered later.
    ASSERT_EQ(Names(log), "PQP");
    EXPECT_EQ(log[0].notification, first.Get());
    EXPECT_EQ(log[1].notification, second.Get());
    EXPECT_EQ(log[2].notification, second.Get());
    // Once delivered, the pending slot is empty: a direct send still does not reach it.
    log.clear();
    distributor->Send(second);
    EXPECT_EQ(Names(log), "P");
}

TEST_F(NotificationQueueTest, IdleIsSentOnlyWhenAskedAlsoFromInsideADelivery)
{
    auto idle = Client("I", u"NID_IDLE");
    EXPECT_FALSE(queue->Process(false));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(queue->Process(true));
    EXPECT_EQ(Names(log), "I");

    log.clear();
    auto a = Client("A", u"NID_VALUE_CHANGE");
    // Reenters the queue in the middle of its own delivery. The outer call asks for no idle, so
    // each "I" comes from here; a nested call that also drained would give "AAII" instead of
    // "AIAI".
    a->action = [&](const auto&) { queue->Process(true); };
    queue->PostNotification(u"NID_VALUE_CHANGE", nullptr);
    queue->PostNotification(u"NID_VALUE_CHANGE", nullptr);
    queue->Process(false);
    // The nested call did not drain the second notification early but sent idle each time.
    EXPECT_EQ(Names(log), "AIAI");
}

TEST_F(NotificationQueueTest, ShutdownDropsQueuedNotificationsUndelivered)
{
    auto a = Client("A", u"NID_VALUE_CHANGE");
    RCPtr<OV::LNotification> notification = OV::LNotification::Create(u"NID_VALUE_CHANGE", nullptr);
    queue->Post(notification);
    queue->Shutdown();
    // Dropping a notification clears its mark as delivery does.
    EXPECT_FALSE(notification->IsQueued());
    EXPECT_EQ(queue->GetQueuedCount(), 0);
    EXPECT_FALSE(queue->GetPostingReceiver());
    EXPECT_EQ(queue->PostNotification(u"NID_VALUE_CHANGE", nullptr), E_FAIL);
    EXPECT_FALSE(queue->Process(true));
    EXPECT_TRUE(log.empty());
    // After Shutdown the fixture's pointer is the one counted reference left, and the queue's own
    // parts no longer hold it.
    EXPECT_EQ(queue->GetReferenceCount(), 1);
    EXPECT_EQ(queue->GetInternalReferenceCount(), 0);
}

TEST_F(NotificationQueueTest, ReceiverShuttingTheQueueDownEndsTheDrain)
{
    auto a = Client("A", u"NID_VALUE_CHANGE");
    a->action = [&](const auto&) { queue->Shutdown(); };
    queue->PostNotification(u"NID_VALUE_CHANGE", nullptr);
    queue->PostNotification(u"NID_VALUE_CHANGE", nullptr);
    // Two notifications were posted, but the first delivery shuts the queue down, so the log stays
    // at "A" and nothing is reported as waiting.
    EXPECT_FALSE(queue->Process(true));
    EXPECT_EQ(Names(log), "A");
}

TEST_F(NotificationQueueTest, PostingReceiverTurnsSendsIntoQueuedCopies)
{
    RCPtr<OV::LNotificationDistributor> source(new OV::LNotificationDistributor);
    OV::ConstRCPtr<OV::LNotificationQueue::LPostingReceiver> receiver = queue->GetPostingReceiver();
    ASSERT_TRUE(receiver);
    // The receiver listens on a distributor other than the queue's own, so a send on source goes
    // into the queue and comes out through the fixture's distributor.
    source->RegisterClient(RCPtr<OV::LNotificationReceiver>(receiver.GetMutable()), u"NID_VALUE_CHANGE", 0);
    auto a = Client("A", u"NID_VALUE_CHANGE");
    RCPtr<OV::LRefCountedObject> parameter(new OV::LRefCountedObject);
    RCPtr<OV::LNotification> sent = OV::LNotification::Create(u"NID_VALUE_CHANGE", parameter);
    source->Send(sent);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue->GetQueuedCount(), 1);
    queue->Process(false);
    ASSERT_EQ(Names(log), "A");
    // The client sees a different notification object, and its sender is the queue's distributor
    // rather than source.
    EXPECT_NE(log[0].notification, sent.Get());
    EXPECT_EQ(log[0].sender, distributor.Get());
    source->RemoveAllClients();
    EXPECT_EQ(source->GetRegistrationCount(), 1); // the posting receiver stays
    // RemoveAllClients passes over this registration, so it has to be taken off explicitly.
    source->UnregisterClientFromAll(RCPtr<OV::LNotificationReceiver>(receiver.GetMutable()));
}

// One thread's arguments, handed over through the single pointer that CreateThread accepts. The
// queue and the parameter list are borrowed, so both must outlive the thread.
struct Poster
{
    OV::LNotificationQueue* queue;
    int number;
    std::vector<RCPtr<OV::LRefCountedObject>>* parameters;
};

// Tags each notification with its parameter so the receiver can tell posters and order apart.
DWORD WINAPI PostTwenty(void* parameter)
{
    auto* poster = static_cast<Poster*>(parameter);
    for (int i = 0; i < 20; ++i)
    {
        poster->queue->PostNotification(u"NID_PARAM_MODULE_STATE_CHANGE", (*poster->parameters)[i]);
        // Gives way between posts so that the posters and the drain interleave.
        Sleep(i % 3 == 0 ? 1 : 0);
    }
    return 0;
}

TEST_F(NotificationQueueTest, PostsFromSeveralThreadsLoseNothingAndKeepEachPostersOrder)
{
    constexpr int kPosters = 4;
    std::vector<RCPtr<OV::LRefCountedObject>> parameters[kPosters];
    for (auto& list : parameters)
    {
        for (int i = 0; i < 20; ++i)
        {
            list.push_back(RCPtr<OV::LRefCountedObject>(new OV::LRefCountedObject));
        }
    }
    std::vector<const OV::LRefCountedObject*> received;
    auto a = Client("A", u"NID_PARAM_MODULE_STATE_CHANGE");
    // Runs inside Process, on the thread that also reads received, so the vector has no lock.
    a->action = [&](const OV::ConstRCPtr<OV::LNotification>& n) {
        received.push_back(n->GetParameter().Get());
    };
    Poster posters[kPosters];
    HANDLE threads[kPosters];
    for (int p = 0; p < kPosters; ++p)
    {
        posters[p] = {queue.Get(), p, &parameters[p]};
        threads[p] = CreateThread(nullptr, 0, &PostTwenty, &posters[p], 0, nullptr);
    }
    // The user-interface thread drains while the posters run.
    for (int pass = 0; pass < 200 && received.size() < kPosters * 20u; ++pass)
    {
        queue->Process(true);
        Sleep(1);
    }
    EXPECT_EQ(WaitForMultipleObjects(kPosters, threads, TRUE, 1000), DWORD(WAIT_OBJECT_0));
    // Picks up what was posted after the last pass, now that the posters have been waited for.
    queue->Process(false);
    ASSERT_EQ(received.size(), size_t(kPosters * 20));
    for (int p = 0; p < kPosters; ++p)
    {
        // Walks the mixed arrivals with one cursor per poster, which moves on when that poster's
        // next expected parameter turns up. If item 4 came before item 3, the cursor would pass 3
        // and then stop at 4, short of 20.
        size_t next = 0;
        for (const OV::LRefCountedObject* parameter : received)
        {
            if (next < parameters[p].size() && parameter == parameters[p][next].Get())
            {
                ++next;
            }
        }
        EXPECT_EQ(next, parameters[p].size()) << "poster " << p;
    }
    for (HANDLE thread : threads)
    {
        CloseHandle(thread);
    }
}

using NotificationCenterManagerTest = sim::MachineFixture;

TEST_F(NotificationCenterManagerTest, CentersByNameAndProcessAllDrainsEachThenSendsIdle)
{
    std::vector<Delivery> log;
    {
        // The inner scope gives up the test's pointers to the manager, its centers and the clients
        // before ReleaseInstance is called.
        RCPtr<OV::LNotificationCenterManager> manager = OV::LNotificationCenterManager::GetInstance();
        EXPECT_EQ(OV::LNotificationCenterManager::GetInstance().Get(), manager.Get());
        RCPtr<OV::LNotificationCenter> application = manager->GetCenter(u"application");
        ASSERT_TRUE(application);
        EXPECT_EQ(manager->GetCenter(u"application").Get(), application.Get());
        EXPECT_EQ(OV::GetApplicationNotificationCenter().Get(), application.Get());
        EXPECT_FALSE(manager->GetCenter(u""));
        EXPECT_FALSE(manager->FindCenter(u"never requested"));
        RCPtr<OV::LNotificationCenter> other = manager->GetCenter(u"other");

        RCPtr<RecordingClient> a(new RecordingClient("A", &log));
        RCPtr<RecordingClient> b(new RecordingClient("B", &log));
        a->Register(application, u"NID_APP_EXIT_REQ");
        a->Register(application, u"NID_IDLE");
        b->Register(other, u"NID_VALUE_CHANGE");
        b->Register(other, u"NID_IDLE");
        application->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
        other->PostNotification(u"NID_VALUE_CHANGE", nullptr);
        a->action = [&](const OV::ConstRCPtr<OV::LNotification>& n) {
            // The action also runs for A's idle notification; without this test of the id it would
            // post to the other center a second time. Interned ids can be compared by address.
            if (n->GetID() == OV::InternNotificationID(u"NID_APP_EXIT_REQ"))
            {
                other->PostNotification(u"NID_VALUE_CHANGE", nullptr);
            }
        };
        // Last center first, each sending idle right after its own drain.
        EXPECT_TRUE(manager->ProcessAll(true));
        EXPECT_EQ(Names(log), "BBAA");
        EXPECT_FALSE(manager->ProcessAll(false));
        EXPECT_EQ(Names(log), "BBAAB");
        EXPECT_EQ(log[0].sender, other.Get());
    }
    OV::LNotificationCenterManager::ReleaseInstance();
    // The centers broke their cycles: fresh manager, no centers.
    EXPECT_EQ(OV::LNotificationCenterManager::GetInstance()->GetCenterCount(), 0);
    OV::LNotificationCenterManager::ReleaseInstance();
}

TEST_F(NotificationCenterManagerTest, ReleasedCenterMakesItsClientsLeaveAndIsDestroyed)
{
    std::vector<Delivery> log;
    RCPtr<RecordingClient> a(new RecordingClient("A", &log));
    RCPtr<OV::LNotificationCenter> center = OV::LNotificationCenter::Create(u"window");
    a->Register(center, u"NID_VALUE_CHANGE");
    center->PostNotification(u"NID_VALUE_CHANGE", nullptr);
    // Internal references are counted apart and must not keep the center alive: dropping the
    // test's pointer below is enough to take the client's registration and distributor counts to
    // zero, with the posted notification undelivered.
    EXPECT_EQ(center->GetInternalReferenceCount(), 4);
    center = nullptr;
    EXPECT_EQ(a->GetRegistrationCount(), 0);
    EXPECT_EQ(a->GetDistributorCount(), 0);
    EXPECT_EQ(a->GetReferenceCount(), 1);
    EXPECT_TRUE(log.empty());
}
} // namespace
