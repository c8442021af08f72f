/*
 * Checks how a button picks its look, its value and its notifications. One fixture drives buttons
 * in a window with pointer and keyboard, the other calls key handling and the simulated click
 * directly on buttons without a window. Looks 0 to 6 are normal, hover, pressed, focus, focus with
 * hover, focus with press and disabled, and a checked button uses the same order 7 higher. Time
 * moves only through the fixtures' clock calls, so the millisecond values expected of the log
 * follow from the idle passes made before them.
 */
#include "ovframework/Controls/Button.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/System/KeyCode.h"
#include "tests/ovframework/Controls/ControlsFixture.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <gtest/gtest.h>
#include <typeinfo>

namespace
{
using controlstest::SkinWith;
using OV::LButton;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

OV::ConstRCPtr<OV::LKeyParam> Key(const char16_t* text)
{
    return OV::CreateKeyParam(OV::ParseKeyCode(Text(text)), true);
}

// A 40 x 20 button at (x, 0).
std::string Button(const std::string& name, const std::string& params = std::string(), int x = 0)
{
    return "<SubControl Class=\"Framework.Button\" Name=\"" + name + "\" XPositionAbs=\"" + std::to_string(x) +
           R"(" XSizeAbs="40" YSizeAbs="20"><Skin Name=")" + name + R"(Skin" LookList="buttonLooks"/>)" +
           (params.empty() ? std::string() : "<CreateParamList>" + params + "</CreateParamList>") +
           "</SubControl>";
}

// Gives one element, so several parameters are passed by joining the results with +.
std::string Param(const std::string& id, const std::string& value)
{
    return "<CreateParam ID=\"" + id + "\">" + value + "</CreateParam>";
}

// Buttons in a window, driven by the pointer and the keyboard.
class ButtonInputTest : public controlstest::WindowInputFixture
{
protected:
    RCPtr<OV::LControl> LoadButtons(const std::string& controls)
    {
        return Load(controlstest::WindowSkinWith(controls));
    }
    // The centre of the button at x.
    void PressAt(int x) { Press(x + 20, 10); }
    void ClickAt(int x) { Click(x + 20, 10); }
    // A point clear of the buttons: the rightmost one used here ends at x 290, and they are 20
    // high.
    void Away() { MoveTo(300, 200); }
};

// Button "plain" at 0, "still" at 50 (not focusable, so it is pressed without the focus) and
// "other" at 100, which takes the focus away.
TEST_F(ButtonInputTest, LooksFollowThePointerTheFocusAndTheValue)
{
    LoadButtons(Button("plain") + Button("still", Param("NOT_FOCUSABLE", "true"), 50) + Button("other", "", 100));
    RCPtr<LButton> plain = Find<LButton>(u"plain");
    RCPtr<LButton> still = Find<LButton>(u"still");
    ASSERT_TRUE(plain && still);
    enum Pointer
    {
        kAway,
        kOver,
        kPressedOver,
        kPressedAway,
    };
    // One state to set up and the look it must give. A press gives "plain" the focus, so rows that
    // want a press without the focus have to use "still".
    struct Row
    {
        const char* what;
        bool focusable; // plain, else still
        bool focus;
        Pointer pointer;
        bool outsideFlag;
        bool on;
        int look;
    } rows[] = {
        {"normal", true, false, kAway, false, false, 0},
        {"over", true, false, kOver, false, false, 1},
        {"pressed", false, false, kPressedOver, false, false, 2},
        {"pressed, pointer gone", false, false, kPressedAway, false, false, 1},
        {"pressed, pointer gone, pressed look outside", false, false, kPressedAway, true, false, 2},
        {"focus", true, true, kAway, false, false, 3},
        {"focus, over", true, true, kOver, false, false, 4},
        {"focus, pressed", true, true, kPressedOver, false, false, 5},
        // Held but away, the button shows its hover look.
        {"focus, pressed, pointer gone", true, true, kPressedAway, false, false, 4},
        {"on", true, false, kAway, false, true, 7},
        {"on, over", true, false, kOver, false, true, 8},
        {"on, pressed", false, false, kPressedOver, false, true, 9},
        {"on, focus", true, true, kAway, false, true, 10},
        {"on, focus, over", true, true, kOver, false, true, 11},
        {"on, focus, pressed", true, true, kPressedOver, false, true, 12},
        {"on, focus, pressed, pointer gone, pressed look outside", true, true, kPressedAway, true, true, 12},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const RCPtr<LButton>& button = row.focusable ? plain : still;
        const int x = row.focusable ? 0 : 50;
        // Undoes the row before: the click hands the focus to "other", and moving away ends any
        // hover.
        ClickAt(100);
        Away();
        button->SetPressedLookOutside(row.outsideFlag);
        button->SetChecked(row.on);
        // A focused row whose pointer is away or just over needs a click first to get the focus.
        // In the pressed rows the press below brings the focus itself.
        if (row.focus && row.pointer != kPressedOver && row.pointer != kPressedAway)
        {
            ClickAt(x);
        }
        switch (row.pointer)
        {
        case kAway:
            Away();
            break;
        case kOver:
            MoveTo(x + 20, 10);
            break;
        case kPressedOver:
            PressAt(x);
            break;
        case kPressedAway:
            PressAt(x);
            Away();
            break;
        }
        // Checked before the release, while the pressed rows still hold the button down.
        EXPECT_EQ(button->HasFocus(), row.focus);
        EXPECT_EQ(button->GetVisibleLookIndex(), row.look);
        Release();
        // A click sets no value here: neither button sets its value by itself.
        button->SetChecked(false);
    }

    // Disabled: 6 or 13 whatever the pointer does.
    Away();
    plain->SetEnabled(false);
    EXPECT_EQ(plain->GetVisibleLookIndex(), 6);
    // The pointer now rests on the button, yet the look stays 6 and the press brings no focus.
    PressAt(0);
    EXPECT_EQ(plain->GetVisibleLookIndex(), 6);
    EXPECT_FALSE(plain->HasFocus());
    plain->SetChecked(true);
    EXPECT_EQ(plain->GetVisibleLookIndex(), 13);
    Release();
    plain->SetEnabled(true);
    // The pointer is still over the button from the press above, and it is checked without the
    // focus: hover 1 + 7 = 8.
    EXPECT_EQ(plain->GetVisibleLookIndex(), 8);
}

