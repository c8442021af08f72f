/*
 * Checks when a tooltip appears, where it is placed and when it goes, by moving the pointer over
 * two controls in a 400 x 300 window and stepping the clock by hand. Load builds the controls from
 * a generated skin, then Prepare sets their texts and parks the pointer outside both. From there
 * MoveTo enters a control and After lets time pass, each ending in an idle pass. The tests then
 * look up the tip as a child of its owner.
 */
#include "ovframework/Controls/ToolTip.h"

#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <gtest/gtest.h>

namespace
{
using controlstest::WindowSkinWith;
using OV::LControl;
using OV::LToolTip;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// A control whose tooltip text the test sets.
class Tipped : public LControl
{
public:
    using LControl::LControl;
    Text GetToolTipText() const override { return tip; }
    Text tip;
};

// Two tipped controls: "left" (20, 20, 100 x 40) and "right" from (120, 20) to the window's
// bottom-right corner. The tooltip entry floats over its owner's neighbours.
std::string TipSkin(bool withToolTip, const std::string& tipSize = R"(XSizeAbs="60" YSizeAbs="20")")
{
    auto tipped = [](const char* name, int x, int width, int height) {
        return std::string(R"(<SubControl Class="Test.Tipped" Name=")") + name + R"(" XPositionAbs=")" +
               std::to_string(x) + R"(" YPositionAbs="20" XSizeAbs=")" + std::to_string(width) +
               R"(" YSizeAbs=")" + std::to_string(height) +
               R"("><Skin Name="tippedSkin" LookList="oneLook"/></SubControl>)";
    };
    std::string skin = WindowSkinWith(tipped("left", 20, 100, 40) + tipped("right", 120, 280, 280));
    if (withToolTip)
    {
        // The entry starts with the closing tag it overwrites and then adds a whole element, so
        // the XML stays balanced and the tooltip follows the last SubControl as its sibling.
        const std::string entry = R"(</SubControl><SubControl Class="Framework.ToolTip" Name="toolTip" )" + tipSize +
                                  R"( ClipToParent="False"><Skin Name="tipSkin" LookList="oneLook"/></SubControl>)";
        skin.replace(skin.rfind("</SubControl>"), std::string("</SubControl>").size(), entry);
    }
    return skin;
}

class ToolTipTest : public controlstest::WindowInputFixture
{
protected:
    void RegisterTypes(OV::LControlFactory& factory) override
    {
        // The name must match the Class attribute written by TipSkin. Load calls this before it
        // creates the top control.
        factory.RegisterControlType(Text(u"Test.Tipped"), &OV::CreateControlOfClass<Tipped>);
    }
    void LoadTips(bool withToolTip, const char16_t* leftTip = u"Left tip", const char16_t* rightTip = u"Right")
    {
        Load(TipSkin(withToolTip));
        Prepare(leftTip, rightTip);
    }
    // Call after Load and before the pointer enters a control, since the texts are set here. A
    // failed ASSERT leaves only this method, not the test that called it.
    void Prepare(const char16_t* leftTip, const char16_t* rightTip)
    {
        left = Find<Tipped>(u"left");
        right = Find<Tipped>(u"right");
        ASSERT_TRUE(left && right);
        left->tip = Text(leftTip);
        right->tip = Text(rightTip);
        // Well away from the start of the clock, and no tooltip hid before.
        LToolTip::ForgetLastHide();
        RunForMs(1000);
        // Both controls start at 20, so (5, 5) is over neither and the next move enters one
        // afresh.
        MoveTo(5, 5);
    }
    void TearDown() override
    {
        // These references go before the base class lets go of the top control and the
        // application.
        left = nullptr;
        right = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    // Gives null when the owner has no such child. The returned reference keeps a tip alive after
    // its owner has dropped it, so tests can still read its state.
    static RCPtr<LToolTip> TipOf(const RCPtr<Tipped>& owner)
    {
        return RCPtr<LToolTip>(dynamic_cast<LToolTip*>(owner->FindChild(Text(u"toolTip")).Get()));
    }
    // Null counts as not showing, so a false result does not prove that a waiting tip exists.
    static bool Showing(const RCPtr<LToolTip>& tip) { return tip && tip->IsVisible(false); }
    // Moves the clock by ms and runs one idle pass.
    void After(LONGLONG ms) { IdleEvery(ms, 1); }

    RCPtr<Tipped> left;
    RCPtr<Tipped> right;
};

TEST_F(ToolTipTest, ShowsBelowThePointerAfterHalfASecondAndHidesFiveSecondsLater)
{
    LoadTips(true);
    MoveTo(50, 30);
    RCPtr<LToolTip> tip = TipOf(left);
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->GetText() == u"Left tip");
    EXPECT_TRUE(tip->IsNotFocusable());
    EXPECT_EQ(tip->GetState(), LToolTip::kWaiting);
    // The delay must be exceeded, not just reached: at 500 ms the tip still waits, at 501 ms it
    // shows.
    After(500);
    EXPECT_FALSE(Showing(tip));
    After(1);
    ASSERT_TRUE(Showing(tip));
    // The pointer is at (50, 30); the tip's corner lies 20 below it.
    EXPECT_EQ(tip->GetRootRect(), (OV::PointT<double>{50, 50}));

