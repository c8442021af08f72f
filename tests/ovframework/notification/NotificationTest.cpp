/*
 * Tests the interning of notification ids and the creation, release and reuse of notifications.
 * Equal id texts must yield one address, so ids can be compared as pointers, and a mere lookup
 * must not add an id. With pooling on, a notification whose last reference goes enters a pool and
 * serves a later Create. Pooling is static state shared between tests, so the fixture switches it
 * off after each notification test.
 */
#include "ovframework/notification/Notification.h"

#include "ovframework/notification/NotificationID.h"
#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using NotificationIDTest = sim::MachineFixture;

class NotificationTest : public sim::MachineFixture
{
protected:
    void TearDown() override
    {
        OV::LNotification::SetPoolingEnabled(false);
        sim::MachineFixture::TearDown();
    }
};

// Counts its destructions.
class Parameter : public OV::LRefCountedObject
{
public:
    // The destructor writes through this pointer, so the counter must outlive the last reference
    // to the object.
    explicit Parameter(int* destroyed) : m_Destroyed(destroyed) {}
    ~Parameter() override { ++*m_Destroyed; }

private:
    int* m_Destroyed;
};

TEST_F(NotificationIDTest, EqualTextsShareOneAddressAndCaseMatters)
{
    // A local array has the same text at another address, so a match below must come from
    // comparing text.
    char16_t copy[] = u"NID_IDLE";
    const WCHAR* fromLiteral = OV::InternNotificationID(u"NID_IDLE");
    ASSERT_NE(fromLiteral, nullptr);
    EXPECT_NE(static_cast<const void*>(fromLiteral), static_cast<const void*>(copy));
    EXPECT_EQ(OV::InternNotificationID(copy), fromLiteral);
    EXPECT_EQ(OV::InternNotificationID(fromLiteral), fromLiteral);
    EXPECT_NE(OV::InternNotificationID(u"nid_idle"), fromLiteral);
    EXPECT_EQ(OV::InternNotificationID(u""), nullptr);
    EXPECT_EQ(OV::InternNotificationID(nullptr), nullptr);
}

TEST_F(NotificationIDTest, FindingAndReadingIdsNeverIntern)
{
    // Interned ids stay for the life of the process: a text of this run's own, never interned.
    static int s_Runs = 0;
    std::u16string probeText = u"NID_FOUND_ONLY_AFTER_INTERNING_";
    // The run number makes the text new when the test repeats within one process: it ends in 1 the
    // first time and in 2 the next.
    for (const char digit : std::to_string(++s_Runs))
    {
        probeText.push_back(static_cast<char16_t>(digit));
    }
    const WCHAR* probe = probeText.c_str();
    int count = OV::GetNotificationIDTable().GetCount();
    EXPECT_EQ(OV::FindNotificationID(probe), nullptr);
    EXPECT_TRUE(OV::GetNotificationIDText(probe).IsEmpty()) << "an address that is no interned id";
    EXPECT_EQ(OV::GetNotificationIDTable().GetCount(), count);
    const WCHAR* id = OV::InternNotificationID(probe);
    EXPECT_EQ(OV::FindNotificationID(probe), id);
    EXPECT_TRUE(OV::GetNotificationIDText(id) == probe);
    // The text is interned by now, but this buffer is still not the interned copy: the lookup goes
    // by address.
    EXPECT_TRUE(OV::GetNotificationIDText(probe).IsEmpty());
}

TEST_F(NotificationIDTest, InternedAddressesSurviveTableGrowth)
{
    const WCHAR* first = OV::InternNotificationID(u"NID_GROWTH_FIRST");
    for (int i = 0; i < 200; ++i)
    {
        OV::StringT<WCHAR, char> text =
            OV::StringT<WCHAR, char>(u"NID_GROWTH_") + OV::StringT<WCHAR, char>(std::to_string(i).c_str());
        OV::InternNotificationID(text.GetString());
    }
    char16_t copy[] = u"NID_GROWTH_FIRST";
    // Asking through a copy forces a search by text after the growth; an entry that had moved
    // would give another address.
    EXPECT_EQ(OV::InternNotificationID(copy), first);
    EXPECT_TRUE((OV::StringT<WCHAR, char>(first) == u"NID_GROWTH_FIRST"));
}

TEST_F(NotificationTest, CreateWithEmptyIdYieldsNothingAndLeavesThePool)
{
    for (bool pooling : {false, true})
    {
        SCOPED_TRACE(pooling);
        OV::LNotification::SetPoolingEnabled(pooling);
        EXPECT_FALSE(OV::LNotification::Create(u"", nullptr));
        EXPECT_FALSE(OV::LNotification::Create(nullptr, nullptr));
    }
    // Nobody keeps the result, so it goes straight into the pool, which the loop's last pass left
    // switched on. The refused Create below must not take it out.
    OV::LNotification::Create(u"NID_VALUE_CHANGE", nullptr);
    ASSERT_EQ(OV::LNotification::GetPoolCount(), 1);
    EXPECT_FALSE(OV::LNotification::Create(u"", nullptr));
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 1);
}

TEST_F(NotificationTest, PooledNotificationIsReusedWithNewIdAndParameter)
{
    int destroyed = 0;
    OV::LNotification::SetPoolingEnabled(true);
    OV::RCPtr<OV::LNotification> notification = OV::LNotification::Create(
        u"NID_VALUE_CHANGE", OV::RCPtr<OV::LRefCountedObject>(new Parameter(&destroyed)));
    // Kept to recognise the object later; it is compared, not followed.
    OV::LNotification* address = notification.Get();
    OV::RCPtr<OV::LNotification> second = notification;
    notification = nullptr;
    // The second pointer still holds the notification, so it is not pooled until that one is
    // cleared too.
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 0);
    second = nullptr;
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 1);
    // The parameter is let go on entering the pool, before any reuse, so a pooled notification
    // does not keep it alive.
    EXPECT_EQ(destroyed, 1);

    OV::RCPtr<OV::LRefCountedObject> parameter(new Parameter(&destroyed));
    OV::RCPtr<OV::LNotification> reused = OV::LNotification::Create(u"NID_LEFT_CLICK", parameter);
    EXPECT_EQ(reused.Get(), address);
    EXPECT_EQ(reused->GetID(), OV::InternNotificationID(u"NID_LEFT_CLICK"));
    EXPECT_EQ(reused->GetParameter().Get(), parameter.Get());
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 0);
}

TEST_F(NotificationTest, SwitchingPoolingOffDestroysPooledNotifications)
{
    int destroyed = 0;
    OV::LNotification::SetPoolingEnabled(true);
    OV::LNotification::Create(u"NID_MOUSE_MOVE", OV::RCPtr<OV::LRefCountedObject>(new Parameter(&destroyed)));
    OV::LNotification::Create(u"NID_MOUSE_MOVE", nullptr);
    // The second Create reused the first notification: one in the pool.
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 1);
    OV::LNotification::SetPoolingEnabled(false);
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 0);

    // With pooling off a released notification is destroyed at once.
    OV::RCPtr<OV::LRefCountedObject> parameter(new Parameter(&destroyed));
    OV::LNotification::Create(u"NID_MOUSE_MOVE", parameter);
    // Only the test's own reference is left, which shows that the notification has given up its
    // parameter.
    EXPECT_EQ(parameter->GetReferenceCount(), 1);
    EXPECT_EQ(OV::LNotification::GetPoolCount(), 0);
}
} // namespace
