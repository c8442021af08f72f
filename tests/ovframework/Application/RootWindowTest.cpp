/*
 * Checks how a root window passes input, focus, capture, tool tips, invalidation, closing and
 * painting on to its controls and to the OS window. The fixture puts a root window between a
 * FakeWindow, which stands for the OS side, and a small tree of recording controls: top fills the
 * client area, a and b lie side by side in it. A test sets the fake's state, calls the root window
 * as a message handler would, and compares the control log or the fake's call list with the exact
 * sequence expected. Work that the root window puts off shows up only after ProcessIdle, so
 * several tests look both before and after that call. The last test paints into two real windows
 * and compares their pixels.
 */
#include "ovframework/Application/RootWindow.h"

#include "ovframework/Application/Dialog.h"
#include "ovframework/notification/Notification.h"
#include "ovframework/notification/NotificationID.h"
#include "tests/ovframework/Application/RecordingControl.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/notification/RecordingClient.h"
#include "tests/support/ui/AppFixture.h"
#include "win32/UserHarness.h"

#include <climits>
#include <gtest/gtest.h>
#include <limits>

namespace windowtest
{
namespace
{
using namespace OV;

// An OS window without a window: state a test sets, and a log of what the root window asks.
class FakeWindow : public IWindowOSServices
{
public:
    OVRESULT SetTitle(const Text&) override { return 0; }
    OVRESULT Invalidate() override
    {
        calls.push_back("invalidate");
        return 0;
    }
    OVRESULT InvalidateRect(LONG x, LONG y, LONG width, LONG height) override
    {
        calls.push_back("invalidate " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(width) + "x" + std::to_string(height));
        return 0;
    }
    // The client area starts at (0,0) by definition; only its size comes from the test.
    OVRESULT GetClientRect(LONG& x, LONG& y, LONG& width, LONG& height) override
    {
        x = 0;
        y = 0;
        width = clientSize.x;
        height = clientSize.y;
        return 0;
    }
    OVRESULT ScreenToClient(PointT<LONG>& out, const PointT<LONG>& in) override
    {
        // With the default origin (100,50), the screen point (120,70) is the client point (20,20);
        // ClientToScreen adds the same origin back.
        out = {in.x - origin.x, in.y - origin.y};
        return 0;
    }
    OVRESULT ClientToScreen(PointT<LONG>& out, const PointT<LONG>& in) override
    {
        out = {in.x + origin.x, in.y + origin.y};
        return 0;
    }
    OVRESULT SetScreenBounds(LONG, LONG, LONG, LONG) override { return 0; }
    bool Show(int) override { return true; }
    OVRESULT RedrawNow() override
    {
        calls.push_back("redraw");
        return 0;
    }
    OVRESULT BringToTop() override { return 0; }
    OVRESULT SetTopmost(bool) override { return 0; }
    OVRESULT EndWindow(int result) override
    {
        calls.push_back("end " + std::to_string(result));
        return 0;
    }
    int RunModalLoop() override { return 0; }
    bool IsModal() override { return modal; }
    bool IsActive() override { return active; }
    bool HasFocus() override { return focused; }
    OVRESULT SetFocus() override
    {
        calls.push_back("set focus");
        return 0;
    }
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    PointT<LONG> GetCursorPos() override { return cursor; }
    std::uint32_t GetMouseButtons() override { return buttons; }
    HWND GetWindowHandle() override { return nullptr; }
    OVRESULT SetTextInputActive(bool, void*) override { return 0; }

