/*
 * Feeds simulated mouse and keyboard input to a few overlapping windows and checks which window
 * gets which message, with what key state and coordinates. Input calls put the events in,
 * PumpUntilIdle delivers them, and the log of the window procedure is then compared with what
 * Windows would send. Where the state during a message matters, a test sets s_Handler, which runs
 * inside the window procedure. Other tests look at capture, focus, activation, stacking order and
 * cursors. They share one layout of a back window, a front window over part of it and a child in
 * the front one.
 */
#include "tests/ui/UiFixture.h"

#include <array>
#include <functional>

namespace sim
{
namespace
{

class InputTest : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        RegisterLogClass();
        // Rectangles hold edges, not sizes. The back window covers 0 to 299, the front one 100 to
        // 199 and the child, placed within the front one, 110 to 139 on the screen. The front
        // window is made later and so lies on top and is active.
        m_Back = CreateLogWindow(WS_POPUP | WS_VISIBLE, {0, 0, 300, 300});
        m_Front = CreateLogWindow(WS_POPUP | WS_VISIBLE, {100, 100, 200, 200});
        m_Child = CreateLogWindow(WS_CHILD | WS_VISIBLE, {10, 10, 40, 40}, m_Front);
        // Creation messages are handled and dropped, so a test sees just what it causes itself.
        PumpUntilIdle();
        ClearLog();
    }

    HWND m_Back = nullptr;
    HWND m_Front = nullptr;
    HWND m_Child = nullptr;
};

TEST_F(InputTest, WindowFromPointTakesTheTopmostDeepestVisibleWindow)
{
    struct Case
    {
        POINT point;
        HWND expected;
    };
    // The points fall on the back window alone, on the front one beside its child, on the child,
    // and on the back window's last pixel.
    const Case cases[] = {
        {{50, 50}, m_Back},
        {{150, 150}, m_Front},
        {{115, 115}, m_Child},
        {{299, 299}, m_Back},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(WindowFromPoint(c.point), c.expected) << c.point.x << "," << c.point.y;
    }
    // Right and bottom edges are exclusive, so 300 is already outside.
    EXPECT_EQ(WindowFromPoint({300, 300}), nullptr);
    SetWindowPos(m_Back, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint({150, 150}), m_Back);
    // A hidden window is passed over, though it is still first in the stacking order.
    ShowWindow(m_Back, SW_HIDE);
    EXPECT_EQ(WindowFromPoint({150, 150}), m_Front);
}

TEST_F(InputTest, CaptureRoutesTheMouseAndReportsItsLoss)
{
    EXPECT_EQ(SetCapture(m_Front), nullptr);
    Input::MoveTo({20, 30}); // over the back window, captured by the front one
    PumpUntilIdle();
    auto moves = Logged(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].window, m_Front);
    // Captured moves use the capturing window's client coordinates, which may be negative: 20 -
    // 100 = -80. GET_X_LPARAM keeps the sign, where LOWORD would give 65456.
    EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 20 - 100);
    EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), 30 - 100);

    EXPECT_EQ(SetCapture(m_Back), m_Front);
    const auto changed = Logged(WM_CAPTURECHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].window, m_Front);
    // The window losing the capture is told who takes it.
    EXPECT_EQ(reinterpret_cast<HWND>(changed[0].lParam), m_Back);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    // Releasing counts as a loss too, so the back window adds a second notice.
    EXPECT_EQ(Logged(WM_CAPTURECHANGED).size(), 2u);
}

TEST_F(InputTest, FocusAndActivationComeInPairs)
{
    // Starts from a known state, with the back window active and its messages dropped from the
    // log.
    SetActiveWindow(m_Back);
    ClearLog();
    SetFocus(m_Child);
    // The front window becomes active, then focus moves to its child.
    std::vector<std::pair<HWND, UINT>> order;
    for (const LoggedMessage& item : Logged())
    {
        if (item.message == WM_ACTIVATE || item.message == WM_SETFOCUS || item.message == WM_KILLFOCUS)
        {
            order.emplace_back(item.window, item.message);
        }
    }
    // The old side loses focus and activation before the new side gains them. The front window
    // holds the focus for a moment, as activation gives it, and then passes it on to the child.
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{m_Back, WM_KILLFOCUS},
                                                         {m_Back, WM_ACTIVATE},
                                                         {m_Front, WM_ACTIVATE},
                                                         {m_Front, WM_SETFOCUS},
                                                         {m_Front, WM_KILLFOCUS},
                                                         {m_Child, WM_SETFOCUS}}));
    EXPECT_EQ(GetActiveWindow(), m_Front);
    EXPECT_EQ(GetFocus(), m_Child);
    // WM_KILLFOCUS names the window that takes the focus next.
    EXPECT_EQ(Logged(WM_KILLFOCUS).back().wParam, reinterpret_cast<WPARAM>(m_Child));
}

