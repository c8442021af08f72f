#pragma once

// What the screen shows of one top-level window (shown, iconic, withdrawn) and what the program
// asked of it last, brought together whatever order the server's and the window manager's events
// come in. Pure: the mirror tells it the requests it made and what it read, and does what it answers.
// A request can be overtaken on its way (mapping a window that is still mapped does nothing, and
// the manager's late iconify for an earlier request then hides it): the screen is asked again. A
// change that no request of the program's explains (the manager's own iconify, the server mapping a
// window back when its manager went, a request the manager refused) is the screen's, and the
// program follows it. Serials are the connection's: an event carries the last request the server
// had taken when it happened. Called under the mirror's lock.

#include <compare>
#include <optional>

namespace sim
{

class StateReconciler
{
public:
    enum class Shown
    {
        Withdrawn,
        Normal,
        Iconic
    };

    // How the screen is asked for a state: a map in the state a manager is to give it (ICCCM's
    // initial state), an iconify request to the manager, an unmap, a withdrawal; a remap withdraws a
    // window the manager lost track of while it stayed mapped, and maps it in the asked state. With
    // no manager, the states a manager that went left on a window the program shows are forgotten,
    // and its initial state made normal: the next manager takes the window as shown, not iconic.
    enum class Request
    {
        Nothing,
        Map,
        MapIconic,
        Iconify,
        Unmap,
        Withdraw,
        Remap,
        Forget
    };

    // What the screen shows now, as read after every request made so far.
    struct Screen
    {
        bool managed = false;              // a window manager runs
        bool viewable = false;             // mapped, and its frame too
        Shown managers = Shown::Withdrawn; // WM_STATE; Withdrawn when the window has none
        bool mapped = false;               // mapped itself, whether or not its frame is
    };

    // The kind of a change the server told of.
    enum class Change
    {
        Mapped,
        Unmapped,
        ManagersState // WM_STATE set; its value as read when the notice is taken
    };

    // What the mirror does once it read the screen: the request to make (its first serial then goes
    // to Sent), and the state the program takes from the screen (its minimise or restore), if any.
    struct Action
    {
        Request request = Request::Nothing;
        std::optional<Shown> follow;
        auto operator<=>(const Action&) const = default;
    };

    Shown Asked() const { return m_Asked; }

    // The request that asks the screen for wanted, which is taken as asked; Nothing when it was asked
    // already or needs nothing (a window the manager has iconic already).
    Request Ask(Shown wanted, const Screen& now);
    // The first serial of the request made for Ask or Reconcile.
    void Sent(unsigned long serial);
    // The server's notice of a change of the window, of the given serial; now is the screen as read
    // when the notice is taken.
    void Changed(Change change, unsigned long serial, const Screen& now);
    // Every request made before serial has been handled: the answer to a later request that the
    // window manager handles in its turn, or the server's own without a manager. Reconcile waits for
    // one made after each change too (the caller makes it).
    void CaughtUp(unsigned long serial);
    // Brings the program and the screen as read now together: what is asked again, or what the
    // program takes from the screen (then taken as asked and answered, with no request).
    Action Reconcile(const Screen& now);

    auto operator<=>(const StateReconciler&) const = default;

private:
    enum class Verdict
    {
        Agree,    // the screen shows what the program asked
        Wait,     // an answer may still come
        AskAgain, // a request of the program's was overtaken or lost
        Follow    // the screen changed on its own: the program takes what it shows
    };

    Verdict Decide(const Screen& now);
    // The request that asks again for what was asked.
    Request AskAgain(const Screen& now);
    // The program took what the screen shows: asked and answered, with no request.
    void Took(Shown shown);
    // What the program takes on Follow.
    static Shown Showing(const Screen& now);
    bool Agrees(const Screen& now) const;
    // Whether the screen shows a state a manager or the server settled on, and which.
    static bool Settled(const Screen& now, Shown& shown);
    static bool LostTrack(Shown wanted, bool handled, const Screen& now);
    // handled: every request made before was handled, so what the screen shows is settled.
    static Request RequestFor(Shown wanted, bool shownNormal, bool handled, const Screen& now);
    void Answered();

    Shown m_Asked = Shown::Withdrawn;
    unsigned long m_AskedSerial = 0;
    // The screen showed what was asked after it was asked, or the program took it from the screen.
    bool m_Answered = true;
    // The states asked for before the latest since the screen last agreed once every request was
    // handled: an earlier request may still be carried out after the latest (a bit per Shown).
    unsigned m_Superseded = 0;
    bool m_Retried = false;            // asked again once, not having been carried out
    unsigned long m_ChangedSerial = 0; // the screen's last change
    unsigned long m_CaughtUp = 0;      // every request before it handled
};

} // namespace sim