    // Holds only invalidation, redraw, end and focus requests; the other services answer without
    // leaving an entry.
    std::vector<std::string> calls;
    PointT<LONG> clientSize{400, 300};
    PointT<LONG> origin{100, 50};
    PointT<LONG> cursor{0, 0};
    std::uint32_t buttons = 0;
    // Plain state that nothing in the fake changes: a SetFocus request is logged but makes the
    // window neither active nor focused. A test that needs the change has to set it by hand.
    bool active = true;
    bool modal = false;
    bool focused = true;
};

class RootWindowTest : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        // The root window gets a bare pointer to the fixture's fake, so the fake has to stay alive
        // as long as the root window does.
        m_Root = new LRootWindow(m_Renderer, &m_Window);
        m_Top = MakeControl(nullptr, "top", m_Log, {0, 0, 400, 300});
        m_A = MakeControl(m_Top, "a", m_Log, {10, 10, 50, 50});
        m_B = MakeControl(m_Top, "b", m_Log, {100, 10, 50, 50});
        m_Root->SetMainControl(m_Top);
        // Setting the main control leaves traces of its own, such as top taking the focus. The
        // dirty region, the log and the call list are emptied here so that each test starts from
        // nothing and can compare whole sequences.
        RectRegion initial;
        m_Root->TakeDirtyRegion(initial);
        m_Log.clear();
        m_Window.calls.clear();
    }
    // Lets go of the controls and the root window before the base fixture is torn down, the
    // reverse of the order in SetUp.
    void TearDown() override
    {
        m_A = nullptr;
        m_B = nullptr;
        m_Top = nullptr;
        m_Root = nullptr;
        uitest::AppFixture::TearDown();
    }

    // The pointer moves there, then the button event arrives at the same point.
    void Button(int kind, int button, PointT<LONG> point)
    {
        m_Window.cursor = point;
        m_Root->OnMouseButton(kind, button, 0, point, 0);
    }

    // The log and the fake window are declared ahead of the objects that refer to them. Members
    // are destroyed in reverse order, so both outlive the root window and the controls.
    Log m_Log;
    FakeWindow m_Window;
    RCPtr<LRecordingRenderer> m_Renderer = new LRecordingRenderer();
    RCPtr<LRootWindow> m_Root;
    RCPtr<RecordingControl> m_Top;
    RCPtr<RecordingControl> m_A;
    RCPtr<RecordingControl> m_B;
};

// Goes through the two routes of a button event, by hit test and by capture, and through what is
// dropped on each.
TEST_F(RootWindowTest, ButtonsReachTheHitControlOrTheCaptureOnly)
{
    // The top control fills the client area: a press beside the children reaches it.
    Button(0, 1, {350, 250});
    EXPECT_EQ(m_Root->GetPressedButtons(0), 1u);
    EXPECT_EQ(m_Log, (Log{"top enter", "top down 1 (350,250)"}));
    m_Log.clear();
    // A release without capture reaches no control, even over one.
    Button(1, 1, {20, 20});
    EXPECT_EQ(m_Root->GetPressedButtons(0), 0u);
    EXPECT_EQ(m_Log, Log{});

    // From here on a hears everything in its own coordinates, even outside its bounds: the window
    // point (110,20) less a's corner (10,10) gives (100,10), although a is only 50 wide.
    ASSERT_EQ(m_Root->SetCaptureControl(m_A), 0);
    // Over b while a holds the capture: the hover is left empty and b hears nothing.
    m_Window.cursor = {110, 20};
    m_Root->OnMouseMove({110, 20}, 0, 0);
    Button(0, 4, {110, 20});
    Button(1, 4, {110, 20});
    EXPECT_EQ(m_Log, (Log{"top leave", "a move (100,10)", "a down 4 (100,10)", "a up 4 (100,10)"}));
    EXPECT_TRUE(m_Root->GetHoverControl() == nullptr);

    // Buttons other than the three create no event.
    m_Log.clear();
    Button(0, 8, {110, 20});
    EXPECT_EQ(m_Log, Log{});
    // Null is refused rather than read as a release; ReleaseCaptureControl is the way to end a
    // capture.
    EXPECT_EQ(m_Root->SetCaptureControl(nullptr), E_INVALIDARG);
}

TEST_F(RootWindowTest, PressAtANewPointMovesThereFirst)
{
    // The cursor stays at (0,0) while the press arrives at (120,30). The root window catches up
    // first, so b gets its enter and move ahead of the press, at (20,20) from its corner (100,10).
    m_Window.cursor = {0, 0};
    m_Root->OnMouseButton(0, 1, 0, {120, 30}, 0);
    EXPECT_EQ(m_Log, (Log{"b enter", "b move (20,20)", "b down 1 (20,20)"}));
}

