#include "tests/x11/MirrorFixture.h"

#include "x11/X11MessageBox.h"

#include "gl/wgl.h"
#include "machine/Scheduler.h"
#include "tests/x11/WindowKeptAbove.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace sim
{
namespace
{
TEST_F(X11MirrorTest, GdiplusPaintIsPutAndAnXButtonPressArrivesAsLeftButtonDown)
{
    s_Handler = [](const LoggedMessage& message, LRESULT& result) {
        if (message.message != WM_PAINT)
        {
            return false;
        }
        Gdiplus::GpGraphics* graphics = nullptr;
        GdipCreateFromHWND(message.window, &graphics);
        GdipGraphicsClear(graphics, 0xFF102030);
        Gdiplus::GpSolidFill* brush = nullptr;
        GdipCreateSolidFill(0xFFE0C040, &brush);
        GdipFillRectangleI(graphics, brush, 5, 3, 20, 11);
        GdipDeleteBrush(brush);
        GdipDeleteGraphics(graphics);
        ValidateRect(message.window, nullptr);
        result = 0;
        return true;
    };
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    PumpUntilIdle();
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    ASSERT_NE(mirrored, 0u);
    const SurfaceView surface = WindowSurface(window);
    ASSERT_EQ(surface.pixels[3 * surface.width + 5], 0xFFE0C040u);
    ASSERT_EQ(surface.pixels[0], 0xFF102030u);
    ExpectCaptureEqualsSurface(window);

    XEvent press = Event(window, ButtonPress);
    press.xbutton.x = 7;
    press.xbutton.y = 5;
    press.xbutton.button = Button1;
    press.xbutton.same_screen = True;
    ASSERT_NE(XSendEvent(X(), mirrored, False, ButtonPressMask, &press), 0);
    const XEvent received = NextEvent(mirrored, ButtonPress);
    ClearLog();
    m_Mirror->Translate(received);
    PumpUntilIdle();
    const auto downs = Logged(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].window, window);
    EXPECT_EQ(downs[0].lParam, MAKELPARAM(7, 5));
    EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(MK_LBUTTON));

    DestroyWindow(window);
    XSync(X(), False);
    EXPECT_EQ(m_Mirror->XWindowOf(window), 0u);
}

TEST_F(X11MirrorTest, GlFramesArePutThroughTheSameSurface)
{
    WNDCLASSW windowClass = {};
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.lpszClassName = u"GlWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, u"GlWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                  nullptr, nullptr);
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR wanted =
        PixelFormats::Descriptor(PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_SWAP_COPY | PFD_DOUBLEBUFFER);
    ASSERT_TRUE(SetPixelFormat(dc, ChoosePixelFormat(dc, &wanted), &wanted));
    HGLRC context = wglCreateContext(dc);
    ASSERT_TRUE(wglMakeCurrent(dc, context));
    glViewport(0, 0, 64, 48);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(5, 48 - 15, 10, 10);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE));
    const SurfaceView surface = WindowSurface(window);
    ASSERT_EQ(surface.pixels[0], 0xFFFF0000u);
    ASSERT_EQ(surface.pixels[5 * surface.width + 5], 0xFF0000FFu);
    ExpectCaptureEqualsSurface(window);
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context);
}

