// What the mirror asks of the screen and the window manager for its windows' state, place and
// activation, and what it takes from what they did: the part of X11Mirror that deals with the
// manager.

#include "x11/X11Mirror.h"

#include "x11/X11Desktop.h"
#include "x11/XErrorTrap.h"

#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <utility>
#include <vector>

namespace sim
{
namespace
{

using Request = StateReconciler::Request;
using Change = StateReconciler::Change;

// _NET_WM_STATE's actions, and the source of a request: an application's.
constexpr long kNetStateRemove = 0;
constexpr long kFromApplication = 1;
constexpr long kFromPager = 2;

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The state a manager's WM_STATE tells.
StateReconciler::Shown Told(long state)
{
    return state == IconicState   ? StateReconciler::Shown::Iconic
           : state == NormalState ? StateReconciler::Shown::Normal
                                  : StateReconciler::Shown::Withdrawn;
}

} // namespace

StateReconciler::Screen X11Mirror::ReadScreen(unsigned long xWindow)
{
    StateReconciler::Screen now;
    now.managed = m_Desktop->ManagerPresent();
    if (!now.managed)
    {
        m_Desktop->ForgetProbes(); // a manager that went answers none
    }
    AskLostPlaces(now.managed);
    XWindowAttributes attributes = {};
    const bool read = XGetWindowAttributes(m_Display, xWindow, &attributes) != 0;
    now.viewable = read && attributes.map_state == IsViewable;
    now.mapped = read && attributes.map_state != IsUnmapped;
    now.managers = Told(m_Desktop->ManagersState(xWindow));
    return now;
}

void X11Mirror::AskLostPlaces(bool managed)
{
    std::vector<std::pair<HWND, unsigned long>> lost;
    {
        std::lock_guard guard(m_Lock);
        const bool went = m_ManagerSeen && !managed;
        m_ManagerSeen = managed;
        if (managed)
        {
            return;
        }
        const unsigned long serial = NextRequest(m_Display);
        for (auto& [window, mirrored] : m_Windows)
        {
            if (mirrored.places.Unmanaged(serial, went))
            {
                lost.emplace_back(window, mirrored.window);
            }
        }
    }
    for (const auto& [window, xWindow] : lost)
    {
        Place(window, xWindow);
    }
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
        if (wanted != Shown::Normal)
        {
            m_Focus.Dropped(found->second.window);
        }
        if (request != Request::Nothing)
        {
            found->second.state.Sent(NextRequest(m_Display));
        }
    }
    Make(request, xWindow, wanted);
    SettleFocus();
}

void X11Mirror::Make(Request request, unsigned long xWindow, Shown asked)
{
    const int screen = DefaultScreen(m_Display);
    // The state a manager is to give the window as it takes it (ICCCM's initial state).
    const auto initially = [this, xWindow](int state) {
        XWMHints* hints = XAllocWMHints();
        if (hints != nullptr)
        {
            hints->flags = InputHint | StateHint;
            hints->input = True;
            hints->initial_state = state;
            XSetWMHints(m_Display, xWindow, hints);
            XFree(hints);
        }
    };
    // Mapping an iconic window de-iconifies it.
    const auto map = [this, xWindow, &initially](int state) {
        initially(state);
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
    case Request::Forget:
        // The manager's own properties, which none is left to change: ICCCM's withdrawn state, and
        // no EWMH state (a hidden one would make the next manager iconify the window).
        XDeleteProperty(m_Display, xWindow, m_Desktop->Names().state);
        XDeleteProperty(m_Display, xWindow, m_Desktop->Names().netState);
        initially(NormalState);
        break;
    }
    // Its answer tells when the manager has handled the request.
    m_Desktop->Probe();
}