TEST_F(RootWindowTest, DoubleClickFlagsItsPressAndTheFollowingRelease)
{
    // The capture is needed for the releases, which would otherwise reach no control and leave
    // half of the sequence unlogged.
    ASSERT_EQ(m_Root->SetCaptureControl(m_A), 0);
    Button(0, 1, {20, 20});
    Button(1, 1, {20, 20});
    // The double click takes the place of the second press. Its flag lasts through the next
    // release and is gone by the press after that.
    Button(2, 1, {20, 20});
    Button(1, 1, {20, 20});
    Button(0, 1, {20, 20});
    EXPECT_EQ(m_Log, (Log{"a down 1 (10,10)", "a up 1 (10,10)", "a down 1 (10,10) double",
                          "a up 1 (10,10) double", "a down 1 (10,10)"}));
}

// The first event ends at a, which answers 0. The second is answered with 1 and so goes on to b,
// the focus control. Both controls see (20,20), not the (10,10) that a button event would give a.
TEST_F(RootWindowTest, WheelGoesToTheHitControlThenUnhandledToTheFocusInWindowCoordinates)
{
    m_Window.cursor = {20, 20};
    m_Root->SetFocusControl(m_B);
    m_Root->OnMouseWheel({20, 20}, 0, 1);
    m_A->wheelAnswer = 1;
    m_Root->OnMouseWheel({20, 20}, 0, 3);
    EXPECT_EQ(m_Log, (Log{"a enter", "a wheel 1 (20,20)", "a hwheel 3 (20,20)", "b hwheel 3 (20,20)"}));
}

// The first call tells nobody. Setting a again ends a's own capture, and handing it to b ends it
// once more, which makes the two entries. The release adds none for b, so a control is not told
// when the capture is dropped that way.
TEST_F(RootWindowTest, CaptureSetTwiceTellsTheControlOnce)
{
    m_Root->SetCaptureControl(m_A);
    m_Root->SetCaptureControl(m_A);
    m_Root->SetCaptureControl(m_B);
    m_Root->ReleaseCaptureControl();
    EXPECT_EQ(m_Log, (Log{"a end capture", "a end capture"}));
    EXPECT_TRUE(m_Root->GetCaptureControl() == nullptr);
}

TEST_F(RootWindowTest, HoverFollowsThePointerWithToolTipsAndSkipsDetachedControls)
{
    m_A->toolTip = Text(u"Tip of a");
    m_Window.cursor = {20, 20};
    m_Root->OnMouseMove({20, 20}, 0, 0);
    m_Root->OnMouseMove({110, 20}, 0, 0);
    // The tip is shown before the enter and taken down before the leave. The old control is
    // finished with before the new one is entered, and b, which has no tip, gets no tool tip call.
    EXPECT_EQ(m_Log, (Log{"a tooltip on", "a enter", "a move (10,10)", "a tooltip off", "a leave", "b enter",
                          "b move (10,10)"}));
    m_Log.clear();
    // The pointer is still over b when b leaves the tree. The fixture's pointer keeps the object
    // alive, yet the next move sends it no leave and a is entered straight away.
    m_Top->GetChildren().Remove(m_B.Get());
    m_Root->OnMouseMove({20, 20}, 0, 0);
    EXPECT_EQ(m_Log, (Log{"a tooltip on", "a enter", "a move (10,10)"}));

    // Inactive: input is ignored.
    m_Log.clear();
    m_Window.active = false;
    m_Root->OnMouseMove({250, 150}, 0, 0);
    m_Root->OnMouseButton(0, 1, 0, {20, 20}, 0);
    EXPECT_EQ(m_Log, Log{});
}

TEST_F(RootWindowTest, KeysGoToTheFocusControlNowOrFromTheQueueAtIdle)
{
    ConstRCPtr<LKeyParam> key = CreateKeyParam(KeyCode::FromVirtualKey(VK_RETURN, true, false, 0), true);
    // The window had the focus: its new top control took it.
    EXPECT_TRUE(m_Root->GetFocusControl() == m_Top);
    // Killing the focus empties the holder but remembers it as the last one. The key sent next has
    // no control to go to and is dropped, not kept for whoever takes the focus later.
    m_Root->KillFocusControl();
    EXPECT_TRUE(m_Root->GetLastFocusControl() == m_Top);
    m_Root->OnKey(key);
    EXPECT_EQ(m_Log, Log{});
    m_Root->SetFocusControl(m_A);
    m_Root->OnKey(key);
    // A queued key waits: the count stays at the one entry from the direct call until ProcessIdle
    // delivers the second.
    m_Root->QueueKey(RCPtr<LKeyParam>(key.GetMutable()));
    EXPECT_EQ(m_Log.size(), 1u);
    m_Root->ProcessIdle(false);
    EXPECT_EQ(m_Log, (Log{"a key 200d0000 0 0", "a key 200d0000 0 0"}));
}