TEST_F(ButtonInputTest, ToggleAndRadioValues)
{
    // The parameter text is read without regard to case or surrounding spaces, so "True" and "
    // TRUE " both switch the automatic value on, while "yes" does not.
    LoadButtons(Button("toggle", Param("AUTO_VALUE_SET", "True")) +
                Button("loud", Param("AUTO_VALUE_SET", " TRUE "), 50) +
                Button("plain", Param("AUTO_VALUE_SET", "yes"), 100) +
                Button("r1", Param("AUTO_VALUE_SET", "true") + Param("IS_RADIO", "true"), 150) +
                Button("r2", Param("AUTO_VALUE_SET", "true") + Param("IS_RADIO", "true"), 200) +
                Button("r3", Param("IS_RADIO", "true"), 250));
    struct Row
    {
        const char16_t* name;
        int x;
        // The value after each click in turn, starting from 0. A toggle gives 1, 0, 1; a radio
        // that is already on stays at 1 when clicked again.
        std::vector<double> afterClicks;
    } rows[] = {
        {u"toggle", 0, {1.0, 0.0, 1.0}},
        {u"loud", 50, {1.0, 0.0}},
        {u"plain", 100, {0.0, 0.0}},
        {u"r1", 150, {1.0, 1.0}},
        // Radio without automatic value: a click leaves the value alone.
        {u"r3", 250, {0.0, 0.0}},
    };
    for (const Row& row : rows)
    {
        RCPtr<LButton> button = Find<LButton>(row.name);
        ASSERT_TRUE(button);
        button->SetValue(0.0);
        for (double expected : row.afterClicks)
        {
            ClickAt(row.x);
            EXPECT_EQ(button->GetValue(), expected) << Text(row.name).ToUTF8().GetString();
        }
    }
    // A release away from the button is no click.
    RCPtr<LButton> toggle = Find<LButton>(u"toggle");
    // The toggle stands at 1 after its three clicks. Had the release outside counted as a click,
    // it would drop to 0.
    PressAt(0);
    Away();
    Release();
    EXPECT_EQ(toggle->GetValue(), 1.0);

    RCPtr<LButton> r1 = Find<LButton>(u"r1");
    RCPtr<LButton> r2 = Find<LButton>(u"r2");
    RCPtr<LButton> r3 = Find<LButton>(u"r3");
    r1->SetValue(1.0);
    // Clicking one radio turns the others off; the toggle is no member of the group.
    ClickAt(200);
    // Without this the pointer would still be over r2 and its look would be 11 instead of 10,
    // which is focus 3 + 7.
    Away();
    EXPECT_EQ(r1->GetValue(), 0.0);
    EXPECT_EQ(r2->GetValue(), 1.0);
    EXPECT_EQ(toggle->GetValue(), 1.0);
    EXPECT_EQ(r2->GetVisibleLookIndex(), 10);
    EXPECT_EQ(r1->GetVisibleLookIndex(), 0);
    // Values set from code count too, also on a radio without automatic value.
    r3->SetValue(1.0);
    EXPECT_EQ(r2->GetValue(), 0.0);
    r1->SetChecked(true);
    EXPECT_EQ(r3->GetValue(), 0.0);
    // r3 was just turned off by r1, so this call finds it already off. The next one turns it on
    // and thereby turns r1 off again.
    EXPECT_FALSE(r3->SetChecked(false));
    EXPECT_TRUE(r3->SetChecked(true));
    EXPECT_EQ(r1->GetValue(), 0.0);
}

