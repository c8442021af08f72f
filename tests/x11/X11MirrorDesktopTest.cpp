#include "tests/x11/MirrorFixture.h"
#include "tests/x11/WindowKeptAbove.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim
{
namespace
{

// A window of another program's that takes the keyboard, shown at (x, y) where it asks to be.
::Window MapKeyboardWindow(Display* display, int x, int y, unsigned int width, unsigned int height)
{
    const ::Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0x00405060);
    HintPlacedWindow(display, window, x, y, true);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

bool ViewableOn(Display* display, ::Window window)
{
    XWindowAttributes attributes = {};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Asks the manager, as a pager does, to activate window (which de-iconifies it).
void ActivateFromPager(Display* pager, ::Window window)
{
    XEvent activate = {};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = window;
    activate.xclient.message_type = XInternAtom(pager, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2; // from a pager
    XSendEvent(pager, DefaultRootWindow(pager), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &activate);
}

// Asks the manager, as a pager does, to add (1) or remove (0) two states of window's.
void AskStates(Display* pager, ::Window window, long action, const char* first, const char* second)
{
    XEvent message = {};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(pager, "_NET_WM_STATE", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = action;
    message.xclient.data.l[1] = static_cast<long>(XInternAtom(pager, first, False));
    message.xclient.data.l[2] = static_cast<long>(XInternAtom(pager, second, False));
    message.xclient.data.l[3] = 2; // from a pager
    XSendEvent(pager, DefaultRootWindow(pager), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSync(pager, False);
}

// The program's own minimise and restore, round after round with moves between: minimised, the
// window is iconic under a manager (unmapped without one) and comes back at its place, where the
// program has it, with one WM_SIZE of each kind and nothing drifting.
TEST_F(X11MirrorDesktopTest, TheProgramsMinimiseAndRestoreReachTheScreenWithoutDrift)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    const auto showsAsTheProgramHasIt = [&] { return ShowsAsTheProgramHasIt(window); };
    ASSERT_TRUE(Settle("the window shown", showsAsTheProgramHasIt));
    const std::vector<LONG> start = ProgramPlace(window);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ClearLog();
        PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        PumpUntilIdle();
        ASSERT_NE(IsIconic(window), FALSE);
        ASSERT_TRUE(
            Settle("the window iconic under the manager, unmapped without one", showsAsTheProgramHasIt))
            << Described(window);
        PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        PumpUntilIdle();
        ASSERT_EQ(IsIconic(window), FALSE);
        ASSERT_TRUE(Settle("the window shown again where the program has it", showsAsTheProgramHasIt))
            << Described(window);
        RECT frame = {};
        GetWindowRect(window, &frame);
        SetWindowPos(window, nullptr, frame.left + 37, frame.top + 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ASSERT_TRUE(Settle("the window at the place the program moved it to", showsAsTheProgramHasIt))
            << Described(window);
        Quiesce();
        EXPECT_TRUE(ShowsAsTheProgramHasIt(window)) << Described(window);
        EXPECT_EQ(SizeKinds(), std::vector<WPARAM>({SIZE_MINIMIZED, SIZE_RESTORED}));
        EXPECT_EQ(Logged(WM_SYSCOMMAND).size(), 2u); // the two asked, none from the screen
    }
    EXPECT_EQ(ProgramPlace(window),
              std::vector<LONG>({start[0] + 3 * 37, start[1] + 3 * 23, start[2], start[3]}));
}

// A minimise and a restore the program takes in one pass, before the manager has acted on the
// first: the restore's map finds the window still mapped and does nothing, and the manager's
// iconify comes after it. The window ends shown where the program has it, restored, with no
// minimise of the screen's following; so too when the mirror had not read the show's notices yet.
TEST_F(X11MirrorDesktopTest, AMinimiseAndRestoreBeforeTheManagerActedLeaveTheWindowShown)
{
    for (const bool noticesRead : {true, false})
    {
        SCOPED_TRACE(noticesRead ? "the show's notices read" : "the show's notices unread");
        HWND window = CreateShownWindow({100, 80, 340, 260});
        if (noticesRead)
        {
            ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
        }
        else
        {
            ASSERT_TRUE(AwaitUntil("the window shown, its notices unread", [&] {
                return Viewable(window) && (!m_Managed || ManagersState(window) == NormalState);
            }));
        }
        ClearLog();
        {
            const auto held = HoldManager();
            PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
            PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
            PumpUntilIdle();
            XSync(X(), False); // the server has taken both before the manager goes on
        }
        ASSERT_EQ(IsIconic(window), FALSE);
        EXPECT_TRUE(Settle("the window shown and restored where the program has it", [&] {
            return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window);
        })) << Described(window);
        Quiesce();
        EXPECT_TRUE(IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window)) << Described(window);
        EXPECT_EQ(SizeKinds(), std::vector<WPARAM>({SIZE_MINIMIZED, SIZE_RESTORED}));
        DestroyWindow(window);
    }
}

// A place given to a minimised window (its restore place) is where the screen shows it after the
// restore: it is placed before it is shown.
TEST_F(X11MirrorDesktopTest, APlaceGivenWhileMinimisedIsWhereTheWindowComesBack)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    const std::vector<LONG> start = ProgramPlace(window);
    PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PumpUntilIdle();
    ASSERT_TRUE(Settle("the window minimised", [&] { return ShowsAsTheProgramHasIt(window); }))
        << Described(window);
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(window, &placement));
    OffsetRect(&placement.rcNormalPosition, 60, 40);
    placement.showCmd = SW_SHOWMINIMIZED;
    ASSERT_TRUE(SetWindowPlacement(window, &placement));
    PumpUntilIdle();
    ASSERT_NE(IsIconic(window), FALSE);
    PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    PumpUntilIdle();
    ASSERT_EQ(ProgramPlace(window), std::vector<LONG>({start[0] + 60, start[1] + 40, start[2], start[3]}));
    EXPECT_TRUE(Settle("the window shown at the place given while it was minimised", [&] {
        return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window);
    })) << Described(window);
}