// A control placed far out, or at no finite place, still takes the pointer in whole pixels:
// its corner rounds to the edge of the pixel range (not a number to the lowest value), and the
// pointer's place relative to it stops at the range's edge.
TEST_F(RootWindowTest, PointerPlacesAgainstControlsFarOutStopAtTheEdgeOfThePixelRange)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::string kHighest = std::to_string(INT32_MAX);
    // The corner is limited to INT32_MAX, and 20 less that is -2147483627, which still fits and
    // needs no further limit.
    const std::string kFarLeft = std::to_string(20LL - INT32_MAX);
    const struct
    {
        double x;
        // The x expected in the log for a pointer at 20. Halves round away from zero: 2.5 becomes
        // 3 and gives 17, -2.5 becomes -3 and gives 23. For a corner at the lowest value, 20 +
        // 2147483648 passes the top of the range and stops at 2147483647.
        std::string local;
    } cases[] = {{2.5, "17"},       {-2.5, "23"},       {kNaN, kHighest}, {kInf, kFarLeft}, {-kInf, kHighest},
                 {1e300, kFarLeft}, {-1e300, kHighest}, {3e9, kFarLeft},  {-3e9, kHighest}};
    // With the capture held, a gets the press wherever it is placed, so its log shows the computed
    // place even when the pointer is far outside it.
    ASSERT_EQ(m_Root->SetCaptureControl(m_A), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        m_Log.clear();
        m_A->Place({c.x, 10, 50, 50});
        Button(0, 1, {20, 20});
        EXPECT_EQ(m_Log, (Log{"a down 1 (" + c.local + ",10)"}));
    }
    ASSERT_EQ(m_Root->ReleaseCaptureControl(), 0);
    // Under no capture the top control is hit-tested from its own corner: far out, it is missed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        m_Top->Place({c.x, 0, 400, 300});
        Button(0, 1, {20, 20});
        // Only the two near cases have a local place of two characters, and only they hit the top
        // control. The others give a negative x or one far past its width of 400, so the hover is
        // empty.
        EXPECT_EQ(m_Root->GetHoverControl() != nullptr, c.local.size() <= 2);
    }
}

TEST_F(RootWindowTest, InvalidateRectClipsToTheClientArea)
{
    // Starts to the right of the 400 wide client area, so nothing is left of it and the window
    // gets no call. The next one spans x from -10 to 20 and y from 290 to 320, which is cut to 0
    // to 20 and 290 to 300.
    m_Root->InvalidateRect({500, 10, 20, 20});
    m_Root->InvalidateRect({-10, 290, 30, 30});
    RectRegion taken;
    m_Root->TakeDirtyRegion(taken);
    EXPECT_EQ(m_Window.calls, (std::vector<std::string>{"invalidate 0,290 20x10"}));
    RectRegion::Rect bounds{};
    ASSERT_TRUE(taken.GetBounds(bounds));
    // The region keeps edges (left, top, right, bottom) where the window call has a size, so the
    // same area reads 20x10 there and ends at 20 and 300 here.
    EXPECT_EQ(bounds, (RectRegion::Rect{0, 290, 20, 300}));

    m_Root->SetRedrawAll();
    m_Root->TakeDirtyRegion(taken);
    ASSERT_TRUE(taken.GetBounds(bounds));
    EXPECT_EQ(bounds, (RectRegion::Rect{0, 0, 400, 300}));
    // Taking the region also empties it, even after a request to redraw everything; a second take
    // finds no rectangles.
    m_Root->TakeDirtyRegion(taken);
    EXPECT_EQ(taken.GetCount(), 0);
}