    After(5000);
    EXPECT_TRUE(Showing(tip));
    After(1);
    EXPECT_EQ(tip->GetState(), LToolTip::kHidden);
    // The state is already hidden here; the extra pass lets the removal from the owner take place.
    Pump();
    EXPECT_FALSE(TipOf(left));
    EXPECT_EQ(left->GetIdleUseCount(), 0);
}

TEST_F(ToolTipTest, TheNextControlsTipShowsAtOnceAfterAVisibleOne)
{
    LoadTips(true);
    MoveTo(50, 30);
    After(600);
    RCPtr<LToolTip> first = TipOf(left);
    ASSERT_TRUE(Showing(first));
    // No After follows this move: the pass inside MoveTo alone must bring up the second tip.
    MoveTo(150, 30);
    RCPtr<LToolTip> next = TipOf(right);
    ASSERT_TRUE(Showing(next));
    EXPECT_EQ(next->GetRootRect(), (OV::PointT<double>{150, 50}));
    EXPECT_EQ(first->GetState(), LToolTip::kHidden);
    EXPECT_FALSE(TipOf(left));

    // A tip that never showed does not count as one that hid: the next waits again.
    MoveTo(5, 5);
    After(100);
    MoveTo(50, 30);
    After(10);
    MoveTo(150, 30);
    EXPECT_FALSE(Showing(TipOf(right)));
}

// The tip is 60 x 20, so its corner can be at most (400 - 60, 300 - 20) = (340, 280). For the
// bottom edge, 285 + 20 = 305 is cut to 280 while x stays 150.
TEST_F(ToolTipTest, StaysInsideTheClientArea)
{
    struct Case
    {
        const char* name;
        LONG x, y;
        OV::PointT<double> at;
    } cases[] = {
        {"room enough", 150, 30, {150, 50}},
        {"right edge", 370, 30, {340, 50}},
        {"bottom edge", 150, 285, {150, 280}},
        {"corner", 390, 290, {340, 280}},
    };
    LoadTips(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Leaving the control ends the previous case's tip, so that each case enters it anew.
        MoveTo(5, 5);
        After(100);
        MoveTo(c.x, c.y);
        After(600);
        RCPtr<LToolTip> tip = TipOf(right);
        ASSERT_TRUE(Showing(tip));
        EXPECT_EQ(tip->GetRootRect(), c.at);
    }
}

TEST_F(ToolTipTest, ATipWiderThanTheWindowIsCutToItsWidthLessEight)
{
    Load(TipSkin(true, R"(XSizeAbs="500" YSizeAbs="20")"));
    Prepare(u"Left tip", u"Right");
    MoveTo(150, 30);
    After(600);
    RCPtr<LToolTip> tip = TipOf(right);
    ASSERT_TRUE(Showing(tip));
    // 400 - 8 = 392. A tip that wide fits only with its left edge at 400 - 392 = 8, whatever the
    // pointer's x of 150 asks for.
    EXPECT_EQ(tip->GetWidth(), 392);
    EXPECT_EQ(tip->GetRootRect(), (OV::PointT<double>{8, 50}));
}

TEST_F(ToolTipTest, AControlWithoutTextGetsNoTip)
{
    LoadTips(true, u"", u"Right");
    MoveTo(50, 30);
    EXPECT_EQ(left->GetChildCount(), 0);
    // Asking directly is no error either: the result is 0 and still no child is made.
    EXPECT_EQ(left->ShowToolTip(true), 0);
    EXPECT_EQ(left->GetChildCount(), 0);

    MoveTo(150, 30);
    After(600);
    EXPECT_TRUE(Showing(TipOf(right)));
}

TEST_F(ToolTipTest, ASkinWithoutTheEntryShowsNone)
{
    Load(TipSkin(false));
    Prepare(u"Left tip", u"Right");
    MoveTo(150, 30);
    After(600);
    EXPECT_EQ(right->GetChildCount(), 0);
}

// Calls ShowToolTip directly with no pump in between, so the first tip has had no pass in which to
// be removed when the second is made.
TEST_F(ToolTipTest, ANewTipTakesTheNameWhileTheOldOneAwaitsRemoval)
{
    LoadTips(true);
    ASSERT_EQ(left->ShowToolTip(true), 0);
    RCPtr<LToolTip> first = TipOf(left);
    ASSERT_TRUE(first);
    ASSERT_EQ(left->ShowToolTip(false), 0);
    EXPECT_EQ(first->GetState(), LToolTip::kHidden);
    ASSERT_EQ(left->ShowToolTip(true), 0);
    RCPtr<LToolTip> second = TipOf(left);
    ASSERT_TRUE(second);
    // The first tip is still referenced here, so its address cannot have been reused and the
    // comparison proves a new object.
    EXPECT_NE(second, first);
    EXPECT_EQ(left->GetChildCount(), 1);
    EXPECT_EQ(second->GetState(), LToolTip::kWaiting);
}
} // namespace
