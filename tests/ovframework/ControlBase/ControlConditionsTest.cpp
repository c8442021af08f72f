/*
 * Checks how a control computes its condition bits and announces their changes, how it maps and
 * limits its value, and how hover and cursor behave in a window. A test changes a control's state,
 * and UpdateConditions or a setter compares old with new and sends notifications. Recording
 * clients write these into one shared log, which Entries turns into short text, so the order
 * across several controls can be compared. Tests settle the conditions or clear the log before the
 * step they examine, or the initial changes would appear in it. The window tests attach a parent
 * and child to a root window.
 */
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "tests/ovframework/ControlBase/TestControl.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ui/AppFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
using controltest::Make;
using controltest::TestControl;
using OV::LControl;
using OV::RCPtr;

// Entries relies on the form of these ids: each starts with NID_ and ends with _CHANGE. A
// notification whose id is not listed here is not recorded, so a check for an empty log says
// nothing about it.
const WCHAR* const kConditionIds[] = {
    u"NID_CONDITION_CHANGE",
    u"NID_HAS_FOCUS_CONDITION_CHANGE",
    u"NID_CONTAINS_FOCUS_CONDITION_CHANGE",
    u"NID_HOVER_CONDITION_CHANGE",
    u"NID_CAPTURE_CONDITION_CHANGE",
    u"NID_LEFT_DRAG_CONDITION_CHANGE",
    u"NID_MIDDLE_DRAG_CONDITION_CHANGE",
    u"NID_RIGHT_DRAG_CONDITION_CHANGE",
    u"NID_ENABLED_CONDITION_CHANGE",
    u"NID_VISIBLITY_CONDITION_CHANGE",
    u"NID_VALUE_CHANGE",
};

class ControlConditionsTest : public sim::MachineFixture
{
protected:
    void TearDown() override
    {
        // The clients hold the address of log and are registered with controls, so they are
        // released before the base fixture is taken down.
        listeners.clear();
        sim::MachineFixture::TearDown();
    }

    // Listens to every condition and value notification of control under its name.
    void Listen(const RCPtr<TestControl>& control)
    {
        // Every client gets the same log. Separate logs would lose the order in which a parent and
        // its children are told.
        RCPtr<notifytest::RecordingClient> client(
            new notifytest::RecordingClient(TestControl::Narrow(control->GetName()), &log));
        for (const WCHAR* id : kConditionIds)
        {
            client->Register(RCPtr<OV::LNotificationDistributor>(control), id);
        }
        // Keeps the client alive for the test and lets it reach the latest one through
        // listeners.back() to attach an action.
        listeners.push_back(client);
    }
    // "receiver:ID" per delivery, the ids without "NID_", "_CONDITION" and "_CHANGE".
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> entries;
        for (const notifytest::Delivery& delivery : log)
        {
            std::string id = TestControl::Narrow(controltest::Text(delivery.id));
            // Cuts 4 characters in front and 7 behind: NID_HOVER_CONDITION_CHANGE becomes
            // HOVER_CONDITION, and the next step leaves HOVER.
            id = id.substr(4, id.size() - 4 - 7);
            // The general id has been cut to CONDITION, 9 characters, and stays whole. The length
            // test also keeps size() - 10 from wrapping below zero.
            if (id.size() > 10 && id.compare(id.size() - 10, 10, "_CONDITION") == 0)
            {
                id.resize(id.size() - 10);
            }
            entries.push_back(delivery.receiver + ":" + id);
        }
        return entries;
    }

    std::vector<notifytest::Delivery> log;
    std::vector<RCPtr<notifytest::RecordingClient>> listeners;
};