TEST_F(RootWindowTest, AControlWithoutATipOfItsOwnShowsItsParentsWhenItDefersToIt)
{
    m_A->toolTip = Text(u"Tip of a");
    RCPtr<RecordingControl> inner = MakeControl(m_A, "inner", m_Log, {5, 5, 20, 20});
    // Goes to an empty part of top first, so that each call enters inner anew and the tool tip is
    // looked up with the current settings. The point (20,20) is (10,10) in a and (5,5) in inner,
    // well within its 20x20.
    auto hoverInner = [&] {
        m_Window.cursor = {250, 150};
        m_Root->OnMouseMove({250, 150}, 0, 0);
        m_Window.cursor = {20, 20};
        m_Root->OnMouseMove({20, 20}, 0, 0);
        return m_Root->GetToolTipOwner();
    };
    // Without the flag, a's tip is not borrowed even though the pointer is inside a as well.
    EXPECT_TRUE(hoverInner() == nullptr);

    inner->SetUseParentToolTip(true);
    EXPECT_TRUE(hoverInner() == m_A);

    // A tip of its own wins over the flag.
    inner->toolTip = Text(u"Tip of inner");
    EXPECT_TRUE(hoverInner() == inner);
}

// Focus and capture are put on b and the hover on a, so that each holder has something to lose.
// The tool tip owner is the exception and stays at a.
TEST_F(RootWindowTest, SetMainControlNullClearsTheHoldersButTheToolTipOwner)
{
    m_A->toolTip = Text(u"Tip");
    m_Window.cursor = {20, 20};
    m_Root->OnMouseMove({20, 20}, 0, 0);
    m_Root->SetFocusControl(m_B);
    m_Root->SetCaptureControl(m_B);
    m_Root->SetMainControl(nullptr);
    EXPECT_TRUE(m_Root->GetMainControl() == nullptr);
    EXPECT_TRUE(m_Root->GetFocusControl() == nullptr);
    EXPECT_TRUE(m_Root->GetHoverControl() == nullptr);
    EXPECT_TRUE(m_Root->GetCaptureControl() == nullptr);
    EXPECT_TRUE(m_Root->GetToolTipOwner() == m_A);
}

TEST_F(RootWindowTest, TabInOneWindowWrapsItsFocus)
{
    // The step to the next window goes through the application's list of root windows, so the
    // window has to be on it; it is taken off again at the end so that the list does not keep it.
    App().AddRootWindow(m_Root);
    m_Root->ActivateNextRootWindow(CreateKeyParam(KeyCode::FromVirtualKey(VK_TAB, true, false, 0), false));
    m_Root->ActivateNextRootWindow(
        CreateKeyParam(KeyCode::FromVirtualKey(VK_TAB, true, false, KeyCode::kFlagShift), false));
    // With a single window the next one is the window itself: its focus control loses the focus
    // and gets it back, forward for Tab and backward with Shift.
    EXPECT_EQ(m_Log, (Log{"top focus lost", "top focus", "top focus lost", "top focus backward"}));
    // A modal window keeps Tab to itself: the log stays at the four entries from before.
    m_Window.modal = true;
    m_Root->ActivateNextRootWindow(CreateKeyParam(KeyCode::FromVirtualKey(VK_TAB, true, false, 0), false));
    EXPECT_EQ(m_Log.size(), 4u);
    App().RemoveRootWindow(m_Root);
}

TEST_F(RootWindowTest, TabAcrossThreeWindowsWrapsAtBothEnds)
{
    // Declared before the root windows that point to them, so they are destroyed after them.
    FakeWindow windows[3];
    RCPtr<LRootWindow> roots[3];
    for (int i = 0; i < 3; ++i)
    {
        // Only the last window is active, which puts the first Tab at the end of the list: the
        // next one is window 0.
        windows[i].active = i == 2;
        roots[i] = new LRootWindow(m_Renderer, &windows[i]);
        App().AddRootWindow(roots[i]);
    }
    ConstRCPtr<LKeyParam> tab = CreateKeyParam(KeyCode::FromVirtualKey(VK_TAB, true, false, 0), false);
    ConstRCPtr<LKeyParam> backTab =
        CreateKeyParam(KeyCode::FromVirtualKey(VK_TAB, true, false, KeyCode::kFlagShift), false);
    roots[2]->ActivateNextRootWindow(tab);
    EXPECT_EQ(windows[0].calls, (std::vector<std::string>{"set focus"}));
    // The fake does not activate itself when asked for the focus, so the test moves the flags by
    // hand before stepping back from window 0 to window 2.
    windows[2].active = false;
    windows[0].active = true;
    roots[0]->ActivateNextRootWindow(backTab);
    EXPECT_EQ(windows[2].calls, (std::vector<std::string>{"set focus"}));
    // A step in the wrong direction would land on the middle window in either case.
    EXPECT_TRUE(windows[1].calls.empty());
    for (const RCPtr<LRootWindow>& root : roots)
    {
        App().RemoveRootWindow(root);
    }
}

