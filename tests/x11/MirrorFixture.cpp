/*
 * Runs a mirror against a live X display and gives test cases ways to wait for, read and compare
 * what the screen, a window manager and the program hold for a window. Waits built on AwaitUntil
 * test a condition, call the virtual RoundTrip and test again, so the desktop fixture changes what
 * they wait for by overriding that method. The mirror talks over its own connection, X(), while
 * the desktop fixture puts its questions to the manager over m_Probe. Each derived SetUp runs its
 * base first and goes no further when that failed.
 */
#include "tests/x11/MirrorFixture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <poll.h>
#include <signal.h>

namespace sim
{

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::vector<long> PropertyValues(Display* display, ::Window window, Atom property, Atom type, long count)
{
    Atom actualType = None;
    int format = 0;
    unsigned long got = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    // The call also succeeds when the property is absent or of another type, so the type and
    // format it reports are what decide whether data holds values.
    if (XGetWindowProperty(display, window, property, 0, count, False, type, &actualType, &format, &got,
                           &after, &data) == Success &&
        actualType == type && format == 32)
    {
        const auto* longs = reinterpret_cast<const long*>(data); // format 32 comes as longs
        // got counts items, not bytes, and a long may be wider than the 32 bits the format names.
        values.assign(longs, longs + got);
    }
    // Outside the test above, because a reply of an unexpected type or format can still come with
    // memory to free.
    if (data != nullptr)
    {
        XFree(data);
    }
    return values;
}

bool PaintPattern(const LoggedMessage& message, LRESULT& result)
{
    if (message.message != WM_PAINT)
    {
        return false;
    }
    const SurfaceView surface = WindowSurface(message.window);
    for (LONG i = 0; i < surface.width * surface.height; ++i)
    {
        // Pixel 0 becomes 0xFF000000, pixel 1 0xFF9E3779 and pixel 2 0xFF3C6EF3: the high byte
        // stays opaque while the colour jumps between neighbours.
        surface.pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    }
    // A window left invalid would be asked to paint again and again, and the message queue would
    // not run dry.
    ValidateRect(message.window, nullptr);
    PresentWindow(message.window);
    result = 0;
    return true;
}

bool ManagerRuns(Display* display)
{
    XWindowAttributes root = {};
    // all_event_masks joins what all clients selected, so another connection's redirection shows
    // here. The server grants that selection to one client at a time.
    return XGetWindowAttributes(display, DefaultRootWindow(display), &root) != 0 &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
}

std::vector<XClientMessageEvent> ClientMessagesFor(Display* listener, Atom type, ::Window window)
{
    std::vector<XClientMessageEvent> heard;
    XSync(listener, False);
    XEvent event = {};
    // This takes every client message off the queue, also those that do not match, so a later call
    // for another type or window will not find them. Events of other types stay queued.
    while (XCheckTypedEvent(listener, ClientMessage, &event))
    {
        if (event.xclient.message_type == type && event.xclient.window == window)
        {
            heard.push_back(event.xclient);
        }
    }
    return heard;
}

// A fatal failure here makes GoogleTest skip the case's body but still run TearDown, which
// therefore has to cope with a fixture that is only partly set up.
void X11MirrorTest::SetUp()
{
    UiFixture::SetUp();
    m_Mirror = std::make_unique<X11Mirror>();
    if (!m_Mirror->IsOpen())
    {
        // A test that passes without running hides a broken set-up: without a display it fails
        // too (ctest reports the run skipped only where it has no xvfb-run to give one).
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
        {
            FAIL() << "no X display asked for (DISPLAY is not set)";
        }
        FAIL() << "the X display '" << display << "' does not open";
    }
    // The handler belongs to the process, not to one connection, so it also covers the clients and
    // the probe opened later.
    XSetErrorHandler(&IgnoreXError); // a failed capture answers null instead of exiting
    SetWindowObserver(m_Mirror.get());
    RegisterLogClass();
}

void X11MirrorTest::TearDown()
{
    // The observer is a bare pointer to the mirror, so it is taken back before m_Mirror is reset.
    if (Machine::IsRunning())
    {
        SetWindowObserver(nullptr);
    }
    UiFixture::TearDown();
    m_Mirror.reset();
    for (Display* client : m_Clients)
    {
        XCloseDisplay(client);
    }
    m_Clients.clear();
}

Display* X11MirrorTest::OpenClient()
{
    Display* client = XOpenDisplay(nullptr);
    if (client == nullptr)
    {
        ADD_FAILURE() << "another client's connection to the display does not open";
        return nullptr;
    }
    m_Clients.push_back(client);
    return client;
}

// The condition is tested up to 101 times: before each of the 100 round trips and once after the
// last. It is not called again once it held, so it may consume what it finds, as NextEvent's does.
bool X11MirrorTest::AwaitUntil(const std::string& what, const std::function<bool()>& holds)
{
    for (int round = 0; round < kRoundTrips; ++round)
    {
        if (holds())
        {
            return true;
        }
        RoundTrip();
    }
    if (holds())
    {
        return true;
    }
    ADD_FAILURE() << "waited " << kRoundTrips << " round trips with " << Answerer() << " for " << what;
    return false;
}

void X11MirrorTest::RoundTrip()
{
    XSync(X(), False);
}

void X11MirrorTest::ExpectCaptureEqualsSurface(HWND window, std::uint32_t mask)
{
    XSync(X(), False);
    const SurfaceView surface = WindowSurface(window);
    // An empty surface would compare no pixels and pass.
    ASSERT_GT(surface.width, 0);
    // The server refuses to capture a window that is not viewable or reaches past the screen's
    // edge, and the image is then null.
    XImage* image =
        XGetImage(X(), m_Mirror->XWindowOf(window), 0, 0, static_cast<unsigned int>(surface.width),
                  static_cast<unsigned int>(surface.height), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int differing = 0;
    for (LONG y = 0; y < surface.height; ++y)
    {
        for (LONG x = 0; x < surface.width; ++x)
        {
            // With the default mask 0xFFFFFF a captured 0x009E3779 equals a surface pixel of
            // 0xFF9E3779.
            const unsigned long captured = XGetPixel(image, x, y) & mask;
            differing += captured != (surface.pixels[y * surface.width + x] & mask);
        }
    }
    XDestroyImage(image);
    EXPECT_EQ(differing, 0);
}

// The event is taken off the mirror's queue, so TranslatePending will not see it. After a timeout
// the returned event is all zeros, with the failure already recorded.
XEvent X11MirrorTest::NextEvent(::Window window, int type)
{
    XEvent event = {};
    AwaitUntil("the server's event of type " + std::to_string(type),
               [&] { return XCheckTypedWindowEvent(X(), window, type, &event) != False; });
    return event;
}

XEvent X11MirrorTest::Event(HWND window, int type)
{
    XEvent event = {};
    event.xany.type = type;
    event.xany.serial = NextRequest(X());
    event.xany.display = X();
    event.xany.window = m_Mirror->XWindowOf(window);
    return event;
}

XEvent X11MirrorTest::CloseRequest(HWND window)
{
    XEvent close = Event(window, ClientMessage);
    close.xclient.message_type = XInternAtom(X(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    // The next element, the protocol's timestamp, stays zero, which is CurrentTime.
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(X(), "WM_DELETE_WINDOW", False));
    return close;
}

void X11MirrorDesktopTest::SetUp()
{
    X11MirrorTest::SetUp();
    // A fatal failure in the base returns only from the base's own SetUp, so it has to be looked
    // for here.
    if (IsSkipped() || HasFatalFailure())
    {
        return;
    }
    // A connection of its own, so the mirror never reads what the manager answers it.
    m_Probe = XOpenDisplay(nullptr);
    ASSERT_NE(m_Probe, nullptr);
    m_Managed = ManagerRuns(m_Probe);
    const Atom check = XInternAtom(m_Probe, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<long> named = PropertyValues(m_Probe, DefaultRootWindow(m_Probe), check, XA_WINDOW, 1);
    // A manager that ended can leave its property on the root. The window named there must
    // therefore exist and name itself: if the root says 0x400001, window 0x400001 must say
    // 0x400001 too.
    m_Ewmh = m_Managed && !named.empty() &&
             PropertyValues(m_Probe, static_cast<::Window>(named[0]), check, XA_WINDOW, 1) == named;
    XSetWindowAttributes attributes = {};
    // Never mapped, but an ordinary child of the root without override-redirect, so its configure
    // requests go to the manager like any other window's.
    m_ProbeWindow = XCreateWindow(m_Probe, DefaultRootWindow(m_Probe), 0, 0, 1, 1, 0, 0, InputOnly,
                                  CopyFromParent, 0, &attributes);
    // Structure notices answer RoundTrip; property notices answer HoldManager's stamps.
    XSelectInput(m_Probe, m_ProbeWindow, StructureNotifyMask | PropertyChangeMask);
}

void X11MirrorDesktopTest::TearDown()
{
    // This destroys the mirror, so from here on X() must not be used and the questions go over
    // m_Probe.
    X11MirrorTest::TearDown();
    if (m_Probe == nullptr)
    {
        return;
    }
    m_Managed = ManagerRuns(m_Probe); // a case may have ended its manager
    RoundTrip();                      // the manager has seen the mirror's windows go
    if (m_Managed && m_Ewmh)
    {
        const Atom clients = XInternAtom(m_Probe, "_NET_CLIENT_LIST", False);
        AwaitUntil("the window manager to let go of the case's windows", [this, clients] {
            return PropertyValues(m_Probe, DefaultRootWindow(m_Probe), clients, XA_WINDOW, 1024).empty();
        });
    }
    XCloseDisplay(m_Probe);
}

void X11MirrorDesktopTest::RoundTrip()
{
    if (!m_Managed)
    {
        XSync(m_Mirror != nullptr ? X() : m_Probe, False);
        return;
    }
    const auto ask = [this] {
        // The width alternates between 1 and 2.
        m_ProbeWidth = 3 - m_ProbeWidth; // a configure that changes nothing brings no notice
        XResizeWindow(m_Probe, m_ProbeWindow, m_ProbeWidth, 1);
        XFlush(m_Probe);
    };
    ask();
    for (;;)
    {
        XEvent answer = {};
        while (XCheckTypedWindowEvent(m_Probe, m_ProbeWindow, ConfigureNotify, &answer))
        {
            // A synthetic notice is the manager's word and not the server's change, and a notice
            // of the other width answers an earlier request.
            if (!answer.xconfigure.send_event && answer.xconfigure.width == static_cast<int>(m_ProbeWidth))
            {
                return;
            }
        }
        // A request redirected to a manager that ended is lost. If width 2 was lost, the window
        // still has width 1; asking for 1 then brings no notice, and the next turn asks for 2,
        // which does.
        if (!ManagerRuns(m_Probe))
        {
            ask();
        }
        pollfd connection = {ConnectionNumber(m_Probe), POLLIN, 0};
        // The short limit lets the loop notice a manager that went, and events Xlib has already
        // read into its queue, which would not wake the poll.
        poll(&connection, 1, 10);
    }
}

bool X11MirrorTest::Settle(const std::string& what, const std::function<bool()>& done)
{
    // The order matters: the sync brings the server's events in, translating them posts work to
    // the program, and pumping runs it before done looks.
    return AwaitUntil(what, [this, &done] {
        XSync(X(), False);
        m_Mirror->TranslatePending();
        PumpUntilIdle();
        return done();
    });
}

void X11MirrorTest::SettleWithTheServer()
{
    for (int round = 0; round < kRoundTrips; ++round)
    {
        PumpUntilIdle();
        XSync(X(), False);
        if (m_Mirror->TranslatePending() == 0)
        {
            return;
        }
    }
    ADD_FAILURE() << "the program and the X server still had something to say after " << kRoundTrips
                  << " round trips";
}

void X11MirrorDesktopTest::Quiesce()
{
    for (int round = 0; round < kRoundTrips; ++round)
    {
        // The first sync makes the server take the mirror's requests before the probe's, which
        // travels on another connection, so the manager meets them first. The second brings in the
        // events the manager caused.
        PumpUntilIdle();
        XSync(X(), False);
        RoundTrip();
        XSync(X(), False);
        if (m_Mirror->TranslatePending() == 0)
        {
            return;
        }
    }
    ADD_FAILURE() << "the program, the server and " << Answerer() << " still had something to say after "
                  << kRoundTrips << " round trips";
}

long X11MirrorDesktopTest::ManagersState(HWND window)
{
    const Atom state = XInternAtom(X(), "WM_STATE", False);
    const std::vector<long> values = PropertyValues(X(), m_Mirror->XWindowOf(window), state, state, 1);
    return values.empty() ? 0 : values[0];
}

bool X11MirrorDesktopTest::Viewable(HWND window)
{
    XWindowAttributes attributes = {};
    // A window mapped inside an unmapped frame is not viewable, so this covers its ancestors too.
    return XGetWindowAttributes(X(), m_Mirror->XWindowOf(window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::vector<LONG> X11MirrorDesktopTest::ScreenPlace(HWND window)
{
    XWindowAttributes attributes = {};
    int x = 0;
    int y = 0;
    ::Window child = 0;
    const ::Window mirrored = m_Mirror->XWindowOf(window);
    // The attributes give a position relative to the parent, which may be a frame. A window at (4,
    // 20) in a frame at (100, 50) is reported at (104, 70). On failure the empty result equals no
    // ProgramPlace, which has four values.
    if (XGetWindowAttributes(X(), mirrored, &attributes) == 0 ||
        !XTranslateCoordinates(X(), mirrored, attributes.root, 0, 0, &x, &y, &child))
    {
        return {};
    }
    return {x, y, attributes.width, attributes.height};
}

std::vector<LONG> X11MirrorDesktopTest::ProgramPlace(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    return {origin.x, origin.y, client.right, client.bottom};
}

bool X11MirrorDesktopTest::ShowsAsTheProgramHasIt(HWND window)
{
    if (IsIconic(window) != FALSE)
    {
        // The place is not compared while minimised.
        return !Viewable(window) && (!m_Managed || ManagersState(window) == IconicState);
    }
    return Viewable(window) && (!m_Managed || ManagersState(window) == NormalState) && PlacesAgree(window);
}

std::string X11MirrorDesktopTest::Described(HWND window)
{
    return "the screen has it " + std::string(Viewable(window) ? "viewable" : "not viewable") + ", state " +
           std::to_string(ManagersState(window)) + ", at " + testing::PrintToString(ScreenPlace(window)) +
           "; the program " + (IsIconic(window) != FALSE ? "minimised" : "not minimised") + ", at " +
           testing::PrintToString(ProgramPlace(window));
}

std::vector<WPARAM> X11MirrorDesktopTest::SizeKinds() const
{
    std::vector<WPARAM> kinds;
    for (const LoggedMessage& message : Logged(WM_SIZE))
    {
        kinds.push_back(message.wParam);
    }
    return kinds;
}

HWND X11MirrorDesktopTest::CreateShownWindow(RECT rect, DWORD style)
{
    HWND window = CreateLogWindow(
        style != 0 ? style : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, rect);
    // This runs the program's messages only; the screen may still be behind, so callers wait for
    // it.
    PumpUntilIdle();
    return window;
}

::Window X11MirrorDesktopTest::Focus()
{
    ::Window focus = 0;
    int revert = 0;
    // The answer can also be None or PointerRoot, which are not windows.
    XGetInputFocus(m_Probe, &focus, &revert);
    return focus;
}

::Window X11MirrorDesktopTest::ManagersActiveWindow()
{
    const Atom active = XInternAtom(m_Probe, "_NET_ACTIVE_WINDOW", False);
    const std::vector<long> named = PropertyValues(m_Probe, DefaultRootWindow(m_Probe), active, XA_WINDOW, 1);
    return named.empty() ? 0 : static_cast<::Window>(named[0]);
}

::Window X11MirrorDesktopTest::TopOf(::Window window)
{
    const ::Window root = DefaultRootWindow(m_Probe);
    for (;;)
    {
        ::Window parent = 0;
        ::Window top = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_Probe, window, &top, &parent, &children, &count) == 0)
        {
            return 0;
        }
        if (children != nullptr)
        {
            XFree(children);
        }
        // A framed window climbs to its frame, whose parent is the root. Zero comes back if a
        // window vanishes on the way.
        if (parent == root || parent == 0)
        {
            return window;
        }
        window = parent;
    }
}

X11MirrorDesktopTest::HeldManager::~HeldManager()
{
    kill(m_Manager, SIGCONT);
}

std::unique_ptr<X11MirrorDesktopTest::HeldManager> X11MirrorDesktopTest::HoldManager()
{
    if (!m_Managed)
    {
        return nullptr;
    }
    const char* named = std::getenv("Q6M_WINDOW_MANAGER_PID");
    const pid_t manager = named != nullptr ? static_cast<pid_t>(std::atoi(named)) : 0;
    // Text that is no number gives 0, and kill would take zero or a negative number as a group of
    // processes.
    if (manager <= 0)
    {
        ADD_FAILURE() << "the window manager's process is not named (Q6M_WINDOW_MANAGER_PID, which "
                         "tests/x11/under-window-manager sets)";
        return nullptr;
    }
    const Atom mark = XInternAtom(m_Probe, "_Q6M_PROBE", False);
    const auto stamp = [&] {
        // Appending nothing still brings a PropertyNotify, and property changes are not
        // redirected, so the server answers without the manager.
        XChangeProperty(m_Probe, m_ProbeWindow, mark, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XFlush(m_Probe);
    };
    const auto stamped = [&](int waitMs) {
        XEvent event = {};
        pollfd connection = {ConnectionNumber(m_Probe), POLLIN, 0};
        for (;;)
        {
            if (XCheckTypedWindowEvent(m_Probe, m_ProbeWindow, PropertyNotify, &event))
            {
                return true;
            }
            if (poll(&connection, 1, waitMs) <= 0)
            {
                return false;
            }
        }
    };
    for (int attempt = 0; attempt < kRoundTrips; ++attempt)
    {
        RoundTrip(); // between two events of the manager's
        kill(manager, SIGSTOP);
        // The server answers the probe unless the stopped manager holds it. Only a retry depends on
        // the wait: an answer that comes later leaves the manager to go on and be stopped again.
        stamp();
        if (stamped(200))
        {
            return std::make_unique<HeldManager>(manager);
        }
        kill(manager, SIGCONT);
        // Waits without limit for the late answer, so the next attempt cannot take it for its own.
        stamped(-1);
    }
    ADD_FAILURE() << "the window manager held the server each of the " << kRoundTrips
                  << " times it was stopped";
    return nullptr;
}

void X11MirrorWindowManagerTest::SetUp()
{
    X11MirrorDesktopTest::SetUp();
    if (!IsSkipped() && !HasFatalFailure())
    {
        ASSERT_TRUE(m_Managed) << "no window manager on the screen (tests/x11/under-window-manager runs one)";
    }
}

void X11MirrorManagedTest::SetUp()
{
    X11MirrorDesktopTest::SetUp();
    if (!IsSkipped() && !HasFatalFailure())
    {
        ASSERT_TRUE(m_Ewmh) << "no window manager that names itself (EWMH) on the screen "
                               "(tests/x11/under-window-manager runs openbox or fluxbox)";
    }
}

void X11MirrorIcccmTest::SetUp()
{
    X11MirrorDesktopTest::SetUp();
    if (!IsSkipped() && !HasFatalFailure())
    {
        ASSERT_TRUE(m_Managed && !m_Ewmh) << "no window manager without EWMH on the screen "
                                             "(tests/x11/under-window-manager --manager twm runs one)";
    }
}

} // namespace sim
