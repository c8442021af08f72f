/*
 * Checks that a hot key manager turns a bound key into a notification that is posted to a queue,
 * not delivered inside the key handling. The fixture joins a queue to a distributor and registers
 * a recording client there. A key goes from HandleKey through the posting receiver into the queue,
 * and reaches the client's log only once Process runs.
 */
#include "ovframework/Application/GlobalHotKeyManager.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/notification/NotificationQueue.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/notification/RecordingClient.h"

#include <gtest/gtest.h>

namespace
{
using OV::KeyCode;
using OV::RCPtr;

const KeyCode kAltF4(0x73, true, 0, KeyCode::kFlagAlt);

class GlobalHotKeyManagerTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        ASSERT_EQ(queue->SetDistributor(distributor), 0);
        client->Register(distributor, u"NID_APP_EXIT_REQ");
    }
    void TearDown() override
    {
        // Taken down from the posting end to the receiving end: the queue, then the distributor's
        // clients, then what the base fixture set up.
        queue->Shutdown();
        distributor->RemoveAllClients();
        sim::MachineFixture::TearDown();
    }

    std::vector<notifytest::Delivery> log;
    RCPtr<OV::LNotificationDistributor> distributor{new OV::LNotificationDistributor};
    RCPtr<OV::LNotificationQueue> queue{new OV::LNotificationQueue};
    RCPtr<notifytest::RecordingClient> client{new notifytest::RecordingClient("app", &log)};
};

TEST_F(GlobalHotKeyManagerTest, BoundKeyIsPostedWithItsKeyAndArrivesWhenTheQueueRuns)
{
    RCPtr<OV::LGlobalHotKeyManager> manager = OV::CreateGlobalHotKeyManager(queue->GetPostingReceiver());
    ASSERT_EQ(manager->GetHotKeys().Bind(kAltF4, u"NID_APP_EXIT_REQ"), 0);

    OV::RCPtr<OV::LRefCountedObject> payload;
    // The action keeps a counted reference to the parameter, so it can still be examined after the
    // notification has been delivered.
    client->action = [&](const OV::ConstRCPtr<OV::LNotification>& notification) {
        payload = notification->GetParameter();
    };
    EXPECT_EQ(manager->HandleKey(kAltF4), 0);
    // Posted, not delivered inside the key handling.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue->GetQueuedCount(), 1);

    queue->Process(false);
    ASSERT_EQ(log.size(), 1u);
    auto* key = dynamic_cast<OV::LKeyParam*>(payload.Get());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetKeyCode(), kAltF4);
    EXPECT_TRUE(key->IsOrigin());
    EXPECT_EQ(key->ToString(), OV::KeyCodeToKeyName(kAltF4));
}

TEST_F(GlobalHotKeyManagerTest, UnboundKeyAnswersOneAndNoReceiverDropsABoundKey)
{
    RCPtr<OV::LGlobalHotKeyManager> manager = OV::CreateGlobalHotKeyManager(queue->GetPostingReceiver());
    ASSERT_EQ(manager->GetHotKeys().Bind(kAltF4, u"NID_APP_EXIT_REQ"), 0);
    // The same key code without the Alt flag is a different key to the bindings, so nothing is
    // found and nothing queued.
    EXPECT_EQ(manager->HandleKey(KeyCode(0x73, true, 0, 0)), 1);
    EXPECT_EQ(queue->GetQueuedCount(), 0);

    RCPtr<OV::LGlobalHotKeyManager> detached = OV::CreateGlobalHotKeyManager(nullptr);
    ASSERT_EQ(detached->GetHotKeys().Bind(kAltF4, u"NID_APP_EXIT_REQ"), 0);
    // The answer 0 says that the key was bound, not that anything was posted: without a receiver
    // it is the same 0.
    EXPECT_EQ(detached->HandleKey(kAltF4), 0);
    queue->Process(false);
    EXPECT_TRUE(log.empty());
}
} // namespace