TEST_F(RootWindowTest, EndWindowWaitsForTheIdleStep)
{
    EXPECT_EQ(m_Root->EndWindow(7), 0);
    // The request is accepted at once, but the OS window hears of it only in ProcessIdle, and just
    // once: the second idle step adds no call.
    EXPECT_TRUE(m_Window.calls.empty());
    m_Root->ProcessIdle(false);
    EXPECT_EQ(m_Window.calls, (std::vector<std::string>{"end 7"}));
    m_Root->ProcessIdle(false);
    EXPECT_EQ(m_Window.calls.size(), 1u);
    // The main control is not a dialog here, so closing asks nobody and ends the window with 0.
    m_Root->Close();
    m_Root->ProcessIdle(false);
    EXPECT_EQ(m_Window.calls.back(), "end 0");

    // Without an OS window there is nothing to end, and the call fails right away instead of
    // waiting for the idle step.
    RCPtr<LRootWindow> detached(new LRootWindow(m_Renderer, nullptr));
    EXPECT_EQ(detached->EndWindow(1), E_FAIL);
}

// Logs the moment of closing together with the result the dialog has by then, so the test can tell
// that the result is set before OnClosed runs.
class ClosingDialog : public LDialog
{
public:
    ClosingDialog(Log& log) : LDialog(nullptr, Text(u"dialog")), m_Log(log) {}
    void OnClosed() override { m_Log.push_back("closed " + std::to_string(GetResult())); }

private:
    Log& m_Log;
};

// Keeps just the ID text of each delivery, in order and with repeats, so that a test can compare
// the whole sequence in one expectation.
std::vector<std::string> IdsOf(const std::vector<notifytest::Delivery>& deliveries)
{
    std::vector<std::string> ids;
    for (const notifytest::Delivery& delivery : deliveries)
    {
        ids.push_back(GetNotificationIDText(delivery.id).ToUTF8().GetString());
    }
    return ids;
}

TEST_F(RootWindowTest, DialogCloseCanBeCancelledElseEndsTheWindow)
{
    RCPtr<ClosingDialog> dialog(new ClosingDialog(m_Log));
    m_Root->SetMainControl(dialog);
    // Emptied after the new main control is set, so that the checks below speak of closing alone.
    m_Window.calls.clear();
    std::vector<notifytest::Delivery> deliveries;
    RCPtr<notifytest::RecordingClient> listener(new notifytest::RecordingClient("listener", &deliveries));
    bool cancel = true;
    // Captures the flag by reference, so changing it later changes the answer to the next close.
    // The cast yields null for any other parameter type, and such a notification is left as it is.
    listener->action = [&cancel](const ConstRCPtr<LNotification>& notification) {
        if (auto* args = dynamic_cast<LCancelArgs*>(notification->GetParameter().GetMutable()))
        {
            args->cancel = cancel;
        }
    };
    listener->Register(RCPtr<LNotificationDistributor>(dialog.Get()), u"NID_DIALOG_CLOSING");
    listener->Register(RCPtr<LNotificationDistributor>(dialog.Get()), u"NID_DIALOG_CLOSED");

    m_Root->Close();
    m_Root->ProcessIdle(false);
    EXPECT_EQ(IdsOf(deliveries), (std::vector<std::string>{"NID_DIALOG_CLOSING"}));
    EXPECT_TRUE(m_Window.calls.empty());

    cancel = false;
    m_Root->Close();
    // Both notifications and OnClosed happen inside Close, before any idle step. The earlier
    // refusal leaves no trace: the dialog is asked again from the start. Only the end of the OS
    // window waits for ProcessIdle.
    EXPECT_EQ(IdsOf(deliveries),
              (std::vector<std::string>{"NID_DIALOG_CLOSING", "NID_DIALOG_CLOSING", "NID_DIALOG_CLOSED"}));
    EXPECT_EQ(m_Log, Log{"closed 2"});
    m_Root->ProcessIdle(false);
    // The window ends with the dialog's own result, the same 2 that OnClosed logged.
    EXPECT_EQ(m_Window.calls, (std::vector<std::string>{"end 2"}));
    listener->UnregisterAll();
}