TEST_F(ButtonInputTest, AutoRepeatCountsOnlyTimeOverTheButton)
{
    LoadButtons(Button("step"));
    RCPtr<LButton> button = Find<LButton>(u"step");
    ASSERT_TRUE(button);
    button->SetAutoRepeat(true);
    Log().Listen(button, u"NID_BUTTON_AUTOREPEAT");
    StartClock();
    PressAt(0);
    EXPECT_TRUE(button->IsRepeating());
    // Idle passes at 10 ms and every 40 ms after it.
    IdleEvery(10, 1);
    // Passes fall at 50, 90 and so on up to 570 ms.
    IdleEvery(40, 14);
    std::vector<LONGLONG> times;
    for (const controlstest::Heard& heard : Log().heard)
    {
        times.push_back(heard.atMs);
    }
    // The press itself reports at 0. The pass at 290 is still too early and the one at 330
    // reports; after that the pass 80 ms later is too early and the one 120 ms later reports,
    // giving 450 and 570.
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 330, 450, 570}));

    // Outside the button nothing counts; back over it the count resumes without a burst.
    RunForMs(10);
    // The pointer leaves at 580 ms and is back at 990, so 410 ms pass outside the button.
    Away();
    IdleEvery(40, 10);
    RunForMs(10);
    MoveTo(20, 10);
    IdleEvery(40, 3);
    ASSERT_EQ(Log().heard.size(), 5u);
    // After the return, passes run at 1030, 1070 and 1110. Since the report at 570 the pointer was
    // over the button for 10 ms before leaving, so the count is 50, 90 and 130 ms. Had the time
    // outside counted, the pass at 1030 would have reported.
    EXPECT_EQ(Log().heard.back().atMs, 1110);

    Release();
    EXPECT_FALSE(button->IsRepeating());
    // The button gives back its use of idle passes when the repeat ends, so later passes do not
    // reach a finished repeat.
    EXPECT_EQ(button->GetIdleUseCount(), 0);
    IdleEvery(100, 3);
    EXPECT_EQ(Log().heard.size(), 5u);

    // A disabled button does not start repeating.
    button->SetEnabled(false);
    PressAt(0);
    EXPECT_FALSE(button->IsRepeating());
    Release();
    // Still five, so the report that normally comes with the press itself is missing too.
    EXPECT_EQ(Log().heard.size(), 5u);
}

TEST_F(ButtonInputTest, DisplayOnlyButtonIsNeverHitAndKeepsItsLook)
{
    LoadButtons(Button("check"));
    RCPtr<LButton> button = Find<LButton>(u"check");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->ContainsPoint({5, 5}));
    button->SetDisplayOnly(true);
    EXPECT_FALSE(button->ContainsPoint({5, 5}));
    // Picks a look by hand. The press, the value change and the disabling below would each lead an
    // ordinary button to choose a look again, and disabling would give 6.
    button->SelectLook(8, true);
    PressAt(0);
    EXPECT_FALSE(button->HasCapture());
    EXPECT_FALSE(button->IsMouseOver());
    Release();
    button->SetChecked(false);
    button->SetEnabled(false);
    EXPECT_EQ(button->GetVisibleLookIndex(), 8);
}

// Keys and the simulated click, on buttons without a window.
class ButtonTest : public controlstest::ControlsFixture
{
protected:
    RCPtr<OV::LControl> Load(const std::string& controls)
    {
        return ControlsFixture::Load(SkinWith(controls));
    }
};

