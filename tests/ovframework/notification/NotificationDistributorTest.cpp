/*
 * Drives notification distributors with recording clients and checks who is called, in what order,
 * and what is left registered afterwards. Clients append to one shared log, so the string Names
 * makes from it shows the order of calls across clients, nested sends included. Much of the
 * attention goes to lists that change while a send is walking them, and to the holes that leaving
 * receivers make before the list is compacted. Other tests follow lifetimes, where dropping the
 * last outside reference to a client ends its registrations, and use step counters instead of
 * clocks to show that work grows linearly.
 */
#include "ovframework/notification/NotificationDistributor.h"

#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationID.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/notification/RecordingClient.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using notifytest::Delivery;
using notifytest::Names;
using notifytest::RecordingClient;
using OV::RCPtr;

// Each test gets a fresh log and distributor. The log is declared first and therefore destroyed
// after the distributor.
class NotificationDistributorTest : public sim::MachineFixture
{
protected:
    // Clients made here share the fixture's log, which is what makes their relative order visible.
    RCPtr<RecordingClient> Client(const char* name)
    {
        return RCPtr<RecordingClient>(new RecordingClient(name, &log));
    }
    // Builds a new notification for each call. The answer is 0 when the id has a registered client
    // and 1 when it has none.
    int Send(const WCHAR* id) { return distributor->Send(OV::LNotification::Create(id, nullptr)); }

    std::vector<Delivery> log;
    RCPtr<OV::LNotificationDistributor> distributor{new OV::LNotificationDistributor};
};

using NotificationClientTest = NotificationDistributorTest;

TEST_F(NotificationDistributorTest, SendsFromTheLastRegisteredToTheFirst)
{
    auto a = Client("A"), b = Client("B"), c = Client("C");
    for (auto& client : {a, b, c})
    {
        ASSERT_NE(client->Register(distributor, u"NID_VALUE_CHANGE"), nullptr);
    }
    EXPECT_EQ(Send(u"NID_VALUE_CHANGE"), 0);
    // Registered as A, B, C and called from the newest down.
    EXPECT_EQ(Names(log), "CBA");
    EXPECT_EQ(log[0].sender, distributor.Get());
}