// A window shown minimised from the start is iconic under a manager (mapped in the iconic state,
// never shown) and unmapped without one; the program keeps it minimised.
TEST_F(X11MirrorDesktopTest, AWindowFirstShownMinimisedStaysMinimised)
{
    HWND window =
        CreateLogWindow(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, {100, 80, 340, 260});
    // Every window mapped on the root from now on: the window, or the manager's frame holding it.
    const ::Window root = DefaultRootWindow(m_Probe);
    XSelectInput(m_Probe, root, SubstructureNotifyMask);
    XSync(m_Probe, False);
    ClearLog();
    ShowWindow(window, SW_SHOWMINIMIZED);
    PumpUntilIdle();
    ASSERT_NE(IsIconic(window), FALSE);
    EXPECT_TRUE(Settle("the window iconic under the manager, unmapped without one", [&] {
        return IsIconic(window) != FALSE && ShowsAsTheProgramHasIt(window) &&
               (!m_Managed || ManagersState(window) == IconicState);
    })) << Described(window);
    Quiesce();
    EXPECT_TRUE(IsIconic(window) != FALSE && ShowsAsTheProgramHasIt(window)) << Described(window);
    EXPECT_TRUE(Logged(WM_SYSCOMMAND).empty()); // nothing the screen did
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    const ::Window top = TopOf(mirrored);
    XEvent mapped = {};
    while (XCheckTypedWindowEvent(m_Probe, root, MapNotify, &mapped))
    {
        EXPECT_TRUE(mapped.xmap.window != mirrored && mapped.xmap.window != top)
            << "the window was shown on its way to the iconic state";
    }
    XSelectInput(m_Probe, root, NoEventMask);
}

// Another client moves and sizes the X window of a minimised window: its place on the screen is
// not the window's, which hears nothing of it and comes back at its own place.
TEST_F(X11MirrorDesktopTest, AnotherClientsChangeOfAMinimisedWindowLeavesTheProgramsPlace)
{
    HWND window = CreateShownWindow({100, 80, 340, 260}, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    const std::vector<LONG> before = ProgramPlace(window);
    PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PumpUntilIdle();
    ASSERT_TRUE(Settle("the window minimised", [&] { return ShowsAsTheProgramHasIt(window); }))
        << Described(window);
    ClearLog();
    Display* other = OpenClient();
    ASSERT_NE(other, nullptr);
    XMoveResizeWindow(other, m_Mirror->XWindowOf(window), before[0] + 30, before[1] + 20, 150, 100);
    XSync(other, False);
    Quiesce();
    EXPECT_TRUE(Logged(WM_SIZE).empty() && Logged(WM_MOVE).empty())
        << "the minimised window took the place another client gave its X window";
    EXPECT_NE(IsIconic(window), FALSE);
    PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    PumpUntilIdle();
    EXPECT_EQ(ProgramPlace(window), before);
    EXPECT_TRUE(Settle("the window shown at its place from before it was minimised", [&] {
        return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window);
    })) << Described(window);
}