TEST_F(X11MirrorTest, XEventsTranslateToTheirWindowMessages)
{
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    SettleWithTheServer(); // shown, and its activation answered
    Input::Deactivate();
    XEvent focus = Event(window, FocusIn);
    m_Mirror->Translate(focus);
    PumpUntilIdle();
    ASSERT_EQ(GetActiveWindow(), window);

    struct Case
    {
        const char* what;
        std::function<void(XEvent&)> make;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const int a = XKeysymToKeycode(X(), XK_a);
    const Case cases[] = {
        {"wheel up", [](XEvent& e) { e.type = ButtonPress, e.xbutton.button = 4; }, WM_MOUSEWHEEL,
         MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(40, 30)},
        {"wheel down", [](XEvent& e) { e.type = ButtonPress, e.xbutton.button = 5; }, WM_MOUSEWHEEL,
         MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(40, 30)},
        {"wheel right", [](XEvent& e) { e.type = ButtonPress, e.xbutton.button = 7; }, WM_MOUSEHWHEEL,
         MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(40, 30)},
        {"right button", [](XEvent& e) { e.type = ButtonPress, e.xbutton.button = 3, e.xbutton.x = 2; },
         WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(2, 0)},
        {"right release", [](XEvent& e) { e.type = ButtonRelease, e.xbutton.button = 3, e.xbutton.x = 2; },
         WM_RBUTTONUP, 0, MAKELPARAM(2, 0)},
        {"middle button", [](XEvent& e) { e.type = ButtonPress, e.xbutton.button = 2, e.xbutton.y = 9; },
         WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(0, 9)},
        {"wheel left", [](XEvent& e) { e.type = ButtonPress, e.xbutton.button = 6, e.xbutton.x = 1; },
         WM_MOUSEHWHEEL, MAKEWPARAM(MK_MBUTTON, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(41, 30)},
        {"motion", [](XEvent& e) { e.type = MotionNotify, e.xmotion.x = 12, e.xmotion.y = 7; }, WM_MOUSEMOVE,
         MK_MBUTTON, MAKELPARAM(12, 7)},
        {"key a", [a](XEvent& e) { e.type = KeyPress, e.xkey.keycode = static_cast<unsigned int>(a); }, WM_KEYDOWN,
         'A', -1},
        {"key a up", [a](XEvent& e) { e.type = KeyRelease, e.xkey.keycode = static_cast<unsigned int>(a); },
         WM_KEYUP, 'A', -1},
        {"close", [this](XEvent& e) {
             e.type = ClientMessage;
             e.xclient.message_type = XInternAtom(X(), "WM_PROTOCOLS", False);
             e.xclient.format = 32;
             e.xclient.data.l[0] = static_cast<long>(XInternAtom(X(), "WM_DELETE_WINDOW", False));
         }, WM_SYSCOMMAND, SC_CLOSE, 0},
        {"resize", [](XEvent& e) { e.type = ConfigureNotify, e.xconfigure.width = 80, e.xconfigure.height = 40; },
         WM_SIZE, SIZE_RESTORED, MAKELPARAM(80, 40)},
        {"moved by the window manager", [](XEvent& e) {
             e.type = ConfigureNotify, e.xconfigure.send_event = True, e.xconfigure.x = 100, e.xconfigure.y = 70;
             e.xconfigure.width = 80, e.xconfigure.height = 40;
         }, WM_MOVE, 0, MAKELPARAM(100, 70)},
        {"exposed", [](XEvent& e) { e.type = Expose, e.xexpose.x = 1, e.xexpose.width = 3, e.xexpose.height = 4; },
         WM_PAINT, 0, 0},
        {"focus out", [](XEvent& e) { e.type = FocusOut; }, WM_ACTIVATE, WA_INACTIVE, -1},
    };
    s_Handler = [](const LoggedMessage& message, LRESULT& result) {
        result = 0;
        return message.message == WM_SYSCOMMAND; // no closing meanwhile
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        XEvent event = Event(window, 0);
        item.make(event);
        event.xany.window = m_Mirror->XWindowOf(window);
        ClearLog();
        m_Mirror->Translate(event);
        PumpUntilIdle();
        const auto logged = Logged(item.message);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].wParam, item.wParam);
        if (item.lParam != -1)
        {
            EXPECT_EQ(logged[0].lParam, item.lParam);
        }
    }
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

// The screen's focus events that move the keyboard to the window or away activate or deactivate it;
// those of a grab (a manager's move or menu holds the keyboard a moment) and those of the pointer
// crossing the window while the focus is on the root or nowhere leave the program as it was. The
// program's own activation is answered first: the events that come before its answer tell of
// nothing after it.
TEST_F(X11MirrorTest, OnlyTheKeyboardsMovesActivateOrDeactivateTheWindow)
{
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    SettleWithTheServer();
    struct Case
    {
        const char* what;
        int type;
        int mode;
        int detail;
        bool activeBefore;
        bool activeAfter;
    };
    const Case cases[] = {
        {"the keyboard comes", FocusIn, NotifyNormal, NotifyNonlinear, false, true},
        {"the keyboard goes", FocusOut, NotifyNormal, NotifyNonlinear, true, false},
        {"the keyboard comes while grabbed", FocusIn, NotifyWhileGrabbed, NotifyAncestor, false, true},
        {"a grab takes the keyboard", FocusOut, NotifyGrab, NotifyNonlinear, true, true},
        {"a grab gives it back", FocusIn, NotifyUngrab, NotifyNonlinear, false, false},
        {"the pointer comes, the focus on the root", FocusIn, NotifyNormal, NotifyPointer, false, false},
        {"the pointer goes, the focus on the root", FocusOut, NotifyNormal, NotifyPointer, true, true},
        {"the focus goes to the root", FocusIn, NotifyNormal, NotifyPointerRoot, false, false},
        {"the focus goes nowhere", FocusOut, NotifyNormal, NotifyDetailNone, true, true},
        {"the keyboard moves within the window", FocusOut, NotifyNormal, NotifyInferior, true, true},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        item.activeBefore ? Input::Activate(window) : Input::Deactivate();
        SettleWithTheServer();
        XEvent focus = Event(window, item.type);
        focus.xfocus.mode = item.mode;
        focus.xfocus.detail = item.detail;
        m_Mirror->Translate(focus);
        PumpUntilIdle();
        EXPECT_EQ(GetActiveWindow() == window, item.activeAfter);
    }
}

// A manager that maximises a window without a sizing frame anyway, adding its states one at a time
// (fluxbox), is asked to let go of each as it appears, as the window's own request; once it has let
// go the window's place and size are given back. The manager here is another client that sets the
// states, and hears the requests on the root.
TEST_F(X11MirrorTest, EachImposedStateIsAskedBackAsItAppears)
{
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    SettleWithTheServer();
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    Display* manager = OpenClient();
    ASSERT_NE(manager, nullptr);
    const ::Window root = DefaultRootWindow(manager);
    XSelectInput(manager, root, SubstructureNotifyMask);
    const Atom netState = XInternAtom(manager, "_NET_WM_STATE", False);
    const Atom vert = XInternAtom(manager, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horz = XInternAtom(manager, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    // The states the window asked the manager to remove since the last look.
    const auto askedAway = [&] {
        std::vector<Atom> removed;
        for (const XClientMessageEvent& asked : ClientMessagesFor(manager, netState, mirrored))
        {
            if (asked.data.l[0] == 0 && asked.data.l[3] == 1)
            {
                for (const int at : {1, 2})
                {
                    if (asked.data.l[at] != 0)
                    {
                        removed.push_back(static_cast<Atom>(asked.data.l[at]));
                    }
                }
            }
        }
        std::sort(removed.begin(), removed.end());
        return removed;
    };
    const auto impose = [&](std::vector<Atom> states) {
        XChangeProperty(manager, mirrored, netState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
        XSync(manager, False);
        SettleWithTheServer();
    };
    impose({vert});
    EXPECT_EQ(askedAway(), std::vector<Atom>({vert}));
    impose({vert, horz});
    std::vector<Atom> both = {vert, horz};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(askedAway(), both) << "the state added second was not asked back";
    XMoveResizeWindow(manager, mirrored, 0, 0, 640, 480); // the manager's maximise
    XSync(manager, False);
    SettleWithTheServer();
    impose({});
    EXPECT_TRUE(askedAway().empty());
    EXPECT_TRUE(Settle("the window's own place and size given back", [&] {
        XWindowAttributes attributes = {};
        return XGetWindowAttributes(X(), mirrored, &attributes) != 0 && attributes.x == 40 && attributes.y == 30 &&
               attributes.width == 64 && attributes.height == 48;
    }));
}

// A window without a sizing frame tells the window manager it keeps its size, at every size it
// takes; one with a frame leaves its size free. A size asked through the screen reaches the window
// as its notice; one the window does not keep gives its X window the kept size back.
TEST_F(X11MirrorTest, TheScreenHearsWhichSizeAWindowKeeps)
{
    LONG kept = 64;
    s_Handler = [&kept](const LoggedMessage& message, LRESULT&) {
        // As a top control of fixed size does: the window is set back from inside WM_SIZE.
        RECT client = {};
        GetClientRect(message.window, &client);
        if (message.message == WM_SIZE && (GetWindowLongPtrW(message.window, GWL_STYLE) & WS_THICKFRAME) == 0 &&
            client.right != kept)
        {
            RECT frame = {};
            GetWindowRect(message.window, &frame);
            SetWindowPos(message.window, nullptr, 0, 0, frame.right - frame.left - client.right + kept,
                         frame.bottom - frame.top - client.bottom + kept, SWP_NOMOVE | SWP_NOZORDER);
        }
        return false;
    };
    struct Case
    {
        const char* what;
        DWORD style;
        LONG width; // after the screen asked for 120 x 90
        LONG height;
    };
    const Case cases[] = {{"fixed", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, kept, kept},
                          {"sizing frame", WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, 120, 90}};
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        HWND window = CreateLogWindow(item.style, {40, 30, 40, 30});
        RECT frame = {};
        AdjustWindowRectEx(&frame, item.style, FALSE, 0);
        SetWindowPos(window, nullptr, 40, 30, frame.right - frame.left + kept, frame.bottom - frame.top + kept,
                     SWP_NOZORDER | SWP_SHOWWINDOW);
        PumpUntilIdle();
        const ::Window mirrored = m_Mirror->XWindowOf(window);
        ASSERT_NE(mirrored, 0u);
        const bool fixed = (item.style & WS_THICKFRAME) == 0;
        XSizeHints hints = {};
        long supplied = 0;
        ASSERT_NE(XGetWMNormalHints(X(), mirrored, &hints, &supplied), 0);
        // The program places its windows: the manager is told so, and to keep the client area where
        // it is put (a manager may honour PPosition alone, and leave a window placed by a user).
        EXPECT_EQ(hints.flags & (USPosition | PPosition | PWinGravity), USPosition | PPosition | PWinGravity)
            << "the size hints do not tell the place as the user's and the program's, with a gravity";
        EXPECT_EQ(hints.win_gravity, StaticGravity) << "the client area is not kept where it is put";
        EXPECT_EQ((hints.flags & (PMinSize | PMaxSize)) != 0, fixed);
        // A fixed window allows a move, a minimise and a close (the Motif functions), no resize or
        // maximise; a window with a sizing frame leaves the manager its defaults.
        const Atom motif = XInternAtom(X(), "_MOTIF_WM_HINTS", False);
        EXPECT_EQ(PropertyValues(X(), mirrored, motif, motif, 5),
                  fixed ? std::vector<long>({1, 4 | 8 | 32, 0, 0, 0}) : std::vector<long>())
            << "the functions the window allows (Motif hints)";
        if (fixed)
        {
            EXPECT_EQ(std::vector<int>({hints.min_width, hints.min_height, hints.max_width, hints.max_height}),
                      std::vector<int>({kept, kept, kept, kept}));
        }
        XSync(X(), False);
        m_Mirror->TranslatePending(); // mapping, exposure and the place given
        const unsigned notices = ScreenOf(window)->notices;
        ASSERT_TRUE(AskScreenSize(window, {120, 90}));
        XSync(X(), False);
        m_Mirror->TranslatePending();
        PumpUntilIdle();
        RECT client = {};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, item.width);
        EXPECT_EQ(client.bottom, item.height);
        const std::optional<ScreenView> screen = ScreenOf(window);
        ASSERT_TRUE(screen);
        EXPECT_GT(screen->notices, notices);
        XWindowAttributes attributes = {};
        ASSERT_NE(XGetWindowAttributes(X(), mirrored, &attributes), 0);
        EXPECT_EQ(attributes.width, item.width);
        EXPECT_EQ(attributes.height, item.height);
        if (fixed)
        {
            // The program gives its fixed window another size: the screen hears the new one kept.
            kept = 80;
            SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + kept, frame.bottom - frame.top + kept,
                         SWP_NOMOVE | SWP_NOZORDER);
            ASSERT_NE(XGetWMNormalHints(X(), mirrored, &hints, &supplied), 0);
            EXPECT_EQ(std::vector<int>({hints.min_width, hints.min_height, hints.max_width, hints.max_height}),
                      std::vector<int>({kept, kept, kept, kept}));
            kept = 64;
        }
        DestroyWindow(window);
    }
}

// What the screen shows of a window: its picture where it lies on the screen and under no other
// window; nothing elsewhere, past any edge of the screen.
TEST_F(X11MirrorTest, TheScreenShowsAWindowsPictureWhereNothingCoversIt)
{
    s_Handler = &PaintPattern;
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    PumpUntilIdle();
    const auto expectShown = [window](const RECT& place, const std::function<bool(LONG, LONG)>& seen) {
        const std::optional<ScreenView> screen = ScreenOf(window);
        ASSERT_TRUE(screen);
        EXPECT_EQ(std::vector<LONG>({screen->place.left, screen->place.top, screen->place.right, screen->place.bottom}),
                  std::vector<LONG>({place.left, place.top, place.right, place.bottom}));
        EXPECT_FALSE(screen->failed);
        const SurfaceView surface = WindowSurface(window);
        ASSERT_EQ(screen->pixels.size(), static_cast<size_t>(surface.width * surface.height));
        int wrong = 0;
        for (LONG y = 0; y < surface.height; ++y)
        {
            for (LONG x = 0; x < surface.width; ++x)
            {
                const size_t at = static_cast<size_t>(y * surface.width + x);
                const bool expected = seen(place.left + x, place.top + y);
                wrong += (screen->seen[at] != 0) != expected ||
                         (expected && screen->pixels[at] != (surface.pixels[at] & 0xFFFFFFu));
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels seen where another window covers them, unseen where none does, or not "
                               "the window's";
    };
    expectShown({40, 30, 104, 78}, [](LONG, LONG) { return true; });
    HWND above = CreateLogWindow(WS_POPUP | WS_VISIBLE, {90, 60, 130, 100});
    PumpUntilIdle();
    expectShown({40, 30, 104, 78}, [](LONG x, LONG y) { return x < 90 || y < 60; });
    DestroyWindow(above);
    XSync(X(), False);
    // What the other window left uncovered shows the window's picture at once, before the program
    // hears of it (the server kept it).
    expectShown({40, 30, 104, 78}, [](LONG, LONG) { return true; });
    m_Mirror->TranslatePending();
    PumpUntilIdle();
    // A window that takes input only (another program's) shows nothing: every pixel is the window's.
    Display* other = OpenClient();
    ASSERT_NE(other, nullptr);
    XSetWindowAttributes inputOnly = {};
    inputOnly.override_redirect = True;
    const ::Window catcher = XCreateWindow(other, DefaultRootWindow(other), 50, 40, 30, 20, 0, 0, InputOnly,
                                           CopyFromParent, CWOverrideRedirect, &inputOnly);
    XMapRaised(other, catcher);
    XSync(other, False);
    expectShown({40, 30, 104, 78}, [](LONG, LONG) { return true; });
    struct Move
    {
        const char* what;
        POINT to;
        std::function<bool(LONG, LONG)> seen;
    };
    const Move moves[] = {{"off the left edge", {-20, 30}, [](LONG x, LONG) { return x >= 0; }},
                          {"off the top edge", {40, -12}, [](LONG, LONG y) { return y >= 0; }}};
    for (const Move& move : moves)
    {
        SCOPED_TRACE(move.what);
        SetWindowPos(window, nullptr, move.to.x, move.to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        // What the other window left uncovered is exposed, and painted again.
        XSync(X(), False);
        m_Mirror->TranslatePending();
        PumpUntilIdle();
        expectShown({move.to.x, move.to.y, move.to.x + 64, move.to.y + 48}, move.seen);
    }
    ShowWindow(window, SW_HIDE);
    const std::optional<ScreenView> hidden = ScreenOf(window);
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->pixels.empty());
}

// Events read from the server as the event thread reads them: auto-repeat arrives as a release and
// a press with one time stamp, and becomes one repeated key down.
TEST_F(X11MirrorTest, AutoRepeatFromTheServerRepeatsTheKeyWithoutReleasingIt)
{
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    PumpUntilIdle();
    Input::Activate(window);
    XSync(X(), False);
    m_Mirror->TranslatePending(); // mapping and exposure
    PumpUntilIdle();
    ClearLog();
    const unsigned int a = XKeysymToKeycode(X(), XK_a);
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    const std::pair<int, Time> keys[] = {{KeyPress, 10}, {KeyRelease, 20}, {KeyPress, 20}, {KeyRelease, 30}};
    for (const auto& [type, time] : keys)
    {
        XEvent event = Event(window, type);
        event.xkey.keycode = a;
        event.xkey.time = time;
        event.xkey.same_screen = True;
        XSendEvent(X(), mirrored, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(X(), False);
    m_Mirror->TranslatePending();
    PumpUntilIdle();
    std::vector<std::pair<UINT, bool>> seen; // message, previous state down (lParam bit 30)
    for (const LoggedMessage& message : Logged())
    {
        if (message.message == WM_KEYDOWN || message.message == WM_KEYUP)
        {
            EXPECT_EQ(message.wParam, static_cast<WPARAM>('A'));
            seen.emplace_back(message.message, (message.lParam & (1 << 30)) != 0);
        }
    }
    const std::vector<std::pair<UINT, bool>> expected = {{WM_KEYDOWN, false}, {WM_KEYDOWN, true}, {WM_KEYUP, true}};
    EXPECT_EQ(seen, expected);
}

// The event thread, in a machine running in real time, brings the window manager's close request
// to the window while the machine waits for input.
TEST_F(X11MirrorTest, TheEventThreadDeliversACloseRequestToAMachineInRealTime)
{
    MachineConfig config;
    config.RealTime = true;
    Reboot(config);
    SetWindowObserver(m_Mirror.get());
    RegisterLogClass();
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    PumpUntilIdle();
    s_Handler = [](const LoggedMessage& message, LRESULT& result) {
        result = 0;
        return message.message == WM_SYSCOMMAND;
    };
    m_Mirror->StartEventThread();
    XEvent close = CloseRequest(window);
    XSendEvent(X(), close.xany.window, False, NoEventMask, &close);
    XFlush(X());
    // A hang guard only: the request arrives within milliseconds.
    SetTimer(window, 1, 60000, nullptr);
    MSG message = {};
    while (Logged(WM_SYSCOMMAND).empty() && GetMessageW(&message, nullptr, 0, 0) > 0 &&
           message.message != WM_TIMER)
    {
        DispatchMessageW(&message);
    }
    const auto requests = Logged(WM_SYSCOMMAND);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].wParam, static_cast<WPARAM>(SC_CLOSE));
}

// An X event that arrives once the machine's shutdown has begun is dropped: the event thread is
// turned away instead of entering a machine about to be freed, and it is joined before the machine
// goes. The event comes both as the server's and as a batch handed over from a thread outside.
TEST_F(X11MirrorTest, AnEventAfterShutdownBeganIsDroppedAndTheEventThreadEndsBeforeTheMachine)
{
    MachineConfig config;
    config.RealTime = true;
    Machine& machine = Reboot(config);
    SetWindowObserver(m_Mirror.get());
    RegisterLogClass();
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    PumpUntilIdle();
    XEvent close = CloseRequest(window);
    // Steps run last added first: this one after the mirror's own.
    bool threadGoneFirst = false;
    bool requestArrived = true;
    machine.AtShutdown(&threadGoneFirst, [&] {
        threadGoneFirst = !m_Mirror->HasEventThread();
        MSG message = {};
        requestArrived = PeekMessageW(&message, window, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE) != FALSE;
    });
    m_Mirror->StartEventThread();
    std::optional<bool> delivered;
    size_t threadsBefore = 0;
    size_t threadsAfter = 0;
    machine.AtShutdown(this, [&] {
        XSendEvent(X(), close.xany.window, False, NoEventMask, &close);
        XFlush(X());
        threadsBefore = machine.GetScheduler().ThreadCount();
        std::thread outside([&] { delivered = m_Mirror->Deliver({close}); });
        outside.join();
        threadsAfter = machine.GetScheduler().ThreadCount();
    });
    Machine::Shutdown();
    EXPECT_EQ(delivered, std::optional<bool>(false));
    EXPECT_EQ(threadsAfter, threadsBefore);
    EXPECT_TRUE(threadGoneFirst);
    EXPECT_FALSE(requestArrived);
}

// A layered window takes the display's 32-bit visual when there is one and shows the premultiplied
// pixels UpdateLayeredWindow gave, alpha included; without one (a server without compositing)
// it falls back to the default visual and the colour bits. Q6M_X11_LAYERED_DEPTH names the depth
// the server in use must give, so each ctest run proves its own branch.
TEST_F(X11MirrorTest, LayeredWindowShowsItsPremultipliedPixelsInA32BitVisualWhenOffered)
{
    const std::uint32_t pixels[] = {0x80400000, 0x00000000, 0xFF00FF00, 0x01010101,
                                    0x40102030, 0xC0C0C0C0, 0x7F7F0000, 0xFFFFFFFF};
    HBITMAP bitmap = CreateSurfaceBitmap(4, 2, pixels);
    HWND layered = CreateLogWindow(WS_POPUP, {0, 0, 1, 1}, nullptr, WS_EX_LAYERED);
    HWND plain = CreateLogWindow(WS_POPUP | WS_VISIBLE, {200, 10, 210, 20});
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    POINT position = {60, 50};
    SIZE size = {4, 2};
    POINT origin = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, &position, &size, memory, &origin, 0, &blend, ULW_ALPHA));
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    ShowWindow(layered, SW_SHOW);
    PumpUntilIdle();

    XVisualInfo argb = {};
    const bool offered = XMatchVisualInfo(X(), DefaultScreen(X()), 32, TrueColor, &argb) != 0;
    XWindowAttributes attributes = {};
    ASSERT_NE(XGetWindowAttributes(X(), m_Mirror->XWindowOf(layered), &attributes), 0);
    const int expectedDepth = offered ? 32 : DefaultDepth(X(), DefaultScreen(X()));
    EXPECT_EQ(attributes.depth, expectedDepth);
    if (const char* required = std::getenv("Q6M_X11_LAYERED_DEPTH"); required != nullptr)
    {
        EXPECT_EQ(attributes.depth, std::atoi(required));
    }
    EXPECT_EQ(attributes.x, 60);
    EXPECT_EQ(attributes.width, 4);
    ExpectCaptureEqualsSurface(layered, offered ? 0xFFFFFFFF : 0xFFFFFF);
    EXPECT_EQ(WindowSurface(layered).pixels[0], 0x80400000u);

    ASSERT_NE(XGetWindowAttributes(X(), m_Mirror->XWindowOf(plain), &attributes), 0);
    EXPECT_EQ(attributes.depth, DefaultDepth(X(), DefaultScreen(X())));
    DestroyWindow(layered);
    DestroyWindow(plain);
}

// Plays the user: waits (event-driven, bounded) for a box of the given caption to be mapped and
// clicks its OK button.
class BoxClicker
{
public:
    explicit BoxClicker(std::string caption) : m_Caption(std::move(caption))
    {
        m_Display = XOpenDisplay(nullptr);
        XSelectInput(m_Display, DefaultRootWindow(m_Display), SubstructureNotifyMask);
        XSync(m_Display, False); // selected before the box can appear
        m_Thread = std::thread([this] { m_Clicked.set_value(Run()); });
    }
    ~BoxClicker()
    {
        m_Thread.join();
        XCloseDisplay(m_Display);
    }
    std::future<bool> Clicked() { return m_Clicked.get_future(); }

private:
    bool Run()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (XPending(m_Display) == 0)
            {
                pollfd descriptor = {ConnectionNumber(m_Display), POLLIN, 0};
                poll(&descriptor, 1, 200);
                continue;
            }
            XEvent event;
            XNextEvent(m_Display, &event);
            char* name = nullptr;
            if (event.type != MapNotify || XFetchName(m_Display, event.xmap.window, &name) == 0)
            {
                continue;
            }
            const bool ours = m_Caption == name;
            XFree(name);
            if (ours)
            {
                Click(event.xmap.window);
                return true;
            }
        }
        return false;
    }

    void Click(::Window box)
    {
        XWindowAttributes attributes = {};
        XGetWindowAttributes(m_Display, box, &attributes);
        const X11MessageBox::Area button = X11MessageBox::ButtonArea(attributes.width, attributes.height);
        const POINT points[] = {{button.x + button.width / 2, button.y + 3},
                                {button.x + button.width / 2, button.y + 3}};
        for (int i = 0; i < 2; ++i)
        {
            XEvent event = {};
            event.xbutton.type = i % 2 == 0 ? ButtonPress : ButtonRelease;
            event.xbutton.display = m_Display;
            event.xbutton.window = box;
            event.xbutton.x = points[i].x;
            event.xbutton.y = points[i].y;
            event.xbutton.button = Button1;
            event.xbutton.same_screen = True;
            XSendEvent(m_Display, box, False, i % 2 == 0 ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XFlush(m_Display);
    }

    std::string m_Caption;
    Display* m_Display = nullptr;
    std::promise<bool> m_Clicked;
    std::thread m_Thread;
};

// In X11 mode a box without a scripted answer waits for the user; its nested loop dispatches the
// owner's messages and keeps the owner disabled. A scripted answer still comes without a window.
// In virtual time the clock stands while the box is up; in real time the machine runs on.
TEST_F(X11MirrorTest, MessageBoxWaitsForAClickOnOkWhileDispatchingTheThreadsMessages)
{
    for (const bool realTime : {false, true})
    {
        SCOPED_TRACE(realTime ? "real time" : "virtual time");
        if (realTime)
        {
            MachineConfig config;
            config.RealTime = true;
            Reboot(config);
            SetWindowObserver(m_Mirror.get());
            RegisterLogClass();
        }
        HWND owner = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
        PumpUntilIdle();
        bool disabledMeanwhile = false;
        s_Handler = [&disabledMeanwhile](const LoggedMessage& message, LRESULT& result) {
            if (message.message != WM_APP)
            {
                return false;
            }
            disabledMeanwhile = !IsWindowEnabled(message.window);
            result = 0;
            return true;
        };
        MessageBoxes::Script({IDCANCEL});
        EXPECT_EQ(MessageBoxW(owner, u"Scripted", u"Q6M scripted", MB_ICONERROR), IDCANCEL);

        BoxClicker user("Q6M box");
        auto clicked = user.Clicked();
        PostMessageW(owner, WM_APP, 0, 0);
        ClearLog();
        EXPECT_EQ(MessageBoxW(owner, u"The device\nis gone.", u"Q6M box", MB_ICONERROR), IDOK);
        EXPECT_TRUE(clicked.get());
        EXPECT_EQ(Logged(WM_APP).size(), 1u);
        EXPECT_TRUE(disabledMeanwhile);
        EXPECT_TRUE(IsWindowEnabled(owner));
        const auto& log = MessageBoxes::Log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].owner, owner);
        EXPECT_EQ(log[1].text, u"The device\nis gone.");
        EXPECT_EQ(log[1].type, static_cast<UINT>(MB_ICONERROR));
        DestroyWindow(owner);
    }
}