void X11Mirror::Reconcile(HWND window, const std::optional<StateNotice>& notice)
{
    const unsigned long xWindow = XWindowOf(window);
    if (xWindow == 0)
    {
        return;
    }
    // The screen now, not at the notice's time: a later change has its own notice.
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
        if (notice)
        {
            state.Changed(notice->change, notice->serial, now);
        }
        const StateReconciler::Action action = state.Reconcile(now);
        request = action.request;
        if (request != Request::Nothing)
        {
            state.Sent(NextRequest(m_Display));
        }
        // Taken as asked: the window's minimise or restore then asks the screen nothing.
        if (action.follow)
        {
            command = *action.follow == Shown::Iconic ? SC_MINIMIZE : SC_RESTORE;
        }
        asked = state.Asked();
    }
    if (notice)
    {
        // Its answer tells when the manager has done what it had to after the change.
        m_Desktop->ProbeAfter(notice->serial);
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
    if (!FollowImposed(window, false) && IsIconic(window) == FALSE)
    {
        const RECT client = ClientOnScreen(window);
        RECT frame = {};
        GetWindowRect(window, &frame);
        // A window manager's synthetic notice carries root coordinates, and so does a real one of a
        // window on the root; a real one of a window in a manager's frame is relative to the frame.
        const std::optional<Mirrored> mirrored = FindMirrored(window, false);
        const POINT origin = configure.send_event || (mirrored && !mirrored->framed)
                                 ? POINT{configure.x, configure.y}
                                 : POINT{client.left, client.top};
        const RECT noticed = {origin.x, origin.y, origin.x + configure.width, origin.y + configure.height};
        bool overtaken = false;
        {
            std::lock_guard guard(m_Lock);
            if (const auto found = m_Windows.find(window); found != m_Windows.end())
            {
                overtaken = found->second.places.Overtaken(configure.serial);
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

bool X11Mirror::FollowImposed(HWND window, bool stateChanged)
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
    // A manager may add the states one at a time (fluxbox): each is given back as it appears.
    if (!imposed.empty() && (stateChanged || !was))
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
        m_Focus.Activated(found->second.window, NextRequest(m_Display));
    }
    TryActivate(window);
}

unsigned long X11Mirror::ActiveXWindow()
{
    return XWindowOf(GetActiveWindow());
}

unsigned long X11Mirror::FocusXWindow()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_Display, &focus, &revert);
    // A minimised window of the program's never has the keyboard there.
    HWND focused = WindowOf(focus);
    return focused != nullptr && IsIconic(focused) == FALSE ? focus : 0;
}

FocusRequests::Asking X11Mirror::Asking(HWND window, unsigned long xWindow)
{
    const unsigned long active = ActiveXWindow();
    XWindowAttributes attributes = {};
    const bool mapped = XGetWindowAttributes(m_Display, xWindow, &attributes) != 0 &&
                        attributes.map_state == IsViewable;
    std::lock_guard guard(m_Lock);
    const auto found = m_Windows.find(window);
    if (found == m_Windows.end())
    {
        return FocusRequests::Asking::Not;
    }
    // An activation asked of a window minimised since would show it again (a manager de-iconifies
    // the window it activates).
    const bool shows = found->second.state.Asked() == Shown::Normal && mapped;
    return m_Focus.Ask(xWindow, active, shows);
}

