/*
 * Reads what the server and the window manager publish as properties, sends the manager its
 * requests, and measures how far both have come with them. Property reads go through Values; where
 * the window may be gone, an error trap turns a failure into an absent value. Probe queues a
 * serial and resizes a hidden window, and Answered takes the oldest serial back when the notice
 * comes, so order alone pairs the two. The display must outlive the object, whose destructor still
 * uses it.
 */
#include "x11/X11Desktop.h"

#include "x11/XErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <iterator>

namespace sim
{
namespace
{

// Up to count values of a 32-bit property of the given type; none when it is absent, of another
// type, or the window is gone (the caller traps the error).
std::vector<unsigned long> Values(Display* display, ::Window window, Atom property, Atom type, long count)
{
    Atom actualType = None;
    int format = 0;
    unsigned long got = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, count, False, type, &actualType, &format, &got,
                           &after, &data) == Success &&
        actualType == type && format == 32)
    {
        const auto* longs = reinterpret_cast<const unsigned long*>(data); // format 32 comes as longs
        values.assign(longs, longs + got);
    }
    // Freed whatever the test above said: Xlib can hand back a buffer even when the type did not
    // match.
    if (data != nullptr)
    {
        XFree(data);
    }
    return values;
}

} // namespace

X11Desktop::X11Desktop(Display* display) : m_Display(display), m_Root(DefaultRootWindow(display))
{
    // Paired with fields by position: the assert below compares only the lengths, so a new atom
    // goes at the same place in both lists.
    const char* names[] = {"WM_PROTOCOLS",
                           "WM_DELETE_WINDOW",
                           "WM_STATE",
                           "_NET_SUPPORTING_WM_CHECK",
                           "_NET_SUPPORTED",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_WM_USER_TIME",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_DEMANDS_ATTENTION",
                           "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ",
                           "_NET_WM_STATE_FULLSCREEN",
                           "_MOTIF_WM_HINTS",
                           "_Q6M_TIMESTAMP"};
    unsigned long* fields[] = {&m_Atoms.protocols,     &m_Atoms.deleteWindow,     &m_Atoms.state,
                               &m_Atoms.check,         &m_Atoms.supported,        &m_Atoms.activeWindow,
                               &m_Atoms.userTime,      &m_Atoms.netState,         &m_Atoms.demandsAttention,
                               &m_Atoms.maximizedVert, &m_Atoms.maximizedHorz,    &m_Atoms.fullscreen,
                               &m_Atoms.motifHints,    &m_Atoms.timestamp};
    static_assert(std::size(names) == std::size(fields));
    Atom atoms[std::size(names)] = {};
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    for (size_t i = 0; i < std::size(names); ++i)
    {
        *fields[i] = atoms[i];
    }
    // The manager's check window and the active window are the root's properties.
    XSelectInput(display, m_Root, PropertyChangeMask);
    XSetWindowAttributes attributes = {};
    // Made without override-redirect, so a manager gets its configure requests like those of any
    // top-level window, though it is never mapped.
    m_Probe = XCreateWindow(display, m_Root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    XSelectInput(display, m_Probe, StructureNotifyMask);
}

X11Desktop::~X11Desktop()
{
    XDestroyWindow(m_Display, m_Probe);
}

bool X11Desktop::ManagerPresent()
{
    XWindowAttributes attributes = {};
    if (XGetWindowAttributes(m_Display, m_Root, &attributes) == 0 ||
        (attributes.all_event_masks & SubstructureRedirectMask) == 0)
    {
        return false;
    }
    // Its check window, watched for its end, which comes with the manager's.
    if (const unsigned long check = CheckWindow(); check != 0 && check != m_Watched)
    {
        XErrorTrap trap(m_Display);
        XSelectInput(m_Display, check, StructureNotifyMask);
        if (!trap.Failed())
        {
            // Kept only when the selection went through: after a failure the next call tries
            // again.
            m_Watched = check;
        }
    }
    return true;
}

unsigned long X11Desktop::CheckWindow()
{
    XErrorTrap trap(m_Display);
    // The root must name a window that names itself: 0x400001 on the root counts only if the same
    // property of 0x400001 reads 0x400001 too.
    const std::vector<unsigned long> check = Values(m_Display, m_Root, m_Atoms.check, XA_WINDOW, 1);
    // A check window left named on the root by a manager that went is gone, or another's.
    if (check.empty() || Values(m_Display, check[0], m_Atoms.check, XA_WINDOW, 1) != check || trap.Failed())
    {
        return 0;
    }
    return check[0];
}

bool X11Desktop::Supports(unsigned long atom)
{
    // The list of supported atoms can outlast the manager that set it, so it counts only while a
    // check window is confirmed.
    if (CheckWindow() == 0)
    {
        return false;
    }
    XErrorTrap trap(m_Display);
    const std::vector<unsigned long> supported = Values(m_Display, m_Root, m_Atoms.supported, XA_ATOM, 1024);
    return std::find(supported.begin(), supported.end(), atom) != supported.end();
}

long X11Desktop::ManagersState(unsigned long window)
{
    XErrorTrap trap(m_Display);
    // The property's type is the WM_STATE atom as well, hence the same atom twice.
    const std::vector<unsigned long> state = Values(m_Display, window, m_Atoms.state, m_Atoms.state, 1);
    return state.empty() || trap.Failed() ? 0 : static_cast<long>(state[0]);
}

std::vector<unsigned long> X11Desktop::NetState(unsigned long window)
{
    XErrorTrap trap(m_Display);
    std::vector<unsigned long> state = Values(m_Display, window, m_Atoms.netState, XA_ATOM, 64);
    return trap.Failed() ? std::vector<unsigned long>() : state;
}

unsigned long X11Desktop::ActiveWindow()
{
    const std::vector<unsigned long> active = Values(m_Display, m_Root, m_Atoms.activeWindow, XA_WINDOW, 1);
    return active.empty() ? 0 : active[0];
}

void X11Desktop::AskManager(unsigned long window, unsigned long type, std::vector<long> data)
{
    XEvent message = {};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    // A 32-bit client message holds five longs: further values are dropped, and missing ones stay
    // 0.
    std::copy_n(data.begin(), std::min<size_t>(data.size(), 5), message.xclient.data.l);
    XSendEvent(m_Display, m_Root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
}

void X11Desktop::ProbeAfter(unsigned long serial)
{
    bool started = false;
    {
        std::lock_guard guard(m_Lock);
        // With the last probe at serial 40, a call with 39 starts nothing and one with 40 starts a
        // new probe. The lock is let go before Probe, which takes it again.
        started = m_LastProbe > serial;
    }
    if (!started)
    {
        Probe();
    }
}

void X11Desktop::Probe()
{
    std::lock_guard guard(m_Lock);
    // The resize below carries this serial only if no other request goes out on the connection in
    // between.
    m_LastProbe = NextRequest(m_Display);
    m_Probes.push_back(m_LastProbe);
    // A configure that changes nothing brings no notice.
    m_ProbeWidth = 3 - m_ProbeWidth;
    XResizeWindow(m_Display, m_Probe, m_ProbeWidth, 1);
    XFlush(m_Display);
}

std::optional<unsigned long> X11Desktop::Answered(const XEvent& event)
{
    // A manager may send synthetic configure notices; counting one would use up a serial before
    // its real notice came.
    if (event.type != ConfigureNotify || event.xconfigure.window != m_Probe || event.xconfigure.send_event)
    {
        return std::nullopt;
    }
    // Each probe brings one notice, in turn.
    std::lock_guard guard(m_Lock);
    if (m_Probes.empty())
    {
        return std::nullopt;
    }
    // With 40 and 52 waiting, the first notice returns 40 and the second 52.
    const unsigned long serial = m_Probes.front();
    m_Probes.pop_front();
    return serial;
}

void X11Desktop::ForgetProbes()
{
    std::lock_guard guard(m_Lock);
    // Left in the list, a serial of 40 would be returned for the notice of a later probe at 60.
    m_Probes.clear();
}

} // namespace sim
