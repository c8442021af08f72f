#include "tests/ovframework/ControlBase/ProbeControl.h"

#include <gtest/gtest.h>

namespace controlinput
{
namespace
{
using namespace OV;

class ControlMouse : public ControlTreeFixture
{
protected:
    void SetUp() override
    {
        ControlTreeFixture::SetUp();
        m_A = Make(m_Top, "a", 10, 10, 100, 50);
        m_B = Make(m_Top, "b", 200, 10, 100, 50);
        m_Log.clear();
    }
    void TearDown() override
    {
        m_A = nullptr;
        m_B = nullptr;
        ControlTreeFixture::TearDown();
    }

    RCPtr<Probe> m_A;
    RCPtr<Probe> m_B;
};

TEST_F(ControlMouse, TheDragThresholdDecidesWhenAPressBecomesADrag)
{
    struct Case
    {
        const char* name;
        int threshold;
        PointT<LONG> move;
        Log expected;
    } const kCases[] = {
        // Threshold 0: a drag at the press itself, moves are plain moves.
        {"zero", 0, {22, 22}, {"a NID_MOUSE_DOWN", "a drag starts", "a moved 12,12"}},
        // Threshold 3: 2 pixels on both axes keep the press.
        {"below", 3, {22, 22}, {"a NID_MOUSE_DOWN", "a moved 12,12"}},
        // 3 pixels along one axis: the pointer is first seen leaving from the press point.
        {"reached", 3, {23, 20}, {"a NID_MOUSE_DOWN", "a moved 10,10", "a drag starts", "a moved 13,10"}},
    };
    m_A->logMoves = true;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_A->SetDragThreshold(c.threshold), 0);
        MoveTo(20, 20);
        m_Log.clear();
        Press(1, 20, 20);
        MoveTo(c.move.x, c.move.y);
        EXPECT_EQ(m_Log, c.expected);
        Release(1);
    }
    EXPECT_EQ(m_A->SetDragThreshold(-1), E_INVALIDARG);
    EXPECT_EQ(m_A->GetDragThreshold(), 3);
}

TEST_F(ControlMouse, AReleaseClicksOnlyOverTheControlAndEndsTheCaptureWhenNoButtonIsLeft)
{
    // Dragged without a drag mode and released over the control: still a click.
    Press(1, 20, 20);
    EXPECT_TRUE(m_A->HasCapture());
    MoveTo(40, 30);
    Release(1);
    EXPECT_EQ(m_Log, (Log{"a NID_MOUSE_DOWN", "a drag starts", "a NID_MOUSE_UP", "a drag ends",
                          "a NID_LEFT_CLICK"}));
    EXPECT_FALSE(m_A->HasCapture());
    EXPECT_TRUE(m_Root->GetCaptureControl() == nullptr);

    // Released outside: no click.
    m_Log.clear();
    Press(4, 20, 20);
    MoveTo(150, 100);
    Release(4);
    EXPECT_EQ(m_Log, (Log{"a NID_MOUSE_DOWN", "a drag starts", "a NID_MOUSE_UP", "a drag ends"}));

    // The left button let go while the right one is held keeps the capture; the right one ends it.
    m_Log.clear();
    Press(4, 20, 20);
    Press(1, 20, 20);
    Release(1);
    EXPECT_TRUE(m_A->HasCapture());
    Release(4);
    EXPECT_FALSE(m_A->HasCapture());
    // The second button pressed during the capture never became a press of its own: no click.
    EXPECT_EQ(m_Log, (Log{"a NID_MOUSE_DOWN", "a NID_MOUSE_DOWN", "a NID_MOUSE_UP", "a NID_MOUSE_UP",
                          "a NID_RIGHT_CLICK"}));
}

TEST_F(ControlMouse, AControlDisabledDuringItsCaptureStillGetsTheReleaseButNoClick)
{
    Press(1, 20, 20);
    m_A->SetEnabled(false);
    Release(1);
    EXPECT_EQ(m_Log, (Log{"a NID_MOUSE_DOWN", "a NID_MOUSE_UP"}));
    EXPECT_FALSE(m_A->HasCapture());
    // Without the capture the disabled control takes nothing.
    m_Log.clear();
    Press(1, 20, 20);
    EXPECT_EQ(m_Log, Log{});
}

TEST_F(ControlMouse, BadParametersAreRefused)
{
    EXPECT_EQ(m_A->OnMouseDown(nullptr), E_INVALIDARG);
    EXPECT_EQ(m_A->OnMouseUp(CreateMouseButtonParam(8, {0, 0}, 0, false, 0, 0)), E_INVALIDARG);
    EXPECT_EQ(m_A->OnClick(CreateMouseButtonParam(8, {0, 0}, 0, false, 0, 0)), E_INVALIDARG);
    EXPECT_EQ(m_A->OnMouseWheel(nullptr), -1);
    // A press whose button is no longer down is not captured.
    EXPECT_EQ(m_A->OnMouseDown(CreateMouseButtonParam(1, {5, 5}, 0, false, 0, 0)), 0);
    EXPECT_FALSE(m_A->HasCapture());
}

TEST_F(ControlMouse, HitTestSkipsTransparentPartsAndFindsFloatingChildrenOutsideTheirParent)
{
    RCPtr<Probe> over = Make(m_Top, "over", 10, 10, 100, 50);
    over->transparentLeftOf = 50;
    RCPtr<Probe> popup = Make(m_B, "popup", 0, 40, 80, 100);
    popup->SetClipToParent(false);
    struct Case
    {
        PointT<LONG> point;
        const char* expected;
    } const kCases[] = {
        {{20, 20}, "a"},       // transparent part of "over"
        {{80, 20}, "over"},    // opaque part
        {{250, 120}, "popup"}, // outside b, over its floating child
        {{380, 280}, "top"},
    };
    for (const Case& c : kCases)
    {
        RCPtr<LControl> hit;
        PointT<LONG> local;
        m_Root->HitTest(hit, c.point, local, false);
        ASSERT_TRUE(hit);
        EXPECT_EQ(Narrow(hit->GetName()), c.expected);
    }
}

TEST_F(ControlMouse, AWheelOverAFloatingListGoesToTheControlBeneathIt)
{
    RCPtr<Probe> list = Make(m_B, "list", 0, 40, 80, 100);
    list->SetClipToParent(false);
    RCPtr<Probe> below = Make(m_Top, "below", 200, 80, 100, 100);
    below->wheelAnswer = 0;
    MoveTo(220, 100);
    m_Log.clear();
    m_Root->OnMouseWheel({220, 100}, 0, 1);
    // Not b, the list's parent: the control visually underneath.
    EXPECT_EQ(m_Log, (Log{"list wheel", "below wheel"}));
    EXPECT_FALSE(list->IsExcludedFromHitTest());
    EXPECT_FALSE(below->IsExcludedFromHitTest());
}

TEST_F(ControlMouse, TheControlsCursorShowsWhileThePointerIsOverIt)
{
    HCURSOR own = reinterpret_cast<HCURSOR>(0x1234);
    MoveTo(20, 20);
    m_A->SetCursor(own);
    EXPECT_EQ(m_Window.cursorHandle, own);
    MoveTo(150, 100);
    EXPECT_NE(m_Window.cursorHandle, own);
    MoveTo(20, 20);
    EXPECT_EQ(m_Window.cursorHandle, own);
}
} // namespace
} // namespace controlinput