// A window restored from minimised takes the keyboard when it is the active one, however it became
// active: by the restore itself, or while still minimised (the screen's focus coming first, which
// gives no focus to a minimised window). A restore that does not activate leaves the focus where it is.
TEST_F(InputTest, ARestoredActiveWindowTakesTheKeyboard)
{
    struct Case
    {
        const char* what;
        // Run while the front window is minimised; it must leave the window restored.
        std::function<void()> restore;
        HWND focus;
    };
    const Case cases[] = {
        {"restored", [&] { SendMessageW(m_Front, WM_SYSCOMMAND, SC_RESTORE, 0); }, m_Front},
        {"activated while minimised, then restored",
         [&] {
             // Makes the minimised window active without giving it the focus, so the restore that
             // follows has to do that.
             Input::Activate(m_Front);
             ASSERT_EQ(GetFocus(), nullptr);
             SendMessageW(m_Front, WM_SYSCOMMAND, SC_RESTORE, 0);
         },
         m_Front},
        {"restored without activation",
         [&] {
             // Moves the focus away first, so a restore that wrongly activates would be seen
             // taking it back.
             SetFocus(m_Back);
             ShowWindow(m_Front, SW_SHOWNOACTIVATE);
         },
         m_Back},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Brings the front window back into focus whatever the previous row left, since the rows
        // share the windows.
        SetFocus(m_Front);
        SendMessageW(m_Front, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_NE(IsIconic(m_Front), FALSE);
        // A minimised window does not keep the keyboard focus.
        ASSERT_EQ(GetFocus(), nullptr);
        c.restore();
        EXPECT_EQ(IsIconic(m_Front), FALSE);
        EXPECT_EQ(GetFocus(), c.focus);
    }
}

TEST_F(InputTest, WheelDeltasArriveOneMessagePerCallWithKeysAndScreenPoint)
{
    Input::MoveTo({150, 160});
    Input::KeyDown(VK_CONTROL);
    // Three steps of 40 make up one notch of 120. They must arrive as they are, neither added up
    // nor held back until a full notch is reached.
    for (int i = 0; i < 3; ++i)
    {
        Input::Wheel(40);
    }
    Input::Wheel(-360);
    Input::HorizontalWheel(120);
    PumpUntilIdle();
    const auto wheels = Logged(WM_MOUSEWHEEL);
    ASSERT_EQ(wheels.size(), 4u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[i].wParam), 40);
        EXPECT_EQ(GET_KEYSTATE_WPARAM(wheels[i].wParam), MK_CONTROL);
        // Wheel messages carry screen coordinates, unlike mouse moves; client coordinates of the
        // front window would be (50, 60).
        EXPECT_EQ(GET_X_LPARAM(wheels[i].lParam), 150);
        EXPECT_EQ(GET_Y_LPARAM(wheels[i].lParam), 160);
    }
    // A large delta stays one message and is not split into notches.
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[3].wParam), -360);
    EXPECT_EQ(Logged(WM_MOUSEHWHEEL).size(), 1u);
}