// The program moves its window before the manager answered its first move: there and back, and
// twice. The answers to places the program has replaced since are not moves of the screen's: the
// window stays where the program put it last, with a WM_MOVE for each of its own moves only.
// Another client's move afterwards is the screen's, and the window follows it.
TEST_F(X11MirrorDesktopTest, AnswersToReplacedPlacesLeaveTheWindowWhereTheProgramPutIt)
{
    struct Case
    {
        const char* what;
        std::vector<POINT> moves; // from where the window is
    };
    const Case cases[] = {
        {"there and back", {{40, 30}, {80, 60}, {40, 30}}},
        {"twice", {{40, 30}, {80, 60}}},
    };
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Quiesce();
        const std::vector<LONG> start = ProgramPlace(window);
        RECT frame = {};
        GetWindowRect(window, &frame);
        ClearLog();
        std::vector<std::vector<LONG>> asked;
        {
            const auto held = HoldManager();
            for (const POINT& by : c.moves)
            {
                SetWindowPos(window, nullptr, frame.left + by.x, frame.top + by.y, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER);
                asked.push_back({start[0] + by.x, start[1] + by.y});
            }
            PumpUntilIdle();
            XSync(X(), False); // the server has taken every move before the manager goes on
        }
        const std::vector<LONG> last = {asked.back()[0], asked.back()[1], start[2], start[3]};
        EXPECT_TRUE(Settle("the window where the program put it last", [&] {
            return ProgramPlace(window) == last && PlacesAgree(window);
        })) << Described(window);
        Quiesce();
        std::vector<std::vector<LONG>> moves;
        for (const LoggedMessage& move : Logged(WM_MOVE))
        {
            moves.push_back({GET_X_LPARAM(move.lParam), GET_Y_LPARAM(move.lParam)});
        }
        EXPECT_EQ(moves, asked)
            << "the window followed the screen's answer to a place the program had replaced";
    }
    const std::vector<LONG> start = ProgramPlace(window);
    Display* other = OpenClient();
    ASSERT_NE(other, nullptr);
    XMoveWindow(other, m_Mirror->XWindowOf(window), start[0] - 60, start[1] + 40);
    XSync(other, False);
    const std::vector<LONG> moved = {start[0] - 60, start[1] + 40, start[2], start[3]};
    EXPECT_TRUE(Settle("the window at the place another client gave it", [&] {
        return ProgramPlace(window) == moved && PlacesAgree(window);
    })) << Described(window);
}

// The program's restore activates its window, as on Windows: the screen gives it the keyboard, and
// a manager that names the active window names it, whichever window had the keyboard before and
// though the pointer is over neither. Another window taking the keyboard leaves the program's
// inactive.
TEST_F(X11MirrorDesktopTest, TheProgramsRestoreActivatesItsWindowOnTheScreen)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    Display* other = OpenClient();
    ASSERT_NE(other, nullptr);
    const ::Window another = MapKeyboardWindow(other, 420, 300, 120, 100);
    ASSERT_TRUE(Settle("the other program's window shown", [&] { return ViewableOn(other, another); }));
    // On the desktop, over no window: a manager whose focus follows the pointer leaves the focus be,
    // once it has seen the pointer go there.
    ASSERT_TRUE(MovePointerOnScreen({620, 10}));
    XSync(X(), False);
    RoundTrip();
    const auto otherTakesTheKeyboard = [&](const char* when) {
        XSetInputFocus(other, another, RevertToParent, CurrentTime);
        XSync(other, False);
        EXPECT_TRUE(
            Settle(std::string("the program's window inactive once another took the keyboard ") + when,
                   [&] { return GetActiveWindow() != window && Focus() == another; }))
            << "the keyboard's window " << Focus() << ", the other's " << another << ", the program's "
            << mirrored << (GetActiveWindow() == window ? ", active" : ", inactive");
    };
    otherTakesTheKeyboard("before the minimise");
    PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PumpUntilIdle();
    ASSERT_TRUE(Settle("the window minimised", [&] { return ShowsAsTheProgramHasIt(window); }))
        << Described(window);
    PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    PumpUntilIdle();
    ASSERT_EQ(GetActiveWindow(), window);
    EXPECT_TRUE(Settle("the restored window active on the screen and in the program",
                       [&] {
                           return ShowsAsTheProgramHasIt(window) && Focus() == mirrored &&
                                  GetActiveWindow() == window &&
                                  (!m_Ewmh || ManagersActiveWindow() == mirrored);
                       }))
        << "the keyboard's window " << Focus() << ", the manager's active one " << ManagersActiveWindow()
        << ", the restored window " << mirrored << ", the program's active one " << GetActiveWindow();
    Quiesce(); // what the program asked for its restore is done before the user goes on
    otherTakesTheKeyboard("after the restore");
}

