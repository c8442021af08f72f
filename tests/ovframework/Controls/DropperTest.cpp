/*
 * Drags two kinds of dropper across a window and checks what a target control is told and when the
 * dragged control disappears. The target writes each call into a shared log, which the tests
 * compare as text, so the order of the calls counts as well as their content. Removal takes two
 * stages, hiding at the release and leaving the parent at the next idle pass, so the tests run
 * that pass themselves.
 */
#include "ovframework/Controls/Dropper.h"

#include "tests/ovframework/Controls/WindowFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// Global because the factory creates the targets from the skin, leaving a test no chance to hand
// them a log. SetUp clears it so that no entries carry over between tests.
std::vector<std::string> g_Drops;

// Takes every drop and logs what reached it.
class DropTarget : public OV::LControl
{
public:
    using OV::LControl::LControl;

    bool AcceptsDrop(const OV::ConstRCPtr<OV::LControl>&) const override { return true; }
    // The point counts from the target's own corner: a release at (250, 150) over the target at
    // (200, 100) arrives as 50,50.
    int OnDrop(const OV::ConstRCPtr<OV::LControl>& dragged, OV::PointT<int> point) override
    {
        g_Drops.push_back(std::string("drop ") + dragged->GetName().ToUTF8().GetString() + " " + std::to_string(point.x) + "," +
                          std::to_string(point.y));
        return 0;
    }
    void OnDragLeave(const OV::ConstRCPtr<OV::LControl>& dragged) override
    {
        g_Drops.push_back(std::string("leave ") + dragged->GetName().ToUTF8().GetString());
    }
};

class DropperTest : public controlstest::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        g_Drops.clear();
        // Set before Show, because the type must be registered by the time the skin's controls are
        // created.
        m_RegisterExtra = [](OV::LControlFactory& factory) {
            factory.RegisterControlType(Text(u"Test.Target"), &OV::CreateControlOfClass<DropTarget>);
        };
        Show(controlstest::SkinWith(R"(<SubControl Class="Test.Target" Name="target" XPositionAbs="200" YPositionAbs="100"
                XSizeAbs="100" YSizeAbs="100"><Skin Name="targetSkin" LookList="oneLook"/></SubControl>
            <SubControl Class="Framework.Dropper" Name="token" XPositionAbs="10" YPositionAbs="10" XSizeAbs="20"
                YSizeAbs="20"><Skin Name="tokenSkin" LookList="oneLook"/></SubControl>
            <SubControl Class="Framework.FileDropper" Name="file" XPositionAbs="50" YPositionAbs="10" XSizeAbs="20"
                YSizeAbs="20"><Skin Name="fileSkin" LookList="oneLook"/></SubControl>)",
                      true));
    }
    bool IsChild(const char16_t* name) { return static_cast<bool>(Area()->FindChild(Text(name))); }
    RCPtr<OV::LControl> Area() { return m_Top; }
};

TEST_F(DropperTest, ReleaseOverATargetDropsThenLeavesAndTheTokenGoesAtTheNextIdlePass)
{
    struct Case
    {
        const char16_t* name;
        LONG x;
        std::string dropName;
    } cases[] = {{u"token", 15, "token"}, {u"file", 55, "file"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dropName);
        g_Drops.clear();
        Press(c.x, 15);
        // The first pixel of movement starts the drag.
        MoveTo(c.x + 1, 15);
        // The press grabs the control 5 pixels from its left edge, 15 - 10 for the token. With the
        // pointer at x + 1 that edge is at x + 1 - 5 = x - 4, so 11 for the token and 51 for the
        // file.
        EXPECT_EQ(Area()->FindChild(Text(c.name))->GetX(), c.x - 4);
        MoveTo(250, 150);
        Release();
        EXPECT_EQ(g_Drops, (std::vector<std::string>{"drop " + c.dropName + " 50,50", "leave " + c.dropName}));
        // The release only hides the control. It stays a child of the top control until the idle
        // pass takes it out.
        ASSERT_TRUE(IsChild(c.name));
        EXPECT_FALSE(Area()->FindChild(Text(c.name))->IsVisible(false));
        WindowIdle();
        EXPECT_FALSE(IsChild(c.name));
    }
}

TEST_F(DropperTest, AClickLeavesTheTokenInPlaceAndAReleaseOverNoTargetDropsNothing)
{
    Click(15, 15);
    EXPECT_EQ(Area()->FindChild(Text(u"token"))->GetX(), 10.0);
    EXPECT_TRUE(g_Drops.empty());

    Press(55, 15);
    // At y 250 the pointer is below the target, which ends at 200.
    MoveTo(100, 250);
    Release();
    EXPECT_TRUE(g_Drops.empty());
    ASSERT_TRUE(IsChild(u"file"));
    WindowIdle();
    // A dropper that was dragged goes even when nothing accepted it; it does not return to its
    // place.
    EXPECT_FALSE(IsChild(u"file"));
}
} // namespace
