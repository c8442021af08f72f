/*
 * Checks how controls hook into a window's idle notifications and how that survives removal,
 * closing and moves between windows. A control counts its idle subscriptions itself, and the
 * window lists it as a client while it is attached with a count above zero. The tests drive time
 * by sending the idle notification to the window by hand, then read the shared hook list for the
 * order of events and the client list for the registration.
 */
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/Renderer/Renderer.h"
#include "tests/ovframework/ControlBase/TestControl.h"
#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>

namespace
{
using controltest::Make;
using controltest::TestControl;
using OV::LControl;
using OV::RCPtr;

class ControlIdleTest : public sim::MachineFixture
{
protected:
    void TearDown() override
    {
        // The window gives up its top control before the window itself is released, and both
        // happen while the base fixture is still set up.
        root->SetMainControl(nullptr);
        root = nullptr;
        sim::MachineFixture::TearDown();
    }

    // One idle step is one notification, sent directly, so no message loop has to run.
    void IdleStep() { root->Send(OV::LNotification::Create(u"NID_IDLE", nullptr)); }
    bool Subscribed(const RCPtr<TestControl>& control)
    {
        // Asks the window's own client list rather than the control's count, since the two differ
        // while a control with subscriptions has no window.
        return root->HasClient(RCPtr<OV::LNotificationReceiver>(control));
    }