// Each case runs twice: once through Send, once through a walk of SendTo calls from the top index
// down, each next index below the one SendTo answers (as the sibling-key routing steps). Ten
// clients, A to J; a case registers the first few. Where many leave during a walk, the list is
// compacted under it.
TEST_F(NotificationDistributorTest, ChangesDuringASendFollowTheWalk)
{
    // What a change may touch while a send is running. The distributor is held by reference
    // because each round replaces the fixture's one, and send is whichever of the two ways of
    // walking the round uses.
    struct Scene
    {
        RCPtr<OV::LNotificationDistributor>& d;
        RCPtr<RecordingClient>* c;
        std::function<void()> send;
        bool innerDone;
    };
    const auto unregister = [](Scene& s, std::initializer_list<int> which) {
        for (int i : which)
        {
            s.c[i]->Unregister(s.d, u"NID_VALUE_CHANGE");
        }
    };
    struct Case
    {
        const char* name;
        // Run inside the call of the client named by actor.
        char actor;
        // The first so many of the ten clients are registered, in letter order, so a client's
        // index at the start is its distance from A.
        int registered;
        std::function<void(Scene&)> change;
        // The letters called while the change happens, and below it those called by a second send
        // once the list has settled.
        const char* firstSend;
        const char* secondSend;
    };
    const Case cases[] = {
        {"B unregisters A", 'B', 3, [&](Scene& s) { unregister(s, {0}); }, "CB", "CB"},
        {"C unregisters B", 'C', 3, [&](Scene& s) { unregister(s, {1}); }, "CA", "CA"},
        {"B unregisters itself", 'B', 3, [&](Scene& s) { unregister(s, {1}); }, "CBA", "CA"},
        {"A unregisters C above it", 'A', 3, [&](Scene& s) { unregister(s, {2}); }, "CBA", "BA"},
        {"B registers D", 'B', 3, [](Scene& s) { s.c[3]->Register(s.d, u"NID_VALUE_CHANGE"); }, "CBA",
         "DCBA"},
        {"C unregisters A and B", 'C', 3,
         [&](Scene& s) {
             // Both clients still to come leave, so the walk ends with C itself.
             unregister(s, {0, 1});
         },
         "C", "C"},
        {"C unregisters B and itself, then registers D", 'C', 3,
         [&](Scene& s) {
             // C is at index 2 when it runs. A is still below and gets called, but D is added
             // above the walk, which only goes down, so D is first heard in the second send.
             unregister(s, {1, 2});
             s.c[3]->Register(s.d, u"NID_VALUE_CHANGE");
         },
         "CA", "DA"},
        {"H unregisters A to F", 'H', 10,
         [&](Scene& s) {
             // H runs at index 7 and the six lowest leave, so G drops from index 6 to 0. The walk
             // must still reach it, exactly once.
             unregister(s, {0, 1, 2, 3, 4, 5});
         },
         "JIHG", "JIHG"},
        {"E unregisters itself, the ones above it and A", 'E', 10,
         [&](Scene& s) {
             // The client being called and the five above it go, along with A at the bottom. D, C
             // and B remain below the walk and must follow in that order, whatever indices they
             // now have.
             unregister(s, {4, 5, 6, 7, 8, 9, 0});
         },
         "JIHGFEDCB", "DCB"},
        {"I sends again, and in that walk F unregisters A to E, G and H", 'I', 10,
         [&](Scene& s) {
             s.c[5]->action = [&s, unregister](const auto&) {
                 // F is called again by the outer walk and by the second send; the flag limits the
                 // removal to its first call.
                 if (!s.innerDone)
                 {
                     s.innerDone = true;
                     unregister(s, {0, 1, 2, 3, 4, 6, 7});
                 }
             };
             s.send();
         },
         "JIJIHGFF", "JIF"},
    };
    // Holds its own references to the pool, the notification and the sender for the length of the
    // walk. Each case leaves at least one client registered, so the pool can be found for the
    // second send too.
    const auto sendByIndex = [&] {
        const RCPtr<OV::LNotificationDistributor::LNotificationClientPool> pool =
            distributor->FindClientPool(OV::InternNotificationID(u"NID_VALUE_CHANGE"));
        const OV::ConstRCPtr<OV::LNotification> notification(
            OV::LNotification::Create(u"NID_VALUE_CHANGE", nullptr));
        const OV::ConstRCPtr<OV::LNotificationDistributor> sender(distributor);
        // The next index is computed from the one SendTo answers, not from i, because clients
        // leaving during the call can shift the others down. Counting i down alone could then skip
        // a client or call one twice.
        for (int i = pool->GetClientCount() - 1; i >= 0; i = pool->SendTo(sender, i, notification) - 1)
        {
        }
    };
    for (const bool bySendTo : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (bySendTo ? ", by SendTo" : ", by Send"));
            log.clear();
            // A new distributor and new clients in each round keep registrations and actions of
            // one case from reaching the next.
            distributor = new OV::LNotificationDistributor;
            RCPtr<RecordingClient> clients[10];
            for (int i = 0; i < 10; ++i)
            {
                clients[i] = Client(std::string(1, static_cast<char>('A' + i)).c_str());
            }
            for (int i = 0; i < c.registered; ++i)
            {
                clients[i]->Register(distributor, u"NID_VALUE_CHANGE");
            }
            Scene scene{distributor, clients, nullptr, false};
            if (bySendTo)
            {
                scene.send = sendByIndex;
            }
            else
            {
                scene.send = [&] { EXPECT_EQ(Send(u"NID_VALUE_CHANGE"), 0); };
            }
            bool done = false;
            clients[c.actor - 'A']->action = [&](const auto&) {
                if (!done)
                {
                    done = true;
                    c.change(scene);
                }
            };
            scene.send();
            EXPECT_EQ(Names(log), c.firstSend);
            log.clear();
            scene.send();
            EXPECT_EQ(Names(log), c.secondSend);
            // The indices are those of the clients left, in the order they registered.
            const RCPtr<OV::LNotificationDistributor::LNotificationClientPool> pool =
                distributor->FindClientPool(OV::InternNotificationID(u"NID_VALUE_CHANGE"));
            std::string order;
            for (int i = 0; i < pool->GetClientCount(); ++i)
            {
                const RCPtr<OV::LNotificationReceiver> receiver = pool->ReceiverAt(i);
                // Looking up a receiver by index and then its index by receiver must lead back to
                // the start, also after a compaction.
                EXPECT_EQ(pool->IndexOfReceiver(receiver.Get()), i);
                for (int k = 0; k < 10; ++k)
                {
                    if (receiver.Get() == clients[k].Get())
                    {
                        // Inserting at the front turns ascending indices into the order of a send,
                        // so the result can be compared with secondSend directly.
                        order.insert(order.begin(), static_cast<char>('A' + k));
                    }
                }
            }
            EXPECT_EQ(order, c.secondSend);
            distributor->RemoveAllClients();
        }
    }
}

