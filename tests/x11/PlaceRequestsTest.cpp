#include "x11/PlaceRequests.h"

#include "tests/x11/OrderExplorer.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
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
        Notice,      // the screen's notice of the serial: expected overtaken or followed
        Probed,      // the answer to the round trip of the serial
        Unmanaged,   // read without a manager, before the serial: expected lost or not
        ManagerWent, // read so, where the last read found one
        PlacedAgain, // the mirror's request of the serial, once a place was lost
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

// A model of one window's place between the program, the X server and a window manager, as the
// mirror drives it: the program's moves are requests the server takes in order, each followed by a
// round trip; the manager handles what the server redirects in its turn, giving the place asked or
// one it adjusted, with one notice, two (synthetic and real) or none where nothing changed; the
// notices come back to the mirror in order, stamped with the last request the server had taken. The
// screen's own move (a user's drag, another client's) and the manager's end can come at any moment.
enum class Call
{
    Move,
    Probe // the mirror's round trip
};

struct Sent
{
    Call call;
    int place;
    unsigned long serial;
    auto operator<=>(const Sent&) const = default;
};

enum class Event
{
    Placed,     // ConfigureNotify
    Probed,     // the round trip's answer
    ManagerGone // the manager's check window destroyed, the window reparented to the root
};

struct Notice
{
    Event event;
    int place = 0;
    unsigned long serial = 0;
    unsigned long answers = 0; // the request a Placed answers; 0 for the screen's own change
    auto operator<=>(const Notice&) const = default;
};

// Places: where the window starts, those the program asks for, the screen's own.
constexpr int kStart = 0;
constexpr int kA = 1;
constexpr int kB = 2;
constexpr int kDragged = 3;
constexpr int kAdjusted = 10; // added to a place the manager adjusts

std::string Name(int place)
{
    const char* names[] = {"its first place", "A", "B", "the screen's own place"};
    return place >= kAdjusted ? Name(place - kAdjusted) + " adjusted" : names[place];
}

struct PlaceWorld
{
    // The server and the manager.
    int place = kStart;
    bool managerRuns = true;
    unsigned long taken = 0;
    std::vector<Sent> outgoing;
    std::vector<Sent> redirected;
    std::vector<Notice> incoming;
    int drags = 0;
    int adjusts = 0;
    bool managerMayGo = false;
    bool doubles = false; // the manager answers with two notices
    bool silent = false;  // the manager sends none where nothing changed
    // The program and the mirror.
    int program = kStart;
    PlaceRequests requests;
    std::vector<unsigned long> probes; // the round trips not yet answered, oldest first
    bool managerSeen = true;
    unsigned long latest = 0; // the program's latest request
    unsigned long nextSerial = 1;
    size_t script = 0;
    auto operator<=>(const PlaceWorld&) const = default;
};

struct PlaceWorldHash
{
    size_t operator()(const PlaceWorld& w) const
    {
        size_t hash = w.nextSerial * 31 + w.taken;
        const auto mix = [&hash](size_t value) { hash = hash * 1000003u ^ value; };
        mix(static_cast<size_t>(w.place) | static_cast<size_t>(w.program) << 5 | w.script << 10 |
            static_cast<size_t>(w.managerRuns) << 14 | static_cast<size_t>(w.drags) << 15);
        for (const Sent& sent : w.redirected)
        {
            mix(static_cast<size_t>(sent.call) + sent.serial * 4);
        }
        for (const Notice& notice : w.incoming)
        {
            mix(static_cast<size_t>(notice.event) + static_cast<size_t>(notice.place) * 4 +
                notice.serial * 64);
        }
        return hash;
    }
};

class PlaceModel : public OrderExplorer<PlaceWorld, PlaceWorldHash>
{
public:
    // Explores every interleaving (FirstFault): a fault is a place the program takes that is neither
    // the answer to its latest request nor the screen's own, a world at rest with the program's
    // place and the screen's apart, or one that does not end.
    explicit PlaceModel(std::vector<int> script) : OrderExplorer(80), m_Script(std::move(script)) {}

private:
    void Moves(const PlaceWorld& world, const Offer& offer) override
    {
        const auto& move = offer;
        if (world.script < m_Script.size())
        {
            move("program moves", [this](PlaceWorld& w, std::string&) {
                w.program = m_Script[w.script++];
                Place(w);
            });
        }
        if (!world.outgoing.empty())
        {
            move("server takes", [](PlaceWorld& w, std::string&) { ServerTakes(w); });
        }
        if (world.managerRuns && !world.redirected.empty())
        {
            move("manager handles", [](PlaceWorld& w, std::string&) { ManagerHandles(w, false); });
            if (world.adjusts > 0 && world.redirected.front().call == Call::Move)
            {
                move("manager adjusts", [](PlaceWorld& w, std::string&) { ManagerHandles(w, true); });
            }
        }
        if (!world.incoming.empty())
        {
            move("mirror reads", [](PlaceWorld& w, std::string& fault) { MirrorReads(w, fault); });
        }
        if (world.drags > 0)
        {
            for (const int to : {kA, kDragged})
            {
                move(to == kA ? "screen moves it to A" : "screen moves it elsewhere",
                     [to](PlaceWorld& w, std::string&) {
                         --w.drags;
                         Moved(w, to, 0);
                     });
            }
        }
        if (world.managerRuns && world.managerMayGo)
        {
            move("manager goes", [](PlaceWorld& w, std::string&) {
                w.managerRuns = false;
                w.redirected.clear(); // never handled
                w.incoming.push_back({Event::ManagerGone});
            });
        }
    }