// Whatever order the screen's focus events come in against the program's activations, the window
// the program activated last ends with the keyboard, on the screen and in the program: a focus the
// screen took away before a restore and told of after it, a manager's answers to activations the
// program has replaced since. The pointer rests on the desktop, over no window.
TEST_F(X11MirrorDesktopTest, TheWindowTheProgramActivatedLastEndsWithTheKeyboard)
{
    HWND first = CreateShownWindow({100, 80, 340, 260});
    HWND second = CreateShownWindow({380, 80, 620, 260});
    ASSERT_TRUE(Settle("both windows shown",
                       [&] { return ShowsAsTheProgramHasIt(first) && ShowsAsTheProgramHasIt(second); }));
    ASSERT_TRUE(MovePointerOnScreen({620, 450}));
    Quiesce();
    const auto command = [](HWND window, WPARAM which) { PostMessageW(window, WM_SYSCOMMAND, which, 0); };
    struct Case
    {
        const char* what;
        HWND before; // the window with the keyboard first
        std::function<void()> act;
        HWND last;
    };
    const Case cases[] = {
        {"a minimise and a restore, the screen's notices read after both", first,
         [&] {
             command(first, SC_MINIMIZE);
             command(first, SC_RESTORE);
             PumpUntilIdle();
         },
         first},
        {"a minimise, its notices read, then a restore", second,
         [&] {
             command(second, SC_MINIMIZE);
             PumpUntilIdle();
             ASSERT_TRUE(Settle("the window minimised", [&] { return ShowsAsTheProgramHasIt(second); }))
                 << Described(second);
             command(second, SC_RESTORE);
             PumpUntilIdle();
         },
         second},
        {"activations of one window, the other, the first, in one pass", second,
         [&] {
             SetForegroundWindow(first);
             SetForegroundWindow(second);
             SetForegroundWindow(first);
         },
         first},
        {"activations of one window and the other in one pass", first,
         [&] {
             SetForegroundWindow(second);
             SetForegroundWindow(first);
             SetForegroundWindow(second);
         },
         second},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        const auto hasTheKeyboard = [&](HWND window) {
            return GetActiveWindow() == window && GetFocus() == window && Focus() == m_Mirror->XWindowOf(window) &&
                   ShowsAsTheProgramHasIt(first) && ShowsAsTheProgramHasIt(second);
        };
        SetForegroundWindow(item.before);
        ASSERT_TRUE(Settle("the window with the keyboard first", [&] { return hasTheKeyboard(item.before); }));
        Quiesce();
        item.act();
        ASSERT_EQ(GetActiveWindow(), item.last);
        const ::Window mirrored = m_Mirror->XWindowOf(item.last);
        const auto withTheKeyboard = [&] { return hasTheKeyboard(item.last); };
        EXPECT_TRUE(Settle("the window activated last with the keyboard", withTheKeyboard))
            << "the keyboard's window " << Focus() << ", the one activated last " << mirrored
            << ", the program's active window " << GetActiveWindow() << " and focus " << GetFocus();
        Quiesce();
        EXPECT_TRUE(withTheKeyboard()) << "the keyboard's window " << Focus() << ", the one activated last "
                                       << mirrored << ", the program's active window " << GetActiveWindow();
    }
}

// Another program's window above part of ours, from a connection of its own: its pixels are not
// ours and are left unseen, the rest is compared; once it is gone, every pixel is ours again. Under
// a manager the other window's frame covers as well.
TEST_F(X11MirrorDesktopTest, AnotherProgramsWindowAboveLeavesItsPixelsUnseen)
{
    s_Handler = &PaintPattern;
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 200, 150});
    // Shown, wherever the screen has it: what covers it is the matter here.
    ASSERT_TRUE(Settle("the window shown", [&] {
        return Viewable(window) && (!m_Managed || ManagersState(window) == NormalState);
    }));
    Quiesce(); // raised and given the keyboard as it was shown, before the other comes
    const std::vector<LONG> place = ScreenPlace(window);
    Display* other = OpenClient();
    ASSERT_NE(other, nullptr);
    // Over the bottom right corner and past it.
    const RECT cover = {place[0] + 110, place[1] + 70, place[0] + 190, place[1] + 140};
    struct Case
    {
        const char* what;
        bool overrideRedirect; // a menu's way: no manager in between
    };
    for (const Case& item : {Case{"a menu", true}, Case{"a window kept above", false}})
    {
        SCOPED_TRACE(item.what);
        const ::Window covering = MapWindowKeptAbove(
            other, cover.left, cover.top, static_cast<unsigned int>(cover.right - cover.left),
            static_cast<unsigned int>(cover.bottom - cover.top), 0x00FF00FF, item.overrideRedirect);
        ASSERT_TRUE(Settle("the other program's window shown", [&] { return ViewableOn(other, covering); }));
        // Its frame, where a manager put one, covers with it.
        XWindowAttributes frame = {};
        ASSERT_NE(XGetWindowAttributes(other, TopOf(covering), &frame), 0);
        const RECT covered = {frame.x, frame.y, frame.x + frame.width + 2 * frame.border_width,
                              frame.y + frame.height + 2 * frame.border_width};
        // The pixels the screen shows wrongly: seen where they are covered or the other way round, or
        // seen and not the window's.
        const auto wrongPixels = [&](const std::function<bool(LONG, LONG)>& seen) {
            const std::optional<ScreenView> screen = ScreenOf(window);
            const SurfaceView surface = WindowSurface(window);
            const auto size = static_cast<size_t>(surface.width * surface.height);
            if (!screen || screen->seen.size() != size)
            {
                return size;
            }
            size_t wrong = 0;
            for (LONG y = 0; y < surface.height; ++y)
            {
                for (LONG x = 0; x < surface.width; ++x)
                {
                    const size_t at = static_cast<size_t>(y * surface.width + x);
                    const bool expected = seen(place[0] + x, place[1] + y);
                    wrong += (screen->seen[at] != 0) != expected ||
                             (expected && screen->pixels[at] != (surface.pixels[at] & 0xFFFFFFu));
                }
            }
            return wrong;
        };
        // Once the window's first picture has reached the screen.
        Quiesce();
        EXPECT_EQ(wrongPixels([&covered](LONG x, LONG y) {
                      return x < covered.left || x >= covered.right || y < covered.top || y >= covered.bottom;
                  }),
                  0u);
        XDestroyWindow(other, covering);
        XSync(other, False);
        // What it left uncovered is exposed, and painted again.
        Quiesce();
        EXPECT_EQ(wrongPixels([](LONG, LONG) { return true; }), 0u);
    }
}

