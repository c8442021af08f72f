#include "x11/X11Mirror.h"

#include "x11/X11MessageBox.h"

#include "gl/wgl.h"
#include "machine/Scheduler.h"
#include "tests/ui/UiFixture.h"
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

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Checks holds until it does, again at each traffic on the display's connection and every 10 ms
// (what another client changes reaches this one by no event). The server and a window manager act
// when they are scheduled: no wait here has a bound of its own, ctest's time-out guards a hang.
void AwaitUntil(Display* display, const std::function<bool()>& holds)
{
    while (!holds())
    {
        pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 10);
    }
}

// Up to count values of a 32-bit property of the given type; none when it is absent or of another
// type.
std::vector<long> PropertyValues(Display* display, ::Window window, Atom property, Atom type, long count)
{
    Atom actualType = None;
    int format = 0;
    unsigned long got = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, property, 0, count, False, type, &actualType, &format, &got, &after,
                           &data) == Success &&
        actualType == type && format == 32)
    {
        const auto* longs = reinterpret_cast<const long*>(data); // format 32 comes as longs
        values.assign(longs, longs + got);
    }
    if (data != nullptr)
    {
        XFree(data);
    }
    return values;
}

// A picture that differs from pixel to pixel, so a shifted one shows: the windows' painting.
bool PaintPattern(const LoggedMessage& message, LRESULT& result)
{
    if (message.message != WM_PAINT)
    {
        return false;
    }
    const SurfaceView surface = WindowSurface(message.window);
    for (LONG i = 0; i < surface.width * surface.height; ++i)
    {
        surface.pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    }
    ValidateRect(message.window, nullptr);
    PresentWindow(message.window);
    result = 0;
    return true;
}

class X11MirrorTest : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        m_Mirror = std::make_unique<X11Mirror>();
        if (!m_Mirror->IsOpen())
        {
            // A test that passes without running hides a broken set-up: only a run without a
            // display skips.
            const char* display = std::getenv("DISPLAY");
            if (display == nullptr || *display == '\0')
            {
                GTEST_SKIP() << "no X display asked for (DISPLAY is not set)";
            }
            FAIL() << "the X display '" << display << "' does not open";
        }
        XSetErrorHandler(&IgnoreXError); // a failed capture answers null instead of exiting
        SetWindowObserver(m_Mirror.get());
        RegisterLogClass();
    }

    void TearDown() override
    {
        if (Machine::IsRunning())
        {
            SetWindowObserver(nullptr);
        }
        UiFixture::TearDown();
        m_Mirror.reset();
    }

    Display* X() const { return m_Mirror->GetDisplay(); }

    // The mirrored window's pixels equal the surface's in the bits of the mask (colour bits when
    // the window has no alpha).
    void ExpectCaptureEqualsSurface(HWND window, std::uint32_t mask = 0xFFFFFF)
    {
        XSync(X(), False);
        const SurfaceView surface = WindowSurface(window);
        ASSERT_GT(surface.width, 0);
        XImage* image = XGetImage(X(), m_Mirror->XWindowOf(window), 0, 0, static_cast<unsigned int>(surface.width),
                                  static_cast<unsigned int>(surface.height), AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        int differing = 0;
        for (LONG y = 0; y < surface.height; ++y)
        {
            for (LONG x = 0; x < surface.width; ++x)
            {
                const unsigned long captured = XGetPixel(image, x, y) & mask;
                differing += captured != (surface.pixels[y * surface.width + x] & mask);
            }
        }
        XDestroyImage(image);
        EXPECT_EQ(differing, 0);
    }

    // Waits for an event the server sends back to the mirror's connection.
    XEvent NextEvent(::Window window, int type)
    {
        XEvent event = {};
        AwaitUntil(X(), [&] {
            XSync(X(), False);
            return XCheckTypedWindowEvent(X(), window, type, &event) != False;
        });
        return event;
    }

    // An event as the server would send it now: after every request made so far.
    XEvent Event(HWND window, int type)
    {
        XEvent event = {};
        event.xany.type = type;
        event.xany.serial = NextRequest(X());
        event.xany.display = X();
        event.xany.window = m_Mirror->XWindowOf(window);
        return event;
    }

    // The window manager's request to close the window.
    XEvent CloseRequest(HWND window)
    {
        XEvent close = Event(window, ClientMessage);
        close.xclient.message_type = XInternAtom(X(), "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(X(), "WM_DELETE_WINDOW", False));
        return close;
    }

    std::unique_ptr<X11Mirror> m_Mirror;
};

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
    PumpUntilIdle();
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
        EXPECT_EQ((hints.flags & (PMinSize | PMaxSize)) != 0, fixed);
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
        EXPECT_EQ(wrong, 0);
    };
    expectShown({40, 30, 104, 78}, [](LONG, LONG) { return true; });
    HWND above = CreateLogWindow(WS_POPUP | WS_VISIBLE, {90, 60, 130, 100});
    PumpUntilIdle();
    expectShown({40, 30, 104, 78}, [](LONG x, LONG y) { return x < 90 || y < 60; });
    DestroyWindow(above);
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

