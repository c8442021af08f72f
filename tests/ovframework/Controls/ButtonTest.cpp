#include "ovframework/Controls/Button.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/System/KeyCode.h"
#include "tests/ovframework/Controls/ControlsFixture.h"

#include <gtest/gtest.h>
#include <typeinfo>

namespace
{
using controlstest::SkinWith;
using OV::LButton;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

using PressableButton = controlstest::Pressable<LButton>;

OV::ConstRCPtr<OV::LKeyParam> Key(const char16_t* text)
{
    return OV::CreateKeyParam(OV::ParseKeyCode(Text(text)), true);
}

std::string Button(const std::string& name, const std::string& params = std::string(),
                   const std::string& type = "Test.Button")
{
    return "<SubControl Class=\"" + type + "\" Name=\"" + name +
           R"(" XSizeAbs="40" YSizeAbs="20"><Skin Name=")" + name + R"(Skin" LookList="buttonLooks"/>)" +
           (params.empty() ? std::string() : "<CreateParamList>" + params + "</CreateParamList>") +
           "</SubControl>";
}

std::string Param(const std::string& id, const std::string& value)
{
    return "<CreateParam ID=\"" + id + "\">" + value + "</CreateParam>";
}

class ButtonTest : public controlstest::ControlsFixture
{
protected:
    RCPtr<OV::LControl> Load(const std::string& controls)
    {
        return ControlsFixture::Load(SkinWith(controls));
    }
    void SetUp() override
    {
        ControlsFixture::SetUp();
        m_RegisterExtra = [](OV::LControlFactory& factory) {
            factory.RegisterControlType(Text(u"Test.Button"), &OV::CreateControlOfClass<PressableButton>);
        };
    }
    RCPtr<PressableButton> Pressable(const char16_t* name) { return Find<PressableButton>(name); }
};

TEST_F(ButtonTest, LooksFollowTheConditionsAndTheValue)
{
    Load(Button("plain") + Button("outside"));
    RCPtr<PressableButton> button = Pressable(u"plain");
    ASSERT_TRUE(button);
    struct Row
    {
        bool on, focus, over, pressed, outsideFlag;
        int look;
    } rows[] = {
        {false, false, false, false, false, 0}, {false, false, true, false, false, 1},
        {false, false, true, true, false, 2},   {false, false, false, true, false, 1},
        {false, false, false, true, true, 2},   {false, true, false, false, false, 3},
        {false, true, true, false, false, 4},   {false, true, true, true, false, 5},
        {true, false, false, false, false, 7},  {true, false, true, false, false, 8},
        {true, false, true, true, false, 9},    {true, true, false, false, false, 10},
        {true, true, true, false, false, 11},   {true, true, true, true, false, 12},
        {true, true, false, true, true, 12},
    };
    for (const Row& row : rows)
    {
        button->Lift();
        button->Leave();
        button->Focus(row.focus);
        button->SetPressedLookOutside(row.outsideFlag);
        button->SetChecked(row.on);
        if (row.pressed)
        {
            button->Press();
        }
        if (row.over)
        {
            button->Enter();
        }
        EXPECT_EQ(button->GetVisibleLookIndex(), row.look)
            << row.on << row.focus << row.over << row.pressed << row.outsideFlag;
    }

    // Disabled: 6 or 13 whatever the pointer and the focus do.
    button->Lift();
    button->SetChecked(false);
    button->SetEnabled(false);
    EXPECT_EQ(button->GetVisibleLookIndex(), 6);
    button->Enter();
    button->Press();
    EXPECT_EQ(button->GetVisibleLookIndex(), 6);
    button->SetChecked(true);
    EXPECT_EQ(button->GetVisibleLookIndex(), 13);
    button->Lift();
    button->SetEnabled(true);
    EXPECT_EQ(button->GetVisibleLookIndex(), 4 + 7);
}

