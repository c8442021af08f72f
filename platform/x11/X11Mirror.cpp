#include "x11/X11Mirror.h"

#include "x11/ScreenReader.h"
#include "x11/X11Desktop.h"
#include "x11/X11MessageBox.h"

#include "machine/Machine.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace sim
{
namespace
{

// The Motif hints' functions a window allows (as toolkits set them).
constexpr long kMotifFunctionsGiven = 1;
constexpr long kMotifMove = 4;
constexpr long kMotifMinimize = 8;
constexpr long kMotifClose = 32;

// A client area as X places it: a window is at least one pixel wide and high.
struct XPlace
{
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
};

XPlace PlaceOf(const RECT& rect)
{
    return {rect.left, rect.top, std::max<int>(1, rect.right - rect.left),
            std::max<int>(1, rect.bottom - rect.top)};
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

bool X11Mirror::Fixed(HWND window)
{
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) == 0;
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
    // The server keeps what another window covers, and shows it again at once when uncovered, as a
    // compositing desktop does: no area shows the background until the program has painted it anew.
    unsigned long valueMask = CWBackPixel | CWBorderPixel | CWBackingStore;
    attributes.background_pixel = BlackPixel(m_Display, screen);
    attributes.backing_store = WhenMapped;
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
    const XPlace place = PlaceOf(rect);
    const unsigned long created = NextRequest(m_Display);
    mirrored.window = XCreateWindow(m_Display, root, place.x, place.y, static_cast<unsigned int>(place.width),
                                    static_cast<unsigned int>(place.height), 0, mirrored.depth, InputOutput,
                                    static_cast<Visual*>(mirrored.visual), valueMask, &attributes);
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
    mirrored.places.Asked(created);
    std::lock_guard guard(m_Lock);
    m_Windows[window] = mirrored;
    // A window is activated as it is shown, before the screen hears of it.
    if (GetActiveWindow() == window)
    {
        m_Focus.Activated(mirrored.window, created);
    }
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

void X11Mirror::Place(HWND window, unsigned long xWindow)
{
    const RECT rect = ClientOnScreen(window);
    SetSizeHints(window, xWindow, rect);
    const XPlace place = PlaceOf(rect);
    {
        std::lock_guard guard(m_Lock);
        if (const auto found = m_Windows.find(window); found != m_Windows.end())
        {
            found->second.places.Asked(NextRequest(m_Display));
        }
    }
    XMoveResizeWindow(m_Display, xWindow, place.x, place.y, static_cast<unsigned int>(place.width),
                      static_cast<unsigned int>(place.height));
    // A round trip: what the screen says before its answer answers this request, or is the
    // screen's own change.
    m_Desktop->Probe();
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
        {
            std::lock_guard guard(m_Lock);
            m_Focus.Dropped(mirrored->window);
        }
        SettleFocus();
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

} // namespace sim
