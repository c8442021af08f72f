/*
 * Sends simulated mouse and keyboard input to a real main window and checks which control hears it
 * and where the focus lands. SetUp builds a small tree of probes that write what they receive into
 * the shared m_Log. Click, Type and the wheel test pump the messages until idle before anything is
 * compared, so the log and the focus are settled by then.
 */
#include "ovframework/Application/OSWindow.h"
#include "tests/ovframework/ControlBase/ProbeControl.h"

#include <gtest/gtest.h>

namespace controlinput
{
namespace
{
using namespace OV;

// The main window (client area 400 x 300) with a top control filling it, two controls a and b
// side by side and a floating list hanging from b over a control below it; input comes as the
// user makes it, through the window's messages.
class ControlWindowInput : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        App().RunApplicationStartup();
        m_Window = App().CreateMainWindowWith(m_Renderer);
        ASSERT_NE(m_Window, nullptr);
        m_Handle = m_Window->GetWindowHandle();
        m_Top = Make(nullptr, "top");
        m_Window->GetRootWindow().GetMutable()->SetMainControl(m_Top);
        m_Top->SetBounds({0, 0}, {400, 300});
        m_A = Make(m_Top, "a", 10, 10, 100, 50);
        m_B = Make(m_Top, "b", 200, 10, 100, 50);
        m_Below = Make(m_Top, "below", 200, 100, 100, 100);
        m_List = Make(m_B, "list", 0, 50, 80, 100);
        // The list begins at b's lower edge (y 50 of a control 50 high), so clipped to b it would
        // have no visible area.
        m_List->SetClipToParent(false);
        // Keeps the list out of the Tab order, so that Tab goes from b straight to below.
        m_List->SetNotFocusable(true);
        m_Below->wheelAnswer = 0;
        sim::Input::Activate(m_Handle);
        sim::PumpUntilIdle();
        // Cleared after the pump, so that whatever activation made the probes log is not taken for
        // a test's input.
        m_Log.clear();
    }
    void TearDown() override
    {
        m_A = m_B = m_Below = m_List = m_Top = nullptr;
        uitest::AppFixture::TearDown();
    }

    RCPtr<Probe> Make(const RCPtr<Probe>& parent, const char* name, double x = 0, double y = 0,
                      double width = 0, double height = 0)
    {
        RCPtr<Probe> control(new Probe(ConstRCPtr<LControl>(parent.Get()), name, m_Log));
        control->Listen();
        if (parent)
        {
            // The top control has no parent and is not placed here; SetUp gives it its bounds once
            // it is the main control.
            control->Place(x, y, width, height);
        }
        return control;
    }

    void Click(LONG x, LONG y, int button = VK_LBUTTON)
    {
        POINT point = {x, y};
        ClientToScreen(m_Handle, &point);
        sim::Input::MoveTo(point);
        sim::Input::Press(button);
        sim::Input::Release(button);
        sim::PumpUntilIdle();
    }
    void Type(std::initializer_list<int> keys)
    {
        for (int key : keys)
        {
            sim::Input::KeyDown(key);
        }
        // Released in reverse order, so a modifier outlasts its key: Shift down, Tab down, Tab up,
        // Shift up.
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        {
            sim::Input::KeyUp(*it);
        }
        sim::PumpUntilIdle();
    }
    std::string FocusName() const
    {
        const ConstRCPtr<LControl>& focus = m_Window->GetRootWindow()->GetFocusControl();
        return focus ? Narrow(focus->GetName()) : std::string("none");
    }

    Log m_Log;
    RCPtr<LRecordingRenderer> m_Renderer = new LRecordingRenderer();
    OSWindow* m_Window = nullptr;
    HWND m_Handle = nullptr;
    RCPtr<Probe> m_Top, m_A, m_B, m_Below, m_List;
};

TEST_F(ControlWindowInput, ClicksFocusAndNotifyAndTabMovesTheFocusInBothDirections)
{
    Click(20, 20);
    EXPECT_EQ(m_Log, (Log{"a NID_MOUSE_DOWN", "a NID_MOUSE_UP", "a NID_LEFT_CLICK"}));
    EXPECT_EQ(FocusName(), "a");
    m_Log.clear();
    Click(250, 30, VK_RBUTTON);
    EXPECT_EQ(m_Log, (Log{"b NID_MOUSE_DOWN", "b NID_MOUSE_UP", "b NID_RIGHT_CLICK"}));
    EXPECT_EQ(FocusName(), "b");

    Type({VK_TAB});
    EXPECT_EQ(FocusName(), "below");
    Type({VK_SHIFT, VK_TAB});
    EXPECT_EQ(FocusName(), "b");
    // Back from b to a, then past the first control round to below, the last one.
    Type({VK_SHIFT, VK_TAB});
    Type({VK_SHIFT, VK_TAB});
    EXPECT_EQ(FocusName(), "below");
}

TEST_F(ControlWindowInput, TheWheelOverAFloatingListReachesTheControlBeneath)
{
    // The point lies in the list (200 to 280 by 60 to 160) and in below (200 to 300 by 100 to
    // 200).
    POINT point = {220, 120};
    ClientToScreen(m_Handle, &point);
    sim::Input::MoveTo(point);
    sim::PumpUntilIdle();
    m_Log.clear();
    sim::Input::Wheel(120);
    sim::PumpUntilIdle();
    EXPECT_EQ(m_Log, (Log{"list wheel", "below wheel"}));
}
} // namespace
} // namespace controlinput