TEST_F(ControlConditionsTest, APressAnnouncesTheGeneralChangeThenCaptureThenTheButtonsDrag)
{
    auto control = Make(nullptr, u"c");
    // Settles the initial bits before anyone listens, so the log holds only what the press causes.
    control->UpdateConditions();
    Listen(control);
    OV::ConstRCPtr<OV::LConditionsParam> param = control->GetConditionsParam();
    std::vector<const OV::LRefCountedObject*> payloads;
    listeners.back()->action = [&](const OV::ConstRCPtr<OV::LNotification>& notification) {
        payloads.push_back(notification->GetParameter().Get());
    };

    // Setting the fields announces nothing by itself. UpdateConditions sees both changes at once,
    // which is why a single general notification covers them.
    control->m_HasCapture = true;
    control->m_LeftPressed = true;
    control->UpdateConditions();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"c:CONDITION", "c:CAPTURE", "c:LEFT_DRAG"}));
    // One parameter, rewritten in place, carries old and new conditions.
    EXPECT_EQ(control->GetConditionsParam().Get(), param.Get());
    EXPECT_EQ(param->GetOldConditions(), LControl::kEnabled | LControl::kVisible);
    EXPECT_EQ(param->GetNewConditions(),
              LControl::kEnabled | LControl::kVisible | LControl::kCapture | LControl::kLeftPressed);
    // All three deliveries carry the same object. A receiver that wants the old and new bits later
    // has to copy them, because the next change overwrites them.
    EXPECT_EQ(payloads, std::vector<const OV::LRefCountedObject*>(3, param.Get()));

    // Nothing changed: nothing is sent.
    log.clear();
    control->UpdateConditions();
    EXPECT_TRUE(log.empty());
}

TEST_F(ControlConditionsTest, HidingAParentAnnouncesItThenItsVisibleChildrenLastFirst)
{
    std::vector<std::string> hooks;
    auto parent = Make(nullptr, u"P", &hooks);
    auto first = Make(parent, u"A");
    auto hidden = Make(parent, u"H");
    auto last = Make(parent, u"B");
    hidden->SetVisible(false);
    for (const auto& control : {parent, first, hidden, last})
    {
        control->UpdateConditions();
        Listen(control);
    }
    // The result is the visibility that now holds, not success: hiding answers false and showing
    // answers true. The child H is missing from the entries because it was hidden already.
    EXPECT_FALSE(parent->SetVisible(false));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"P:CONDITION", "P:VISIBLITY", "B:CONDITION", "B:VISIBLITY",
                                                   "A:CONDITION", "A:VISIBLITY"}));
    EXPECT_EQ(first->GetConditions() & LControl::kVisible, 0u);
    EXPECT_TRUE(parent->SetVisible(true));
}

// A control's enabled bit includes its ancestors', and its look follows that bit: a change of a
// parent's state reaches every descendant whose bit it changes, so none is left drawn in the state
// before. A child disabled on its own hears nothing, nor does anything below it.
TEST_F(ControlConditionsTest, DisablingAParentAnnouncesItThenTheDescendantsItChanges)
{
    std::vector<std::string> hooks;
    auto parent = Make(nullptr, u"P");
    auto first = Make(parent, u"A", &hooks);
    auto off = Make(parent, u"O", &hooks);
    auto last = Make(parent, u"B", &hooks);
    auto below = Make(first, u"G", &hooks);
    auto belowOff = Make(off, u"H", &hooks);
    off->SetEnabled(false);
    for (const auto& control : {parent, first, off, last, below, belowOff})
    {
        control->UpdateConditions();
        Listen(control);
    }
    // Preparing the controls may have called the hooks too, so the list is emptied to hold only
    // what disabling the parent causes.
    hooks.clear();
    const std::string enabled = std::to_string(LControl::kEnabled | LControl::kVisible);
    const std::string disabled = std::to_string(LControl::kVisible);
    parent->SetEnabled(false);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"P:CONDITION", "P:ENABLED", "B:CONDITION", "B:ENABLED",
                                                   "A:CONDITION", "A:ENABLED", "G:CONDITION", "G:ENABLED"}));
    // A hook entry gives the old and new bits as decimal numbers. P has no entry because it was
    // made without the list; O and H have none because their enabled bit was already clear.
    EXPECT_EQ(hooks, (std::vector<std::string>{"conditions B " + enabled + "->" + disabled,
                                               "conditions A " + enabled + "->" + disabled,
                                               "conditions G " + enabled + "->" + disabled}));
    for (const auto& control : {first, off, last, below, belowOff})
    {
        EXPECT_EQ(control->GetConditionsParam()->GetNewConditions() & LControl::kEnabled, 0u);
        EXPECT_FALSE(control->IsUsable());
    }
    // With false, IsEnabled answers the control's own flag, which the parent does not touch.
    // IsUsable takes the ancestors into account, so the two differ here.
    EXPECT_TRUE(first->IsEnabled(false));

    log.clear();
    parent->SetEnabled(false);
    EXPECT_TRUE(log.empty());
    hooks.clear();
    parent->SetEnabled(true);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"P:CONDITION", "P:ENABLED", "B:CONDITION", "B:ENABLED",
                                                   "A:CONDITION", "A:ENABLED", "G:CONDITION", "G:ENABLED"}));
    ASSERT_FALSE(hooks.empty());
    EXPECT_EQ(hooks.back(), "conditions G " + disabled + "->" + enabled);
    // O is still disabled on its own, so enabling P does not reach H below it.
    EXPECT_EQ(belowOff->GetConditionsParam()->GetNewConditions() & LControl::kEnabled, 0u);
}