    // Shared by the controls made with its address, so their entries show the order across the
    // whole tree.
    std::vector<std::string> hooks;
    RCPtr<OV::LRootWindow> root{new OV::LRootWindow(nullptr, nullptr)};
};

TEST_F(ControlIdleTest, DeferredRemovalHidesAtOnceAndClosesAtTheNextIdleStep)
{
    auto top = Make(nullptr, u"top", &hooks);
    ASSERT_EQ(root->SetMainControl(top), 0);
    auto popup = Make(top, u"popup", &hooks);
    auto tooltip = Make(top, u"tooltip", &hooks);
    auto stranger = Make(nullptr, u"stranger");
    EXPECT_EQ(top->RemoveChildDeferred(stranger), E_INVALIDARG);

    // The first deferred removal takes one idle use for the parent, and the second shares it.
    ASSERT_EQ(top->RemoveChildDeferred(popup), 0);
    ASSERT_EQ(top->RemoveChildDeferred(tooltip), 0);
    EXPECT_FALSE(popup->IsVisible(false));
    // Both are hidden already but stay children until the idle step.
    EXPECT_EQ(top->GetChildCount(), 2);
    // The second removal does not subscribe again.
    EXPECT_EQ(top->GetIdleUseCount(), 1);
    EXPECT_TRUE(Subscribed(top));

    hooks.clear();
    IdleStep();
    EXPECT_EQ(top->GetChildCount(), 0);
    EXPECT_FALSE(popup->GetParent());
    // Removal follows the order of the requests. Both entries say 0 because the tooltip moves from
    // index 1 to 0 once the popup is gone. The parent's timer hook runs after the removals, and
    // its idle use is given back.
    EXPECT_EQ(hooks, (std::vector<std::string>{"removed popup at 0", "removed tooltip at 0", "timer top"}));
    EXPECT_EQ(top->GetIdleUseCount(), 0);
    EXPECT_FALSE(Subscribed(top));
}

TEST_F(ControlIdleTest, ASubscriptionMadeBeforeTheTreeHasAWindowIsRegisteredOnAttachment)
{
    auto top = Make(nullptr, u"top", &hooks);
    auto child = Make(top, u"child", &hooks);
    // Without a window the subscription is only counted; SetMainControl below makes the
    // registration, also for a control deeper in the tree.
    ASSERT_EQ(child->SubscribeIdle(), 0);
    EXPECT_EQ(child->GetIdleUseCount(), 1);
    EXPECT_FALSE(Subscribed(child));

    ASSERT_EQ(root->SetMainControl(top), 0);
    EXPECT_TRUE(Subscribed(child));
    hooks.clear();
    IdleStep();
    EXPECT_EQ(hooks, std::vector<std::string>{"timer child"});

    // Counted: only the last unsubscription unregisters.
    ASSERT_EQ(child->SubscribeIdle(), 0);
    // The count goes from 2 to 1 here, so the registration stays; the next call takes it to 0.
    EXPECT_EQ(child->UnsubscribeIdle(), 0);
    EXPECT_TRUE(Subscribed(child));
    EXPECT_EQ(child->UnsubscribeIdle(), 0);
    EXPECT_FALSE(Subscribed(child));
}

TEST_F(ControlIdleTest, UnsubscribingMoreOftenThanSubscribingStopsAtZero)
{
    auto top = Make(nullptr, u"top", &hooks);
    ASSERT_EQ(root->SetMainControl(top), 0);
    // With nothing to give back the call returns 1 and leaves the count alone.
    EXPECT_EQ(top->UnsubscribeIdle(), 1);
    EXPECT_EQ(top->GetIdleUseCount(), 0);
    // A count left at -1 would make this subscription register nothing.
    ASSERT_EQ(top->SubscribeIdle(), 0);
    EXPECT_EQ(top->GetIdleUseCount(), 1);
    EXPECT_TRUE(Subscribed(top));
    hooks.clear();
    IdleStep();
    EXPECT_EQ(hooks, std::vector<std::string>{"timer top"});
    EXPECT_EQ(top->UnsubscribeIdle(), 0);
}

TEST_F(ControlIdleTest, ClosingATopControlTellsTheWholeTreeFirstThenLeavesTheWindow)
{
    auto top = Make(nullptr, u"top", &hooks);
    auto a = Make(top, u"a", &hooks);
    // The returned pointer is dropped: the parent keeps the child alive, as its entries in the
    // hook list show.
    Make(a, u"a1", &hooks);
    Make(top, u"b", &hooks);
    // Attached as the window attaches its top control; the window's own bookkeeping of its top
    // control is not involved.
    ASSERT_EQ(top->SetRootWindow(root), 0);
    // Two uses are taken so that the check after closing shows the count going to 0 at once, not
    // down by one.
    ASSERT_EQ(top->SubscribeIdle(), 0);
    ASSERT_EQ(top->SubscribeIdle(), 0);
    EXPECT_EQ(a->GetRootWindow().Get(), root.Get());

    hooks.clear();
    EXPECT_EQ(top->Close(), 0);
    // The whole tree hears of the closing before the control hides; the controls below, whose
    // conditions were never announced, then announce theirs with the top's.
    EXPECT_EQ(hooks, (std::vector<std::string>{"closing top", "closing b", "closing a", "closing a1",
                                               "conditions top 0->1024", "conditions b 0->1024",
                                               "conditions a 0->1024", "conditions a1 0->1024"}));
    EXPECT_FALSE(top->GetRootWindow());
    EXPECT_FALSE(top->IsVisible(false));
    EXPECT_EQ(top->GetIdleUseCount(), 0);
    EXPECT_FALSE(Subscribed(top));

    // A closed child leaves its parent and can be attached again.
    EXPECT_EQ(a->Close(), 0);
    EXPECT_FALSE(a->GetParent());
    EXPECT_EQ(a->SetParent(top), 0);
    // A control with a parent gets its window through that parent, as a did above, so attaching it
    // to a window directly is refused.
    EXPECT_EQ(a->SetRootWindow(root), E_FAIL);
}
TEST_F(ControlIdleTest, IdleRegistrationsFollowASubtreeThatLeavesItsWindowAndKeepTheirCounts)
{
    // Local to this test, so TearDown does not know of it and the test has to detach its top
    // control itself at the end.
    RCPtr<OV::LRootWindow> second(new OV::LRootWindow(nullptr, nullptr));
    auto other = Make(nullptr, u"other", &hooks);
    ASSERT_EQ(second->SetMainControl(other), 0);
    const struct
    {
        const char* name;
        // Takes a's subtree out of the first window (closing, where that is the way out) and into
        // the second one.
        void (*move)(TestControl& top, TestControl& a, TestControl& other, OV::LRootWindow& second);
    } cases[] = {
        {"top closed, attached to another window",
         [](TestControl& top, TestControl&, TestControl&, OV::LRootWindow& window) {
             ASSERT_EQ(top.Close(), 0);
             ASSERT_EQ(top.SetRootWindow(RCPtr<OV::LRootWindow>(&window)), 0);
         }},
        {"child closed, attached under another window's top",
         [](TestControl&, TestControl& a, TestControl& other, OV::LRootWindow&) {
             ASSERT_EQ(a.Close(), 0);
             ASSERT_EQ(a.SetParent(RCPtr<LControl>(&other)), 0);
         }},
        {"child moved under another window's top",
         [](TestControl&, TestControl& a, TestControl& other, OV::LRootWindow&) {
             ASSERT_EQ(a.SetParent(RCPtr<LControl>(&other)), 0);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto top = Make(nullptr, u"top", &hooks);
        auto a = Make(top, u"a", &hooks);
        auto a1 = Make(a, u"a1", &hooks);
        ASSERT_EQ(top->SetRootWindow(root), 0);
        // The subscription is made on the grandchild while the moves act on its ancestors, so the
        // registration has to follow from above.
        ASSERT_EQ(a1->SubscribeIdle(), 0);

        // An ASSERT that fails inside one of these functions leaves only that function; the checks
        // below still run.
        c.move(*top, *a, *other, *second);
        EXPECT_FALSE(Subscribed(a1));
        // The count belongs to the control and survives the move, even by way of Close; only the
        // registration changes windows.
        EXPECT_EQ(a1->GetIdleUseCount(), 1);
        hooks.clear();
        IdleStep();
        EXPECT_EQ(hooks, std::vector<std::string>{});
        EXPECT_TRUE(second->HasClient(RCPtr<OV::LNotificationReceiver>(a1)));
        // The same notification that had no effect through the first window now reaches the
        // control, once.
        second->Send(OV::LNotification::Create(u"NID_IDLE", nullptr));
        EXPECT_EQ(hooks, std::vector<std::string>{"timer a1"});

        // The last unsubscription reaches the window the control is in now.
        EXPECT_EQ(a1->UnsubscribeIdle(), 0);
        EXPECT_FALSE(second->HasClient(RCPtr<OV::LNotificationReceiver>(a1)));
        // Depending on the case, top is in the second window or still in the first, and a is under
        // top or under the other top control. Closing both frees the windows for the next case.
        top->Close();
        a->Close();
    }
    second->SetMainControl(nullptr);
}
} // namespace