TEST_F(ButtonTest, EnterHoldsThePressedLookThenClicks)
{
    Load(Button("ok", Param("AUTO_VALUE_SET", "true")) + Button("other", "", 50));
    RCPtr<LButton> button = Find<LButton>(u"ok");
    ASSERT_TRUE(button);
    // typeid on a reference to a polymorphic class gives the type of the object itself, so this
    // fails if the factory makes a class derived from LButton.
    const LButton& made = *button;
    EXPECT_EQ(typeid(made), typeid(LButton));
    Log().Listen(button, u"NID_LEFT_CLICK");
    StartClock();

    // The button answers 1 for keys it does not take, including Enter with Ctrl, and 0 for Enter
    // alone.
    EXPECT_EQ(button->HandleKey(Key(u"Ctrl+VKEY_RETURN")), 1);
    EXPECT_EQ(button->HandleKey(Key(u"VKEY_SPACE")), 1);
    EXPECT_EQ(button->HandleKey(Key(u"VKEY_RETURN")), 0);
    EXPECT_EQ(button->GetVisibleLookIndex(), 2);
    // No click yet at 140 ms. The pass at 160 ms delivers it, so the pressed look is held for more
    // than 140 and at most 160 ms.
    IdleEvery(140, 1);
    EXPECT_TRUE(Log().heard.empty());
    EXPECT_EQ(button->GetVisibleLookIndex(), 2);
    IdleEvery(20, 1);
    ASSERT_EQ(Log().heard.size(), 1u);
    EXPECT_EQ(Log().heard[0].atMs, 160);
    // The click went through the toggle's value change.
    EXPECT_EQ(button->GetValue(), 1.0);
    // Checked and no longer pressed: 7, or 10 if the button has the focus.
    EXPECT_EQ(button->GetVisibleLookIndex(), button->HasFocus() ? 10 : 7);
    EXPECT_EQ(button->GetIdleUseCount(), 0);

    // A second Enter within the hold clicks the first at once and holds again.
    button->HandleKey(Key(u"VKEY_RETURN"));
    // The first click left the value at 1, so the pressed look is 2 + 7 = 9.
    EXPECT_EQ(button->GetVisibleLookIndex(), 9);
    IdleEvery(100, 1);
    // The second Enter came at 160 ms and is still held at 260. This third one delivers its click
    // now, which turns the value back to 0, and starts a new hold.
    button->HandleKey(Key(u"VKEY_RETURN"));
    ASSERT_EQ(Log().heard.size(), 2u);
    EXPECT_EQ(Log().heard[1].atMs, 260);
    EXPECT_EQ(button->GetValue(), 0.0);
    EXPECT_EQ(button->GetVisibleLookIndex(), 2);
    IdleEvery(100, 1);
    // At 360 ms the second Enter is 200 ms old but the third only 100, so silence here shows that
    // the hold started afresh. The click comes at 420, 160 ms after the third Enter.
    EXPECT_EQ(Log().heard.size(), 2u);
    IdleEvery(60, 1);
    ASSERT_EQ(Log().heard.size(), 3u);
    EXPECT_EQ(Log().heard[2].atMs, 420);
    EXPECT_EQ(button->GetIdleUseCount(), 0);

    // The simulated click by notification, refused while a parent is disabled.
    RCPtr<LButton> other = Find<LButton>(u"other");
    Log().Listen(other, u"NID_LEFT_CLICK");
    // Disabling the parent is enough: the button itself stays enabled, but no click becomes
    // pending.
    other->GetParent()->SetEnabled(false);
    OV::DeliverNotification(RCPtr<OV::LNotificationReceiver>(other), u"NID_SIMULATE_CLICK", nullptr);
    EXPECT_FALSE(other->IsSimulatedClickPending());
    other->GetParent()->SetEnabled(true);
    OV::DeliverNotification(RCPtr<OV::LNotificationReceiver>(other), u"NID_SIMULATE_CLICK", nullptr);
    EXPECT_TRUE(other->IsSimulatedClickPending());
    IdleEvery(160, 1);
    ASSERT_EQ(Log().heard.size(), 4u);
    EXPECT_EQ(Log().heard[3].sender, "other");
}

TEST_F(ButtonTest, AutoRepeatingButtonRepeatsOnceForASimulatedClick)
{
    Load(Button("step"));
    RCPtr<LButton> button = Find<LButton>(u"step");
    button->SetAutoRepeat(true);
    Log().Listen(button, u"NID_BUTTON_AUTOREPEAT");
    Log().Listen(button, u"NID_LEFT_CLICK");
    button->SimulateClick();
    // The first pass is beyond the hold and ends it with one repeat report, then the click. The
    // second pass must add nothing.
    IdleEvery(200, 2);
    EXPECT_EQ(Log().Ids(), (std::vector<std::string>{"NID_BUTTON_AUTOREPEAT", "NID_LEFT_CLICK"}));
}

} // namespace