// The manager's own iconify and de-iconify, asked by a pager as a user's click would, reach the
// program as its minimise and restore, once each: the program does not ask them back. The program
// reads the server's notices only once the manager is done, as a busy one does: the iconify comes
// right after the manager showed the window as it was asked to.
TEST_F(X11MirrorManagedTest, TheManagersIconifyAndDeiconifyReachTheProgramOnce)
{
    const auto awaitManagersState = [this](HWND window, long state) {
        return AwaitUntil("the manager's state " + std::to_string(state),
                          [&] { return ManagersState(window) == state; });
    };
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(awaitManagersState(window, NormalState));
    RoundTrip(); // a manager busy taking a window it has just shown may pass over a pager's request
    Display* pager = OpenClient();
    ASSERT_NE(pager, nullptr);
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ClearLog();
        XIconifyWindow(pager, mirrored, DefaultScreen(pager));
        XFlush(pager);
        ASSERT_TRUE(awaitManagersState(window, IconicState));
        ASSERT_TRUE(Settle("the program's minimise of the window the manager iconified",
                           [&] { return IsIconic(window) != FALSE; }));
        EXPECT_TRUE(ShowsAsTheProgramHasIt(window)) << Described(window);
        ActivateFromPager(pager, mirrored);
        XFlush(pager);
        ASSERT_TRUE(awaitManagersState(window, NormalState));
        ASSERT_TRUE(Settle("the program's restore of the window the manager de-iconified", [&] {
            return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window);
        })) << Described(window);
        RECT frame = {};
        GetWindowRect(window, &frame);
        SetWindowPos(window, nullptr, frame.left + 37, frame.top + 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        Quiesce();
        EXPECT_TRUE(ShowsAsTheProgramHasIt(window)) << Described(window);
        EXPECT_EQ(SizeKinds(), std::vector<WPARAM>({SIZE_MINIMIZED, SIZE_RESTORED}));
        std::vector<WPARAM> commands;
        for (const LoggedMessage& message : Logged(WM_SYSCOMMAND))
        {
            commands.push_back(message.wParam);
        }
        EXPECT_EQ(commands, std::vector<WPARAM>({SC_MINIMIZE, SC_RESTORE}));
    }
}

// The manager's own iconify and de-iconify, as a user's (a pager's request; under twm a map, its
// icon's click), leave the restored window with the keyboard, in the program as on the screen,
// however the screen's focus and its de-iconify arrive: a key the user types reaches the window. The
// pointer rests over the window, where a manager whose focus follows it gives the keyboard. Asked by
// another client, then through the harness's own requests to the screen.
TEST_F(X11MirrorWindowManagerTest, TheManagersRestoreGivesTheWindowItsKeyboardBack)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    ASSERT_TRUE(MovePointerOnScreen({200, 150}));
    Quiesce(); // a manager busy taking a window it has just shown may pass over a pager's request
    Display* pager = OpenClient();
    ASSERT_NE(pager, nullptr);
    const unsigned int a = XKeysymToKeycode(X(), XK_a);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool harness = round == 1;
        if (harness)
        {
            ASSERT_TRUE(MinimiseOnScreen(window));
        }
        else
        {
            XIconifyWindow(pager, mirrored, DefaultScreen(pager));
            XFlush(pager);
        }
        ASSERT_TRUE(Settle("the program's minimise of the window the manager iconified", [&] {
            return IsIconic(window) != FALSE && ShowsAsTheProgramHasIt(window);
        })) << Described(window);
        if (harness)
        {
            ASSERT_TRUE(RestoreOnScreen(window));
        }
        else if (m_Ewmh)
        {
            ActivateFromPager(pager, mirrored);
        }
        else
        {
            XMapWindow(pager, mirrored);
        }
        XFlush(pager);
        EXPECT_TRUE(Settle("the window the manager restored active with the keyboard, on the screen and in the "
                           "program",
                           [&] {
                               return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window) &&
                                      Focus() == mirrored && GetActiveWindow() == window &&
                                      GetFocus() == window;
                           }))
            << Described(window) << "; the keyboard's window " << Focus() << ", the restored one " << mirrored
            << ", the program's active window " << GetActiveWindow() << " and focus " << GetFocus();
        Quiesce();
        ClearLog();
        // The user types where the screen has the keyboard.
        XEvent key = Event(window, KeyPress);
        key.xkey.window = Focus();
        key.xkey.keycode = a;
        key.xkey.same_screen = True;
        XSendEvent(X(), key.xkey.window, False, KeyPressMask, &key);
        EXPECT_TRUE(Settle("the user's key at the restored window", [&] {
            const std::vector<LoggedMessage> keys = Logged(WM_KEYDOWN);
            return keys.size() == 1 && keys[0].window == window && keys[0].wParam == 'A';
        })) << "keys logged: " << Logged(WM_KEYDOWN).size() << ", system keys: " << Logged(WM_SYSKEYDOWN).size();
    }
}

