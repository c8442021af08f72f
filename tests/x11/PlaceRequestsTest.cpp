#include "x11/PlaceRequests.h"

#include <gtest/gtest.h>
#include <vector>

namespace sim
{
namespace
{

// The screen's notices of a window's place against the requests the mirror made, told by serials:
// an answer to the latest request is the window's to follow (at the asked place, or one the manager
// adjusted), and so is the screen's own change once the latest reached the server; an answer to a
// request replaced since is overtaken, as is anything from before the latest request (the screen
// takes that one after it). A manager answers in turn: what comes before the answer to the round trip
// after a request answers that request. Without a manager a notice carries its own request's serial.
TEST(PlaceRequests, NoticesThatAnswerReplacedRequestsAreOvertaken)
{
    enum class Kind
    {
        Notice,        // the screen's notice of the serial: expected overtaken or followed
        Probed,        // the answer to the round trip of the serial
        Unmanaged,     // read without a manager, before the serial: expected lost or not
        ManagerWent,   // read so, where the last read found one
        PlacedAgain,   // the mirror's request of the serial, once a place was lost
    };
    struct Step
    {
        Kind kind;
        unsigned long serial;
        bool expected = false;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps; // after requests for A (serial 10), B (20), A (30), each probed after
    };
    constexpr bool kOvertaken = true;
    constexpr bool kFollowed = false;
    constexpr bool kLost = true;
    const Case cases[] = {
        {"A, B, A answered in turn",
         {{Kind::Notice, 40, kOvertaken},
          {Kind::Probed, 11},
          {Kind::Notice, 40, kOvertaken},
          {Kind::Probed, 21},
          {Kind::Notice, 40, kFollowed},
          {Kind::Probed, 31}}},
        {"only the latest answered with a notice, at its place or one the manager adjusted",
         {{Kind::Probed, 11}, {Kind::Probed, 21}, {Kind::Notice, 40, kFollowed}, {Kind::Probed, 31}}},
        {"two notices for each request, synthetic and real",
         {{Kind::Notice, 40, kOvertaken},
          {Kind::Notice, 40, kOvertaken},
          {Kind::Probed, 11},
          {Kind::Notice, 40, kOvertaken},
          {Kind::Notice, 40, kOvertaken},
          {Kind::Probed, 21},
          {Kind::Notice, 40, kFollowed},
          {Kind::Notice, 40, kFollowed}}},
        {"the latest answered without a notice, then the screen's own change",
         {{Kind::Probed, 11}, {Kind::Probed, 21}, {Kind::Probed, 31}, {Kind::Notice, 50, kFollowed}}},
        {"the screen's own change while replaced requests are yet to be answered",
         {{Kind::Notice, 40, kOvertaken}, {Kind::Probed, 11}, {Kind::Notice, 41, kOvertaken}}},
        {"the screen's own change from before the latest request",
         {{Kind::Probed, 11}, {Kind::Probed, 21}, {Kind::Notice, 25, kOvertaken}}},
        {"the screen's own change after the latest request, before and after its answer",
         {{Kind::Probed, 11},
          {Kind::Probed, 21},
          {Kind::Notice, 35, kFollowed},
          {Kind::Notice, 40, kFollowed},
          {Kind::Probed, 31},
          {Kind::Notice, 50, kFollowed}}},
        {"a bare server: each notice with its own request's serial",
         {{Kind::Notice, 10, kOvertaken},
          {Kind::Probed, 11},
          {Kind::Notice, 20, kOvertaken},
          {Kind::Probed, 21},
          {Kind::Notice, 30, kFollowed},
          {Kind::Probed, 31},
          {Kind::Notice, 35, kFollowed}}},
        {"a bare server read before its round trips were answered",
         {{Kind::Notice, 10, kOvertaken},
          {Kind::Unmanaged, 32, !kLost},
          {Kind::Notice, 20, kOvertaken},
          {Kind::Notice, 30, kFollowed},
          {Kind::Notice, 35, kFollowed}}},
        {"the manager went before it answered the latest: asked again, of the server",
         {{Kind::Probed, 11},
          {Kind::Notice, 40, kOvertaken},
          {Kind::ManagerWent, 41, kLost},
          {Kind::PlacedAgain, 41},
          {Kind::Notice, 40, kOvertaken},
          {Kind::Notice, 41, kFollowed},
          {Kind::Notice, 45, kFollowed}}},
        {"the manager went once it had answered every request",
         {{Kind::Probed, 11},
          {Kind::Probed, 21},
          {Kind::Notice, 40, kFollowed},
          {Kind::Probed, 31},
          {Kind::ManagerWent, 41, !kLost},
          {Kind::Notice, 45, kFollowed}}},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        PlaceRequests requests;
        requests.Asked(10);
        requests.Asked(20);
        requests.Asked(30);
        for (const Step& step : item.steps)
        {
            switch (step.kind)
            {
            case Kind::Notice:
                EXPECT_EQ(requests.Overtaken(step.serial), step.expected)
                    << "the notice of serial " << step.serial;
                break;
            case Kind::Probed:
                requests.CaughtUp(step.serial);
                break;
            case Kind::Unmanaged:
            case Kind::ManagerWent:
                EXPECT_EQ(requests.Unmanaged(step.serial, step.kind == Kind::ManagerWent), step.expected)
                    << "read without a manager before serial " << step.serial;
                break;
            case Kind::PlacedAgain:
                requests.Asked(step.serial);
                break;
            }
        }
    }
}

} // namespace
} // namespace sim