void X11Mirror::TryActivate(HWND window)
{
    const unsigned long xWindow = XWindowOf(window);
    {
        std::lock_guard guard(m_Lock);
        if (xWindow == 0 || xWindow != m_Focus.ToAsk() || xWindow == m_Stamping)
        {
            return;
        }
    }
    if (Asking(window, xWindow) != FocusRequests::Asking::Now)
    {
        SettleFocus();
        return;
    }
    {
        std::lock_guard guard(m_Lock);
        m_Stamping = xWindow;
    }
    // Without EWMH the window is raised at once, as the activation raises it in the program, and
    // takes the focus itself (AskActivation); an EWMH manager raises the window it activates.
    if (!m_Desktop->Supports(m_Desktop->Names().activeWindow))
    {
        XRaiseWindow(m_Display, xWindow);
    }
    // The request carries the server's time of the user's action, which an empty change of a
    // property of the window's brings (AskActivation).
    XChangeProperty(m_Display, xWindow, m_Desktop->Names().timestamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(m_Display);
}

void X11Mirror::AskActivation(HWND window, unsigned long time)
{
    const unsigned long xWindow = XWindowOf(window);
    {
        std::lock_guard guard(m_Lock);
        if (xWindow == 0 || xWindow != m_Stamping)
        {
            return;
        }
        m_Stamping = 0;
    }
    if (Asking(window, xWindow) != FocusRequests::Asking::Now)
    {
        SettleFocus();
        return; // tried again once it shows, when it is still to be
    }
    const X11Desktop::Atoms& names = m_Desktop->Names();
    const bool ewmh = m_Desktop->Supports(names.activeWindow);
    const unsigned long current = ewmh ? FocusXWindow() : 0;
    {
        std::lock_guard guard(m_Lock);
        m_Focus.Sent(NextRequest(m_Display));
    }
    if (ewmh)
    {
        // EWMH: the manager decides, weighing the user's time against its focus-stealing rules.
        const long userTime = static_cast<long>(time);
        XChangeProperty(m_Display, xWindow, names.userTime, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&userTime), 1);
        m_Desktop->AskManager(xWindow, names.activeWindow, {kFromApplication, userTime, static_cast<long>(current)});
    }
    else
    {
        // ICCCM: a window that takes input (its hint) takes the focus itself.
        XErrorTrap trap(m_Display);
        XSetInputFocus(m_Display, xWindow, RevertToParent, time);
    }
    // Its answer tells when the screen has answered the activation.
    m_Desktop->Probe();
}

void X11Mirror::FollowFocus(unsigned long serial)
{
    const unsigned long active = ActiveXWindow();
    {
        // A notice from before the screen answered the latest activation says nothing of its answer.
        std::lock_guard guard(m_Lock);
        if (active == 0 || !m_Focus.Follows(serial))
        {
            return;
        }
    }
    const X11Desktop::Atoms& names = m_Desktop->Names();
    if (FocusXWindow() == active || (m_Desktop->Supports(names.activeWindow) && m_Desktop->ActiveWindow() == active))
    {
        return;
    }
    TakeFocus({true, 0});
}

void X11Mirror::SettleFocus()
{
    {
        std::lock_guard guard(m_Lock);
        if (!m_Focus.Settling())
        {
            return;
        }
    }
    const unsigned long active = ActiveXWindow();
    const unsigned long focus = FocusXWindow();
    FocusRequests::Take take;
    {
        std::lock_guard guard(m_Lock);
        take = m_Focus.Settle(focus, active);
    }
    TakeFocus(take);
}

void X11Mirror::TakeFocus(const FocusRequests::Take& take)
{
    if (!take.take)
    {
        return;
    }
    if (HWND window = WindowOf(take.window); window != nullptr)
    {
        Applying(window, [window] { Input::Activate(window); });
    }
    else if (HWND active = GetActiveWindow(); active != nullptr)
    {
        Applying(active, [] { Input::Deactivate(); });
    }
}

bool X11Mirror::MinimizeFromScreen(HWND window)
{
    const unsigned long xWindow = XWindowOf(window);
    if (xWindow == 0 || !m_Desktop->ManagerPresent())
    {
        return false;
    }
    XIconifyWindow(m_Display, xWindow, DefaultScreen(m_Display));
    XFlush(m_Display);
    return true;
}

bool X11Mirror::RestoreFromScreen(HWND window)
{
    const unsigned long xWindow = XWindowOf(window);
    if (xWindow == 0 || !m_Desktop->ManagerPresent())
    {
        return false;
    }
    if (m_Desktop->Supports(m_Desktop->Names().activeWindow))
    {
        m_Desktop->AskManager(xWindow, m_Desktop->Names().activeWindow, {kFromPager, CurrentTime, 0});
    }
    else
    {
        XMapWindow(m_Display, xWindow); // an icon's click
    }
    XFlush(m_Display);
    return true;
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

} // namespace sim
