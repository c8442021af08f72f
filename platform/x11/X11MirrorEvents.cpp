// X11Mirror's events: what each means for the window it is about, and the thread that reads them
// outside the machine.

#include "x11/X11Mirror.h"

#include "x11/X11Desktop.h"
#include "x11/XKeys.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace sim
{
namespace
{

using Change = StateReconciler::Change;

// A focus change of the window's, not a grab's (the keyboard held by a manager's move or menu keeps
// the focus where it was), nor within the window, nor the pointer's way in or out of it while the
// focus is on the root or nowhere (the window never had the focus).
bool FocusMoved(const XFocusChangeEvent& focus)
{
    return focus.mode != NotifyGrab && focus.mode != NotifyUngrab && focus.detail != NotifyInferior &&
           focus.detail != NotifyPointer && focus.detail != NotifyPointerRoot &&
           focus.detail != NotifyDetailNone;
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

} // namespace

void X11Mirror::Translate(const XEvent& event)
{
    // The screen's own events first: a round trip's answer, the manager's end or change, the focus.
    if (const std::optional<unsigned long> caughtUp = m_Desktop->Answered(event))
    {
        unsigned long toAsk = 0;
        {
            std::lock_guard guard(m_Lock);
            for (auto& [window, mirrored] : m_Windows)
            {
                mirrored.state.CaughtUp(*caughtUp);
                mirrored.places.CaughtUp(*caughtUp);
            }
            m_Focus.CaughtUp(*caughtUp);
            toAsk = m_Focus.ToAsk();
        }
        ReconcileAll();
        if (HWND window = toAsk != 0 ? WindowOf(toAsk) : nullptr; window != nullptr)
        {
            TryActivate(window);
        }
        SettleFocus();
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
        TryActivate(window); // shown now, frame and all
        break;
    }
    case ConfigureNotify:
        FollowNotice(window, event);
        break;
    case PropertyNotify:
        if (event.xproperty.atom == names.state)
        {
            Reconcile(window, StateNotice{Change::ManagersState, event.xproperty.serial});
        }
        else if (event.xproperty.atom == names.netState)
        {
            FollowImposed(window, true);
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
        Reconcile(window, StateNotice{Change::Mapped, event.xany.serial});
        TryActivate(window);
        break;
    case UnmapNotify:
        // A manager unmaps the window to iconify it; a withdrawal's own notice goes to the root.
        if (!event.xunmap.send_event)
        {
            Reconcile(window, StateNotice{Change::Unmapped, event.xany.serial});
        }
        break;
    case ReparentNotify: {
        {
            std::lock_guard guard(m_Lock);
            if (const auto found = m_Windows.find(window); found != m_Windows.end())
            {
                found->second.framed = event.xreparent.parent != m_Desktop->Root();
            }
        }
        Reconcile(window); // the manager may have gone, giving the window back to the root
        break;
    }
    case FocusIn:
    case FocusOut:
        if (FocusMoved(event.xfocus))
        {
            const unsigned long active = ActiveXWindow();
            FocusRequests::Take take;
            {
                std::lock_guard guard(m_Lock);
                take = m_Focus.Event(event.type == FocusIn, event.xfocus.window, event.xfocus.serial, active);
            }
            TakeFocus(take);
            SettleFocus();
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
