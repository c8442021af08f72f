#include "x11/PlaceRequests.h"

#include <gtest/gtest.h>
#include <vector>

namespace sim
{
namespace
{

using Place = PlaceRequests::Place;

// The screen's notices of a window's place against the places the mirror asked for, in order: an
// answer to the latest request is the window's own place, an answer to a request replaced since is
// overtaken, as is the screen's own change from before the latest request (the screen takes that
// one after it); a change of the screen's after it is the screen's to follow. A manager answers in
// turn: once the latest is answered, none of the earlier is still to come.
TEST(PlaceRequests, NoticesThatAnswerReplacedRequestsAreOvertaken)
{
    const Place a = {10, 20, 100, 50};
    const Place b = {40, 20, 100, 50};
    const Place c = {70, 20, 100, 50};
    const Place elsewhere = {300, 200, 100, 50};
    struct Notice
    {
        Place place;
        unsigned long serial;
        bool overtaken;
    };
    struct Case
    {
        const char* what;
        std::vector<Notice> notices; // after requests for a (serial 10), b (20), c (30)
    };
    const Case cases[] = {
        {"the answers to each, in turn", {{a, 25, true}, {b, 31, true}, {c, 32, false}}},
        {"only the latest answered", {{c, 30, false}}},
        {"the screen's own change before the latest request", {{elsewhere, 25, true}}},
        {"the screen's own change after the latest request", {{elsewhere, 31, false}}},
        {"the screen's own change back to a replaced place, once the latest was answered",
         {{c, 31, false}, {b, 40, false}}},
        {"an answer cannot come before its request", {{c, 29, true}}},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        PlaceRequests requests;
        requests.Asked(a, 10);
        requests.Asked(b, 20);
        requests.Asked(c, 30);
        for (const Notice& notice : item.notices)
        {
            EXPECT_EQ(requests.Overtaken(notice.place, notice.serial), notice.overtaken)
                << "the notice of serial " << notice.serial;
        }
    }
}

} // namespace
} // namespace sim