TEST_F(RootWindowTest, PaintWalksTheTreeWithEachChildsOriginClipAndOpacityInZOrder)
{
    RCPtr<RecordingControl> inner = MakeControl(m_A, "inner", m_Log, {5, 5, 20, 20});
    // Puts b below a although it was added later, so the drawing order has to come from the Z
    // order and not from the list that Draw fills.
    m_B->GetLayout()->SetZOrder(-1);
    m_A->SetOpacity(0.5f);
    RCPtr<LRenderContextInfo> context;
    ConstRCPtr<LRenderContextInfo> held;
    m_Renderer->InitRenderContextInfo({0, 0, 400, 300}, nullptr, false, &held);
    m_Renderer->RenderStart(held);
    // A frame left unbalanced by someone else: dropped, not left to blank the window.
    m_Renderer->PushState();
    m_Renderer->PushState();
    // Drops the calls made by the setup, so that the list holds only what Paint does.
    m_Renderer->ClearCalls();

    RectRegion region;
    // Smaller than the client area on purpose: the top control's clip becomes 250x150, while a, b
    // and inner lie wholly inside it and keep their full rectangles.
    region.AddRect(RectRegion::Rect{0, 0, 250, 150});
    m_Root->Paint(region);
    m_Renderer->RenderFinish(held);

    std::vector<std::string> drawn;
    for (const RecordedCall& call : m_Renderer->GetCalls())
    {
        if (call.operation == "FillRect")
        {
            // Keeps the arguments up to the first closing bracket, which is the rectangle, and
            // leaves the colour out. Origin, clip and opacity are the renderer's state at the time
            // of the call.
            drawn.push_back(call.arguments.substr(0, call.arguments.find(')') + 1) + " at " +
                            std::to_string(static_cast<int>(call.origin.x)) + "," +
                            std::to_string(static_cast<int>(call.origin.y)) + " clip " +
                            std::to_string(static_cast<int>(call.clip.x)) + "," +
                            std::to_string(static_cast<int>(call.clip.y)) + " " +
                            std::to_string(static_cast<int>(call.clip.width)) + "x" +
                            std::to_string(static_cast<int>(call.clip.height)) + " opacity " +
                            std::to_string(call.opacity));
        }
    }
    // b (Z order -1) before a; inner inside a.
    // Each child is drawn with its parent's client origin in window coordinates and its own
    // rectangle as the clip.
    EXPECT_EQ(drawn, (std::vector<std::string>{
                         "(0, 0, 400, 300) at 0,0 clip 0,0 250x150 opacity 1.000000",
                         "(100, 10, 50, 50) at 0,0 clip 100,10 50x50 opacity 1.000000",
                         "(10, 10, 50, 50) at 0,0 clip 10,10 50x50 opacity 0.500000",
                         "(5, 5, 20, 20) at 10,10 clip 5,5 20x20 opacity 1.000000",
                     }));
    // Painting must not ask for more painting: a request to invalidate or redraw from in here
    // would show up in this list.
    EXPECT_TRUE(m_Window.calls.empty());
}

// Fills its rectangle red at the renderer's current opacity. The back ends leave the state's
// opacity to what draws, so this is how a half-transparent control shows it in pixels.
class VeilControl : public RecordingControl
{
public:
    using RecordingControl::RecordingControl;
    OVRESULT Draw(const RCPtr<LRenderer>& renderer, const RectRegion&, RCPtrArray<LControl, 4, 0>&,
                  bool) override
    {
        // Asks the renderer it was handed, not the one its window was made with. An opacity set in
        // the wrong context would therefore show up in the colour; without a context the fill is
        // opaque.
        const LRenderContextInfo* context = renderer->GetCurrentContext();
        const float opacity = context != nullptr ? context->GetState().opacity : 1.0f;
        renderer->FillRect({static_cast<LONG>(GetX()), static_cast<LONG>(GetY()),
                            static_cast<LONG>(GetWidth()), static_cast<LONG>(GetHeight())},
                           {1, 0, 0, opacity}, true);
        return 0;
    }
};