// A screen read whose requests fail (another client's window went under it) sees nothing and says
// so, rather than showing pixels it cannot vouch for.
TEST_F(X11MirrorTest, AScreenReadThatFailedSeesNothingAndSaysSo)
{
    struct FailingRead : X11Mirror
    {
        ::Window gone = 0;
        void WhileScreenHeld() override { XMapWindow(GetDisplay(), gone); }
    };
    auto failing = std::make_unique<FailingRead>();
    ASSERT_TRUE(failing->IsOpen());
    failing->gone = XCreateSimpleWindow(failing->GetDisplay(), DefaultRootWindow(failing->GetDisplay()), 0, 0, 1,
                                        1, 0, 0, 0);
    XDestroyWindow(failing->GetDisplay(), failing->gone);
    SetWindowObserver(failing.get());
    s_Handler = &PaintPattern;
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 104, 78});
    PumpUntilIdle();
    const std::optional<ScreenView> screen = ScreenOf(window);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->failed);
    EXPECT_EQ(std::count(screen->seen.begin(), screen->seen.end(), 1), 0);
    DestroyWindow(window);
    SetWindowObserver(m_Mirror.get());
}

// The pointer the program puts on the screen (as its tour keeps the screen's pointer where its
// user's is) is where the program has it already: the motion the server reports for it, read after
// the program's pointer moved on, does not move it back, nor does one from before; a motion of the
// user's after it does.
TEST_F(X11MirrorTest, ThePointerTheProgramPutsIsNotMovedBackByItsOwnMotion)
{
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 200, 150});
    PumpUntilIdle();
    XSync(X(), False);
    m_Mirror->TranslatePending(); // mapping and exposure
    XEvent before = Event(window, MotionNotify);
    --before.xany.serial; // of the last request the server took
    before.xmotion.x = 3;
    before.xmotion.y = 4;
    Input::MoveTo({60, 50});
    ASSERT_TRUE(MovePointerOnScreen({60, 50}));
    Input::MoveTo({90, 70}); // on before the server's motion is read
    PumpUntilIdle();
    ClearLog();
    XSync(X(), False);
    m_Mirror->TranslatePending();
    m_Mirror->Translate(before);
    PumpUntilIdle();
    POINT cursor = {};
    GetCursorPos(&cursor);
    EXPECT_EQ(std::vector<LONG>({cursor.x, cursor.y}), std::vector<LONG>({90, 70}));
    EXPECT_TRUE(Logged(WM_MOUSEMOVE).empty());
    XEvent later = Event(window, MotionNotify);
    later.xmotion.x = 5;
    later.xmotion.y = 6;
    later.xmotion.x_root = 45;
    later.xmotion.y_root = 36;
    m_Mirror->Translate(later);
    PumpUntilIdle();
    GetCursorPos(&cursor);
    EXPECT_EQ(std::vector<LONG>({cursor.x, cursor.y}), std::vector<LONG>({45, 36}));
}