TEST_F(NotificationDistributorTest, NestedSendOfTheSameIdDoesNotCutTheOuterWalkShort)
{
    auto a = Client("A"), b = Client("B"), c = Client("C");
    for (auto& client : {a, b, c})
    {
        client->Register(distributor, u"NID_VALUE_CHANGE");
    }
    // Without this flag C would answer its own nested send with another one, endlessly.
    bool nested = false;
    c->action = [&](const auto&) {
        if (!nested)
        {
            nested = true;
            Send(u"NID_VALUE_CHANGE");
        }
    };
    Send(u"NID_VALUE_CHANGE");
    // C is called first and sends again, which runs a full C, B, A inside its call; then the outer
    // walk goes on with B and A.
    EXPECT_EQ(Names(log), "CCBABA");
    distributor->RemoveAllClients();
}

TEST_F(NotificationDistributorTest, RegisteringAgainReplacesTheFlagsAndCallsOnce)
{
    auto a = Client("A");
    EXPECT_EQ(distributor->RegisterClient(a, u"NID_LEFT_CLICK", 0), 0);
    // The answer 1 says the client was already registered for the id; its flags are replaced and
    // no second entry is made.
    EXPECT_EQ(distributor->RegisterClient(a, u"NID_LEFT_CLICK", 6), 1);
    // Starts at a value neither registration used, so the 6 below must have come from
    // GetClientFlags.
    LONG flags = -1;
    EXPECT_EQ(distributor->GetClientFlags(a, u"NID_LEFT_CLICK", flags), 0);
    EXPECT_EQ(flags, 6);
    EXPECT_EQ(distributor->GetClientFlags(a, u"NID_RIGHT_CLICK", flags), E_FAIL);
    EXPECT_EQ(distributor->GetRegistrationCount(), 1);
    Send(u"NID_LEFT_CLICK");
    EXPECT_EQ(Names(log), "A");
    EXPECT_EQ(distributor->UnregisterClient(a, u"NID_LEFT_CLICK"), 0);
    // Nothing is left to remove the second time, which is answered with 1 and not with an error
    // code.
    EXPECT_EQ(distributor->UnregisterClient(a, u"NID_LEFT_CLICK"), 1);
}

