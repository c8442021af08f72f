#include "ovframework/Application/FrameworkApp.h"
#include "tests/ovframework/ControlBase/ProbeControl.h"

#include <gtest/gtest.h>

namespace controlinput
{
namespace
{
using namespace OV;

// A 200 x 100 view at the window's top left with a 10 px wide splitter at x 50 that moves
// along X inside it (drag mode 3).
class ControlDrag : public ControlTreeFixture
{
protected:
    void SetUp() override
    {
        ControlTreeFixture::SetUp();
        m_View = Make(m_Top, "view", 0, 0, 200, 100);
        m_Splitter = Make(m_View, "splitter", 50, 0, 10, 100);
        m_Splitter->dragModeOnPress = 3;
        m_Splitter->dragFlagsOnPress = 0x1;
    }
    void TearDown() override
    {
        m_View = nullptr;
        m_Splitter = nullptr;
        ControlTreeFixture::TearDown();
    }

    // One idle step after ms of virtual time.
    void IdleAfter(LONGLONG ms)
    {
        RunForMs(ms);
        m_Root->Send(LNotification::Create(u"NID_IDLE", nullptr));
    }

    RCPtr<Probe> m_View;
    RCPtr<Probe> m_Splitter;
};

TEST_F(ControlDrag, TheEdgeZonesScrollTheParentFasterTheDeeperThePointerGoes)
{
    struct Case
    {
        LONG x;
        double velocity;
    } const kCases[] = {
        {150, 0.0},   // outside the zones
        {170, 15.0},  // inner edge of the far zone
        {175, 90.0},  // 5 px further
        {199, 450.0}, // the last pixel
        {30, -15.0},  // inner edge of the near zone
        {20, -165.0}, // 10 px further
    };
    Press(1, 55, 50);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.x);
        MoveTo(c.x, 50);
        EXPECT_EQ(m_View->IsScrollAnimationRunning(0), c.velocity != 0.0);
        EXPECT_DOUBLE_EQ(m_View->GetScrollAnimationVelocity(0), c.velocity);
        EXPECT_FALSE(m_View->IsScrollAnimationRunning(1));
    }
    // Back out of the zone: stopped on that move; the release ends the drag.
    MoveTo(100, 50);
    EXPECT_FALSE(m_View->IsScrollAnimationRunning(0));
    Release(1);
    EXPECT_EQ(m_View->GetIdleUseCount(), 0);
}

TEST_F(ControlDrag, WhileTheParentScrollsTheSplitterStaysUnderThePointer)
{
    for (bool docked : {false, true})
    {
        SCOPED_TRACE(docked);
        LayoutPosition x = m_Splitter->GetLayout()->Position(0);
        x.isDocked = docked;
        m_Splitter->SetAxisLayout(0, x, m_Splitter->GetLayout()->Size(0));
        Press(1, 55, 50);
        MoveTo(175, 50);
        ASSERT_DOUBLE_EQ(m_View->GetScrollAnimationVelocity(0), 90.0);
        IdleAfter(1000);
        EXPECT_EQ(m_View->GetScrollOffset(), (PointT<double>{90, 0}));
        EXPECT_EQ(m_Splitter->GetRootRect(), (PointT<double>{170, 0}));
        // A rounded step of 0 moves nothing but the clock still advances.
        IdleAfter(5);
        EXPECT_EQ(m_View->GetScrollOffset(), (PointT<double>{90, 0}));
        IdleAfter(95);
        EXPECT_EQ(m_View->GetScrollOffset(), (PointT<double>{99, 0}));
        EXPECT_EQ(m_Splitter->GetRootRect(), (PointT<double>{170, 0}));
        Release(1);
        EXPECT_FALSE(m_View->IsScrollAnimationRunning(0));
        m_View->SetScrollOffset({0, 0});
        m_Splitter->Place(50, 0, 10, 100);
        MoveTo(0, 0);
    }
}

TEST_F(ControlDrag, PastTheDragRangeTheControlStopsAtItsEndAndNothingScrolls)
{
    m_Splitter->dragRange = {0, 0, 180, 100};
    Press(1, 55, 50);
    MoveTo(195, 50);
    EXPECT_FALSE(m_View->IsScrollAnimationRunning(0));
    EXPECT_DOUBLE_EQ(m_Splitter->GetX(), 175.0);
    EXPECT_EQ(m_Splitter->GetDragTotals(), (PointT<double>{125, 0}));
    // Back inside the range the control follows again.
    MoveTo(100, 50);
    EXPECT_DOUBLE_EQ(m_Splitter->GetX(), 95.0);
    Release(1);
}

TEST_F(ControlDrag, AFloatingDragShowsNoDropWhileMovingAndTheArrowAfterwards)
{
    RCPtr<Probe> dropper = Make(m_Top, "dropper", 250, 10, 40, 20);
    dropper->dragModeOnPress = 1;
    dropper->dragFlagsOnPress = 0x3;
    const HCURSOR noDrop = GetApplicationCursor(Text(u"UI_CURSOR_NO_DROP"));
    const HCURSOR arrow = GetApplicationCursor(Text(u"UI_CURSOR_ARROW"));
    ASSERT_NE(noDrop, arrow);

    Press(1, 260, 20);
    MoveTo(300, 200);
    EXPECT_TRUE(dropper->IsFloating(false));
    EXPECT_EQ(m_Window.cursorHandle, noDrop);
    MoveTo(310, 210);
    EXPECT_EQ(m_Window.cursorHandle, noDrop);
    Release(1);
    EXPECT_EQ(m_Window.cursorHandle, arrow);
    // Clipped again, where it was let go, and no longer docked.
    EXPECT_FALSE(dropper->IsFloating(false));
    EXPECT_EQ(dropper->GetRootRect(), (PointT<double>{300, 200}));
    EXPECT_FALSE(dropper->GetLayout()->Position(0).isDocked);
    EXPECT_FALSE(dropper->GetLayout()->Position(1).isDocked);
}

TEST_F(ControlDrag, ScrollAnimationsHoldOneIdleUsePerRunningAxis)
{
    EXPECT_EQ(m_View->StopScrollAnimation(0), 1);
    EXPECT_EQ(m_View->GetIdleUseCount(), 0);
    EXPECT_EQ(m_View->StartScrollAnimation(0, 20.0, 30.0, 0.0, nullptr), 0);
    EXPECT_EQ(m_View->StartScrollAnimation(0, -20.0, 30.0, 0.0, nullptr), 0);
    EXPECT_EQ(m_View->StartScrollAnimation(1, 40.0, 100.0, 0.0, nullptr), 0);
    EXPECT_EQ(m_View->GetIdleUseCount(), 2);
    m_View->SetScrollOffset({10, 0});
    // X runs backwards into its lower limit, Y forwards into its upper one.
    IdleAfter(1000);
    EXPECT_EQ(m_View->GetScrollOffset(), (PointT<double>{0, 40}));
    IdleAfter(2000);
    EXPECT_EQ(m_View->GetScrollOffset(), (PointT<double>{0, 100}));
    EXPECT_EQ(m_View->StopScrollAnimation(0), 0);
    EXPECT_EQ(m_View->StopScrollAnimation(1), 0);
    EXPECT_EQ(m_View->GetIdleUseCount(), 0);
}
} // namespace
} // namespace controlinput