// A manager that names itself may refuse the activation the program asks of it (focus-stealing
// prevention): it marks the window as wanting attention, or names another window active. The
// program's window then shows inactive, as the screen has it, instead of active against it.
TEST_F(X11MirrorTest, AnActivationTheManagerRefusedLeavesTheWindowInactive)
{
    const ::Window root = DefaultRootWindow(X());
    const Atom check = XInternAtom(X(), "_NET_SUPPORTING_WM_CHECK", False);
    const Atom supported = XInternAtom(X(), "_NET_SUPPORTED", False);
    const Atom active = XInternAtom(X(), "_NET_ACTIVE_WINDOW", False);
    const Atom userTime = XInternAtom(X(), "_NET_WM_USER_TIME", False);
    struct Case
    {
        const char* what;
        bool marksAttention; // else names another window active
    };
    for (const Case& item : {Case{"it marks the window as wanting attention", true},
                             Case{"it names another window active", false}})
    {
        SCOPED_TRACE(item.what);
        HWND window = CreateLogWindow(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {40, 30, 140, 130});
        const ::Window mirrored = m_Mirror->XWindowOf(window);
        Display* other = OpenClient();
        ASSERT_NE(other, nullptr);
        const ::Window keyboard = XCreateSimpleWindow(other, root, 300, 200, 50, 50, 0, 0, 0);
        XMapWindow(other, keyboard);
        XSync(other, False);
        ASSERT_TRUE(Settle("the window shown with the keyboard", [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(X(), &focus, &revert);
            return focus == mirrored && GetActiveWindow() == window;
        }));
        XSetInputFocus(other, keyboard, RevertToParent, CurrentTime);
        XSync(other, False);
        ASSERT_TRUE(Settle("the window inactive once another took the keyboard",
                           [&] { return GetActiveWindow() != window; }));
        // The manager, by its name only: the request goes to the root, where none takes it.
        const ::Window self = XCreateSimpleWindow(other, root, 0, 0, 1, 1, 0, 0, 0);
        XChangeProperty(other, self, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&self), 1);
        XChangeProperty(other, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&self), 1);
        XChangeProperty(other, root, supported, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&active), 1);
        XSync(other, False);
        XDeleteProperty(X(), mirrored, userTime);
        SetForegroundWindow(window);
        ASSERT_EQ(GetActiveWindow(), window);
        // Asked once the request carries the user's time.
        ASSERT_TRUE(Settle("the activation asked of the manager",
                           [&] { return !PropertyValues(X(), mirrored, userTime, XA_CARDINAL, 1).empty(); }));
        if (item.marksAttention)
        {
            const Atom attention = XInternAtom(other, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
            XChangeProperty(other, mirrored, XInternAtom(other, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&attention), 1);
        }
        else
        {
            XChangeProperty(other, root, active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&keyboard), 1);
        }
        XSync(other, False);
        EXPECT_TRUE(Settle("the window inactive, as the manager refused it the keyboard",
                           [&] { return GetActiveWindow() != window; }));
        XDeleteProperty(X(), root, check);
        XDeleteProperty(X(), root, supported);
        XDeleteProperty(X(), root, active);
        DestroyWindow(window);
    }
}

