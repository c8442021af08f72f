#include "x11/X11Mirror.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"
#include "x11/ScreenReader.h"
#include "x11/X11Desktop.h"
#include "x11/X11MessageBox.h"
#include "x11/XErrorTrap.h"
#include "x11/XKeys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace sim
{
namespace
{

using Request = StateReconciler::Request;
using Change = StateReconciler::Change;

// The Motif hints' functions a window allows (as toolkits set them).
constexpr long kMotifFunctionsGiven = 1;
constexpr long kMotifMove = 4;
constexpr long kMotifMinimize = 8;
constexpr long kMotifClose = 32;
// _NET_WM_STATE's actions, and the source of a request: an application's.
constexpr long kNetStateRemove = 0;
constexpr long kFromApplication = 1;

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT ClientOnScreen(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    return {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

PlaceRequests::Place PlaceOf(const RECT& rect)
{
    return {rect.left, rect.top, std::max<int>(1, rect.right - rect.left),
            std::max<int>(1, rect.bottom - rect.top)};
}

bool Fixed(HWND window)
{
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) == 0;
}

// A focus change of the screen's, not a grab's (the keyboard held by a manager's move or menu
// keeps the focus where it was) nor within the window.
bool FocusMoved(const XFocusChangeEvent& focus)
{
    return focus.mode != NotifyGrab && focus.mode != NotifyUngrab && focus.detail != NotifyInferior;
}

// An autorepeated key arrives as a release and a press with one time stamp: the release is dropped
// so the press repeats the key that is still down.
bool IsRepeatRelease(Display* display, const XEvent& event)
{
    if (event.type != KeyRelease || XEventsQueued(display, QueuedAfterReading) == 0)
    {
        return false;
    }
    XEvent next;
    XPeekEvent(display, &next);
    return next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time;
}

// Every machine this process boots mirrors its windows when a display is wanted.
const bool g_Registered = (SetWindowObserverFactory(&X11Mirror::ForProcess), true);

} // namespace

X11Mirror::X11Mirror(const char* displayName)
{
    XInitThreads();
    m_Display = XOpenDisplay(displayName);
    if (m_Display != nullptr)
    {
        m_Desktop = std::make_unique<X11Desktop>(m_Display);
    }
    m_Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

X11Mirror::~X11Mirror()
{
    {
        std::lock_guard guard(m_ThreadLock);
        if (m_Machine != nullptr)
        {
            m_Machine->CancelAtShutdown(this);
        }
    }
    StopEventThread();
    if (m_Display != nullptr)
    {
        for (const auto& [window, mirrored] : m_Windows)
        {
            Release(mirrored);
        }
        m_Desktop.reset();
        XCloseDisplay(m_Display);
    }
    if (m_Wake >= 0)
    {
        close(m_Wake);
    }
}

bool X11Mirror::DisplayWanted()
{
    const char* display = std::getenv("DISPLAY");
    const char* off = std::getenv("Q6M_NO_X11");
    return display != nullptr && *display != '\0' && (off == nullptr || *off == '\0' || std::strcmp(off, "0") == 0);
}

WindowObserver* X11Mirror::ForProcess()
{
    if (!DisplayWanted())
    {
        return nullptr;
    }
    // One connection for the life of the process; its event thread serves one machine at a time.
    static X11Mirror* mirror = new X11Mirror();
    if (!mirror->IsOpen())
    {
        return nullptr;
    }
    mirror->StartEventThread();
    return mirror;
}

unsigned long X11Mirror::XWindowOf(HWND window)
{
    std::lock_guard guard(m_Lock);
    const auto found = m_Windows.find(window);
    return found == m_Windows.end() ? 0 : found->second.window;
}

HWND X11Mirror::WindowOf(unsigned long xWindow)
{
    std::lock_guard guard(m_Lock);
    for (const auto& [window, mirrored] : m_Windows)
    {
        if (mirrored.window == xWindow)
        {
            return window;
        }
    }
    return nullptr;
}

std::vector<HWND> X11Mirror::MirroredWindows()
{
    std::lock_guard guard(m_Lock);
    std::vector<HWND> windows;
    for (const auto& [window, mirrored] : m_Windows)
    {
        windows.push_back(window);
    }
    return windows;
}

unsigned long X11Mirror::Create(HWND window)
{
    if (const unsigned long existing = XWindowOf(window); existing != 0)
    {
        return existing;
    }
    const RECT rect = ClientOnScreen(window);
    const int screen = DefaultScreen(m_Display);
    const ::Window root = RootWindow(m_Display, screen);
    Mirrored mirrored;
    mirrored.visual = DefaultVisual(m_Display, screen);
    mirrored.depth = DefaultDepth(m_Display, screen);
    XSetWindowAttributes attributes = {};
    unsigned long valueMask = CWBackPixel | CWBorderPixel;
    attributes.background_pixel = BlackPixel(m_Display, screen);
    XVisualInfo argb = {};
    if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0 &&
        XMatchVisualInfo(m_Display, screen, 32, TrueColor, &argb) != 0)
    {
        // A window of another visual than its parent needs its own colormap and border pixel.
        mirrored.visual = argb.visual;
        mirrored.depth = 32;
        mirrored.colormap = XCreateColormap(m_Display, root, argb.visual, AllocNone);
        attributes.colormap = mirrored.colormap;
        attributes.background_pixel = 0; // transparent
        valueMask |= CWColormap;
    }
    const unsigned long created = NextRequest(m_Display);
    mirrored.window = XCreateWindow(m_Display, root, rect.left, rect.top,
                                    static_cast<unsigned int>(std::max<LONG>(1, rect.right - rect.left)),
                                    static_cast<unsigned int>(std::max<LONG>(1, rect.bottom - rect.top)), 0,
                                    mirrored.depth, InputOutput, static_cast<Visual*>(mirrored.visual), valueMask,
                                    &attributes);
    mirrored.gc = XCreateGC(m_Display, mirrored.window, 0, nullptr);
    XSelectInput(m_Display, mirrored.window,
                 ExposureMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask | ButtonPressMask |
                     ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask);
    Atom protocols[] = {m_Desktop->Names().deleteWindow};
    XSetWMProtocols(m_Display, mirrored.window, protocols, 1);
    WCHAR title[256] = {};
    GetWindowTextW(window, title, 256);
    std::string name;
    for (const WCHAR* c = title; *c != 0; ++c)
    {
        name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    XStoreName(m_Display, mirrored.window, name.c_str());
    SetSizeHints(window, mirrored.window, rect);
    mirrored.places.Asked(PlaceOf(rect), created);
    // A window is activated as it is shown, before the screen hears of it.
    mirrored.activate = GetActiveWindow() == window;
    std::lock_guard guard(m_Lock);
    m_Windows[window] = mirrored;
    return mirrored.window;
}

void X11Mirror::SetSizeHints(HWND window, unsigned long xWindow, const RECT& client)
{
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
    {
        return;
    }
    // The program places its windows itself: a window manager leaves the client area where it is
    // asked to be and puts its frame around it, so both sides agree on the place.
    hints->flags = USPosition | PPosition | PWinGravity;
    hints->x = client.left;
    hints->y = client.top;
    hints->win_gravity = StaticGravity;
    // A window without a sizing frame keeps its size: the window manager offers no border to drag
    // and leaves it out of maximising, as the Motif hints tell those that read them.
    const Atom motif = m_Desktop->Names().motifHints;
    if (Fixed(window))
    {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = std::max<int>(1, client.right - client.left);
        hints->min_height = hints->max_height = std::max<int>(1, client.bottom - client.top);
        long allowed[5] = {kMotifFunctionsGiven, kMotifMove | kMotifMinimize | kMotifClose, 0, 0, 0};
        XChangeProperty(m_Display, xWindow, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(allowed), 5);
    }
    else
    {
        XDeleteProperty(m_Display, xWindow, motif);
    }
    XSetWMNormalHints(m_Display, xWindow, hints);
    XFree(hints);
}

void X11Mirror::OnShown(HWND window)
{
    Create(window);
    Sync(window);
    OnPresented(window);
}

void X11Mirror::OnHidden(HWND window)
{
    Sync(window);
}

void X11Mirror::OnMoved(HWND window)
{
    // The screen's own notice needs no answer: its X window is there already.
    if (const std::optional<Mirrored> mirrored = FindMirrored(window, false);
        mirrored && !AppliedFromScreen(window))
    {
        Place(window, mirrored->window);
    }
}

void X11Mirror::OnMinimized(HWND window)
{
    Sync(window);
}

void X11Mirror::OnRestored(HWND window)
{
    // Placed before it is shown: the place given while it was minimised is where it comes back.
    if (const unsigned long xWindow = XWindowOf(window); xWindow != 0)
    {
        Place(window, xWindow);
        Sync(window);
    }
}

void X11Mirror::OnActivated(HWND window)
{
    {
        std::lock_guard guard(m_Lock);
        const auto found = m_Windows.find(window);
        // The screen's own focus needs no request.
        if (found == m_Windows.end() || found->second.applying == std::this_thread::get_id())
        {
            return;
        }
        found->second.activate = true;
    }
    TryActivate(window);
}

void X11Mirror::Place(HWND window, unsigned long xWindow)
{
    const RECT rect = ClientOnScreen(window);
    SetSizeHints(window, xWindow, rect);
    const PlaceRequests::Place place = PlaceOf(rect);
    {
        std::lock_guard guard(m_Lock);
        if (const auto found = m_Windows.find(window); found != m_Windows.end())
        {
            found->second.places.Asked(place, NextRequest(m_Display));
        }
    }
    XMoveResizeWindow(m_Display, xWindow, place.x, place.y, static_cast<unsigned int>(place.width),
                      static_cast<unsigned int>(place.height));
    XFlush(m_Display);
}

StateReconciler::Screen X11Mirror::ReadScreen(unsigned long xWindow)
{
    StateReconciler::Screen now;
    now.managed = ManagerPresent();
    if (!now.managed)
    {
        m_Desktop->ForgetProbes(); // a manager that went answers none
    }
    XWindowAttributes attributes = {};
    now.viewable =
        XGetWindowAttributes(m_Display, xWindow, &attributes) != 0 && attributes.map_state == IsViewable;
    switch (m_Desktop->ManagersState(xWindow))
    {
    case NormalState:
        now.managers = Shown::Normal;
        break;
    case IconicState:
        now.managers = Shown::Iconic;
        break;
    default:
        break;
    }
    return now;
}

void X11Mirror::Sync(HWND window)
{
    const Shown wanted = IsWindowVisible(window) == FALSE ? Shown::Withdrawn
                         : IsIconic(window) != FALSE      ? Shown::Iconic
                                                          : Shown::Normal;
    const unsigned long xWindow = XWindowOf(window);
    if (xWindow == 0)
    {
        return;
    }
    const StateReconciler::Screen now = ReadScreen(xWindow);
    Request request = Request::Nothing;
    {
        std::lock_guard guard(m_Lock);
        const auto found = m_Windows.find(window);
        if (found == m_Windows.end())
        {
            return;
        }
        request = found->second.state.Ask(wanted, now);
        // A window minimised or hidden before its activation was asked for is no longer to be: the
        // request would show it again.
        found->second.activate = found->second.activate && wanted == Shown::Normal;
        if (request != Request::Nothing)
        {
            found->second.state.Sent(NextRequest(m_Display));
        }
    }
    Make(request, xWindow, wanted);
}

void X11Mirror::Make(Request request, unsigned long xWindow, Shown asked)
{
    if (request == Request::Nothing)
    {
        return;
    }
    const int screen = DefaultScreen(m_Display);
    // A window is mapped in the state the manager is to give it (ICCCM's initial state); mapping
    // an iconic one de-iconifies it.
    const auto map = [this, xWindow](int state) {
        XWMHints* hints = XAllocWMHints();
        if (hints != nullptr)
        {
            hints->flags = InputHint | StateHint;
            hints->input = True;
            hints->initial_state = state;
            XSetWMHints(m_Display, xWindow, hints);
            XFree(hints);
        }
        XMapWindow(m_Display, xWindow);
    };
    switch (request)
    {
    case Request::Nothing:
        return;
    case Request::Map:
        map(NormalState);
        break;
    case Request::MapIconic:
        map(IconicState);
        break;
    case Request::Iconify:
        XIconifyWindow(m_Display, xWindow, screen);
        break;
    case Request::Unmap:
        XUnmapWindow(m_Display, xWindow);
        break;
    case Request::Withdraw:
        XWithdrawWindow(m_Display, xWindow, screen);
        break;
    case Request::Remap:
        XWithdrawWindow(m_Display, xWindow, screen);
        map(asked == Shown::Iconic ? IconicState : NormalState);
        break;
    }
    // Its answer tells when the manager has handled the request.
    m_Desktop->Probe();
}

void X11Mirror::Changed(HWND window, Change change, unsigned long serial)
{
    Shown managers = Shown::Withdrawn;
    // The state now, not at the notice's time: a later change has its own notice.
    if (change != Change::Mapped)
    {
        if (const unsigned long xWindow = XWindowOf(window); xWindow != 0)
        {
            const long state = m_Desktop->ManagersState(xWindow);
            managers = state == IconicState   ? Shown::Iconic
                       : state == NormalState ? Shown::Normal
                                              : Shown::Withdrawn;
        }
    }
    std::lock_guard guard(m_Lock);
    if (const auto found = m_Windows.find(window); found != m_Windows.end())
    {
        found->second.state.Changed(change, serial, managers);
    }
}

void X11Mirror::Reconcile(HWND window)
{
    const unsigned long xWindow = XWindowOf(window);
    if (xWindow == 0)
    {
        return;
    }
    const StateReconciler::Screen now = ReadScreen(xWindow);
    Request request = Request::Nothing;
    Shown asked = Shown::Withdrawn;
    WPARAM command = 0;
    {
        std::lock_guard guard(m_Lock);
        const auto found = m_Windows.find(window);
        if (found == m_Windows.end())
        {
            return;
        }
        StateReconciler& state = found->second.state;
        switch (state.Decide(now))
        {
        case StateReconciler::Verdict::Agree:
        case StateReconciler::Verdict::Wait:
            break;
        case StateReconciler::Verdict::AskAgain:
            request = state.AskAgain(now);
            if (request != Request::Nothing)
            {
                state.Sent(NextRequest(m_Display));
            }
            break;
        case StateReconciler::Verdict::Follow: {
            // Taken as asked: the window's minimise or restore then asks the screen nothing.
            const Shown shown = StateReconciler::Showing(now);
            state.Took(shown);
            command = shown == Shown::Iconic ? SC_MINIMIZE : SC_RESTORE;
            break;
        }
        }
        asked = state.Asked();
    }
    Make(request, xWindow, asked);
    if (command != 0)
    {
        PostMessageW(window, WM_SYSCOMMAND, command, 0);
    }
}

void X11Mirror::ReconcileAll()
{
    for (HWND window : MirroredWindows())
    {
        Reconcile(window);
    }
}

bool X11Mirror::ManagerPresent()
{
    return m_Desktop->ManagerPresent();
}

void X11Mirror::Applying(HWND window, const std::function<void()>& apply)
{
    const auto mark = [this, window](std::thread::id thread) {
        std::lock_guard guard(m_Lock);
        if (const auto found = m_Windows.find(window); found != m_Windows.end())
        {
            found->second.applying = thread;
        }
    };
    mark(std::this_thread::get_id());
    apply();
    mark({});
}

bool X11Mirror::AppliedFromScreen(HWND window)
{
    std::lock_guard guard(m_Lock);
    const auto found = m_Windows.find(window);
    return found != m_Windows.end() && found->second.applying == std::this_thread::get_id();
}

void X11Mirror::FollowNotice(HWND window, const XEvent& notice)
{
    const XConfigureEvent& configure = notice.xconfigure;
    // A minimised window's place is not the screen's, whatever its X window's; nor is a place the
    // manager imposes on a window that does not take it.
    if (!FollowImposed(window) && IsIconic(window) == FALSE)
    {
        const RECT client = ClientOnScreen(window);
        RECT frame = {};
        GetWindowRect(window, &frame);
        // Only a window manager's synthetic notice carries root coordinates; a real one is relative
        // to the parent, the manager's frame when there is one.
        const POINT origin =
            configure.send_event ? POINT{configure.x, configure.y} : POINT{client.left, client.top};
        const RECT noticed = {origin.x, origin.y, origin.x + configure.width, origin.y + configure.height};
        bool overtaken = false;
        {
            std::lock_guard guard(m_Lock);
            if (const auto found = m_Windows.find(window); found != m_Windows.end())
            {
                overtaken = found->second.places.Overtaken(
                    {origin.x, origin.y, configure.width, configure.height}, configure.serial);
            }
        }
        if (!overtaken && !Same(noticed, client))
        {
            Applying(window, [&] {
                SetWindowPos(window, nullptr, frame.left + origin.x - client.left,
                             frame.top + origin.y - client.top,
                             configure.width + (frame.right - frame.left) - (client.right - client.left),
                             configure.height + (frame.bottom - frame.top) - (client.bottom - client.top),
                             SWP_NOZORDER | SWP_NOACTIVATE);
            });
            // A place or size the window did not take goes back to the screen.
            if (!Same(ClientOnScreen(window), noticed))
            {
                Place(window, configure.window);
            }
        }
    }
    std::lock_guard guard(m_Lock);
    if (const auto found = m_Windows.find(window); found != m_Windows.end())
    {
        ++found->second.notices;
    }
}

bool X11Mirror::FollowImposed(HWND window)
{
    const unsigned long xWindow = XWindowOf(window);
    if (xWindow == 0 || !Fixed(window))
    {
        return false;
    }
    const X11Desktop::Atoms& names = m_Desktop->Names();
    std::vector<long> imposed;
    for (const unsigned long state : m_Desktop->NetState(xWindow))
    {
        if (state == names.maximizedVert || state == names.maximizedHorz || state == names.fullscreen)
        {
            imposed.push_back(static_cast<long>(state));
        }
    }
    bool was = false;
    {
        std::lock_guard guard(m_Lock);
        const auto found = m_Windows.find(window);
        if (found == m_Windows.end())
        {
            return false;
        }
        was = found->second.imposed;
        found->second.imposed = !imposed.empty();
    }
    if (!imposed.empty() && !was)
    {
        // The window takes neither: the manager is asked to let go, as the window's own request.
        for (size_t i = 0; i < imposed.size(); i += 2)
        {
            m_Desktop->AskManager(
                xWindow, names.netState,
                {kNetStateRemove, imposed[i], i + 1 < imposed.size() ? imposed[i + 1] : 0, kFromApplication});
        }
        XFlush(m_Display);
    }
    else if (imposed.empty() && was)
    {
        Place(window, xWindow); // let go: the window's own place and size again
    }
    return !imposed.empty();
}

void X11Mirror::TryActivate(HWND window)
{
    const std::optional<Mirrored> mirrored = FindMirrored(window, false);
    if (!mirrored || !mirrored->activate || mirrored->state.Asked() != Shown::Normal ||
        GetActiveWindow() != window)
    {
        return;
    }
    // Once the window shows: a focus given to an unmapped window fails, and the manager would
    // weigh the request against a window it has yet to show.
    XWindowAttributes attributes = {};
    if (XGetWindowAttributes(m_Display, mirrored->window, &attributes) == 0 ||
        attributes.map_state != IsViewable)
    {
        return;
    }
    // Without EWMH the window is raised at once, as the activation raises it in the program, and
    // takes the focus itself (AskActivation); an EWMH manager raises the window it activates.
    if (!m_Desktop->Supports(m_Desktop->Names().activeWindow))
    {
        XRaiseWindow(m_Display, mirrored->window);
    }
    // The request carries the server's time of the user's action, which an empty change of a
    // property of the window's brings (AskActivation).
    XChangeProperty(m_Display, mirrored->window, m_Desktop->Names().timestamp, XA_INTEGER, 8, PropModeAppend,
                    nullptr, 0);
    XFlush(m_Display);
}

void X11Mirror::AskActivation(HWND window, unsigned long time)
{
    const std::optional<Mirrored> mirrored = FindMirrored(window, false);
    XWindowAttributes attributes = {};
    // Still the program's active window, and shown: an activation asked late would show a window
    // minimised since (a manager de-iconifies the window it activates).
    if (!mirrored || !mirrored->activate || mirrored->state.Asked() != Shown::Normal ||
        GetActiveWindow() != window || XGetWindowAttributes(m_Display, mirrored->window, &attributes) == 0 ||
        attributes.map_state != IsViewable)
    {
        return; // asked again once it shows
    }
    const X11Desktop::Atoms& names = m_Desktop->Names();
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_Display, &focus, &revert);
    {
        std::lock_guard guard(m_Lock);
        if (const auto found = m_Windows.find(window); found != m_Windows.end())
        {
            found->second.activate = false;
            found->second.activationSerial = NextRequest(m_Display);
        }
    }
    if (m_Desktop->Supports(names.activeWindow))
    {
        // EWMH: the manager decides, weighing the user's time against its focus-stealing rules.
        const long userTime = static_cast<long>(time);
        XChangeProperty(m_Display, mirrored->window, names.userTime, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&userTime), 1);
        const ::Window current = WindowOf(focus) != nullptr ? focus : 0;
        m_Desktop->AskManager(mirrored->window, names.activeWindow,
                              {kFromApplication, userTime, static_cast<long>(current)});
    }
    else
    {
        // ICCCM: a window that takes input (its hint) takes the focus itself.
        XErrorTrap trap(m_Display);
        XSetInputFocus(m_Display, mirrored->window, RevertToParent, time);
    }
    XFlush(m_Display);
}

void X11Mirror::FollowFocus(unsigned long serial)
{
    HWND active = GetActiveWindow();
    const std::optional<Mirrored> mirrored = FindMirrored(active, false);
    // A notice from before the latest request for activation says nothing of its answer.
    if (!mirrored || mirrored->activate || serial < mirrored->activationSerial)
    {
        return;
    }
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_Display, &focus, &revert);
    if (focus == mirrored->window || (m_Desktop->Supports(m_Desktop->Names().activeWindow) &&
                                      m_Desktop->ActiveWindow() == mirrored->window))
    {
        return;
    }
    Applying(active, [] { Input::Deactivate(); });
}