TEST_F(InputTest, KeyStateIsThatOfTheMessageBeingProcessed)
{
    SetFocus(m_Front);
    std::vector<std::pair<SHORT, SHORT>> seen; // (shift, left shift) at each key message
    // Asks for the key state while each message is being handled. All three events are queued
    // before any is delivered, so a state that followed the input instead of the messages would
    // already show the key as up.
    s_Handler = [&](const LoggedMessage& item, LRESULT&) {
        if (item.message == WM_KEYDOWN || item.message == WM_KEYUP)
        {
            seen.emplace_back(GetKeyState(VK_SHIFT), GetKeyState(VK_LSHIFT));
        }
        return false;
    };
    Input::KeyDown(VK_SHIFT);
    Input::KeyDown(VK_SHIFT); // auto-repeat
    Input::KeyUp(VK_SHIFT);
    PumpUntilIdle();
    ASSERT_EQ(seen.size(), 3u);
    // The high bit of GetKeyState means the key is down.
    EXPECT_EQ(seen[0].first & 0x8000, 0x8000);
    // The generic shift key sets the left side's state as well.
    EXPECT_EQ(seen[1].second & 0x8000, 0x8000);
    EXPECT_EQ(seen[2].first & 0x8000, 0);
    const auto downs = Logged(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 2u);
    // KF_REPEAT tells whether the key was already down before the message, so the second press has
    // it and the first does not.
    EXPECT_EQ(HIWORD(downs[0].lParam) & KF_REPEAT, 0);
    EXPECT_EQ(HIWORD(downs[1].lParam) & KF_REPEAT, KF_REPEAT);
    EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(VK_SHIFT));

    ClearLog();
    // With Alt held, keys arrive as WM_SYSKEYDOWN, Alt itself included.
    Input::KeyDown(VK_MENU);
    Input::KeyDown('X');
    PumpUntilIdle();
    const auto system = Logged(WM_SYSKEYDOWN);
    ASSERT_EQ(system.size(), 2u);
    EXPECT_EQ(HIWORD(system[1].lParam) & KF_ALTDOWN, KF_ALTDOWN);
}