TEST_F(ButtonTest, ToggleAndRadioValues)
{
    Load(Button("toggle", Param("AUTO_VALUE_SET", "True")) +
         Button("loud", Param("AUTO_VALUE_SET", " TRUE ")) + Button("plain", Param("AUTO_VALUE_SET", "yes")) +
         Button("r1", Param("AUTO_VALUE_SET", "true") + Param("IS_RADIO", "true")) +
         Button("r2", Param("AUTO_VALUE_SET", "true") + Param("IS_RADIO", "true")) +
         Button("r3", Param("IS_RADIO", "true")));
    struct Row
    {
        const char16_t* name;
        std::vector<double> afterClicks;
    } rows[] = {
        {u"toggle", {1.0, 0.0, 1.0}},
        {u"loud", {1.0, 0.0}},
        {u"plain", {0.0, 0.0}},
        {u"r1", {1.0, 1.0}},
        // Radio without automatic value: a click leaves the value alone.
        {u"r3", {0.0, 0.0}},
    };
    for (const Row& row : rows)
    {
        RCPtr<PressableButton> button = Pressable(row.name);
        ASSERT_TRUE(button);
        button->SetValue(0.0);
        for (double expected : row.afterClicks)
        {
            button->Click();
            EXPECT_EQ(button->GetValue(), expected) << Text(row.name).ToUTF8().GetString();
        }
    }

    RCPtr<PressableButton> r1 = Pressable(u"r1");
    RCPtr<PressableButton> r2 = Pressable(u"r2");
    RCPtr<PressableButton> r3 = Pressable(u"r3");
    RCPtr<PressableButton> toggle = Pressable(u"toggle");
    toggle->SetValue(1.0);
    r1->SetValue(1.0);
    // Clicking one radio turns the others off; the toggle is no member of the group.
    r2->Click();
    EXPECT_EQ(r1->GetValue(), 0.0);
    EXPECT_EQ(r2->GetValue(), 1.0);
    EXPECT_EQ(toggle->GetValue(), 1.0);
    EXPECT_EQ(r2->GetVisibleLookIndex(), 7);
    EXPECT_EQ(r1->GetVisibleLookIndex(), 0);
    // Values set from code count too, also on a radio without automatic value.
    r3->SetValue(1.0);
    EXPECT_EQ(r2->GetValue(), 0.0);
    r1->SetChecked(true);
    EXPECT_EQ(r3->GetValue(), 0.0);
    EXPECT_FALSE(r3->SetChecked(false));
    EXPECT_TRUE(r3->SetChecked(true));
    EXPECT_EQ(r1->GetValue(), 0.0);
}

TEST_F(ButtonTest, AutoRepeatCountsOnlyTimeOverTheButton)
{
    Load(Button("step"));
    RCPtr<PressableButton> button = Pressable(u"step");
    ASSERT_TRUE(button);
    button->SetAutoRepeat(true);
    Log().Listen(button, u"NID_BUTTON_AUTOREPEAT");
    StartClock();
    button->Enter();
    button->Press();
    EXPECT_TRUE(button->IsRepeating());
    // Idle passes at 10 ms and every 40 ms after it.
    IdleEvery(10, 1);
    IdleEvery(40, 14);
    std::vector<LONGLONG> times;
    for (const controlstest::Heard& heard : Log().heard)
    {
        times.push_back(heard.atMs);
    }
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 330, 450, 570}));

    // Outside the button nothing counts; back over it the count resumes without a burst.
    RunForMs(10);
    button->Leave();
    IdleEvery(40, 10);
    RunForMs(10);
    button->Enter();
    IdleEvery(40, 3);
    ASSERT_EQ(Log().heard.size(), 5u);
    EXPECT_EQ(Log().heard.back().atMs, 1110);

    button->Lift();
    EXPECT_FALSE(button->IsRepeating());
    EXPECT_EQ(button->GetIdleUseCount(), 0);
    IdleEvery(100, 3);
    EXPECT_EQ(Log().heard.size(), 5u);

    // A disabled button does not start repeating.
    button->SetEnabled(false);
    button->Press();
    EXPECT_FALSE(button->IsRepeating());
    EXPECT_EQ(Log().heard.size(), 5u);
}