// A window class needs a procedure; this one leaves every message to the default handling.
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// The paint walk through another renderer gives each child its opacity in that renderer's own
// context: a half-transparent child painted through a second renderer into a second window blends
// as the window's own paint blends it (set in the window's own context, the second renderer's
// fresh one drew it opaque).
TEST_F(RootWindowTest, PaintThroughAnotherRendererBlendsAHalfTransparentChild)
{
    constexpr LONG kWidth = 80;
    constexpr LONG kHeight = 60;
    sim::StartGdiplus();
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &PlainProc;
    windowClass.lpszClassName = u"PaintTestWindow";
    RegisterClassW(&windowClass);
    HWND windows[2] = {};
    RCPtr<LRenderer> renderers[2];
    for (int i = 0; i < 2; ++i)
    {
        windows[i] = CreateWindowExW(0, u"PaintTestWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                                     nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(windows[i], nullptr);
        // Each renderer is tied to its own window, so what the two paints leave behind can be read
        // back separately.
        renderers[i] = LRenderer::Create(LRenderer::kGdiPlus, {0, 0, kWidth, kHeight}, windows[i]);
    }
    // The root window still talks to a fake; the real windows only supply surfaces to draw on.
    FakeWindow window;
    window.clientSize = {kWidth, kHeight};
    RCPtr<LRootWindow> root(new LRootWindow(renderers[0], &window));
    RCPtr<RecordingControl> top = MakeControl(nullptr, "top", m_Log, {0, 0, kWidth, kHeight});
    RCPtr<VeilControl> veil(new VeilControl(top, "veil", m_Log, {20, 10, 40, 30}));
    veil->SetOpacity(0.5f);
    root->SetMainControl(top);

    // The window's own paint into the first window, then the walk through the second renderer.
    for (int i = 0; i < 2; ++i)
    {
        ConstRCPtr<LRenderContextInfo> context;
        const RectT<LONG> client{0, 0, kWidth, kHeight};
        ASSERT_EQ(renderers[i]->InitRenderContextInfo(client, windows[i], false, &context), 0);
        RectRegion region;
        region.AddRect(RectRegion::Rect{0, 0, kWidth, kHeight});
        // The update region is filled before RenderStart, with the same full rectangle that is
        // handed to Paint below.
        context.GetMutable()->GetUpdateRegion().Append(region);
        renderers[i]->RenderStart(context);
        if (i == 0)
        {
            // Uses the renderer the root window was made with, which is renderers[0]; the other
            // branch passes renderers[1] for this one call.
            root->Paint(region);
        }
        else
        {
            root->Paint(region, renderers[i]);
        }
        renderers[i]->RenderFinish(context);
    }

    const sim::SurfaceView own = sim::WindowSurface(windows[0]);
    const sim::SurfaceView fresh = sim::WindowSurface(windows[1]);
    for (const sim::SurfaceView& surface : {own, fresh})
    {
        ASSERT_TRUE(surface.width == kWidth && surface.height == kHeight);
    }
    // Pixels lie row after row without gaps: (40,25) in a surface 80 wide is index 25 * 80 + 40 =
    // 2040.
    const auto at = [](const sim::SurfaceView& surface, LONG x, LONG y) {
        return surface.pixels[static_cast<size_t>(y * surface.width + x)];
    };
    // Half of the red over the white top control: red stays full, green and blue half.
    EXPECT_EQ(at(own, 0, 0), 0xFFFFFFFFu);
    // A point inside the veil, which covers x 20 to 59 and y 10 to 39. The upper 16 bits are alpha
    // and red, both full. Half of 255 is 127.5, so green may lie up to 2 away from 0x80 to leave
    // room for rounding.
    const std::uint32_t blend = at(own, 40, 25);
    EXPECT_EQ(blend >> 16, 0xFFFFu) << std::hex << blend;
    EXPECT_NEAR(static_cast<int>(blend >> 8 & 0xFF), 0x80, 2) << std::hex << blend;
    int wrong = 0;
    for (LONG y = 0; y < kHeight; ++y)
    {
        for (LONG x = 0; x < kWidth; ++x)
        {
            // Counts every differing pixel but describes only the first three, so a wholly wrong
            // surface does not flood the output with 4800 messages.
            if (at(fresh, x, y) != at(own, x, y) && ++wrong <= 3)
            {
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << at(fresh, x, y)
                              << ", the window's own " << at(own, x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Detaches the controls from the root window while the windows still exist; those are
    // destroyed last.
    root->SetMainControl(nullptr);
    for (HWND made : windows)
    {
        DestroyWindow(made);
    }
}
} // namespace
} // namespace windowtest