TEST_F(InputTest, ClickActivatesAndDoubleClickNeedsTheClassStyle)
{
    EXPECT_EQ(GetActiveWindow(), m_Front);
    // Here the back window is not covered, so the click lands on it and makes it active.
    Input::MoveTo({50, 60});
    Input::DoubleClick(VK_LBUTTON);
    PumpUntilIdle();
    EXPECT_EQ(GetActiveWindow(), m_Back);
    std::vector<UINT> buttons;
    for (const LoggedMessage& item : Logged())
    {
        // The three left button messages have consecutive numbers, so a range picks them out.
        if (item.window == m_Back && item.message >= WM_LBUTTONDOWN && item.message <= WM_LBUTTONDBLCLK)
        {
            buttons.push_back(item.message);
            EXPECT_EQ(GET_X_LPARAM(item.lParam), 50);
        }
    }
    // The second press comes as a double click in place of another WM_LBUTTONDOWN; Windows does
    // that for classes that ask for it.
    EXPECT_EQ(buttons, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    EXPECT_EQ(Logged(WM_LBUTTONDOWN)[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
}

TEST_F(InputTest, CursorsAreSharedSystemHandlesAndSetCursorAnswersThePrevious)
{
    const LPCWSTR names[] = {IDC_ARROW,   IDC_IBEAM,    IDC_WAIT,        IDC_CROSS,  IDC_UPARROW,
                             IDC_SIZEALL, IDC_SIZENWSE, IDC_SIZENESW,    IDC_SIZEWE, IDC_SIZENS,
                             IDC_NO,      IDC_HAND,     IDC_APPSTARTING, IDC_HELP};
    std::vector<HCURSOR> cursors;
    for (LPCWSTR name : names)
    {
        HCURSOR cursor = LoadCursorW(nullptr, name);
        EXPECT_NE(cursor, nullptr);
        // Loading a system cursor again gives the same handle, and the count below shows that no
        // two names share one.
        EXPECT_EQ(cursor, LoadCursorW(nullptr, name));
        EXPECT_EQ(std::count(cursors.begin(), cursors.end(), cursor), 0);
        cursors.push_back(cursor);
    }
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
    SetCursor(cursors[0]);
    EXPECT_EQ(SetCursor(cursors[1]), cursors[0]);
    // Moving over a window sets its class cursor.
    SetClassLongPtrW(m_Front, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursors[5]));
    Input::MoveTo({150, 150});
    PumpUntilIdle();
    // SetCursor returns the cursor it replaces, which here must be the one the move put in place.
    EXPECT_EQ(SetCursor(nullptr), cursors[5]);
}

// Each modifier sets its generic and its own side's state, reaches mouse messages as MK_ flags
// where Windows has one, and leaves with its release.
TEST_F(InputTest, ModifiersKeepGenericAndSideStatesAndMarkMouseMessages)
{
    // The key pressed, the code that stands for both sides, the opposite side, and the flag
    // expected in mouse messages.
    struct Case
    {
        int key;
        int generic;
        int other; // the other side, never down
        WPARAM mouseFlag;
    };
    // Alt and the Windows keys have no MK_ flag, hence 0. The Windows keys have no code for both
    // sides either, so their own is used twice.
    const Case cases[] = {
        {VK_RSHIFT, VK_SHIFT, VK_LSHIFT, MK_SHIFT},       {VK_LCONTROL, VK_CONTROL, VK_RCONTROL, MK_CONTROL},
        {VK_RCONTROL, VK_CONTROL, VK_LCONTROL, MK_CONTROL}, {VK_RMENU, VK_MENU, VK_LMENU, 0},
        {VK_LWIN, VK_LWIN, VK_RWIN, 0},                    {VK_RWIN, VK_RWIN, VK_LWIN, 0},
    };
    SetFocus(m_Front);
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.key);
        std::vector<std::array<SHORT, 3>> seen; // (key, generic, other) at each message
        s_Handler = [&](const LoggedMessage& message, LRESULT&) {
            // Three messages are noted per row: the move with the key down, the release and the
            // move after it. The release of Alt may come as the system kind, so both kinds are
            // accepted.
            if (message.message == WM_MOUSEMOVE || message.message == WM_KEYUP || message.message == WM_SYSKEYUP)
            {
                seen.push_back({GetKeyState(item.key), GetKeyState(item.generic), GetKeyState(item.other)});
            }
            return false;
        };
        ClearLog();
        Input::KeyDown(item.key);
        Input::MoveTo({150, 160});
        Input::KeyUp(item.key);
        // One pixel further, so it is a real move; the next row's 150 differs from it again.
        Input::MoveTo({151, 160});
        PumpUntilIdle();
        const auto moves = Logged(WM_MOUSEMOVE);
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(moves[0].wParam, item.mouseFlag);
        EXPECT_EQ(moves[1].wParam, 0u);
        ASSERT_EQ(seen.size(), 3u);
        // The first entry is the move with the key held, the third the move after the release. The
        // second, the release itself, is only counted.
        EXPECT_EQ(seen[0][0] & 0x8000, 0x8000);
        EXPECT_EQ(seen[0][1] & 0x8000, 0x8000);
        EXPECT_EQ(seen[0][2] & 0x8000, 0);
        EXPECT_EQ(seen[2][0] & 0x8000, 0);
        EXPECT_EQ(seen[2][1] & 0x8000, 0);
    }
}

TEST_F(InputTest, PointerPositionCursorCountAndCoordinateConversion)
{
    ASSERT_TRUE(SetCursorPos(160, 170));
    PumpUntilIdle();
    POINT pointer = {};
    ASSERT_TRUE(GetCursorPos(&pointer));
    EXPECT_EQ(pointer.x, 160);
    EXPECT_EQ(pointer.y, 170);
    const auto moves = Logged(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u); // moving the pointer is a move of the user's
    EXPECT_EQ(moves[0].window, m_Front);
    // Relative to the front window's corner at (100, 100).
    EXPECT_EQ(moves[0].lParam, MAKELPARAM(60, 70));

    const int shown = ShowCursor(FALSE);
    // ShowCursor returns the new count, so hiding and showing again ends one above the hidden
    // count, whatever it was at the start.
    EXPECT_EQ(ShowCursor(TRUE), shown + 1);

    POINT point = {125, 130};
    ASSERT_TRUE(ScreenToClient(m_Child, &point));
    // The child's corner is at (110, 110) on the screen, so (125, 130) becomes (15, 20), and
    // converting back restores it.
    EXPECT_EQ(point.x, 15);
    EXPECT_EQ(point.y, 20);
    ASSERT_TRUE(ClientToScreen(m_Child, &point));
    EXPECT_EQ(point.x, 125);
    EXPECT_EQ(point.y, 130);
}