// Cases that hold on a desktop: run by a ctest under a window manager as well as on a bare server.
// Under a manager everything the screen does comes later, once the manager has acted, so each
// waits for it, translating what the server sends meanwhile.
class X11MirrorDesktopTest : public X11MirrorTest
{
protected:
    void SetUp() override
    {
        X11MirrorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
        {
            return;
        }
        m_Managed = m_Mirror->ManagerPresent();
        // A connection of its own, so the mirror never reads what the manager answers it.
        m_Probe = XOpenDisplay(nullptr);
        ASSERT_NE(m_Probe, nullptr);
        m_ProbeWindow = XCreateSimpleWindow(m_Probe, DefaultRootWindow(m_Probe), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_Probe, m_ProbeWindow, PropertyChangeMask);
    }

    // The ids of a closed connection's windows are given again to the next connection: the manager
    // must have let go of this case's windows before the next case makes its own, or it takes a new
    // window for an old one (and puts it back where the old one was).
    void TearDown() override
    {
        X11MirrorTest::TearDown();
        if (m_Probe == nullptr)
        {
            return;
        }
        if (m_Managed)
        {
            const Atom clients = XInternAtom(m_Probe, "_NET_CLIENT_LIST", False);
            AwaitUntil(m_Probe, [this, clients] {
                return PropertyValues(m_Probe, DefaultRootWindow(m_Probe), clients, XA_WINDOW, 1024).empty();
            });
        }
        XCloseDisplay(m_Probe);
    }

    // Translates what the server sends and runs the window's messages until done holds.
    void Settle(const std::function<bool()>& done)
    {
        AwaitUntil(X(), [this, &done] {
            XSync(X(), False);
            m_Mirror->TranslatePending();
            PumpUntilIdle();
            return done();
        });
    }