// A pager asks the manager to maximise a window without a sizing frame, then to let go: a manager
// that maximises it anyway is asked to let go, and the X window keeps the program's size and place
// (no part of the screen shows black as the window's), which hears of none of it.
TEST_F(X11MirrorManagedTest, AFixedWindowKeepsItsSizeAndPlaceWhenAPagerMaximisesIt)
{
    HWND window = CreateShownWindow({123, 80, 363, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    const std::vector<LONG> place = ProgramPlace(window);
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    const Atom netState = XInternAtom(X(), "_NET_WM_STATE", False);
    const auto maximised = [&] {
        const std::vector<long> states = PropertyValues(X(), mirrored, netState, XA_ATOM, 16);
        return std::any_of(states.begin(), states.end(), [&](long state) {
            return static_cast<Atom>(state) == XInternAtom(X(), "_NET_WM_STATE_MAXIMIZED_VERT", False) ||
                   static_cast<Atom>(state) == XInternAtom(X(), "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        });
    };
    Display* pager = OpenClient();
    ASSERT_NE(pager, nullptr);
    ClearLog();
    for (const long action : {1L, 0L})
    {
        const std::string asked = action == 1 ? "maximise" : "unmaximise";
        SCOPED_TRACE("a pager's " + asked);
        AskStates(pager, mirrored, action, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        RoundTrip(); // the manager has acted on the pager's request
        EXPECT_TRUE(
            Settle("the window at the program's size and place, not maximised, after a pager's " + asked,
                   [&] { return !maximised() && ShowsAsTheProgramHasIt(window); }))
            << Described(window);
        Quiesce();
        EXPECT_EQ(ProgramPlace(window), place) << "the window took the place the manager imposed";
        EXPECT_TRUE(PlacesAgree(window)) << Described(window);
        EXPECT_TRUE(Logged(WM_SIZE).empty()) << "the window heard of the size the manager imposed";
    }
}

// A manager may refuse the activation a program asks for (focus-stealing prevention: the user
// worked in another window after the time the request carries) or grant it: either way the
// program's window is active once the screen gives it the keyboard, and inactive otherwise; so for
// a restore and for an activation of the shown window. The request is an application's and carries
// the server's time of the program's action, which the window's user time tells as well.
TEST_F(X11MirrorManagedTest, TheProgramsWindowIsActiveWhereTheScreenGaveItTheKeyboard)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    Display* other = OpenClient();
    ASSERT_NE(other, nullptr);
    const ::Window another = MapKeyboardWindow(other, 420, 300, 120, 100);
    ASSERT_TRUE(Settle("the other program's window shown", [&] { return ViewableOn(other, another); }));
    XSelectInput(other, another, PropertyChangeMask);
    const Atom userTime = XInternAtom(other, "_NET_WM_USER_TIME", False);
    const auto agree = [&] { return (GetActiveWindow() == window) == (Focus() == mirrored); };
    // Hears the requests made to the manager on the root.
    Display* listener = OpenClient();
    ASSERT_NE(listener, nullptr);
    XSelectInput(listener, DefaultRootWindow(listener), SubstructureNotifyMask);
    const Atom activeWindow = XInternAtom(listener, "_NET_ACTIVE_WINDOW", False);
    const auto activations = [&] { return ClientMessagesFor(listener, activeWindow, mirrored); };
    struct Case
    {
        const char* what;
        std::function<void()> activate;
        bool asked;
    };
    const Case cases[] = {{"a restore",
                           [&] {
                               PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
                               PumpUntilIdle();
                               ASSERT_TRUE(Settle("the window minimised", [&] {
                                   return ShowsAsTheProgramHasIt(window);
                               })) << Described(window);
                               PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
                               PumpUntilIdle();
                           },
                           false},
                          {"an activation of the shown window", [&] { SetForegroundWindow(window); }, true}};
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        // The user's latest input there is an hour after the server's time now.
        XChangeProperty(other, another, userTime, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
        XEvent stamped = {};
        XWindowEvent(other, another, PropertyChangeMask, &stamped);
        const long later = static_cast<long>(stamped.xproperty.time) + 3600 * 1000;
        XChangeProperty(other, another, userTime, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&later), 1);
        XSetInputFocus(other, another, RevertToParent, CurrentTime);
        XSync(other, False);
        ASSERT_TRUE(Settle("the program's window inactive once another took the keyboard",
                           [&] { return GetActiveWindow() != window && Focus() == another; }));
        activations();
        item.activate();
        ASSERT_EQ(GetActiveWindow(), window);
        EXPECT_TRUE(
            Settle("the program's window active where the screen gave it the keyboard, inactive otherwise",
                   [&] { return ShowsAsTheProgramHasIt(window) && agree(); }))
            << "the keyboard's window " << Focus() << ", the program's " << mirrored;
        Quiesce();
        EXPECT_TRUE(agree()) << "the keyboard's window " << Focus() << ", the program's " << mirrored;
        // A manager may give the keyboard to the window it de-iconifies unasked; the shown window's
        // activation is asked for.
        const std::vector<XClientMessageEvent> asked = activations();
        ASSERT_EQ(asked.size(), item.asked ? 1u : asked.size()) << "the activations asked of the manager";
        const std::vector<long> told = PropertyValues(X(), mirrored, userTime, XA_CARDINAL, 1);
        for (const XClientMessageEvent& request : asked)
        {
            EXPECT_EQ(request.data.l[0], 1) << "not asked as an application";
            EXPECT_GE(static_cast<unsigned long>(request.data.l[1]), stamped.xproperty.time)
                << "the request's time is not the server's time of the program's action";
            EXPECT_EQ(told, std::vector<long>({request.data.l[1]})) << "the window's user time is not the request's";
        }
    }
}

// Under a manager without EWMH (known by its redirection of the root's children alone) the
// program's minimise iconifies the window: the manager's iconic state, with its icon, not a
// withdrawal that leaves the user nothing to restore it from.
TEST_F(X11MirrorIcccmTest, TheProgramsMinimiseIconifiesTheWindow)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PumpUntilIdle();
    EXPECT_TRUE(Settle("the manager's iconic state (WM_STATE 3) of the minimised window", [&] {
        return ManagersState(window) == IconicState && !Viewable(window);
    })) << Described(window);
    PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    PumpUntilIdle();
    EXPECT_TRUE(Settle("the window shown again", [&] { return ShowsAsTheProgramHasIt(window); }))
        << Described(window);
}

// A restore and a minimise the program takes in one pass while the window is iconic, the manager
// taking both in turn, then a restore and a minimise again: the window ends as the program has it
// each time, and the program's next restore shows it. Every order of the manager's handling against
// the program's reading, with the manager held or not.
TEST_F(X11MirrorDesktopTest, ARestoreAndMinimiseInOnePassLeaveTheWindowMinimised)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    const auto showsAsTheProgramHasIt = [&] { return ShowsAsTheProgramHasIt(window); };
    ASSERT_TRUE(Settle("the window shown", showsAsTheProgramHasIt));
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        PumpUntilIdle();
        ASSERT_TRUE(Settle("the window minimised", showsAsTheProgramHasIt)) << Described(window);
        Quiesce();
        {
            const auto held = round % 2 == 0 ? HoldManager() : nullptr;
            PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
            PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
            PumpUntilIdle();
            XSync(X(), False);
        }
        ASSERT_NE(IsIconic(window), FALSE);
        Quiesce();
        EXPECT_TRUE(IsIconic(window) != FALSE && ShowsAsTheProgramHasIt(window)) << Described(window);
        PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        PumpUntilIdle();
        EXPECT_TRUE(Settle("the window shown again where the program has it", [&] {
            return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window);
        })) << Described(window);
        Quiesce();
        ASSERT_TRUE(IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window)) << Described(window);
    }
}