TEST_F(ControlConditionsTest, VisibilityNeedsASizeAndHoverCanBeForced)
{
    auto control = Make(nullptr, u"c");
    control->m_Width = 0.0;
    EXPECT_FALSE(control->IsVisible(false));
    EXPECT_FALSE(control->SetVisible(true));
    EXPECT_EQ(control->GetConditions() & LControl::kVisible, 0u);
    control->m_Width = 10.0;
    // No setter or update ran after the width changed. GetConditions works the bit out from the
    // present state, and the wish to be visible was kept while the width was 0.
    EXPECT_NE(control->GetConditions() & LControl::kVisible, 0u);

    Listen(control);
    control->UpdateConditions();
    log.clear();
    control->SetForcedHover(true);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"c:CONDITION", "c:HOVER"}));
    std::uint32_t conditions = control->GetConditions();
    EXPECT_NE(conditions & LControl::kHover, 0u);
    // Forced hover sets the hover bit alone. Code that needs the real pointer position must test
    // kMouseOver instead.
    EXPECT_EQ(conditions & LControl::kMouseOver, 0u);
}

TEST_F(ControlConditionsTest, ValueRangesConvertLinearlyAndLogarithmically)
{
    auto control = Make(nullptr, u"c");
    struct Case
    {
        const char* name;
        double minimum;
        double maximum;
        int scale;
        int result;
    };
    const Case ranges[] = {
        {"log without a positive minimum", 0.0, 100.0, 1, E_INVALIDARG},
        {"log without a positive maximum", 1.0, -5.0, 1, E_INVALIDARG},
        {"unknown scale", 0.0, 1.0, 2, E_INVALIDARG},
        {"linear through zero", -1.0, 1.0, 0, 0},
    };
    for (const Case& c : ranges)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(control->SetValueRange(c.minimum, c.maximum, c.scale), c.result);
    }
    EXPECT_EQ(control->GetValueMinimum(), -1.0);

    ASSERT_EQ(control->SetValueRange(20.0, 20000.0, 1), 0);
    // On a logarithmic scale the middle is the geometric mean: 20 * (20000 / 20)^0.5, about
    // 632.46, where a linear scale would give 10010.
    EXPECT_NEAR(control->ValueFromNormalized(0.5), 20.0 * std::sqrt(1000.0), 1e-9);
    EXPECT_DOUBLE_EQ(control->NormalizedFromValue(20000.0), 1.0);
    // 10 lies below the minimum of 20. Its logarithmic position would be about -0.1, so the result
    // is limited to 0.
    EXPECT_DOUBLE_EQ(control->NormalizedFromValue(10.0), 0.0);

    // A linear range may run downwards: 5 maps to (5 - 10) / (0 - 10) = 0.5, and 0.25 maps back to
    // 10 + 0.25 * (0 - 10) = 7.5.
    ASSERT_EQ(control->SetValueRange(10.0, 0.0, 0), 0);
    EXPECT_DOUBLE_EQ(control->NormalizedFromValue(5.0), 0.5);
    EXPECT_DOUBLE_EQ(control->ValueFromNormalized(0.25), 7.5);
    // Equal ends are accepted although the linear formula would divide 0 by 0; the answer is 0
    // rather than NaN.
    ASSERT_EQ(control->SetValueRange(3.0, 3.0, 0), 0);
    EXPECT_EQ(control->NormalizedFromValue(3.0), 0.0);
}

