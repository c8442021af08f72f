#pragma once

// The places and sizes the mirror last asked the screen for one window, newest last, to tell the
// screen's own changes from its answers to requests the program has replaced since: a notice that
// answers one of those, or that comes from before the latest request (which the screen takes
// after it), is overtaken and not the window's to follow. Pure; called under the mirror's lock.

#include <array>
#include <compare>
#include <cstddef>

namespace sim
{

class PlaceRequests
{
public:
    // A client area on the screen.
    struct Place
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        auto operator<=>(const Place&) const = default;
    };

    // The request of the given serial asked for place.
    void Asked(const Place& place, unsigned long serial);
    // Whether the screen's notice of place, of the given serial, is overtaken by a later request.
    bool Overtaken(const Place& place, unsigned long serial);

private:
    struct Request
    {
        Place place;
        unsigned long serial = 0;
    };
    // Leaves out the count oldest requests.
    void Drop(size_t count);

    // A manager answers in turn, within a few requests; older ones are long answered. Kept in
    // place, oldest first, so a window's record copies without allocating.
    static constexpr size_t kKept = 8;
    std::array<Request, kKept> m_Requests = {};
    size_t m_Count = 0;
};

} // namespace sim