bool X11Mirror::MovePointer(POINT screen)
{
    {
        std::lock_guard guard(m_Lock);
        m_WarpSerial = NextRequest(m_Display);
        m_Warp = screen;
    }
    XWarpPointer(m_Display, None, m_Desktop->Root(), 0, 0, 0, 0, screen.x, screen.y);
    XFlush(m_Display);
    return true;
}

void X11Mirror::OnPresented(HWND window)
{
    const std::optional<Mirrored> mirrored = FindMirrored(window, false);
    if (!mirrored)
    {
        return;
    }
    const SurfaceView surface = WindowSurface(window);
    if (surface.pixels == nullptr || surface.width <= 0 || surface.height <= 0)
    {
        return;
    }
    // BGRA words are the pixel layout of a 32 bits-per-pixel ZPixmap of both visuals: TrueColor
    // depth 24 ignores the top byte, the 32-bit visual takes it as the (premultiplied) alpha.
    XImage* image = XCreateImage(
        m_Display, static_cast<Visual*>(mirrored->visual), static_cast<unsigned int>(mirrored->depth),
        ZPixmap, 0, reinterpret_cast<char*>(surface.pixels), static_cast<unsigned int>(surface.width),
        static_cast<unsigned int>(surface.height), 32, static_cast<int>(surface.width * 4));
    if (image == nullptr)
    {
        return;
    }
    XPutImage(m_Display, mirrored->window, mirrored->gc, image, 0, 0, 0, 0,
              static_cast<unsigned int>(surface.width), static_cast<unsigned int>(surface.height));
    image->data = nullptr; // the surface stays the window's
    XDestroyImage(image);
    XFlush(m_Display);
}

