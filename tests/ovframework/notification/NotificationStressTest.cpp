// Notifications on plain host threads, run concurrently (the framework's locks as host locks):
// the simulated machine runs one thread at a time, which hides races from ThreadSanitizer.

#include "ovframework/System/Mutex.h"
#include "ovframework/notification/Notification.h"
#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationQueue.h"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
using OV::ConstRCPtr;
using OV::RCPtr;

const WCHAR* const kId = u"NID_STRESS";

// The lock mode is a fixture member, so it is in place before a test body builds its first
// framework object and ends after the body's locals are gone.
class NotificationStress : public ::testing::Test
{
protected:
    OV::Mutex::HostLockMode m_HostLocks;
};

// Counts deliveries; notes a second call within one send of the sender's round.
class CountingClient : public OV::LNotificationClient
{
public:
    explicit CountingClient(const std::atomic<int>* round) : m_Round(round) {}

    void Receive(const ConstRCPtr<OV::LNotificationDistributor>&, const ConstRCPtr<OV::LNotification>&) override
    {
        int round = m_Round->load();
        // The exchange stores the current round and returns the one before it. Equal values mean a
        // second call in the same send: rounds 2 then 3 count nothing, 3 then 3 count one.
        if (m_LastRound.exchange(round) == round)
        {
            ++twice;
        }
        ++calls;
    }

    std::atomic<int> calls{0};
    std::atomic<int> twice{0};

private:
    const std::atomic<int>* m_Round;
    // Starts below the first round, 0, so that the first delivery is not taken for a repeat.
    std::atomic<int> m_LastRound{-1};
};

TEST_F(NotificationStress, SendAgainstUnregisterCallsEachClientAtMostOnceAndNeverThrows)
{
    constexpr int kClients = 6;
    constexpr int kSends = 1500;
    RCPtr<OV::LNotificationDistributor> distributor(new OV::LNotificationDistributor);
    std::atomic<int> round{0};
    std::vector<RCPtr<CountingClient>> clients;
    for (int i = 0; i < kClients; ++i)
    {
        clients.emplace_back(new CountingClient(&round));
        clients.back()->Register(distributor, kId, 0);
    }
    RCPtr<OV::LNotification> notification = OV::LNotification::Create(kId, nullptr);
    std::atomic<bool> sending{true};
    std::atomic<int> failures{0};
    std::thread sender([&] {
        for (int i = 0; i < kSends; ++i)
        {
            // Set before each send by the only sending thread, so all calls made by one send see
            // the same number.
            round.store(i);
            try
            {
                int result = distributor->Send(notification);
                if (result != 0 && result != 1)
                {
                    ++failures;
                }
            }
            catch (...)
            {
                ++failures;
            }
        }
        sending.store(false);
    });
    std::vector<std::thread> churners;
    for (int t = 0; t < 2; ++t)
    {
        churners.emplace_back([&, t] {
            // Starting at t and stepping by 2 gives one thread clients 0, 2 and 4 and the other 1,
            // 3 and 5. Because kClients is even, the two threads do not churn the same client.
            for (int i = t; sending.load(); i += 2)
            {
                const RCPtr<CountingClient>& client = clients[static_cast<size_t>(i % kClients)];
                client->Unregister(distributor, kId);
                client->Register(distributor, kId, 0);
            }
        });
    }
    // The sender is joined first because clearing its flag is what ends the churners' loops.
    sender.join();
    for (std::thread& churner : churners)
    {
        churner.join();
    }
    EXPECT_EQ(failures.load(), 0);
    int calls = 0;
    for (const RCPtr<CountingClient>& client : clients)
    {
        EXPECT_EQ(client->twice.load(), 0);
        calls += client->calls.load();
        // A churner's pass ends with Register, so the clients are still registered at this point.
        client->UnregisterAll();
    }
    // Keeps the test from passing when no delivery took place.
    EXPECT_GT(calls, 0);
}

// Remembers every notification delivered to it.
class CollectingClient : public OV::LNotificationClient
{
public:
    void Receive(const ConstRCPtr<OV::LNotificationDistributor>&,
                 const ConstRCPtr<OV::LNotification>& notification) override
    {
        delivered.push_back(notification->GetParameter().Get());
    }

    // Has no lock, so one thread at a time may process the queue that feeds it. The addresses are
    // not owned: the test keeps the parameters alive while it compares them.
    std::vector<const OV::LRefCountedObject*> delivered;
};