TEST_F(ControlConditionsTest, SetValueClampsAndAnnouncesOnlyAChange)
{
    std::vector<std::string> hooks;
    auto control = Make(nullptr, u"c", &hooks);
    ASSERT_EQ(control->SetValueRange(20.0, 20000.0, 1), 0);
    Listen(control);
    OV::RCPtr<OV::LRefCountedObject> payload;
    listeners.back()->action = [&](const OV::ConstRCPtr<OV::LNotification>& notification) {
        // Holds a reference to the parameter, so it can be examined after the delivery is over.
        payload = notification->GetParameter();
    };

    EXPECT_EQ(control->SetValue(0.5), 0.5);
    auto* value = dynamic_cast<OV::LValueParam*>(payload.Get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetNormalized(), 0.5);
    EXPECT_NEAR(value->GetScaled(), 632.4555320336759, 1e-9);
    EXPECT_TRUE(value->ToString() == controltest::Text(u"ValueParam = 0.500000"));

    // Clamping comes before the comparison: 1.7 is stored as 1.0 and announced, the following 1.0
    // is no change, and -3.0 becomes 0.0. With the first 0.5 that makes three announcements from
    // four calls.
    EXPECT_EQ(control->SetValue(1.7), 1.0);
    EXPECT_EQ(control->SetValue(1.0), 1.0);
    EXPECT_EQ(control->SetValue(-3.0), 0.0);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"c:VALUE", "c:VALUE", "c:VALUE"}));
    EXPECT_EQ(hooks, (std::vector<std::string>{"value c", "value c", "value c"}));
}

TEST_F(ControlConditionsTest, DeliverNotificationHandsTheNotificationStraightToTheReceiver)
{
    RCPtr<notifytest::RecordingClient> receiver(new notifytest::RecordingClient("r", &log));
    OV::DeliverNotification(receiver, u"NID_SIBLING_KEY", nullptr);
    ASSERT_EQ(log.size(), 1u);
    // There is no distributor in between, so the notification names no sender and a receiver must
    // accept null there.
    EXPECT_EQ(log[0].sender, nullptr);
    OV::DeliverNotification(nullptr, u"NID_SIBLING_KEY", nullptr);
    OV::DeliverNotification(receiver, u"", nullptr);
    EXPECT_EQ(log.size(), 1u);

    auto control = Make(nullptr, u"c");
    const OV::LMenuItemState given{true, true, u"Copy"};
    OV::LMenuItemState state = given;
    // The control leaves the given state as it was and answers 1, so the caller's own text and
    // flags stand.
    EXPECT_EQ(control->QueryCommandState(nullptr, 0, u"NID_EDIT_COPY_REQ", state), 1);
    EXPECT_EQ(state, given);
}

class ControlConditionsInWindowTest : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        ASSERT_EQ(App().CreateMainWindow(2), 0);
        root = App().GetRootWindow(0);
        ASSERT_EQ(root->SetMainControl(top), 0);
    }
    void TearDown() override
    {
        // Takes the controls off the window and drops the window reference while the application
        // still exists; the base TearDown comes last.
        root->SetMainControl(nullptr);
        root = nullptr;
        uitest::AppFixture::TearDown();
    }

    // Members are initialized in the order of declaration, so top must stay above child, which
    // takes it as its parent. Both exist before SetUp runs.
    RCPtr<TestControl> top = Make(nullptr, u"top");
    RCPtr<TestControl> child = Make(top, u"child");
    RCPtr<OV::LRootWindow> root;
};

TEST_F(ControlConditionsInWindowTest, AControlsOwnCursorIsShownWhileTheMouseIsOverIt)
{
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    root->SetCursor(arrow);
    child->m_Cursor = hand;
    child->UpdateConditions();

    child->OnMouseEnter();
    // The window's cursor is what setting it again answers.
    EXPECT_EQ(root->SetCursor(hand), hand);
    child->OnMouseLeave();
    // SetCursor answers the previous cursor, so this shows that leaving had already put the arrow
    // back.
    EXPECT_EQ(root->SetCursor(arrow), arrow);

    // While the control holds the capture the cursor stays as it is.
    child->m_HasCapture = true;
    // The child still wants the hand, but entering with the capture held leaves the window's arrow
    // in place.
    child->OnMouseEnter();
    EXPECT_EQ(root->SetCursor(arrow), arrow);
}

TEST_F(ControlConditionsInWindowTest, HidingTheControlUnderThePointerMovesTheHoverOn)
{
    child->UpdateConditions();
    ASSERT_EQ(root->SetHoverControl(child), 0);
    ASSERT_TRUE(child->IsMouseOver());

    // No mouse message follows. Hiding the control must itself make the window look again for what
    // lies under the pointer, or the hover would stay on an invisible control.
    child->SetVisible(false);
    // Nothing lies under the pointer now: the hover left the hidden control.
    EXPECT_FALSE(root->GetHoverControl());
    EXPECT_FALSE(child->IsMouseOver());
}
} // namespace
