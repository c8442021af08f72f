#include "x11/X11Mirror.h"

#include "gl/wgl.h"
#include "tests/ui/UiFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <thread>

namespace sim
{
namespace
{

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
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
            GTEST_SKIP() << "no X display";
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

    // The mirrored window's pixels equal the surface's (colour bits; X has no alpha here).
    void ExpectCaptureEqualsSurface(HWND window)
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
                const unsigned long captured = XGetPixel(image, x, y) & 0xFFFFFF;
                differing += captured != (surface.pixels[y * surface.width + x] & 0xFFFFFFu);
            }
        }
        XDestroyImage(image);
        EXPECT_EQ(differing, 0);
    }

    // Waits, boundedly, for an event the server sends back to the mirror's connection.
    bool NextEvent(::Window window, int type, XEvent& event)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            XSync(X(), False);
            if (XCheckTypedWindowEvent(X(), window, type, &event))
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    XEvent Event(HWND window, int type)
    {
        XEvent event = {};
        event.xany.type = type;
        event.xany.display = X();
        event.xany.window = m_Mirror->XWindowOf(window);
        return event;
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
    XEvent received = {};
    ASSERT_TRUE(NextEvent(mirrored, ButtonPress, received));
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
        {"key a", [a](XEvent& e) { e.type = KeyPress, e.xkey.keycode = static_cast<unsigned int>(a); }, WM_KEYDOWN,
         'A', -1},
        {"close", [this](XEvent& e) {
             e.type = ClientMessage;
             e.xclient.message_type = XInternAtom(X(), "WM_PROTOCOLS", False);
             e.xclient.format = 32;
             e.xclient.data.l[0] = static_cast<long>(XInternAtom(X(), "WM_DELETE_WINDOW", False));
         }, WM_SYSCOMMAND, SC_CLOSE, 0},
        {"resize", [](XEvent& e) { e.type = ConfigureNotify, e.xconfigure.width = 80, e.xconfigure.height = 40; },
         WM_SIZE, SIZE_RESTORED, MAKELPARAM(80, 40)},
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
}

} // namespace
} // namespace sim