TEST_F(NotificationStress, PostsAgainstProcessingAreDeliveredExactlyOnce)
{
    constexpr int kPosters = 3;
    constexpr int kEach = 600;
    RCPtr<OV::LNotificationDistributor> distributor(new OV::LNotificationDistributor);
    RCPtr<OV::LNotificationQueue> queue(new OV::LNotificationQueue);
    ASSERT_EQ(queue->SetDistributor(distributor), 0);
    RCPtr<CollectingClient> client(new CollectingClient);
    client->Register(distributor, kId, 0);

    std::vector<std::vector<RCPtr<OV::LRefCountedObject>>> parameters(kPosters);
    for (auto& own : parameters)
    {
        for (int i = 0; i < kEach; ++i)
        {
            own.emplace_back(new OV::LRefCountedObject);
        }
    }
    // Posters still at work. Each takes itself off after its last post, which ends the concurrent
    // drain below.
    std::atomic<int> posting{kPosters};
    std::atomic<int> failures{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
    {
        posters.emplace_back([&, p] {
            for (const RCPtr<OV::LRefCountedObject>& parameter : parameters[static_cast<size_t>(p)])
            {
                if (queue->PostNotification(kId, parameter) != 0)
                {
                    ++failures;
                }
            }
            --posting;
        });
    }
    // The user-interface thread's part: deliver while the posters run, then what is left.
    while (posting.load() > 0)
    {
        queue->Process(false);
    }
    for (std::thread& poster : posters)
    {
        poster.join();
    }
    // With the posters joined nothing new can come in, so this empties whatever was posted after
    // the last concurrent pass.
    while (queue->Process(false))
    {
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(client->delivered.size(), static_cast<size_t>(kPosters * kEach));
    for (const auto& own : parameters)
    {
        // The cursor moves only on this poster's next expected parameter, so reaching 600 proves
        // presence and order. Together with the total of 1800 checked above, it also rules out
        // duplicates.
        size_t next = 0;
        for (const OV::LRefCountedObject* parameter : client->delivered)
        {
            if (next < own.size() && parameter == own[next].Get())
            {
                ++next;
            }
        }
        EXPECT_EQ(next, own.size()) << "each poster's notifications arrive once and in order";
    }
    queue->Shutdown();
    distributor->RemoveAllClients();
}

TEST_F(NotificationStress, OneNotificationPostedFromTwoThreadsAtOnceIsQueuedOnce)
{
    constexpr int kRounds = 300;
    RCPtr<OV::LNotificationDistributor> distributor(new OV::LNotificationDistributor);
    RCPtr<OV::LNotificationQueue> queue(new OV::LNotificationQueue);
    ASSERT_EQ(queue->SetDistributor(distributor), 0);
    RCPtr<CollectingClient> client(new CollectingClient);
    client->Register(distributor, kId, 0);
    RCPtr<OV::LNotification> shared = OV::LNotification::Create(kId, nullptr);

    // Each round both posters post the same notification at once; the processing between
    // rounds delivers it and frees it for the next round.
    std::barrier sync(3);
    std::atomic<int> accepted{0};
    auto poster = [&] {
        for (int r = 0; r < kRounds; ++r)
        {
            // The first wait releases both posters together; the second, after Post, tells the
            // test thread that both attempts are over.
            sync.arrive_and_wait();
            if (queue->Post(shared) == 0)
            {
                ++accepted;
            }
            sync.arrive_and_wait();
        }
    };
    std::thread first(poster);
    std::thread second(poster);
    int roundsNotOnce = 0;
    for (int r = 0; r < kRounds; ++r)
    {
        // These two waits pair with the posters' two. After the second, the posters stand at the
        // next round's first wait, so counting and draining run while neither of them is posting.
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        // Exactly one of the two posts may succeed: 2 would mean the notification was queued
        // twice, 0 that both were refused. The exchange also resets the count for the next round.
        if (accepted.exchange(0) != 1)
        {
            ++roundsNotOnce;
        }
        while (queue->Process(false))
        {
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(roundsNotOnce, 0);
    EXPECT_EQ(client->delivered.size(), static_cast<size_t>(kRounds));
    queue->Shutdown();
    distributor->RemoveAllClients();
}

TEST_F(NotificationStress, PoolCreateAgainstReleaseAndSwitchingOff)
{
    constexpr int kWorkers = 3;
    constexpr int kEach = 3000;
    OV::LNotification::SetPoolingEnabled(true);
    std::atomic<bool> working{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
    {
        workers.emplace_back([&] {
            // Each worker has its own parameter, so a notification shared by two workers would
            // show up as a foreign parameter or a missing id.
            RCPtr<OV::LRefCountedObject> parameter(new OV::LRefCountedObject);
            for (int i = 0; i < kEach; ++i)
            {
                RCPtr<OV::LNotification> notification = OV::LNotification::Create(kId, parameter);
                if (notification->GetParameter().Get() != parameter.Get() || notification->GetID() == nullptr)
                {
                    ADD_FAILURE() << "a reused notification was still in use";
                }
            }
            // The first worker to finish stops the switching, so the others may still be creating
            // and releasing when pooling goes off for good.
            working.store(false);
        });
    }
    // Switching pooling off while others release: nothing may enter the emptied pool after.
    while (working.load())
    {
        OV::LNotification::SetPoolingEnabled(false);
        OV::LNotification::SetPoolingEnabled(true);
    }
    OV::LNotification::SetPoolingEnabled(false);
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    // Read after the joins, so it also covers notifications released after the final switch.
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 0);
}
} // namespace