    std::string Check(const PlaceWorld& world, bool) override
    {
        if (world.script == m_Script.size() && world.outgoing.empty() && world.redirected.empty() &&
            world.incoming.empty() && world.program != world.place)
        {
            return "at rest the program has the window at " + Name(world.program) + ", the screen at " +
                   Name(world.place);
        }
        return {};
    }

    // X11Mirror::Place: the request, then a round trip.
    static void Place(PlaceWorld& w)
    {
        w.requests.Asked(w.nextSerial);
        w.latest = w.nextSerial;
        w.outgoing.push_back({Call::Move, w.program, w.nextSerial++});
        w.probes.push_back(w.nextSerial);
        w.outgoing.push_back({Call::Probe, 0, w.nextSerial++});
    }

    static void Moved(PlaceWorld& w, int place, unsigned long answers)
    {
        w.place = place;
        w.incoming.push_back({Event::Placed, place, w.taken, answers});
    }

    static void ServerTakes(PlaceWorld& w)
    {
        const Sent sent = w.outgoing.front();
        w.outgoing.erase(w.outgoing.begin());
        w.taken = sent.serial;
        if (w.managerRuns)
        {
            w.redirected.push_back(sent);
        }
        else if (sent.call == Call::Probe)
        {
            w.incoming.push_back({Event::Probed});
        }
        else if (sent.place != w.place) // a configure that changes nothing brings no notice
        {
            Moved(w, sent.place, sent.serial);
        }
    }

    static void ManagerHandles(PlaceWorld& w, bool adjusts)
    {
        const Sent sent = w.redirected.front();
        w.redirected.erase(w.redirected.begin());
        if (sent.call == Call::Probe)
        {
            w.incoming.push_back({Event::Probed});
            return;
        }
        w.adjusts -= adjusts ? 1 : 0;
        const int place = sent.place + (adjusts ? kAdjusted : 0);
        if (w.silent && place == w.place)
        {
            return;
        }
        Moved(w, place, sent.serial);
        if (w.doubles)
        {
            Moved(w, place, sent.serial);
        }
    }

    // X11Mirror::ReadScreen, after a round trip: the server has taken every request.
    static void ReadScreen(PlaceWorld& w)
    {
        while (!w.outgoing.empty())
        {
            ServerTakes(w);
        }
        if (!w.managerRuns)
        {
            w.probes.clear();
        }
        const bool went = w.managerSeen && !w.managerRuns;
        w.managerSeen = w.managerRuns;
        if (!w.managerRuns && w.requests.Unmanaged(w.nextSerial, went))
        {
            Place(w);
        }
    }

    static void MirrorReads(PlaceWorld& w, std::string& fault)
    {
        const Notice notice = w.incoming.front();
        w.incoming.erase(w.incoming.begin());
        switch (notice.event)
        {
        case Event::Placed:
            // X11Mirror::FollowNotice: the window takes every place it is given.
            if (!w.requests.Overtaken(notice.serial) && notice.place != w.program)
            {
                if (notice.answers != 0 && notice.answers != w.latest)
                {
                    fault = "the program took " + Name(notice.place) +
                            ", the answer to its request of serial " + std::to_string(notice.answers) +
                            " where its latest is of " + std::to_string(w.latest);
                }
                w.program = notice.place;
            }
            return;
        case Event::Probed:
            // X11Desktop::Answered: the probes answer in turn.
            if (!w.probes.empty())
            {
                w.requests.CaughtUp(w.probes.front());
                w.probes.erase(w.probes.begin());
            }
            ReadScreen(w);
            return;
        case Event::ManagerGone:
            ReadScreen(w);
            return;
        }
    }

    std::vector<int> m_Script;
};

// Every order of the program's moves, the server, the manager's handling, the screen's own move and
// the manager's end: the program never takes a place that is neither the answer to its latest
// request nor the screen's own (a move there and back must not become two more), and once nothing
// is left to happen its place is the screen's.
TEST(PlaceRequests, TheProgramTakesOnlyItsOwnAnswersAndTheScreensMovesWhateverTheOrder)
{
    struct Case
    {
        const char* what;
        bool managed = true;
        int drags = 0;
        int adjusts = 0;
        bool managerMayGo = false;
        bool doubles = false;
        bool silent = false;
    };
    const Case cases[] = {
        {.what = "on a bare server, another client's move meanwhile", .managed = false, .drags = 1},
        {.what = "a manager's answers"},
        {.what = "a user's drag meanwhile", .drags = 1},
        {.what = "a drag meanwhile, and a manager that answers only what changes",
         .drags = 1,
         .silent = true},
        {.what = "a manager that adjusts a place", .adjusts = 1},
        {.what = "two notices for each answer, and a drag", .drags = 1, .doubles = true},
        {.what = "the manager goes at any moment", .managerMayGo = true},
        {.what = "the manager goes at any moment, a drag meanwhile", .drags = 1, .managerMayGo = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PlaceWorld start;
        start.managerRuns = c.managed;
        start.managerSeen = c.managed;
        start.drags = c.drags;
        start.adjusts = c.adjusts;
        start.managerMayGo = c.managerMayGo;
        start.doubles = c.doubles;
        start.silent = c.silent;
        PlaceModel model({kA, kB, kA});
        EXPECT_EQ(model.FirstFault(start), "");
    }
}

} // namespace
} // namespace sim
