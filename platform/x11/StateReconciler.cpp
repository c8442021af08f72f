#include "x11/StateReconciler.h"

#include <algorithm>

namespace sim
{
namespace
{

unsigned Bit(StateReconciler::Shown shown)
{
    return 1u << static_cast<unsigned>(shown);
}

} // namespace

StateReconciler::Request StateReconciler::Ask(Shown wanted, const Screen& now)
{
    if (wanted == m_Asked)
    {
        return Request::Nothing;
    }
    const bool shownNormal = m_Asked == Shown::Normal;
    if (!m_Answered)
    {
        m_Superseded |= Bit(m_Asked);
    }
    m_Asked = wanted;
    m_Answered = false;
    m_Retried = false;
    return RequestFor(wanted, shownNormal, false, now);
}

StateReconciler::Request StateReconciler::AskAgain(const Screen& now)
{
    return RequestFor(m_Asked, now.viewable || now.managers == Shown::Normal, true, now);
}

bool StateReconciler::LostTrack(Shown wanted, bool handled, const Screen& now)
{
    // A window that stays mapped while its manager let go of it (a withdrawal it took after it had
    // mapped the window), or has it iconic (twm, a de-iconify it carried out after an iconify), or
    // one mapped in a frame a manager keeps hidden (taken over iconic from the manager it replaced)
    // when it is to show: a request for another state changes nothing there, as mapping a mapped
    // window does nothing.
    if (!handled || !now.managed)
    {
        return false;
    }
    return (now.viewable && now.managers != Shown::Normal) ||
           (wanted == Shown::Normal && now.mapped && !now.viewable && now.managers == Shown::Iconic);
}

StateReconciler::Request StateReconciler::RequestFor(Shown wanted, bool shownNormal, bool handled,
                                                     const Screen& now)
{
    switch (wanted)
    {
    case Shown::Normal:
        return LostTrack(wanted, handled, now) ? Request::Remap : Request::Map;
    case Shown::Withdrawn:
        return Request::Withdraw;
    case Shown::Iconic:
        break;
    }
    // Without a manager nobody keeps an icon: a minimised window shows nothing.
    if (!now.managed)
    {
        return Request::Unmap;
    }
    if (LostTrack(wanted, handled, now))
    {
        return Request::Remap;
    }
    // The manager iconifies a window it shows (ICCCM), and one whose map it has yet to handle is
    // shown by then: it takes the requests in turn. Any other is mapped in the iconic state.
    if (shownNormal || now.viewable)
    {
        return Request::Iconify;
    }
    return now.managers == Shown::Iconic ? Request::Nothing : Request::MapIconic;
}

void StateReconciler::Sent(unsigned long serial)
{
    m_AskedSerial = serial;
}

void StateReconciler::Took(Shown shown)
{
    m_Asked = shown;
    m_Retried = false;
    Answered();
}

void StateReconciler::Answered()
{
    m_Answered = true;
    m_Superseded = 0;
}

void StateReconciler::Changed(Change change, unsigned long serial, const Screen& now)
{
    m_ChangedSerial = std::max(m_ChangedSerial, serial);
    if (m_Answered || serial < m_AskedSerial)
    {
        return; // a change from before the request cannot answer it
    }
    // Shown again by its manager (not by the server giving back the windows of a manager that went).
    const bool shownAgain = now.managed && now.viewable;
    bool answers = false;
    switch (change)
    {
    case Change::Mapped:
        answers = m_Asked == Shown::Normal;
        break;
    case Change::Unmapped:
        // A manager iconifies with its state; one that unmaps a window it keeps normal (to put it in
        // a frame again) answers nothing, nor one that maps it again at once (twm may, after an
        // iconify that follows its de-iconify).
        answers = !shownAgain &&
                  (m_Asked == Shown::Withdrawn || (m_Asked == Shown::Iconic && now.managers != Shown::Normal));
        break;
    case Change::ManagersState:
        // A normal state answers once the window is mapped as well; an iconic one, once it is not.
        answers = now.managers == Shown::Iconic && m_Asked == Shown::Iconic && !shownAgain;
        break;
    }
    // An earlier request may still come after it: those asked are forgotten once every request was
    // handled (Decide).
    m_Answered = m_Answered || answers;
}

void StateReconciler::CaughtUp(unsigned long serial)
{
    m_CaughtUp = std::max(m_CaughtUp, serial);
}

bool StateReconciler::Agrees(const Screen& now) const
{
    switch (m_Asked)
    {
    case Shown::Normal:
        return now.viewable && !(now.managed && now.managers == Shown::Iconic);
    case Shown::Iconic:
        // A window that shows is not minimised, whatever its manager's state says.
        return !now.viewable && (!now.managed || now.managers == Shown::Iconic);
    case Shown::Withdrawn:
        break;
    }
    return !now.viewable;
}

bool StateReconciler::Settled(const Screen& now, Shown& shown)
{
    if (now.viewable)
    {
        shown = Shown::Normal;
        return true;
    }
    shown = Shown::Iconic;
    return now.managed && now.managers == Shown::Iconic;
}

StateReconciler::Shown StateReconciler::Showing(const Screen& now)
{
    Shown shown = Shown::Withdrawn;
    return Settled(now, shown) ? shown : Shown::Withdrawn;
}

StateReconciler::Verdict StateReconciler::Decide(const Screen& now)
{
    // Without a manager the server has handled every request already; one that went to a manager
    // that is gone is lost. A manager has handled every request, and said all it had to say, once
    // it answered a request made after the latest request and the latest change: one that puts its
    // work off (a map until it is idle) has done it by then.
    const bool caughtUp = !now.managed || (m_CaughtUp > m_AskedSerial && m_CaughtUp > m_ChangedSerial);
    if (Agrees(now))
    {
        if (caughtUp)
        {
            Answered();
        }
        return Verdict::Agree;
    }
    if (!caughtUp)
    {
        return Verdict::Wait;
    }
    // Every request has been handled, and the screen does not show what was asked.
    const bool changedSince = m_ChangedSerial >= m_AskedSerial;
    Shown shown = Shown::Withdrawn;
    const bool settled = Settled(now, shown);
    if (m_Asked == Shown::Withdrawn)
    {
        // Hidden by the program, shown since by another hand.
        return changedSince ? Verdict::AskAgain : Verdict::Wait;
    }
    if (!now.managed)
    {
        // Nothing minimises a window on a bare server but the program, and the server maps back the
        // windows of a manager that went. One the program asked to minimise that shows again is
        // the user's to use (the manager's state tells it had iconified it, though its notices may
        // come after it went); a request never carried out is carried out now.
        if (m_Asked == Shown::Iconic && (m_Answered || now.managers == Shown::Iconic))
        {
            return Verdict::Follow;
        }
        return Verdict::AskAgain;
    }
    if (changedSince && settled && (m_Superseded & Bit(shown)) != 0)
    {
        return Verdict::AskAgain; // an earlier request of the program's, carried out after the latest
    }
    if (!m_Answered && !m_Retried)
    {
        // Not carried out, and asked once more: a manager may pass over a request that comes while
        // it is busy with the window (fluxbox taking a window it has just shown), or have let go of
        // a window that stayed mapped (remapped then). The screen is followed after that.
        m_Retried = true;
        return Verdict::AskAgain;
    }
    if (settled)
    {
        return Verdict::Follow;
    }
    // Normal to the manager and unmapped since the request: its map went unseen.
    return m_Asked == Shown::Normal && now.managers == Shown::Normal && changedSince ? Verdict::AskAgain
                                                                                     : Verdict::Wait;
}

StateReconciler::Action StateReconciler::Reconcile(const Screen& now)
{
    Action action;
    switch (Decide(now))
    {
    case Verdict::Agree:
        if (!now.managed && m_Asked == Shown::Normal && now.managers == Shown::Iconic)
        {
            action.request = Request::Forget;
        }
        break;
    case Verdict::Wait:
        break;
    case Verdict::AskAgain:
        action.request = AskAgain(now);
        break;
    case Verdict::Follow: {
        const Shown shown = Showing(now);
        if (shown != m_Asked)
        {
            action.follow = shown;
        }
        Took(shown);
        // Shown while its manager has it otherwise: made its manager's again, as shown.
        if (LostTrack(shown, true, now))
        {
            action.request = Request::Remap;
        }
        break;
    }
    }
    return action;
}

} // namespace sim