TEST_F(ButtonTest, EnterHoldsThePressedLookThenClicks)
{
    Load(Button("ok", Param("AUTO_VALUE_SET", "true"), "Framework.Button") +
         Button("other", "", "Framework.Button"));
    RCPtr<LButton> button = Find<LButton>(u"ok");
    ASSERT_TRUE(button);
    const LButton& made = *button;
    EXPECT_EQ(typeid(made), typeid(LButton));
    Log().Listen(button, u"NID_LEFT_CLICK");
    StartClock();

    EXPECT_EQ(button->HandleKey(Key(u"Ctrl+VKEY_RETURN")), 1);
    EXPECT_EQ(button->HandleKey(Key(u"VKEY_SPACE")), 1);
    EXPECT_EQ(button->HandleKey(Key(u"VKEY_RETURN")), 0);
    EXPECT_EQ(button->GetVisibleLookIndex(), 2);
    IdleEvery(140, 1);
    EXPECT_TRUE(Log().heard.empty());
    EXPECT_EQ(button->GetVisibleLookIndex(), 2);
    IdleEvery(20, 1);
    ASSERT_EQ(Log().heard.size(), 1u);
    EXPECT_EQ(Log().heard[0].atMs, 160);
    // The click went through the toggle's value change.
    EXPECT_EQ(button->GetValue(), 1.0);
    EXPECT_EQ(button->GetVisibleLookIndex(), button->HasFocus() ? 10 : 7);
    EXPECT_EQ(button->GetIdleUseCount(), 0);

    // A second Enter within the hold clicks the first at once and holds again.
    button->HandleKey(Key(u"VKEY_RETURN"));
    EXPECT_EQ(button->GetVisibleLookIndex(), 9);
    IdleEvery(100, 1);
    button->HandleKey(Key(u"VKEY_RETURN"));
    ASSERT_EQ(Log().heard.size(), 2u);
    EXPECT_EQ(Log().heard[1].atMs, 260);
    EXPECT_EQ(button->GetValue(), 0.0);
    EXPECT_EQ(button->GetVisibleLookIndex(), 2);
    IdleEvery(100, 1);
    EXPECT_EQ(Log().heard.size(), 2u);
    IdleEvery(60, 1);
    ASSERT_EQ(Log().heard.size(), 3u);
    EXPECT_EQ(Log().heard[2].atMs, 420);
    EXPECT_EQ(button->GetIdleUseCount(), 0);

    // The simulated click by notification, refused while a parent is disabled.
    RCPtr<LButton> other = Find<LButton>(u"other");
    Log().Listen(other, u"NID_LEFT_CLICK");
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
    RCPtr<PressableButton> button = Pressable(u"step");
    button->SetAutoRepeat(true);
    Log().Listen(button, u"NID_BUTTON_AUTOREPEAT");
    Log().Listen(button, u"NID_LEFT_CLICK");
    button->SimulateClick();
    IdleEvery(200, 2);
    EXPECT_EQ(Log().Ids(), (std::vector<std::string>{"NID_BUTTON_AUTOREPEAT", "NID_LEFT_CLICK"}));
}

TEST_F(ButtonTest, DisplayOnlyButtonIsNeverHitAndKeepsItsLook)
{
    Load(Button("check"));
    RCPtr<PressableButton> button = Pressable(u"check");
    EXPECT_TRUE(button->ContainsPoint({5, 5}));
    button->SetDisplayOnly(true);
    EXPECT_FALSE(button->ContainsPoint({5, 5}));
    button->SelectLook(8, true);
    button->Enter();
    button->Press();
    button->SetChecked(false);
    button->SetEnabled(false);
    EXPECT_EQ(button->GetVisibleLookIndex(), 8);
}
} // namespace
