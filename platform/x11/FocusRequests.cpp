#include "x11/FocusRequests.h"

#include <algorithm>

namespace sim
{

void FocusRequests::Activated(unsigned long window, unsigned long serial)
{
    m_Window = window;
    m_Activated = serial;
    m_Sent = 0;
    m_Unsettled = true;
}

FocusRequests::Asking FocusRequests::Ask(unsigned long window, unsigned long active, bool shows)
{
    if (window == 0 || window != m_Window || m_Sent != 0)
    {
        return Asking::Not;
    }
    if (active != window)
    {
        m_Window = 0; // another window's activation replaced it, or the program has none active
        return Asking::Not;
    }
    // A focus given to a window that does not show fails, and a manager would weigh the request
    // against a window it has yet to show; a minimised one is asked for once restored.
    return shows ? Asking::Now : Asking::Later;
}

void FocusRequests::Sent(unsigned long serial)
{
    if (m_Window != 0)
    {
        m_Sent = serial;
        m_LastSent = serial;
    }
}

void FocusRequests::Dropped(unsigned long window)
{
    if (window == m_Window)
    {
        m_Window = 0;
    }
}

void FocusRequests::CaughtUp(unsigned long serial)
{
    m_CaughtUp = std::max(m_CaughtUp, serial);
    if (m_Window != 0 && m_Sent != 0 && serial > m_Sent)
    {
        m_Window = 0;
    }
}

FocusRequests::Take FocusRequests::Event(bool in, unsigned long window, unsigned long serial,
                                         unsigned long active)
{
    if (in && window == m_Window && serial >= m_Activated && m_Sent == 0 && !Outstanding())
    {
        m_Window = 0; // given before it was asked for
    }
    if (!Follows(serial))
    {
        return {};
    }
    if (in)
    {
        return {window != active, window};
    }
    return {window == active, 0};
}

bool FocusRequests::Follows(unsigned long serial) const
{
    return Quiet() && serial >= m_Activated;
}

FocusRequests::Take FocusRequests::Settle(unsigned long focus, unsigned long active)
{
    m_Unsettled = false;
    return {focus != active, focus};
}

} // namespace sim