    // Returns once the manager has handled all it was sent before: it answers a request for a
    // window's frame extents (EWMH) in its turn, by setting them on that window.
    void RoundTripWithManager()
    {
        const Atom extents = XInternAtom(m_Probe, "_NET_FRAME_EXTENTS", False);
        XDeleteProperty(m_Probe, m_ProbeWindow, extents);
        XEvent request = {};
        request.xclient.type = ClientMessage;
        request.xclient.window = m_ProbeWindow;
        request.xclient.message_type = XInternAtom(m_Probe, "_NET_REQUEST_FRAME_EXTENTS", False);
        request.xclient.format = 32;
        XSendEvent(m_Probe, DefaultRootWindow(m_Probe), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
        XEvent answer = {};
        do
        {
            XWindowEvent(m_Probe, m_ProbeWindow, PropertyChangeMask, &answer);
        } while (answer.xproperty.atom != extents || answer.xproperty.state != PropertyNewValue);
    }

    // Until the program, the server and the manager have nothing left to say to each other: a round
    // ends once the manager has handled all the program asked meanwhile, and a round that brings the
    // window no event ends the wait. What an answer would set off has happened by then.
    void Quiesce()
    {
        do
        {
            PumpUntilIdle();
            XSync(X(), False);
            if (m_Managed)
            {
                RoundTripWithManager();
            }
            XSync(X(), False);
        } while (m_Mirror->TranslatePending() != 0);
    }

    // The manager's state of the window (ICCCM WM_STATE): 1 normal, 3 iconic, 0 none.
    long ManagersState(HWND window)
    {
        const Atom state = XInternAtom(X(), "WM_STATE", False);
        const std::vector<long> values = PropertyValues(X(), m_Mirror->XWindowOf(window), state, state, 1);
        return values.empty() ? 0 : values[0];
    }
    bool Viewable(HWND window)
    {
        XWindowAttributes attributes = {};
        return XGetWindowAttributes(X(), m_Mirror->XWindowOf(window), &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    // Where the screen has the window's client area, and where the program has it.
    std::vector<LONG> ScreenPlace(HWND window)
    {
        XWindowAttributes attributes = {};
        int x = 0;
        int y = 0;
        ::Window child = 0;
        const ::Window mirrored = m_Mirror->XWindowOf(window);
        if (XGetWindowAttributes(X(), mirrored, &attributes) == 0 ||
            !XTranslateCoordinates(X(), mirrored, attributes.root, 0, 0, &x, &y, &child))
        {
            return {};
        }
        return {x, y, attributes.width, attributes.height};
    }
    static std::vector<LONG> ProgramPlace(HWND window)
    {
        RECT client = {};
        GetClientRect(window, &client);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        return {origin.x, origin.y, client.right, client.bottom};
    }
    bool PlacesAgree(HWND window) { return ScreenPlace(window) == ProgramPlace(window); }

    // The window shows as the program has it: minimised (iconic under a manager, unmapped without
    // one) or shown at its place.
    bool ShowsAsTheProgramHasIt(HWND window)
    {
        if (IsIconic(window) != FALSE)
        {
            return !Viewable(window) && (!m_Managed || ManagersState(window) == IconicState);
        }
        return Viewable(window) && (!m_Managed || ManagersState(window) == NormalState) && PlacesAgree(window);
    }

    // What the screen and the program have of the window, for a failure's message.
    std::string Described(HWND window)
    {
        return "the screen has it " + std::string(Viewable(window) ? "viewable" : "not viewable") + ", state " +
               std::to_string(ManagersState(window)) + ", at " + testing::PrintToString(ScreenPlace(window)) +
               "; the program " + (IsIconic(window) != FALSE ? "minimised" : "not minimised") + ", at " +
               testing::PrintToString(ProgramPlace(window));
    }

    std::vector<WPARAM> SizeKinds() const
    {
        std::vector<WPARAM> kinds;
        for (const LoggedMessage& message : Logged(WM_SIZE))
        {
            kinds.push_back(message.wParam);
        }
        return kinds;
    }

    HWND CreateShownWindow(RECT rect)
    {
        HWND window = CreateLogWindow(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, rect);
        PumpUntilIdle();
        return window;
    }

    bool m_Managed = false;
    Display* m_Probe = nullptr;
    ::Window m_ProbeWindow = 0;
};

// Cases that need a window manager, run under one only (platform_x11_desktop): failed without one.
class X11MirrorManagedTest : public X11MirrorDesktopTest
{
protected:
    void SetUp() override
    {
        X11MirrorDesktopTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
        {
            ASSERT_TRUE(m_Managed) << "no window manager on the screen (tests/x11/under-window-manager runs one)";
        }
    }
};

// The program's own minimise and restore, round after round with moves between: minimised, the
// window is iconic under a manager (unmapped without one) and comes back at its place, where the
// program has it, with one WM_SIZE of each kind and nothing drifting.
TEST_F(X11MirrorDesktopTest, TheProgramsMinimiseAndRestoreReachTheScreenWithoutDrift)
{
    HWND window = CreateShownWindow({100, 80, 340, 260});
    const auto showsAsTheProgramHasIt = [&] { return ShowsAsTheProgramHasIt(window); };
    Settle(showsAsTheProgramHasIt);
    const std::vector<LONG> start = ProgramPlace(window);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ClearLog();
        PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        PumpUntilIdle();
        ASSERT_NE(IsIconic(window), FALSE);
        Settle(showsAsTheProgramHasIt);
        PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        PumpUntilIdle();
        ASSERT_EQ(IsIconic(window), FALSE);
        Settle(showsAsTheProgramHasIt);
        RECT frame = {};
        GetWindowRect(window, &frame);
        SetWindowPos(window, nullptr, frame.left + 37, frame.top + 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        Settle(showsAsTheProgramHasIt);
        Quiesce();
        EXPECT_TRUE(ShowsAsTheProgramHasIt(window)) << Described(window);
        EXPECT_EQ(SizeKinds(), std::vector<WPARAM>({SIZE_MINIMIZED, SIZE_RESTORED}));
        EXPECT_EQ(Logged(WM_SYSCOMMAND).size(), 2u); // the two asked, none from the screen
    }
    EXPECT_EQ(ProgramPlace(window), std::vector<LONG>({start[0] + 3 * 37, start[1] + 3 * 23, start[2], start[3]}));
}

// The manager's own iconify and de-iconify, asked by a pager as a user's click would, reach the
// program as its minimise and restore, once each: the program does not ask them back. The program
// reads the server's notices only once the manager is done, as a busy one does: the iconify comes
// right after the manager showed the window as it was asked to.
TEST_F(X11MirrorManagedTest, TheManagersIconifyAndDeiconifyReachTheProgramOnce)
{
    const auto awaitManagersState = [this](HWND window, long state) {
        AwaitUntil(X(), [&] { return ManagersState(window) == state; });
    };
    HWND window = CreateShownWindow({100, 80, 340, 260});
    awaitManagersState(window, NormalState);
    Display* pager = XOpenDisplay(nullptr);
    ASSERT_NE(pager, nullptr);
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ClearLog();
        XIconifyWindow(pager, mirrored, DefaultScreen(pager));
        XFlush(pager);
        awaitManagersState(window, IconicState);
        Settle([&] { return IsIconic(window) != FALSE; });
        EXPECT_TRUE(ShowsAsTheProgramHasIt(window)) << Described(window);
        XEvent activate = {};
        activate.xclient.type = ClientMessage;
        activate.xclient.window = mirrored;
        activate.xclient.message_type = XInternAtom(pager, "_NET_ACTIVE_WINDOW", False);
        activate.xclient.format = 32;
        activate.xclient.data.l[0] = 2; // from a pager
        XSendEvent(pager, DefaultRootWindow(pager), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &activate);
        XFlush(pager);
        awaitManagersState(window, NormalState);
        Settle([&] { return IsIconic(window) == FALSE && ShowsAsTheProgramHasIt(window); });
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
    XCloseDisplay(pager);
}

// Another program's window above part of ours, from a connection of its own: its pixels are not
// ours and are left unseen, the rest is compared; once it is gone, every pixel is ours again. Under
// a manager the other window's frame covers as well.
TEST_F(X11MirrorDesktopTest, AnotherProgramsWindowAboveLeavesItsPixelsUnseen)
{
    s_Handler = &PaintPattern;
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {40, 30, 200, 150});
    // Shown, wherever the screen has it: what covers it is the matter here.
    Settle([&] { return Viewable(window) && (!m_Managed || ManagersState(window) == NormalState); });
    const std::vector<LONG> place = ScreenPlace(window);
    Display* other = XOpenDisplay(nullptr);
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
        const ::Window covering =
            MapWindowKeptAbove(other, cover.left, cover.top, static_cast<unsigned int>(cover.right - cover.left),
                               static_cast<unsigned int>(cover.bottom - cover.top), 0x00FF00FF, item.overrideRedirect);
        // Its frame, where a manager put one: the extents it tells once the window is shown.
        LONG extents[4] = {}; // left, right, top, bottom
        const Atom frameExtents = XInternAtom(other, "_NET_FRAME_EXTENTS", False);
        Settle([&] {
            XWindowAttributes state = {};
            if (XGetWindowAttributes(other, covering, &state) == 0 || state.map_state != IsViewable)
            {
                return false;
            }
            if (item.overrideRedirect || !m_Managed)
            {
                return true;
            }
            const std::vector<long> told = PropertyValues(other, covering, frameExtents, XA_CARDINAL, 4);
            std::copy(told.begin(), told.end(), extents);
            return told.size() == 4;
        });
        const RECT covered = {cover.left - extents[0], cover.top - extents[2], cover.right + extents[1],
                              cover.bottom + extents[3]};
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
    XCloseDisplay(other);
}

// A manager's check window left named on the root after the manager went: reading it fails in the
// server, which must neither end the program (Xlib's own error handler exits) nor be taken for a
// manager: the minimised window is unmapped.
TEST_F(X11MirrorTest, AManagerGoneLeavesTheProgramRunningAndUnmanaged)
{
    ASSERT_FALSE(m_Mirror->ManagerPresent()) << "a window manager is on the screen; the case needs a bare one";
    HWND window = CreateLogWindow(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {40, 30, 140, 130});
    PumpUntilIdle();
    const ::Window gone = XCreateSimpleWindow(X(), DefaultRootWindow(X()), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(X(), gone);
    const Atom check = XInternAtom(X(), "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(X(), DefaultRootWindow(X()), check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&gone), 1);
    XSync(X(), False);
    XSetErrorHandler(nullptr); // Xlib's own, as in the program
    ShowWindow(window, SW_MINIMIZE);
    XSync(X(), False);
    XSetErrorHandler(&IgnoreXError);
    XDeleteProperty(X(), DefaultRootWindow(X()), check);
    XWindowAttributes attributes = {};
    ASSERT_NE(XGetWindowAttributes(X(), m_Mirror->XWindowOf(window), &attributes), 0);
    EXPECT_NE(attributes.map_state, IsViewable);
}

} // namespace
} // namespace sim