// Topmost windows stay above the others until they leave the topmost band.
TEST_F(InputTest, TopmostWindowsStayAboveUntilMadeNotTopmost)
{
    ASSERT_TRUE(SetWindowPos(m_Back, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_EQ(WindowFromPoint({150, 150}), m_Back);
    EXPECT_NE(GetWindowLongPtrW(m_Back, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    // Raises the front window only among ordinary windows, below the topmost one.
    BringWindowToTop(m_Front);
    EXPECT_EQ(WindowFromPoint({150, 150}), m_Back);
    // Covers 140 to 159, so it includes the probed point, yet a new window also starts below the
    // topmost band.
    HWND later = CreateLogWindow(WS_POPUP | WS_VISIBLE, {140, 140, 160, 160});
    EXPECT_EQ(WindowFromPoint({150, 150}), m_Back);

    ASSERT_TRUE(SetWindowPos(m_Back, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_EQ(GetWindowLongPtrW(m_Back, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(WindowFromPoint({150, 150}), m_Back); // still first of the ordinary windows
    BringWindowToTop(later);
    EXPECT_EQ(WindowFromPoint({150, 150}), later);
    // From here the back window has no privilege left, and the front one can cover both others.
    ASSERT_TRUE(SetWindowPos(m_Front, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_EQ(WindowFromPoint({150, 150}), m_Front);
}

} // namespace
} // namespace sim

namespace sim
{
namespace
{
// The dragged frame is offered to the window through WM_SIZING, and the rectangle it leaves there
// is the one that gets applied.
TEST_F(InputTest, FrameDragProposesTheRectangleAndTakesTheWindowsAnswer)
{
    s_Handler = [](const LoggedMessage& message, LRESULT& result) {
        if (message.message == WM_SIZING)
        {
            // The window keeps a width of at least 150.
            auto* rect = reinterpret_cast<RECT*>(message.lParam);
            // The drag proposes 180 - 100 = 80 wide, so the right edge moves from 180 to 100 + 150
            // = 250.
            rect->right = std::max(rect->right, rect->left + 150);
            // TRUE is the message's own answer that it was handled; returning true makes the
            // handler's result the one that counts.
            result = TRUE;
            return true;
        }
        return false;
    };
    Input::Resize(m_Front, {100, 100, 180, 260}, WMSZ_BOTTOMRIGHT);
    PumpUntilIdle();
    s_Handler = nullptr;
    auto sizing = Logged(WM_SIZING);
    ASSERT_EQ(sizing.size(), 1u);
    EXPECT_EQ(sizing[0].wParam, static_cast<WPARAM>(WMSZ_BOTTOMRIGHT));
    RECT rect = {};
    GetWindowRect(m_Front, &rect);
    EXPECT_EQ(rect.right - rect.left, 150);
    // The handler touched the width alone, so the proposed bottom edge stands.
    EXPECT_EQ(rect.bottom, 260);
    EXPECT_EQ(GetActiveWindow(), m_Front);
    EXPECT_EQ(Logged(WM_SIZE).size(), 1u);
}

TEST_F(InputTest, CloseBoxClickSendsTheCloseCommand)
{
    // The click goes through the usual chain: a press on the frame with HTCLOSE, the SC_CLOSE
    // command, and then the closing itself. The log is checked at the first two links and the
    // window's end at the last.
    Input::ClickCloseBox(m_Front);
    PumpUntilIdle();
    auto commands = Logged(WM_SYSCOMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, static_cast<WPARAM>(SC_CLOSE));
    auto downs = Logged(WM_NCLBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(HTCLOSE));
    // Default processing closes the window.
    EXPECT_FALSE(IsWindow(m_Front));
}

TEST_F(InputTest, EndDialogHidesAModalWindow)
{
    // EndDialog hides the window but does not destroy it, so the handle stays valid and destroying
    // is left to its owner.
    EXPECT_TRUE(EndDialog(m_Front, 3));
    EXPECT_FALSE(IsWindowVisible(m_Front));
    EXPECT_TRUE(IsWindow(m_Front));
    DestroyWindow(m_Child);
    // The value still holds the old handle, which no longer names a window.
    HWND gone = m_Child;
    EXPECT_FALSE(EndDialog(gone, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}
} // namespace
} // namespace sim