std::optional<ScreenView> X11Mirror::CaptureScreen(HWND window)
{
    const std::optional<Mirrored> mirrored = FindMirrored(window, false);
    if (!mirrored)
    {
        return std::nullopt;
    }
    ScreenView view = ScreenReader(m_Display).Read(mirrored->window, [this] { WhileScreenHeld(); });
    view.notices = mirrored->notices;
    return view;
}

bool X11Mirror::RequestSize(HWND window, SIZE client)
{
    const std::optional<Mirrored> mirrored = FindMirrored(window, false);
    if (!mirrored || client.cx <= 0 || client.cy <= 0)
    {
        return false;
    }
    XResizeWindow(m_Display, mirrored->window, static_cast<unsigned int>(client.cx),
                  static_cast<unsigned int>(client.cy));
    XFlush(m_Display);
    return true;
}

void X11Mirror::OnDestroyed(HWND window)
{
    if (const std::optional<Mirrored> mirrored = FindMirrored(window, true))
    {
        Release(*mirrored);
        XFlush(m_Display);
    }
}

std::optional<X11Mirror::Mirrored> X11Mirror::FindMirrored(HWND window, bool forget)
{
    std::lock_guard guard(m_Lock);
    const auto found = m_Windows.find(window);
    if (found == m_Windows.end())
    {
        return std::nullopt;
    }
    const Mirrored mirrored = found->second;
    if (forget)
    {
        m_Windows.erase(found);
    }
    return mirrored;
}

