#include "x11/X11Mirror.h"

#include "x11/X11MessageBox.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace sim
{
namespace
{

// Counts the errors of a display's requests while it is set, rather than handing them to the
// handler set before (Xlib's own ends the process): for requests on other clients' windows, which
// may go at any moment. The handler is put back in front at each trap, should another have
// replaced it meanwhile.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display* display) : m_Display(display)
    {
        std::lock_guard guard(Lock());
        m_First = NextRequest(display);
        if (const XErrorHandler current = XSetErrorHandler(&Handle); current != &Handle)
        {
            Previous() = current;
        }
        Traps().push_back(this);
    }
    ~ErrorTrap()
    {
        XSync(m_Display, False); // the errors of the requests made meanwhile are this trap's
        std::lock_guard guard(Lock());
        Traps().erase(std::find(Traps().begin(), Traps().end(), this));
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether a request made since the trap was set failed.
    bool Failed()
    {
        XSync(m_Display, False);
        std::lock_guard guard(Lock());
        return m_Failed;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<ErrorTrap*>& Traps()
    {
        static std::vector<ErrorTrap*> traps;
        return traps;
    }
    static XErrorHandler& Previous()
    {
        static XErrorHandler previous = nullptr;
        return previous;
    }
    // Called by Xlib with the display locked, on the thread that read the error.
    static int Handle(Display* display, XErrorEvent* error)
    {
        XErrorHandler previous = nullptr;
        {
            std::lock_guard guard(Lock());
            for (ErrorTrap* trap : Traps())
            {
                if (trap->m_Display == display && error->serial >= trap->m_First)
                {
                    trap->m_Failed = true;
                    return 0;
                }
            }
            previous = Previous();
        }
        return previous != nullptr ? previous(display, error) : 0;
    }

    Display* m_Display;
    unsigned long m_First = 0;
    bool m_Failed = false;
};

// The first value of a 32-bit property of the given type; nullopt when it is absent or of another
// type, or the window is gone.
std::optional<unsigned long> FirstValue(Display* display, ::Window window, Atom property, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        actualType == type && format == 32 && count >= 1)
    {
        value = reinterpret_cast<const unsigned long*>(data)[0]; // format 32 comes as longs
    }
    if (data != nullptr)
    {
        XFree(data);
    }
    return value;
}

// A window's parent and its children, bottom first; nullopt when the window is gone.
struct Tree
{
    ::Window parent = 0;
    std::vector<::Window> children;
};

std::optional<Tree> QueryTree(Display* display, ::Window window)
{
    ::Window root = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    Tree tree;
    if (XQueryTree(display, window, &root, &tree.parent, &children, &count) == 0)
    {
        return std::nullopt;
    }
    if (children != nullptr)
    {
        tree.children.assign(children, children + count);
        XFree(children);
    }
    return tree;
}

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

int VirtualKeyOf(KeySym keysym)
{
    if (keysym >= XK_a && keysym <= XK_z)
    {
        return static_cast<int>('A' + (keysym - XK_a));
    }
    if (keysym >= XK_A && keysym <= XK_Z)
    {
        return static_cast<int>('A' + (keysym - XK_A));
    }
    if (keysym >= XK_0 && keysym <= XK_9)
    {
        return static_cast<int>('0' + (keysym - XK_0));
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
    {
        return static_cast<int>(VK_NUMPAD0 + (keysym - XK_KP_0));
    }
    if (keysym >= XK_F1 && keysym <= XK_F24)
    {
        return static_cast<int>(VK_F1 + (keysym - XK_F1));
    }
    static const std::pair<KeySym, int> table[] = {
        {XK_BackSpace, VK_BACK},   {XK_Tab, VK_TAB},           {XK_Return, VK_RETURN},
        {XK_KP_Enter, VK_RETURN},  {XK_Escape, VK_ESCAPE},     {XK_space, VK_SPACE},
        {XK_Delete, VK_DELETE},    {XK_Insert, VK_INSERT},     {XK_Home, VK_HOME},
        {XK_End, VK_END},          {XK_Prior, VK_PRIOR},       {XK_Next, VK_NEXT},
        {XK_Left, VK_LEFT},        {XK_Up, VK_UP},             {XK_Right, VK_RIGHT},
        {XK_Down, VK_DOWN},        {XK_Shift_L, VK_SHIFT},     {XK_Shift_R, VK_RSHIFT},
        {XK_Control_L, VK_CONTROL}, {XK_Control_R, VK_RCONTROL}, {XK_Alt_L, VK_MENU},
        {XK_Alt_R, VK_RMENU},      {XK_Super_L, VK_LWIN},      {XK_Super_R, VK_RWIN},
        {XK_Menu, VK_APPS},        {XK_Pause, VK_PAUSE},       {XK_Caps_Lock, VK_CAPITAL},
        {XK_Num_Lock, VK_NUMLOCK}, {XK_Scroll_Lock, VK_SCROLL}, {XK_KP_Multiply, VK_MULTIPLY},
        {XK_KP_Add, VK_ADD},       {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL},
        {XK_KP_Divide, VK_DIVIDE},
    };
    for (const auto& [sym, key] : table)
    {
        if (sym == keysym)
        {
            return key;
        }
    }
    return 0;
}

int ButtonKey(unsigned int button)
{
    switch (button)
    {
    case Button1:
        return VK_LBUTTON;
    case Button2:
        return VK_MBUTTON;
    case Button3:
        return VK_RBUTTON;
    default:
        return 0;
    }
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
        m_DeleteAtom = XInternAtom(m_Display, "WM_DELETE_WINDOW", False);
        m_ProtocolsAtom = XInternAtom(m_Display, "WM_PROTOCOLS", False);
        m_StateAtom = XInternAtom(m_Display, "WM_STATE", False);
        m_CheckAtom = XInternAtom(m_Display, "_NET_SUPPORTING_WM_CHECK", False);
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
    mirrored.window = XCreateWindow(m_Display, root, rect.left, rect.top,
                                    static_cast<unsigned int>(std::max<LONG>(1, rect.right - rect.left)),
                                    static_cast<unsigned int>(std::max<LONG>(1, rect.bottom - rect.top)), 0,
                                    mirrored.depth, InputOutput, static_cast<Visual*>(mirrored.visual), valueMask,
                                    &attributes);
    mirrored.gc = XCreateGC(m_Display, mirrored.window, 0, nullptr);
    XSelectInput(m_Display, mirrored.window,
                 ExposureMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask | ButtonPressMask |
                     ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask);
    Atom protocols[] = {m_DeleteAtom};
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
    // and leaves it out of maximising.
    if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) == 0)
    {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = std::max<int>(1, client.right - client.left);
        hints->min_height = hints->max_height = std::max<int>(1, client.bottom - client.top);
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
    const std::optional<Mirrored> mirrored = FindMirrored(window, false);
    // The screen's own notice needs no answer: its X window is there already.
    if (mirrored && mirrored->applying != std::this_thread::get_id())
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
    if (const unsigned long xWindow = XWindowOf(window); xWindow != 0)
    {
        Place(window, xWindow);
        Sync(window);
    }
}

void X11Mirror::Place(HWND window, unsigned long xWindow)
{
    const RECT rect = ClientOnScreen(window);
    SetSizeHints(window, xWindow, rect);
    XMoveResizeWindow(m_Display, xWindow, rect.left, rect.top,
                      static_cast<unsigned int>(std::max<LONG>(1, rect.right - rect.left)),
                      static_cast<unsigned int>(std::max<LONG>(1, rect.bottom - rect.top)));
    XFlush(m_Display);
}

void X11Mirror::Sync(HWND window)
{
    const Shown wanted = IsWindowVisible(window) == FALSE ? Shown::Withdrawn
                         : IsIconic(window) != FALSE      ? Shown::Iconic
                                                          : Shown::Normal;
    const std::optional<Mirrored> mirrored = FindMirrored(window, false);
    if (!mirrored || mirrored->asked == wanted)
    {
        return;
    }
    const ::Window xWindow = mirrored->window;
    const int screen = DefaultScreen(m_Display);
    const bool managed = wanted != Shown::Withdrawn && ManagerPresent();
    const unsigned long serial = NextRequest(m_Display);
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
    switch (wanted)
    {
    case Shown::Withdrawn:
        XWithdrawWindow(m_Display, xWindow, screen);
        break;
    case Shown::Iconic:
        // Without a manager nobody keeps an icon: a minimised window shows nothing.
        if (mirrored->asked == Shown::Normal && managed)
        {
            XIconifyWindow(m_Display, xWindow, screen);
        }
        else if (mirrored->asked == Shown::Normal)
        {
            XUnmapWindow(m_Display, xWindow);
        }
        else if (managed)
        {
            map(IconicState);
        }
        break;
    case Shown::Normal:
        map(NormalState);
        break;
    }
    XFlush(m_Display);
    std::lock_guard guard(m_Lock);
    if (const auto found = m_Windows.find(window); found != m_Windows.end())
    {
        found->second.asked = wanted;
        found->second.awaiting = managed;
        found->second.askedSerial = serial;
    }
}

void X11Mirror::Confirm(HWND window, Shown shown, unsigned long serial)
{
    // An event's serial is the last request of ours the server had taken when it happened: one
    // from before the request is the answer to an earlier one.
    std::lock_guard guard(m_Lock);
    if (const auto found = m_Windows.find(window);
        found != m_Windows.end() && found->second.asked == shown && serial >= found->second.askedSerial)
    {
        found->second.awaiting = false;
    }
}

bool X11Mirror::ManagerPresent()
{
    const ::Window root = DefaultRootWindow(m_Display);
    const std::optional<unsigned long> check = FirstValue(m_Display, root, m_CheckAtom, XA_WINDOW);
    if (!check || *check == 0)
    {
        return false;
    }
    // The check window is the manager's, and outlives it as an id on the root only.
    ErrorTrap trap(m_Display);
    const std::optional<unsigned long> self = FirstValue(m_Display, *check, m_CheckAtom, XA_WINDOW);
    return !trap.Failed() && self == check;
}

X11Mirror::Shown X11Mirror::ManagersState(unsigned long xWindow)
{
    switch (FirstValue(m_Display, xWindow, m_StateAtom, m_StateAtom).value_or(WithdrawnState))
    {
    case NormalState:
        return Shown::Normal;
    case IconicState:
        return Shown::Iconic;
    default:
        return Shown::Withdrawn;
    }
}

void X11Mirror::FollowManager(HWND window, unsigned long xWindow)
{
    // The state now, not at the notice's time: a later change has its own notice. What was asked
    // is also taken as shown once the window was mapped or unmapped for it (Confirm): a change of
    // the manager's own that follows at once leaves no notice with the state asked.
    const Shown state = ManagersState(xWindow);
    WPARAM command = 0;
    {
        std::lock_guard guard(m_Lock);
        const auto found = m_Windows.find(window);
        if (found == m_Windows.end())
        {
            return;
        }
        Mirrored& mirrored = found->second;
        if (state == mirrored.asked)
        {
            mirrored.awaiting = false;
        }
        else if (!mirrored.awaiting && state != Shown::Withdrawn && mirrored.asked != Shown::Withdrawn)
        {
            // Taken as asked: the window's minimise or restore then asks the screen nothing.
            mirrored.asked = state;
            command = state == Shown::Iconic ? SC_MINIMIZE : SC_RESTORE;
        }
        // Otherwise a state from before what was asked, which the manager has yet to show.
    }
    if (command != 0)
    {
        PostMessageW(window, WM_SYSCOMMAND, command, 0);
    }
}

void X11Mirror::FollowNotice(HWND window, const XEvent& notice)
{
    const XConfigureEvent& configure = notice.xconfigure;
    const auto applying = [this, window](std::thread::id thread) {
        std::lock_guard guard(m_Lock);
        if (const auto found = m_Windows.find(window); found != m_Windows.end())
        {
            found->second.applying = thread;
        }
    };
    // A minimised window's place is not the screen's, whatever its X window's.
    if (IsIconic(window) == FALSE)
    {
        const RECT client = ClientOnScreen(window);
        RECT frame = {};
        GetWindowRect(window, &frame);
        // Only a window manager's synthetic notice carries root coordinates; a real one is relative
        // to the parent, the manager's frame when there is one.
        const POINT origin =
            configure.send_event ? POINT{configure.x, configure.y} : POINT{client.left, client.top};
        const RECT noticed = {origin.x, origin.y, origin.x + configure.width, origin.y + configure.height};
        if (!Same(noticed, client))
        {
            applying(std::this_thread::get_id());
            SetWindowPos(window, nullptr, frame.left + origin.x - client.left, frame.top + origin.y - client.top,
                         configure.width + (frame.right - frame.left) - (client.right - client.left),
                         configure.height + (frame.bottom - frame.top) - (client.bottom - client.top),
                         SWP_NOZORDER | SWP_NOACTIVATE);
            applying({});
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
    // What was put before is on the screen once the server has answered.
    XSync(m_Display, False);
    ScreenView view;
    view.notices = mirrored->notices;
    XWindowAttributes attributes = {};
    if (XGetWindowAttributes(m_Display, mirrored->window, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        return view;
    }
    // The stacking, the places and the pixels of one moment: other clients wait meanwhile, so none
    // of their windows comes, goes or moves between reading where they lie and reading the screen.
    XGrabServer(m_Display);
    std::vector<RECT> covering;
    XImage* image = nullptr;
    int x = 0;
    int y = 0;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    {
        ErrorTrap trap(m_Display);
        ::Window child = 0;
        XTranslateCoordinates(m_Display, mirrored->window, attributes.root, 0, 0, &x, &y, &child);
        XWindowAttributes screen = {};
        XGetWindowAttributes(m_Display, attributes.root, &screen);
        left = std::max(x, 0);
        top = std::max(y, 0);
        right = std::min(x + attributes.width, screen.width);
        bottom = std::min(y + attributes.height, screen.height);
        if (right > left && bottom > top)
        {
            covering = WindowsAbove(mirrored->window, attributes.root);
            // The root's pixels are the screen's, in bounds always: a window's own would fail for a
            // part off the screen.
            image = XGetImage(m_Display, attributes.root, left, top, static_cast<unsigned int>(right - left),
                              static_cast<unsigned int>(bottom - top), AllPlanes, ZPixmap);
        }
        if (trap.Failed() && image != nullptr)
        {
            // A window of another client went before the server was held: what covers is unknown,
            // so nothing is taken as seen.
            XDestroyImage(image);
            image = nullptr;
        }
    }
    XUngrabServer(m_Display);
    XFlush(m_Display);
    view.place = {x, y, x + attributes.width, y + attributes.height};
    const auto count = static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height);
    view.pixels.assign(count, 0);
    view.seen.assign(count, 0);
    if (image == nullptr)
    {
        return view;
    }
    for (int row = top; row < bottom; ++row)
    {
        for (int column = left; column < right; ++column)
        {
            const bool covered = std::any_of(covering.begin(), covering.end(), [row, column](const RECT& rect) {
                return column >= rect.left && column < rect.right && row >= rect.top && row < rect.bottom;
            });
            if (!covered)
            {
                const auto at = static_cast<size_t>(row - y) * static_cast<size_t>(attributes.width) +
                                static_cast<size_t>(column - x);
                view.pixels[at] = static_cast<std::uint32_t>(XGetPixel(image, column - left, row - top)) & 0xFFFFFFu;
                view.seen[at] = 1;
            }
        }
    }
    XDestroyImage(image);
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

std::vector<RECT> X11Mirror::WindowsAbove(unsigned long xWindow, unsigned long root)
{
    std::vector<RECT> above;
    // The stacking is among the root's children: a reparenting manager's frames, or the windows
    // themselves without one.
    ::Window top = xWindow;
    std::optional<Tree> tree = QueryTree(m_Display, top);
    while (tree && tree->parent != root && tree->parent != 0)
    {
        top = tree->parent;
        tree = QueryTree(m_Display, top);
    }
    const std::optional<Tree> stacking = tree ? QueryTree(m_Display, root) : std::nullopt;
    if (!stacking)
    {
        return above;
    }
    // Children come bottom first. A window that takes input only shows nothing.
    const auto first = std::find(stacking->children.begin(), stacking->children.end(), top);
    for (auto child = first == stacking->children.end() ? first : first + 1; child != stacking->children.end();
         ++child)
    {
        XWindowAttributes attributes = {};
        if (XGetWindowAttributes(m_Display, *child, &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.c_class == InputOutput)
        {
            const int border = attributes.border_width;
            above.push_back({attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                             attributes.y + attributes.height + 2 * border});
        }
    }
    return above;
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
    case MotionNotify:
        Input::MoveTo({client.left + event.xmotion.x, client.top + event.xmotion.y});
        break;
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
        if (event.xproperty.atom == m_StateAtom)
        {
            FollowManager(window, event.xany.window);
        }
        break;
    case MapNotify:
        Confirm(window, Shown::Normal, event.xany.serial);
        break;
    case UnmapNotify:
        // A manager unmaps the window to iconify it; a withdrawn one asks for nothing.
        Confirm(window, Shown::Iconic, event.xany.serial);
        break;
    case FocusIn:
        Input::Activate(window);
        break;
    case FocusOut:
        if (GetActiveWindow() == window)
        {
            Input::Deactivate();
        }
        break;
    case ClientMessage:
        if (event.xclient.message_type == m_ProtocolsAtom &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == m_DeleteAtom)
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
