#pragma once

// The program's latest activation of one of its windows against the screen's focus. The screen is
// asked for the activation once the window shows, and a round trip after the request tells when it
// has answered. Until then the focus events that come may tell of what the screen did before (a
// focus it took away as the window was minimised, told of after the restore) or answer requests
// the program has replaced since (a manager's late focus of another window): they are left alone,
// and once no request is outstanding the program takes the screen's focus as it stands. The
// keyboard given to the window after the program's activation, with no earlier request
// outstanding, answers it: a request made then could take the keyboard back from where the user
// put it since. Windows are X windows, 0 for none (or none of the program's); serials are the
// connection's, as in StateReconciler. Pure; called under the mirror's lock.

#include <compare>

namespace sim
{

class FocusRequests
{
public:
    // What the program does with the screen's focus: take window as its active one (0: none of
    // its own then), or nothing.
    struct Take
    {
        bool take = false;
        unsigned long window = 0;
        auto operator<=>(const Take&) const = default;
    };

    enum class Asking
    {
        Now,   // the screen is to be asked (then Sent)
        Later, // once the window shows
        Not    // nothing to ask: asked or given already, or no longer wanted (then dropped)
    };

    // The program activated window before the request of the given serial: the screen is to be
    // asked for it once the window shows. It replaces any activation before it.
    void Activated(unsigned long window, unsigned long serial);
    // The window whose activation is still to be asked of the screen; 0 for none.
    unsigned long ToAsk() const { return m_Sent == 0 ? m_Window : 0; }
    // Whether to ask the screen for window's activation now; active: the program's active window,
    // shows: the program has it shown and so has the screen.
    Asking Ask(unsigned long window, unsigned long active, bool shows);
    // The first serial of the request that asked the screen.
    void Sent(unsigned long serial);
    // The activation of window needs no answer: the program minimised, hid or closed it.
    void Dropped(unsigned long window);
    // Every request made before serial has been handled.
    void CaughtUp(unsigned long serial);
    // The screen's focus event of the given serial: window got the keyboard (in) or lost it.
    Take Event(bool in, unsigned long window, unsigned long serial, unsigned long active);
    // Whether a focus notice of the given serial is the screen's own, which the program follows.
    bool Follows(unsigned long serial) const;
    // The screen's focus events are followed again after a time they were not: the program is to
    // take the screen's focus as it stands (Settle).
    bool Settling() const { return m_Unsettled && Quiet(); }
    // focus: the program's window with the keyboard on the screen (0: none of its own).
    Take Settle(unsigned long focus, unsigned long active);

    auto operator<=>(const FocusRequests&) const = default;

private:
    // No activation waits for the screen, and every request for one was answered.
    bool Quiet() const { return m_Window == 0 && !Outstanding(); }
    bool Outstanding() const { return m_LastSent != 0 && m_CaughtUp <= m_LastSent; }

    unsigned long m_Window = 0;    // the activation waiting for the screen's answer; 0 for none
    unsigned long m_Activated = 0; // the serial the program's latest activation came before
    unsigned long m_Sent = 0;      // the request that asked the screen for it; 0 while not asked
    unsigned long m_LastSent = 0;  // the latest request for any activation
    unsigned long m_CaughtUp = 0;  // every request before it handled
    bool m_Unsettled = false;      // events were not followed since the program last settled
};

} // namespace sim
