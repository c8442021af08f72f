#include "tests/ovframework/ControlBase/ProbeControl.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/support/notification/RecordingClient.h"

#include <gtest/gtest.h>

namespace controlinput
{
namespace
{
using namespace OV;

const KeyCode kCtrlK(std::uint32_t{'k'}, KeyCode::kFlagCtrl);

// Two groups side by side: p1 with x1, x2, x3 (tab stops 2, 1, 3, so the tab order is x2, x1,
// x3) and p2 with y1, y2, y3.
class ControlKeys : public ControlTreeFixture
{
protected:
    void SetUp() override
    {
        ControlTreeFixture::SetUp();
        m_P1 = Make(m_Top, "p1", 0, 0, 200, 100);
        m_P2 = Make(m_Top, "p2", 0, 100, 200, 100);
        m_X1 = Make(m_P1, "x1", 0, 0, 50, 20);
        m_X2 = Make(m_P1, "x2", 50, 0, 50, 20);
        m_X3 = Make(m_P1, "x3", 100, 0, 50, 20);
        m_X1->SetTabStop(2);
        m_X2->SetTabStop(1);
        m_X3->SetTabStop(3);
        m_Y1 = Make(m_P2, "y1", 0, 0, 50, 20);
        m_Y2 = Make(m_P2, "y2", 50, 0, 50, 20);
        m_Y3 = Make(m_P2, "y3", 100, 0, 50, 20);
        m_Log.clear();
    }
    void TearDown() override
    {
        m_P1 = m_P2 = m_X1 = m_X2 = m_X3 = m_Y1 = m_Y2 = m_Y3 = nullptr;
        ControlTreeFixture::TearDown();
    }

    // The controls along the focus chain, top down, with "*" on the one that has the focus.
    std::string Chain() const
    {
        std::string chain;
        for (const RCPtr<Probe>& control : {m_Top, m_P1, m_P2, m_X1, m_X2, m_X3, m_Y1, m_Y2, m_Y3})
        {
            if (control->HasFocus() || control->ContainsFocus())
            {
                chain += Narrow(control->GetName()) + (control->HasFocus() ? "* " : " ");
            }
        }
        return chain;
    }

