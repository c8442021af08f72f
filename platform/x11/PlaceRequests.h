#pragma once

// The places and sizes the mirror asked the screen for one window, as far as they tell the
// screen's notices apart: the answer to the latest request, the screen's own change (another
// client's move, a user's drag), or an answer to a request the program has replaced since, which
// is overtaken and not the window's to follow. Answers are told by serials, not by their places (a
// move there and back asks for one place twice): a manager handles requests in turn and the server
// delivers events in order, so what comes before the answer to the round trip made after a request
// (and after those of the round trips after earlier ones) answers that request, or is the screen's
// own change meanwhile. Pure and allocation-free; called under the mirror's lock.

#include <compare>

namespace sim
{

class PlaceRequests
{
public:
    // The request of the given serial asked for a place; a round trip follows it.
    void Asked(unsigned long serial);
    // Every request made before serial has been handled: the answer to a round trip.
    void CaughtUp(unsigned long serial);
    // No manager runs, as read before serial: the server has handled every request made before it,
    // and a manager that went will answer none. Answers whether one the window's last manager had
    // yet to handle may be lost with it (went: a manager ran at the last read); the window is then
    // placed again.
    bool Unmanaged(unsigned long serial, bool went);
    // Whether the screen's notice of the given serial is overtaken by a later request: it comes from
    // before the latest request (which the screen takes after it), or answers an earlier one.
    bool Overtaken(unsigned long serial) const;

    auto operator<=>(const PlaceRequests&) const = default;

private:
    // The request is yet to be handled (0: none made).
    bool Outstanding(unsigned long serial) const { return serial != 0 && serial >= m_CaughtUp; }

    // Requests are handled in turn: once the one before the latest is, every earlier one is too.
    unsigned long m_Latest = 0;
    unsigned long m_Previous = 0;
    unsigned long m_CaughtUp = 0;
};

} // namespace sim