// Under a manager whose focus follows the pointer the program's window is active while the
// pointer is over it, and inactive once the pointer took the keyboard to another window.
TEST_F(X11MirrorIcccmTest, TheKeyboardFollowingThePointerLeavesTheProgramsWindowInactive)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    Display* other = OpenClient();
    ASSERT_NE(other, nullptr);
    const ::Window another = MapKeyboardWindow(other, 420, 300, 120, 100);
    ASSERT_TRUE(Settle("the other program's window shown", [&] { return ViewableOn(other, another); }));
    ASSERT_TRUE(MovePointerOnScreen({200, 150}));
    EXPECT_TRUE(Settle("the program's window active with the pointer over it",
                       [&] { return Focus() == mirrored && GetActiveWindow() == window; }));
    ASSERT_TRUE(MovePointerOnScreen({480, 350}));
    EXPECT_TRUE(Settle("the program's window inactive with the pointer over another",
                       [&] { return Focus() == another && GetActiveWindow() != window; }));
}

// Cases that end the window manager: each ctest of its own (platform_x11_manager_gone).
class X11MirrorManagerGoneTest : public X11MirrorManagedTest
{
protected:
    // Kills the manager, a crash, and waits until the program has the window it had iconic shown.
    void KillManager(HWND window)
    {
        const Atom check = XInternAtom(m_Probe, "_NET_SUPPORTING_WM_CHECK", False);
        const std::vector<long> manager = PropertyValues(m_Probe, DefaultRootWindow(m_Probe), check, XA_WINDOW, 1);
        ASSERT_EQ(manager.size(), 1u);
        XKillClient(m_Probe, static_cast<XID>(manager[0]));
        XSync(m_Probe, False);
        EXPECT_TRUE(Settle("the window shown and restored by the program once its manager was killed", [&] {
            return !ManagerRuns(m_Probe) && IsIconic(window) == FALSE && Viewable(window) && PlacesAgree(window);
        })) << Described(window);
        m_Managed = false;
        Quiesce();
    }

