/*
 * Checks what opens and closes a drop-down, using a minimal subclass whose drop-down part is an
 * ordinary child control. The base class reacts to presses and focus changes and works through the
 * two overrides, which read and set the child's visibility. The tests click, move the focus and
 * deactivate the window, then ask whether the part is showing.
 */
#include "ovframework/Controls/DropDownControl.h"

#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::LControl;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// The smallest drop-down: its part is the child "part", shown below it.
class TestDropDown : public OV::LDropDownControl
{
public:
    using LDropDownControl::LDropDownControl;

    // The child's visibility is the only record of the open state, so there is no separate flag to
    // keep in step. A missing part counts as closed.
    bool IsDroppedDown() const override
    {
        const RCPtr<LControl>& part = FindChild(Text(u"part"));
        return part && part->IsVisible(false);
    }
    int ShowDropDown(bool show) override
    {
        if (const RCPtr<LControl>& part = FindChild(Text(u"part")))
        {
            part->SetVisible(show);
        }
        return 0;
    }
};

std::string Control(const char* type, const char* name, int x, int y, int width, int height,
                    const std::string& inside = "")
{
    return std::string("<SubControl Class=\"") + type + "\" Name=\"" + name + "\" XPositionAbs=\"" +
           std::to_string(x) + "\" YPositionAbs=\"" + std::to_string(y) + "\" XSizeAbs=\"" +
           std::to_string(width) + "\" YSizeAbs=\"" + std::to_string(height) + "\"><Skin Name=\"" + name +
           "Skin\" LookList=\"oneLook\"/>" + inside + "</SubControl>";
}

class DropDownControlTest : public controlstest::WindowInputFixture
{
protected:
    void SetUp() override
    {
        controlstest::WindowInputFixture::SetUp();
        Load(controlstest::WindowSkinWith(
            Control("Test.DropDown", "dd", 10, 10, 100, 20, Control("Test.Panel", "part", 0, 20, 100, 50)) +
            Control("Test.Panel", "other", 200, 10, 50, 20)));
        m_DropDown = Find<TestDropDown>(u"dd");
        ASSERT_TRUE(m_DropDown);
        for (const char16_t* name : {u"dd", u"dd/part", u"other"})
        {
            Find<LControl>(name)->SelectLook(0, true);
        }
        // Every test starts closed, since the first press is expected to open.
        m_DropDown->ShowDropDown(false);
    }
    void TearDown() override
    {
        m_DropDown = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    // The skin names Test.DropDown, so the factory must know the type before it creates the
    // controls.
    void RegisterTypes(OV::LControlFactory& factory) override
    {
        factory.RegisterControlType(Text(u"Test.DropDown"), &OV::CreateControlOfClass<TestDropDown>);
    }

    RCPtr<TestDropDown> m_DropDown;
};

TEST_F(DropDownControlTest, APressOpensAndAPressWhileOpenClosesWithoutReopening)
{
    // Four presses at the same point alternate. The second and fourth must end closed, not close
    // the part and open it again within the same press.
    const bool expected[] = {true, false, true, false};
    for (bool open : expected)
    {
        Click(50, 20);
        EXPECT_EQ(m_DropDown->IsDroppedDown(), open);
    }
    EXPECT_TRUE(m_DropDown->HasFocus());
}

TEST_F(DropDownControlTest, FocusChangesAndTheWindowLosingTheFocusClose)
{
    // Focus given from code while open closes; the next press opens again.
    Click(50, 20);
    m_DropDown->SetFocus(true);
    EXPECT_FALSE(m_DropDown->IsDroppedDown());
    // The flag tells that a focus change did the closing. It must not swallow a later press: the
    // next click opens again.
    EXPECT_TRUE(m_DropDown->IsClosedByFocus());
    Click(50, 20);
    EXPECT_TRUE(m_DropDown->IsDroppedDown());

    // The focus moving to another control closes.
    Click(220, 20);
    // The click at (220, 20) landed on "other", which spans 200 to 250 across.
    EXPECT_FALSE(m_DropDown->IsDroppedDown());

    // Tab into an open drop-down closes it.
    m_DropDown->ShowDropDown(true);
    // Focus is still on "other" from the click above, so stepping backwards lands on the
    // drop-down, which was opened from code without taking the focus.
    Keys({VK_SHIFT, VK_TAB});
    EXPECT_TRUE(m_DropDown->HasFocus());
    EXPECT_FALSE(m_DropDown->IsDroppedDown());

    // Switching to another program closes.
    Click(50, 20);
    ASSERT_TRUE(m_DropDown->IsDroppedDown());
    sim::Input::Deactivate();
    Pump();
    EXPECT_FALSE(m_DropDown->IsDroppedDown());
}
} // namespace