void X11Mirror::Release(const Mirrored& mirrored)
{
    XFreeGC(m_Display, mirrored.gc);
    XDestroyWindow(m_Display, mirrored.window);
    if (mirrored.colormap != 0)
    {
        XFreeColormap(m_Display, mirrored.colormap);
    }
}

std::optional<int> X11Mirror::RunMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                                            UINT)
{
    HWND top = nullptr;
    if (owner != nullptr)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        top = state.TopLevelOf(owner);
    }
    X11MessageBox box(DisplayString(m_Display), top != nullptr ? XWindowOf(top) : 0, text, caption);
    if (!box.IsOpen())
    {
        return std::nullopt;
    }
    return box.Run(top); // a child's top-level window is the one made modal
}

void X11Mirror::Translate(const XEvent& event)
{
    // The screen's own events first: a round trip's answer, the manager's end or change, the focus.
    if (const std::optional<unsigned long> caughtUp = m_Desktop->Answered(event))
    {
        {
            std::lock_guard guard(m_Lock);
            for (auto& [window, mirrored] : m_Windows)
            {
                mirrored.state.CaughtUp(*caughtUp);
            }
        }
        ReconcileAll();
        return;
    }
    const X11Desktop::Atoms& names = m_Desktop->Names();
    if (event.type == DestroyNotify && m_Desktop->IsManagersWindow(event.xdestroywindow.window))
    {
        ReconcileAll(); // the manager went: the server has given its windows back
        return;
    }
    if (event.type == PropertyNotify && event.xproperty.window == m_Desktop->Root())
    {
        if (event.xproperty.atom == names.check)
        {
            ReconcileAll(); // another manager, watched from now on
        }
        else if (event.xproperty.atom == names.activeWindow)
        {
            FollowFocus(event.xproperty.serial);
        }
        return;
    }
    HWND window = WindowOf(event.xany.window);
    if (window == nullptr)
    {
        return;
    }
    const RECT client = ClientOnScreen(window);
    switch (event.type)
    {
    case ButtonPress:
    case ButtonRelease: {
        Input::MoveTo({client.left + event.xbutton.x, client.top + event.xbutton.y});
        const unsigned int button = event.xbutton.button;
        const bool press = event.type == ButtonPress;
        if (const int key = ButtonKey(button); key != 0)
        {
            press ? Input::Press(key) : Input::Release(key);
        }
        else if (press && (button == 4 || button == 5))
        {
            Input::Wheel(button == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
        }
        else if (press && (button == 6 || button == 7))
        {
            Input::HorizontalWheel(button == 7 ? WHEEL_DELTA : -WHEEL_DELTA);
        }
        break;
    }
    case MotionNotify: {
        // The pointer the program put (MovePointer) is where the program has it already: the motion
        // it causes, or one from before it, would move the program's pointer back.
        {
            std::lock_guard guard(m_Lock);
            const bool put = m_Warp && event.xmotion.x_root == m_Warp->x && event.xmotion.y_root == m_Warp->y;
            if (put)
            {
                m_Warp.reset();
            }
            if (put || event.xmotion.serial < m_WarpSerial)
            {
                break;
            }
        }
        Input::MoveTo({client.left + event.xmotion.x, client.top + event.xmotion.y});
        break;
    }
    case KeyPress:
    case KeyRelease: {
        XKeyEvent key = event.xkey;
        if (const int virtualKey = VirtualKeyOf(XLookupKeysym(&key, 0)); virtualKey != 0)
        {
            event.type == KeyPress ? Input::KeyDown(virtualKey) : Input::KeyUp(virtualKey);
        }
        break;
    }
    case Expose: {
        const RECT exposed = {event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                              event.xexpose.y + event.xexpose.height};
        InvalidateRect(window, &exposed, FALSE);
        break;
    }
    case ConfigureNotify:
        FollowNotice(window, event);
        break;
    case PropertyNotify:
        if (event.xproperty.atom == names.state)
        {
            Changed(window, Change::ManagersState, event.xproperty.serial);
            Reconcile(window);
        }
        else if (event.xproperty.atom == names.netState)
        {
            FollowImposed(window);
            // A manager that refuses the activation asked marks the window as wanting attention.
            const std::vector<unsigned long> state = m_Desktop->NetState(event.xany.window);
            if (std::find(state.begin(), state.end(), names.demandsAttention) != state.end())
            {
                FollowFocus(event.xproperty.serial);
            }
        }
        else if (event.xproperty.atom == names.timestamp)
        {
            AskActivation(window, event.xproperty.time);
        }
        break;
    case MapNotify:
        Changed(window, Change::Mapped, event.xany.serial);
        Reconcile(window);
        TryActivate(window);
        break;
    case UnmapNotify:
        // A manager unmaps the window to iconify it; a withdrawal's own notice goes to the root.
        if (!event.xunmap.send_event)
        {
            Changed(window, Change::Unmapped, event.xany.serial);
            Reconcile(window);
        }
        break;
    case ReparentNotify:
        Reconcile(window); // the manager may have gone, giving the window back to the root
        break;
    case FocusIn:
        if (FocusMoved(event.xfocus))
        {
            {
                std::lock_guard guard(m_Lock);
                if (const auto found = m_Windows.find(window); found != m_Windows.end())
                {
                    found->second.activate = false; // the screen gave it
                }
            }
            Applying(window, [window] { Input::Activate(window); });
        }
        break;
    case FocusOut:
        if (FocusMoved(event.xfocus) && GetActiveWindow() == window)
        {
            Applying(window, [] { Input::Deactivate(); });
        }
        break;
    case ClientMessage:
        if (event.xclient.message_type == names.protocols &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == names.deleteWindow)
        {
            PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        break;
    default:
        break;
    }
}

void X11Mirror::StartEventThread()
{
    std::lock_guard guard(m_ThreadLock);
    if (m_Display == nullptr || m_Wake < 0 || m_EventThread.joinable())
    {
        return;
    }
    m_Machine = &Machine::Current();
    m_Stop = false;
    m_EventThread = std::thread([this] { EventLoop(); });
    // The thread enters the machine: it must be gone before the machine is.
    m_Machine->AtShutdown(this, [this] { StopEventThread(); });
}

void X11Mirror::StopEventThread()
{
    std::lock_guard guard(m_ThreadLock);
    if (!m_EventThread.joinable())
    {
        return;
    }
    m_Stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_Wake, &one, sizeof one);
    m_EventThread.join();
    m_Machine = nullptr;
}

bool X11Mirror::HasEventThread()
{
    std::lock_guard guard(m_ThreadLock);
    return m_EventThread.joinable();
}

void X11Mirror::ReadPending(std::vector<XEvent>& batch)
{
    batch.clear();
    while (XPending(m_Display) > 0)
    {
        XEvent event;
        XNextEvent(m_Display, &event);
        if (!IsRepeatRelease(m_Display, event))
        {
            batch.push_back(event);
        }
    }
}

size_t X11Mirror::TranslatePending()
{
    std::vector<XEvent> batch;
    ReadPending(batch);
    for (const XEvent& event : batch)
    {
        Translate(event);
    }
    return batch.size();
}

bool X11Mirror::Deliver(const std::vector<XEvent>& batch)
{
    // A machine in virtual time runs only as its test drives it, which input arriving at any
    // moment would upset: X input is injected in real time only.
    Scheduler& scheduler = m_Machine->GetScheduler();
    if (!scheduler.IsRealTime() || scheduler.TryAdopt() == nullptr)
    {
        return false;
    }
    for (const XEvent& event : batch)
    {
        Translate(event);
    }
    scheduler.LeaveAdopted();
    return true;
}

void X11Mirror::EventLoop()
{
    std::vector<XEvent> batch;
    while (!m_Stop)
    {
        // Outside the machine while reading: nothing simulated waits for the X server.
        ReadPending(batch);
        if (batch.empty())
        {
            // Bounded: a request another thread sends may read events into the queue, and then the
            // connection does not become readable for them.
            pollfd descriptors[] = {{ConnectionNumber(m_Display), POLLIN, 0}, {m_Wake, POLLIN, 0}};
            poll(descriptors, 2, 100);
            if ((descriptors[1].revents & POLLIN) != 0)
            {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(m_Wake, &count, sizeof count);
            }
            continue;
        }
        Deliver(batch);
    }
}

} // namespace sim