TEST_F(NotificationDistributorTest, RefusesEmptyArgumentsAndAnswersOneWithoutClients)
{
    auto a = Client("A");
    EXPECT_EQ(distributor->RegisterClient(nullptr, u"NID_IDLE", 0), E_INVALIDARG);
    // An empty id is answered differently by the two calls: registering gives 1, while
    // unregistering below gives E_INVALIDARG.
    EXPECT_EQ(distributor->RegisterClient(a, u"", 0), 1);
    EXPECT_EQ(distributor->UnregisterClient(nullptr, u"NID_IDLE"), E_INVALIDARG);
    EXPECT_EQ(distributor->UnregisterClient(a, u""), E_INVALIDARG);
    EXPECT_EQ(distributor->UnregisterClient(a, u"NID_IDLE"), 1);
    EXPECT_EQ(distributor->Send(nullptr), E_INVALIDARG);
    EXPECT_EQ(Send(u"NID_IDLE"), 1);
    distributor->RegisterClient(a, u"NID_IDLE", 0);
    distributor->UnregisterClient(a, u"NID_IDLE");
    // An id whose last client has left answers like one that never had any.
    EXPECT_EQ(Send(u"NID_IDLE"), 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(NotificationDistributorTest, QueuedOnlyClientIsSkippedByDirectSends)
{
    auto a = Client("A"), b = Client("B");
    a->Register(distributor, u"NID_SET_STATUS_TEXT", OV::LNotificationDistributor::QueuedOnly);
    // Still 0, although nobody was called: being registered is enough, even for a client that
    // direct sends skip.
    EXPECT_EQ(Send(u"NID_SET_STATUS_TEXT"), 0);
    EXPECT_TRUE(log.empty());
    b->Register(distributor, u"NID_SET_STATUS_TEXT");
    Send(u"NID_SET_STATUS_TEXT");
    EXPECT_EQ(Names(log), "B");
    distributor->RemoveAllClients();
}

TEST_F(NotificationDistributorTest, LastUnregistrationRestoresTheReferenceCount)
{
    // The count covers distributors outside this test as well, so it is read first and later
    // values are compared with it.
    int active = OV::GetActiveDistributorCount();
    LONG before = distributor->GetReferenceCount();
    auto a = Client("A");
    a->Register(distributor, u"NID_LEFT_CLICK");
    a->Register(distributor, u"NID_RIGHT_CLICK");
    // Two ids on one distributor make it active once, not twice.
    EXPECT_EQ(OV::GetActiveDistributorCount(), active + 1);
    EXPECT_EQ(distributor->GetInternalReferenceCount(), 3);
    a->Unregister(distributor, u"NID_LEFT_CLICK");
    // One id is still registered, so the distributor has to stay active until the second one goes.
    EXPECT_EQ(OV::GetActiveDistributorCount(), active + 1);
    a->Unregister(distributor, u"NID_RIGHT_CLICK");
    EXPECT_EQ(OV::GetActiveDistributorCount(), active);
    EXPECT_EQ(distributor->GetReferenceCount(), before);
    // The references taken for the registrations, three while both ids were in place, are all
    // given back with the last one.
    EXPECT_EQ(distributor->GetInternalReferenceCount(), 0);
    EXPECT_FALSE(distributor->HasClient(a));
    EXPECT_EQ(a->GetDistributorCount(), 0);
}

// Stays registered when told its registration is dropped.
class StubbornReceiver : public OV::LNotificationReceiver
{
public:
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>&) override
    {
    }
    // Only counts the call and leaves the registration alone, which shows that dropping depends on
    // the receiver's cooperation.
    int OnRegistrationDropped(const RCPtr<OV::LNotificationDistributor>&, const WCHAR*) override
    {
        ++dropped;
        return 0;
    }
    int dropped = 0;
};

TEST_F(NotificationDistributorTest, RemoveAllClientsLeavesOnlyReceiversThatStay)
{
    auto a = Client("A"), b = Client("B");
    a->Register(distributor, u"NID_LEFT_CLICK");
    b->Register(distributor, u"NID_RIGHT_CLICK");
    RCPtr<StubbornReceiver> stubborn(new StubbornReceiver);
    distributor->RegisterClient(stubborn, u"NID_LEFT_CLICK", 0);
    // Answers 0 even though the stubborn receiver stays behind.
    EXPECT_EQ(distributor->RemoveAllClients(), 0);
    EXPECT_FALSE(distributor->HasClient(a));
    EXPECT_FALSE(distributor->HasClient(b));
    EXPECT_TRUE(distributor->HasClient(stubborn));
    EXPECT_EQ(stubborn->dropped, 1);
    EXPECT_EQ(distributor->GetRegistrationCount(), 1);
    // The distributor can still remove the receiver itself, without asking it.
    EXPECT_EQ(distributor->UnregisterClientFromAll(stubborn), 1);
}

// A distributor with many receivers of one id, as a parent with many children: each receiver's
// registration is found without a walk over the others, the list grows geometrically, and the
// receivers leaving, from either end, move fewer entries than there are receivers, so registering
// and letting go of 4n receivers takes about four times the work of n.
TEST_F(NotificationDistributorTest, ManyReceiversOfOneIdComeAndGoInLinearWork)
{
    enum Leaving
    {
        kDropped,
        kFirstFirst,
        kLastFirst,
    };
    const struct
    {
        const char* name;
        Leaving leaving;
    } cases[] = {{"the distributor drops them", kDropped},
                 {"released one by one, the first first", kFirstFirst},
                 {"released one by one, the last first", kLastFirst}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Registers the given number of receivers, lets them go in the way the case names, and
        // returns the pool's counters for that run.
        const auto work = [&](int receivers) {
            RCPtr<OV::LNotificationDistributor> parent(new OV::LNotificationDistributor);
            std::vector<RCPtr<RecordingClient>> clients;
            for (int i = 0; i < receivers; ++i)
            {
                clients.push_back(Client("child"));
                clients.back()->Register(parent, u"NID_SIBLING_KEY");
            }
            // Registered again: only the flags change.
            clients.front()->Register(parent, u"NID_SIBLING_KEY", OV::LNotificationDistributor::QueuedOnly);
            // Holding the pool keeps it readable after its last receiver has left, when the count
            // and the statistics are checked.
            const RCPtr<OV::LNotificationDistributor::LNotificationClientPool> pool =
                parent->FindClientPool(OV::InternNotificationID(u"NID_SIBLING_KEY"));
            EXPECT_EQ(pool->GetClientCount(), receivers);
            switch (c.leaving)
            {
            case kDropped:
                parent->RemoveAllClients();
                break;
            case kFirstFirst:
                for (RCPtr<RecordingClient>& client : clients)
                {
                    // The vector holds the last outside reference, so clearing it makes the client
                    // unregister itself.
                    client = nullptr;
                }
                break;
            case kLastFirst:
                for (auto client = clients.rbegin(); client != clients.rend(); ++client)
                {
                    *client = nullptr;
                }
                break;
            }
            clients.clear();
            EXPECT_EQ(pool->GetClientCount(), 0);
            EXPECT_EQ(parent->GetRegistrationCount(), 0);
            return pool->GetStatistics();
        };
        const auto n = work(500);
        const auto fourN = work(2000);
        // Linear work grows about fourfold here and quadratic work about sixteenfold; the factor 6
        // leaves room for fixed costs and still tells them apart.
        EXPECT_LT(fourN.comparisons, 6 * n.comparisons);
        // If capacity doubles, four times as many receivers need two more reallocations, so three
        // allows one to spare.
        EXPECT_LE(fourN.reallocations, n.reallocations + 3);
        // Moving all the entries for each receiver that leaves would take far more than one move
        // per receiver.
        EXPECT_LE(n.moves, 500u);
        EXPECT_LE(fourN.moves, 2000u);
    }
}

// Receivers that leave from the middle leave holes until the holes outnumber them: before then,
// each receiver left and each registered after the holes has its index in registration order, both
// ways, past single holes, a run across the index's ranges and the last receiver gone.
TEST_F(NotificationDistributorTest, HolesBeforeCompactionKeepEachReceiverAtItsIndex)
{
    const WCHAR* id = u"NID_VALUE_CHANGE";
    std::vector<RCPtr<RecordingClient>> clients;
    // A failed assertion inside the lambda ends only the lambda, not the test that called it.
    const auto registerMore = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            clients.push_back(Client("R"));
            ASSERT_NE(clients.back()->Register(distributor, id), nullptr);
        }
    };
    // A receiver by the number of its registration, -1 for none.
    const auto numberOf = [&](const OV::LNotificationReceiver* receiver) {
        for (size_t i = 0; i < clients.size(); ++i)
        {
            if (clients[i].Get() == receiver)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    registerMore(20);
    // Holds single holes at 1, 15 and 17, a run from 6 to 9, and the last receiver, 19. Eight
    // holes against twelve receivers left keep the list from being compacted.
    const std::vector<int> leaving = {1, 6, 7, 8, 9, 15, 17, 19};
    for (int i : leaving)
    {
        ASSERT_EQ(clients[static_cast<size_t>(i)]->Unregister(distributor, id), 0);
    }
    // New receivers go after the holes: number 20 gets index 12, behind the twelve older ones that
    // stayed.
    registerMore(5);
    // The position in this list is the expected index. It begins 0, 2, 3, 4, 5, 10, so receiver 2
    // has index 1 and receiver 10 has index 5.
    std::vector<int> staying;
    for (int i = 0; i < static_cast<int>(clients.size()); ++i)
    {
        if (std::find(leaving.begin(), leaving.end(), i) == leaving.end())
        {
            staying.push_back(i);
        }
    }
    const RCPtr<OV::LNotificationDistributor::LNotificationClientPool> pool =
        distributor->FindClientPool(OV::InternNotificationID(id));
    const int count = static_cast<int>(staying.size());
    ASSERT_EQ(pool->GetClientCount(), count);
    // A compaction would have closed the holes, and the checks below would no longer test counting
    // past them.
    ASSERT_EQ(pool->GetStatistics().moves, 0u) << "compacted";
    // The indices first, and no further when one is wrong: counts that disagree with the holes may
    // lead ReceiverAt to read a hole as a receiver.
    for (int i = 0; i < count; ++i)
    {
        const int number = staying[static_cast<size_t>(i)];
        ASSERT_EQ(pool->IndexOfReceiver(clients[static_cast<size_t>(number)].Get()), i)
            << "receiver " << number;
    }
    for (int number : leaving)
    {
        EXPECT_EQ(pool->IndexOfReceiver(clients[static_cast<size_t>(number)].Get()), -1) << "left " << number;
    }
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(numberOf(pool->ReceiverAt(i).Get()), staying[static_cast<size_t>(i)]) << "index " << i;
    }
    // An index just outside either end gives an empty reference.
    EXPECT_FALSE(pool->ReceiverAt(-1));
    EXPECT_FALSE(pool->ReceiverAt(count));
}