// A window manager's check window on the root tells of no manager that runs: one left named after
// its manager went (reading it fails in the server, which must neither end the program, as Xlib's
// own error handler does, nor be taken for a manager), or a client that names itself and closes
// after the minimise, having done nothing. Minimised, the window is unmapped; restored, shown and
// given the keyboard.
TEST_F(X11MirrorTest, ACheckWindowWithoutAManagerLeavesTheWindowAsTheProgramHasIt)
{
    const Atom check = XInternAtom(X(), "_NET_SUPPORTING_WM_CHECK", False);
    const ::Window root = DefaultRootWindow(X());
    struct Case
    {
        const char* what;
        bool closesAfterTheMinimise;
    };
    for (const Case& item : {Case{"a check window left named after its manager went", false},
                             Case{"a client naming itself that closes after the minimise", true}})
    {
        SCOPED_TRACE(item.what);
        ASSERT_FALSE(ManagerRuns(X())) << "a window manager is on the screen; the case needs a bare one";
        HWND window = CreateLogWindow(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {40, 30, 140, 130});
        PumpUntilIdle();
        const ::Window mirrored = m_Mirror->XWindowOf(window);
        Display* named = XOpenDisplay(nullptr);
        ASSERT_NE(named, nullptr);
        const ::Window self = XCreateSimpleWindow(named, root, 0, 0, 1, 1, 0, 0, 0);
        XChangeProperty(named, self, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&self), 1);
        XChangeProperty(named, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&self), 1);
        if (!item.closesAfterTheMinimise)
        {
            XDestroyWindow(named, self);
        }
        XSync(named, False);
        XSetErrorHandler(nullptr); // Xlib's own, as in the program
        ShowWindow(window, SW_MINIMIZE);
        XSync(X(), False);
        if (item.closesAfterTheMinimise)
        {
            XCloseDisplay(named);
            named = nullptr;
        }
        EXPECT_TRUE(Settle("the minimised window unmapped", [&] {
            XWindowAttributes attributes = {};
            return XGetWindowAttributes(X(), mirrored, &attributes) != 0 && attributes.map_state != IsViewable;
        }));
        ShowWindow(window, SW_RESTORE);
        EXPECT_TRUE(Settle("the restored window shown with the keyboard", [&] {
            XWindowAttributes attributes = {};
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(X(), &focus, &revert);
            return XGetWindowAttributes(X(), mirrored, &attributes) != 0 && attributes.map_state == IsViewable &&
                   focus == mirrored && GetActiveWindow() == window;
        }));
        XSetErrorHandler(&IgnoreXError);
        XDeleteProperty(X(), root, check);
        if (named != nullptr)
        {
            XCloseDisplay(named);
        }
        DestroyWindow(window);
    }
}

} // namespace
} // namespace sim