    RCPtr<Probe> m_P1, m_P2, m_X1, m_X2, m_X3, m_Y1, m_Y2, m_Y3;
};

TEST_F(ControlKeys, TabCyclesThroughUsableSiblingsInTabOrderWithinTheParent)
{
    struct Case
    {
        const char* name;
        KeyCode key;
        std::vector<std::string> focus;
    } const kCases[] = {
        {"forward", Tab(), {"x1", "x3", "x2", "x1"}},
        {"backward", Tab(KeyCode::kFlagShift), {"x3", "x1", "x2", "x3"}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_X2->SetFocus(true), 0);
        std::vector<std::string> seen;
        for (size_t i = 0; i < c.focus.size(); ++i)
        {
            Key(c.key);
            seen.push_back(FocusName());
        }
        EXPECT_EQ(seen, c.focus);
    }
    EXPECT_EQ(Chain(), "top p1 x3* ");

    // A disabled sibling is passed over.
    m_X2->SetFocus(true);
    m_X1->SetEnabled(false);
    Key(Tab());
    EXPECT_EQ(FocusName(), "x3");
}

TEST_F(ControlKeys, CtrlTabMovesBetweenGroupsAndPastTheLastOneStartsAgainAtTheTop)
{
    ASSERT_EQ(m_X1->SetFocus(true), 0);
    EXPECT_EQ(Chain(), "top p1 x1* ");
    Key(Tab(KeyCode::kFlagCtrl));
    EXPECT_EQ(Chain(), "top p2 y1* ");
    // From the last group of the only window: the chain is cleared and the top control takes
    // the focus again, which lands on the first focusable control.
    Key(Tab(KeyCode::kFlagCtrl));
    EXPECT_EQ(Chain(), "top p1 x2* ");
}

TEST_F(ControlKeys, AControlThatWantsTabKeepsTheFocus)
{
    m_X1->SetWantsTab(true);
    m_X1->SetFocus(true);
    Key(Tab());
    EXPECT_EQ(FocusName(), "x1");
}

TEST_F(ControlKeys, SiblingHotKeysTakeKeysTheFocusControlLeaves)
{
    struct Case
    {
        const char* name;
        std::vector<int> bound;
        int focus;
        Log expected;
    } const kCases[] = {
        // The first taker backwards from the focus control.
        {"before the source first", {0, 2}, 1, {"y1 NID_TEST_COMMAND"}},
        {"after it from the last", {1, 2}, 0, {"y3 NID_TEST_COMMAND"}},
        // The focus control's own local hot key is asked first.
        {"own first", {0, 1}, 1, {"y2 NID_TEST_COMMAND"}},
        {"nobody", {}, 1, {}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const RCPtr<Probe> group[] = {m_Y1, m_Y2, m_Y3};
        for (int index : c.bound)
        {
            group[index]->BindLocalHotKey(kCtrlK, u"NID_TEST_COMMAND");
        }
        group[c.focus]->SetFocus(true);
        m_Log.clear();
        Key(kCtrlK);
        EXPECT_EQ(m_Log, c.expected);
        TearDown();
        SetUp();
    }
}

// A key no control takes ends at the window's hot keys, then the application's; either only
// posts its command, which arrives in idle processing.
TEST_F(ControlKeys, UnhandledKeysEndAtTheWindowThenTheApplicationHotKeys)
{
    const KeyCode ctrlR(std::uint32_t{'r'}, KeyCode::kFlagCtrl);
    const KeyCode ctrlQ(std::uint32_t{'q'}, KeyCode::kFlagCtrl);
    const RCPtr<LNotificationCenter> center = GetApplicationNotificationCenter();
    // The OS window connects the window's queue to the window as it creates it.
    ASSERT_EQ(m_Root->SetDistributor(ConstRCPtr<LNotificationDistributor>(m_Root.Get())), 0);
    std::vector<notifytest::Delivery> heard;
    RCPtr<notifytest::RecordingClient> window(new notifytest::RecordingClient("window", &heard));
    RCPtr<notifytest::RecordingClient> app(new notifytest::RecordingClient("app", &heard));
    window->Register(RCPtr<LNotificationDistributor>(m_Root.Get()), u"NID_WINDOW_COMMAND");
    app->Register(RCPtr<LNotificationDistributor>(center.Get()), u"NID_APP_COMMAND");
    ASSERT_EQ(m_Root->GetHotKeyManager()->GetHotKeys().Bind(ctrlR, Text(u"NID_WINDOW_COMMAND")), 0);
    HotKeyMap& appKeys = LFrameworkApp::GetApp()->GetGlobalHotKeyManager()->GetHotKeys();
    ASSERT_EQ(appKeys.Bind(ctrlQ, Text(u"NID_APP_COMMAND")), 0);
    ASSERT_EQ(appKeys.Bind(ctrlR, Text(u"NID_APP_COMMAND_TOO")), 0);
    auto deliver = [&] {
        m_Root->ProcessIdle(false);
        center->Process(false);
        std::string names = notifytest::Names(heard);
        heard.clear();
        return names;
    };

    struct Case
    {
        const char* what;
        RCPtr<Probe> focus;
        KeyCode key;
        const char* expected;
    };
    const Case cases[] = {
        {"window before application", m_X1, ctrlR, "window"},
        {"application after window", m_Y2, ctrlQ, "app"},
        {"from the top control itself", m_Top, ctrlR, "window"},
        {"unbound", m_X1, KeyCode(std::uint32_t{'z'}, KeyCode::kFlagCtrl), ""},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        item.focus->SetFocus(true);
        Key(item.key);
        EXPECT_TRUE(heard.empty()) << "delivered inside the key handling";
        EXPECT_EQ(deliver(), item.expected);
    }

    // A sibling's local hot key takes the key before the window sees it.
    m_X3->BindLocalHotKey(ctrlR, u"NID_TEST_COMMAND");
    m_X1->SetFocus(true);
    m_Log.clear();
    Key(ctrlR);
    EXPECT_EQ(m_Log, (Log{"x3 NID_TEST_COMMAND"}));
    EXPECT_EQ(deliver(), "");
    window->UnregisterAll();
    app->UnregisterAll();
}

TEST_F(ControlKeys, DisablingOrHidingTheFocusControlHandsTheFocusOn)
{
    m_X1->SetFocus(true);
    m_X1->SetEnabled(false);
    EXPECT_EQ(Chain(), "top p1 x2* ");
    m_X2->SetVisible(false);
    EXPECT_EQ(Chain(), "top p1 x3* ");
    EXPECT_FALSE(m_X1->HasFocus());
    EXPECT_FALSE(m_X2->HasFocus());
}

TEST_F(ControlKeys, APressOnANotFocusableLabelLeavesTheFocusWhereItIs)
{
    RCPtr<Probe> label = Make(m_P1, "label", 0, 50, 50, 20);
    label->SetNotFocusable(true);
    m_X3->SetFocus(true);
    Press(1, 10, 60);
    Release(1);
    EXPECT_EQ(Chain(), "top p1 x3* ");
    // A focusable control takes the focus with its press.
    Press(1, 10, 110);
    Release(1);
    EXPECT_EQ(Chain(), "top p2 y1* ");
}

TEST_F(ControlKeys, NotFocusableFlipsTheTabStopSign)
{
    struct Case
    {
        LONG tabStop;
        bool notFocusable;
        LONG expected;
    } const kCases[] = {{0, true, -1}, {-3, false, 3}, {4, true, -4}, {2, false, 2}};
    for (const Case& c : kCases)
    {
        m_Y3->SetTabStop(c.tabStop);
        m_Y3->SetNotFocusable(c.notFocusable);
        EXPECT_EQ(m_Y3->GetLayout()->GetTabStop(), c.expected);
        EXPECT_EQ(m_Y3->IsNotFocusable(), c.notFocusable);
    }
    // The focus control that becomes not focusable hands the focus to its parent's rules.
    m_Y3->SetFocus(true);
    m_Y3->SetNotFocusable(true);
    EXPECT_EQ(Chain(), "top p2 y1* ");
}

// The focus reaches the innermost control of a chain of containers, and the focus rules ask each
// container about its subtree a bounded number of times: counted for chains of n and 4n levels, where
// rules that asked each subtree twice per level would double the count with every level.
TEST_F(ControlKeys, TheFocusReachesTheInnermostControlOfADeepChainOfContainers)
{
    const auto questions = [&](int depth) {
        std::vector<RCPtr<Probe>> chain{Make(m_Top, "chain", 0, 200, 200, 100)};
        for (int level = 2; level < depth; ++level)
        {
            chain.push_back(Make(chain.back(), "level", 0, 0, 200, 100));
        }
        chain.push_back(Make(chain.back(), "innermost", 0, 0, 200, 100));
        const RCPtr<Probe> outer = chain.front();
        EXPECT_TRUE(outer->HasFocusableChild());
        EXPECT_FALSE(outer->CanTakeFocus());
        EXPECT_TRUE(chain.back()->CanTakeFocus());
        for (const RCPtr<Probe>& control : chain)
        {
            control->focusQuestions = 0;
        }

        m_Y1->SetFocus(true);
        Key(Tab(KeyCode::kFlagCtrl));
        EXPECT_EQ(FocusName(), "innermost");
        EXPECT_TRUE(outer->ContainsFocus());
        // The only control of its group keeps the focus; past the last group the first one has it.
        Key(Tab());
        EXPECT_EQ(FocusName(), "innermost");
        Key(Tab(KeyCode::kFlagCtrl));
        EXPECT_EQ(Chain(), "top p1 x2* ");
        EXPECT_FALSE(outer->ContainsFocus());

        int asked = 0;
        for (const RCPtr<Probe>& control : chain)
        {
            asked += control->focusQuestions;
        }
        EXPECT_EQ(outer->SetParent(ConstRCPtr<LControl>()), 0);
        return asked;
    };
    const int n = questions(4);
    ASSERT_LT(questions(16), 6 * n);
    questions(64);
}

TEST_F(ControlKeys, AHolderThatRefusesToLetGoKeepsTheFocus)
{
    m_X1->SetFocus(true);
    m_X1->releasesFocus = false;
    EXPECT_EQ(m_Y1->SetFocus(true), E_FAIL);
    EXPECT_EQ(Chain(), "top p1 x1* ");
}
} // namespace
} // namespace controlinput