TEST_F(NotificationClientTest, LastOutsideReferenceUnregistersFromEveryDistributor)
{
    RCPtr<OV::LNotificationDistributor> other(new OV::LNotificationDistributor);
    int destroyed = 0;
    // Counts its own destruction, which shows whether a registration kept the client alive.
    struct Counted : RecordingClient
    {
        Counted(std::vector<Delivery>* log, int* destroyed)
            : RecordingClient("A", log), m_Destroyed(destroyed)
        {
        }
        ~Counted() override { ++*m_Destroyed; }
        int* m_Destroyed;
    };
    {
        // The only outside reference, gone at the end of the block while three registrations on
        // two distributors are still in place.
        RCPtr<Counted> a(new Counted(&log, &destroyed));
        a->Register(distributor, u"NID_LEFT_CLICK");
        a->Register(distributor, u"NID_RIGHT_CLICK");
        a->Register(other, u"NID_LEFT_CLICK");
        EXPECT_EQ(a->GetRegistrationCount(), 3);
        EXPECT_EQ(a->GetDistributorCount(), 2);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(distributor->GetRegistrationCount(), 0);
    EXPECT_EQ(other->GetRegistrationCount(), 0);
    // Back to the single reference the test itself holds, so the client's registrations left none
    // behind.
    EXPECT_EQ(distributor->GetReferenceCount(), 1);
    EXPECT_EQ(other->GetReferenceCount(), 1);
}

// One client of many distributors, as a list of its rows: each distributor is found without a walk
// over the others, whatever order they leave in, and the ones still registered are let go of from
// the last registered to the first.
TEST_F(NotificationClientTest, ManyDistributorsOfOneClientComeAndGoInLinearWork)
{
    // Notes its number when destroyed, so the released list shows the order in which distributors
    // were let go of.
    struct Row : OV::LNotificationDistributor
    {
        Row(int number, std::vector<int>* released) : m_Number(number), m_Released(released) {}
        ~Row() override { m_Released->push_back(m_Number); }
        int m_Number;
        std::vector<int>* m_Released;
    };
    const auto work = [&](int rows) {
        // The step counters keep running across calls and tests, so only the difference between
        // start and end belongs to this run.
        const std::uint64_t before =
            OV::LNotificationClient::GetDistributorSteps() + OV::GetActiveDistributorSteps();
        std::vector<int> released;
        {
            RCPtr<RecordingClient> list = Client("list");
            std::vector<RCPtr<OV::LNotificationDistributor>> distributors;
            for (int i = 0; i < rows; ++i)
            {
                distributors.emplace_back(new Row(i, &released));
                // Two ids per distributor, so that taking one away can be told from leaving the
                // distributor altogether.
                list->Register(distributors.back(), u"NID_MOUSE_DOWN");
                list->Register(distributors.back(), u"NID_HOVER_CONDITION_CHANGE");
            }
            EXPECT_EQ(list->GetDistributorCount(), rows);
            // Every other one leaves, the first first; the distributor stays on until its last id goes.
            for (int i = 0; i < rows; i += 2)
            {
                EXPECT_EQ(list->Unregister(distributors[static_cast<size_t>(i)], u"NID_MOUSE_DOWN"), 0);
                // At i = 4 two distributors have left, so rows - 2 remain; the current one still
                // counts because its second id is registered.
                EXPECT_EQ(list->GetDistributorCount(), rows - i / 2);
                EXPECT_EQ(
                    list->Unregister(distributors[static_cast<size_t>(i)], u"NID_HOVER_CONDITION_CHANGE"), 0);
                // With both ids gone this is the last reference, so the row is destroyed here and
                // its number recorded.
                distributors[static_cast<size_t>(i)] = nullptr;
            }
            EXPECT_EQ(list->GetDistributorCount(), rows / 2);
            // Half of the distributors are left with two ids each, which makes as many
            // registrations as there were rows.
            EXPECT_EQ(list->GetRegistrationCount(), rows);
            // The remaining rows are now kept alive by their registrations alone, so UnregisterAll
            // decides the order in which they are destroyed.
            distributors.clear();
            EXPECT_EQ(list->UnregisterAll(), rows);
        }
        // Even numbers upwards from the loop, then odd ones downwards from UnregisterAll; six rows
        // would give 0, 2, 4, 5, 3, 1. Starting at rows - 1 relies on rows being even.
        std::vector<int> expected;
        for (int i = 0; i < rows; i += 2)
        {
            expected.push_back(i);
        }
        for (int i = rows - 1; i >= 0; i -= 2)
        {
            expected.push_back(i);
        }
        EXPECT_EQ(released, expected);
        return OV::LNotificationClient::GetDistributorSteps() + OV::GetActiveDistributorSteps() - before;
    };
    const std::uint64_t n = work(500);
    // Four times the rows should take about four times the steps; a walk over the other
    // distributors for each one would take about sixteen times as many.
    EXPECT_LT(work(2000), 6 * n);
}

TEST_F(NotificationClientTest, RefusesEmptyDistributorsAndIds)
{
    auto a = Client("A");
    EXPECT_EQ(a->Register(nullptr, u"NID_IDLE"), nullptr);
    EXPECT_EQ(a->Register(distributor, u""), nullptr);
    EXPECT_EQ(a->Unregister(distributor, u"NID_IDLE"), 1);
    a->Register(distributor, u"NID_IDLE");
    EXPECT_EQ(a->Unregister(nullptr, u"NID_IDLE"), E_INVALIDARG);
    EXPECT_EQ(a->Unregister(distributor, nullptr), E_INVALIDARG);
    // The refused calls above left the one registration in place. The answer is the number
    // removed, so a second call gives 0.
    EXPECT_EQ(a->UnregisterAll(), 1);
    EXPECT_EQ(a->UnregisterAll(), 0);
}
} // namespace