    // Starts another manager of the kind the case runs under, with its configuration (replacing the
    // one that runs, when asked), and returns once it serves the screen; it ends with the case.
    void StartManager(bool replace)
    {
        const char* name = std::getenv("Q6M_WINDOW_MANAGER");
        const char* config = std::getenv("Q6M_WINDOW_MANAGER_CONFIG");
        const char* ready = std::getenv("Q6M_MANAGER_READY");
        ASSERT_TRUE(name != nullptr && std::string(name) == "openbox" && config != nullptr && ready != nullptr)
            << "runs under tests/x11/under-window-manager with openbox";
        std::vector<std::string> words = {"openbox", "--sm-disable", "--config-file", config};
        if (replace)
        {
            ASSERT_FALSE(m_Started.empty()) << "no manager of the case's own to replace";
            words.emplace_back("--replace");
        }
        const pid_t started = Spawn(words);
        ASSERT_GT(started, 0) << "openbox does not start";
        if (replace)
        {
            // The one it replaces serves the screen until it has gone.
            ASSERT_EQ(waitpid(m_Started.back(), nullptr, 0), m_Started.back());
            m_Started.pop_back();
        }
        m_Started.push_back(started);
        const pid_t waiter = Spawn({ready});
        int status = 0;
        ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new manager does not serve the screen";
        m_Managed = true;
        Quiesce();
    }

    void TearDown() override
    {
        X11MirrorManagedTest::TearDown();
        for (const pid_t manager : m_Started)
        {
            kill(manager, SIGKILL);
            waitpid(manager, nullptr, 0);
        }
    }

private:
    static pid_t Spawn(const std::vector<std::string>& words)
    {
        std::vector<char*> arguments;
        for (const std::string& word : words)
        {
            arguments.push_back(const_cast<char*>(word.c_str()));
        }
        arguments.push_back(nullptr);
        pid_t child = 0;
        return posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) == 0 ? child : -1;
    }

    std::vector<pid_t> m_Started;
};

// The manager killed (a crash) while it has the window iconic: the server maps back the windows it
// held, and the program restores the one the user sees and can use again, as nothing is left to
// restore it from. The manager that comes next finds the window as the program has it: shown, not
// iconic from the state the killed one left on it. One that replaces that manager keeps the window
// the program minimised iconic, and the program's restore shows it again.
TEST_F(X11MirrorManagerGoneTest, TheProgramRestoresTheWindowAKilledManagerHadIconicAndTheNextFindsItShown)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    ASSERT_TRUE(Settle("the window shown", [&] { return ShowsAsTheProgramHasIt(window); }));
    PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PumpUntilIdle();
    ASSERT_TRUE(Settle("the window iconic", [&] { return ShowsAsTheProgramHasIt(window); }))
        << Described(window);
    ClearLog();
    KillManager(window);
    EXPECT_TRUE(IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window)) << Described(window);
    EXPECT_EQ(SizeKinds(), std::vector<WPARAM>({SIZE_RESTORED}));
    StartManager(false);
    EXPECT_TRUE(IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window)) << Described(window);
    PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PumpUntilIdle();
    ASSERT_TRUE(Settle("the window iconic under the next manager", [&] { return ShowsAsTheProgramHasIt(window); }))
        << Described(window);
    StartManager(true);
    EXPECT_TRUE(IsIconic(window) != FALSE && ShowsAsTheProgramHasIt(window)) << Described(window);
    PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    PumpUntilIdle();
    EXPECT_TRUE(Settle("the window shown again", [&] {
        return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window);
    })) << Described(window);
}

} // namespace
} // namespace sim
