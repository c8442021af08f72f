#include "x11/StateReconciler.h"

#include "tests/x11/OrderExplorer.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace sim
{
namespace
{

using Shown = StateReconciler::Shown;
using Request = StateReconciler::Request;
using Change = StateReconciler::Change;

// A model of one window between the program, the X server and a window manager, as the mirror
// drives it: the program's minimise and restore reach the reconciler, whose requests the server
// takes in order; what it redirects the manager handles in its turn; the events come back to the
// mirror in order, stamped with the last request the server had taken. The manager's own iconify
// and de-iconify (a user's) and its end (the server then maps back the windows it held) can come
// at any moment.
enum class Call
{
    Map,
    MapIconic,
    Iconify,
    Unmap,
    Withdraw,
    Forget, // the manager's state deleted
    Probe   // a request the manager answers in its turn (the mirror's round trip)
};

struct Sent
{
    Call call;
    unsigned long serial;
    auto operator<=>(const Sent&) const = default;
};

enum class Event
{
    Mapped,
    Unmapped,
    StateSet,
    Probed,
    ManagerGone // the manager's check window destroyed, the window reparented to the root
};

struct Notice
{
    Event event;
    unsigned long serial;
    unsigned long probe = 0; // for Probed: the serial of the probe answered
    auto operator<=>(const Notice&) const = default;
};

enum class Step
{
    Show,
    ShowMinimised,
    Minimise,
    Restore,
    Hide
};

struct World
{
    // The server and the manager.
    bool mapped = false;
    Shown managers = Shown::Withdrawn; // WM_STATE
    bool managerRuns = true;
    bool held = false; // in the manager's save-set
    unsigned long taken = 0;
    std::vector<Sent> outgoing;
    std::vector<Sent> redirected; // what the manager has yet to handle
    std::vector<Notice> incoming;
    // The program and the mirror.
    Shown program = Shown::Withdrawn;
    StateReconciler reconciler;
    unsigned long nextSerial = 1;
    unsigned long lastProbe = 0;
    size_t script = 0;
    int userActions = 0;
    bool managerMayGo = false;
    bool screensOwn = false; // the user's iconify or de-iconify, or the manager's end, came
    bool mapsFirst = false;  // the manager maps or unmaps the window before it sets WM_STATE
    int passes = 0;          // requests the manager may pass over (busy with the window as they come)
    // The manager shows a new window once it is idle (metacity), iconic until then: before it takes
    // what was sent after the requests it had when it took the window's map.
    bool defers = false;
    // The manager maps a window it has just de-iconified again after the iconify that follows,
    // leaving it shown with its state iconic (twm).
    bool remapsIconified = false;
    bool deiconified = false; // the last request it handled de-iconified the window
    // The server mapped back the window the manager had iconic when it went, and the program has
    // not minimised it since: the user's to use.
    bool givenBack = false;
    bool deferred = false;
    unsigned long deferUntil = 0;
    auto operator<=>(const World&) const = default;
};

// Worlds that differ in the reconciler only share a hash.
struct WorldHash
{
    size_t operator()(const World& w) const
    {
        size_t hash = w.nextSerial * 31 + w.taken;
        const auto mix = [&hash](size_t value) { hash = hash * 1000003u ^ value; };
        mix(static_cast<size_t>(w.mapped) | static_cast<size_t>(w.managers) << 1 |
            static_cast<size_t>(w.program) << 3 | static_cast<size_t>(w.managerRuns) << 5 |
            static_cast<size_t>(w.held) << 6 | static_cast<size_t>(w.deiconified) << 7 |
            static_cast<size_t>(w.givenBack) << 8 | w.script << 9);
        for (const Sent& sent : w.redirected)
        {
            mix(static_cast<size_t>(sent.call) + sent.serial * 8);
        }
        for (const Notice& notice : w.incoming)
        {
            mix(static_cast<size_t>(notice.event) + notice.serial * 8 + notice.probe * 4096);
        }
        return hash;
    }
};

const char* Name(Shown shown)
{
    return shown == Shown::Normal ? "normal" : shown == Shown::Iconic ? "iconic" : "withdrawn";
}

class Model : public OrderExplorer<World, WorldHash>
{
public:
    // Explores every interleaving (FirstFault): a fault is a world at rest with the program and the
    // screen apart, or one that does not end.
    explicit Model(std::vector<Step> script) : OrderExplorer(120), m_Script(std::move(script)) {}

private:
    void Moves(const World& world, const Offer& offer) override
    {
        // The server takes each request as it comes: what matters is when the manager handles it.
        const auto move = [&offer](const char* what, const std::function<void(World&)>& change) {
            offer(what, [change](World& w, std::string&) {
                change(w);
                Read(w);
            });
        };
        if (world.script < m_Script.size())
        {
            move("program", [this](World& w) { ProgramStep(w); });
        }
        if (world.managerRuns && !world.redirected.empty() &&
            !(world.deferred && world.redirected.front().serial > world.deferUntil))
        {
            move("manager handles", [](World& w) { ManagerHandles(w); });
        }
        if (world.managerRuns && world.deferred)
        {
            move("manager idle", [](World& w) {
                w.deferred = false;
                ShowNormal(w);
            });
        }
        if (!world.incoming.empty())
        {
            move("mirror reads", [](World& w) { MirrorReads(w); });
        }
        if (world.managerRuns && world.userActions > 0 && world.managers == Shown::Normal && world.mapped)
        {
            move("user iconifies", [](World& w) {
                --w.userActions;
                w.screensOwn = true;
                Iconify(w);
            });
        }
        if (world.managerRuns && world.userActions > 0 && world.managers == Shown::Iconic)
        {
            move("user de-iconifies", [](World& w) {
                --w.userActions;
                w.screensOwn = true;
                ShowNormal(w);
            });
        }
        if (world.managerRuns && world.passes > 0 && !world.redirected.empty() &&
            world.redirected.front().call != Call::Probe)
        {
            move("manager passes over", [](World& w) {
                --w.passes;
                w.redirected.erase(w.redirected.begin());
            });
        }
        if (world.managerRuns && world.managerMayGo)
        {
            move("manager goes", [](World& w) { ManagerGoes(w); });
        }
    }

    std::string Check(const World& w, bool moved) override
    {
        if (moved && !(w.outgoing.empty() && w.redirected.empty() && w.incoming.empty() && !w.deferred &&
                       w.script == m_Script.size()))
        {
            return {};
        }
        const bool manager = w.managerRuns;
        bool agree = false;
        switch (w.program)
        {
        case Shown::Normal:
            agree = w.mapped && !(manager && w.managers == Shown::Iconic);
            break;
        case Shown::Iconic:
            agree = !w.mapped && (!manager || w.managers == Shown::Iconic);
            break;
        case Shown::Withdrawn:
            agree = !w.mapped;
            break;
        }
        // Only the screen's own change may leave the program with another state than it asked last.
        if (agree && !w.screensOwn && w.script == m_Script.size() && w.program != Wanted(m_Script.back()))
        {
            return "at rest the program has the window " + std::string(Name(w.program)) + " where it asked " +
                   Name(Wanted(m_Script.back())) + ", and the screen shows that";
        }
        if (agree && !manager && w.program == Shown::Normal && w.managers == Shown::Iconic)
        {
            return "at rest the program shows the window a manager that went left iconic: the next one iconifies it";
        }
        if (agree && w.givenBack && w.program != Shown::Normal)
        {
            return "at rest the program has the window the server gave back " + std::string(Name(w.program));
        }
        if (!agree)
        {
            return "at rest the program has the window " + std::string(Name(w.program)) + ", the screen " +
                   (w.mapped ? "mapped" : "unmapped") + " with WM_STATE " + Name(w.managers) +
                   (manager ? "" : " and no manager");
        }
        return {};
    }

    // What a round trip reads: the server has taken every request before it.
    static StateReconciler::Screen Read(World& w)
    {
        while (!w.outgoing.empty())
        {
            ServerTakes(w);
        }
        return {w.managerRuns, w.mapped, w.managers, w.mapped};
    }

    // Makes the request, and the round trip after it.
    static void Ask(World& w, Request request)
    {
        if (request == Request::Nothing)
        {
            return;
        }
        w.reconciler.Sent(w.nextSerial);
        const auto send = [&w](Call call) {
            w.lastProbe = call == Call::Probe ? w.nextSerial : w.lastProbe;
            w.outgoing.push_back({call, w.nextSerial++});
        };
        switch (request)
        {
        case Request::Nothing:
            return;
        case Request::Map:
            send(Call::Map);
            break;
        case Request::MapIconic:
            send(Call::MapIconic);
            break;
        case Request::Iconify:
            send(Call::Iconify);
            break;
        case Request::Unmap:
            send(Call::Unmap);
            break;
        case Request::Withdraw:
            send(Call::Withdraw);
            break;
        case Request::Remap:
            send(Call::Withdraw);
            send(w.reconciler.Asked() == Shown::Iconic ? Call::MapIconic : Call::Map);
            break;
        case Request::Forget:
            send(Call::Forget);
            break;
        }
        send(Call::Probe);
    }

    static Shown Wanted(Step step)
    {
        switch (step)
        {
        case Step::Show:
        case Step::Restore:
            return Shown::Normal;
        case Step::ShowMinimised:
        case Step::Minimise:
            return Shown::Iconic;
        case Step::Hide:
            break;
        }
        return Shown::Withdrawn;
    }

    void ProgramStep(World& w)
    {
        w.program = Wanted(m_Script[w.script++]);
        w.givenBack = w.givenBack && w.program != Shown::Iconic;
        const StateReconciler::Screen now = Read(w);
        Ask(w, w.reconciler.Ask(w.program, now));
    }

    static void Notify(World& w, Event event) { w.incoming.push_back({event, w.taken}); }

    static void ServerTakes(World& w)
    {
        const Sent sent = w.outgoing.front();
        w.outgoing.erase(w.outgoing.begin());
        w.taken = sent.serial;
        switch (sent.call)
        {
        case Call::Map:
        case Call::MapIconic:
            if (w.mapped)
            {
                return; // nothing to do: no event, and nothing for the manager
            }
            if (w.managerRuns)
            {
                w.redirected.push_back(sent);
                return;
            }
            w.mapped = true;
            Notify(w, Event::Mapped);
            return;
        case Call::Iconify:
            if (w.managerRuns)
            {
                w.redirected.push_back(sent);
            }
            return;
        case Call::Unmap:
        case Call::Withdraw:
            if (w.mapped)
            {
                w.mapped = false;
                Notify(w, Event::Unmapped);
            }
            if (sent.call == Call::Withdraw && w.managerRuns)
            {
                w.redirected.push_back(sent);
            }
            return;
        case Call::Forget:
            SetState(w, Shown::Withdrawn);
            return;
        case Call::Probe:
            if (w.managerRuns)
            {
                w.redirected.push_back(sent);
                return;
            }
            w.incoming.push_back({Event::Probed, w.taken, sent.serial});
            return;
        }
    }

    static void SetState(World& w, Shown state)
    {
        w.managers = state;
        Notify(w, Event::StateSet);
    }

    static void ShowNormal(World& w)
    {
        if (!w.mapsFirst)
        {
            SetState(w, Shown::Normal);
        }
        if (!w.mapped)
        {
            w.mapped = true;
            Notify(w, Event::Mapped);
        }
        if (w.mapsFirst)
        {
            SetState(w, Shown::Normal);
        }
    }

    static void Iconify(World& w)
    {
        if (!w.mapsFirst)
        {
            SetState(w, Shown::Iconic);
        }
        w.mapped = false;
        Notify(w, Event::Unmapped);
        if (w.mapsFirst)
        {
            SetState(w, Shown::Iconic);
        }
    }

    static void ManagerHandles(World& w)
    {
        const Sent sent = w.redirected.front();
        w.redirected.erase(w.redirected.begin());
        const bool deiconified = std::exchange(w.deiconified, false);
        switch (sent.call)
        {
        case Call::Map:
            w.held = true;
            w.deiconified = w.remapsIconified && w.managers == Shown::Iconic;
            if (w.defers && w.managers == Shown::Withdrawn)
            {
                SetState(w, Shown::Iconic);
                w.deferred = true;
                w.deferUntil = w.redirected.empty() ? sent.serial : w.redirected.back().serial;
                return;
            }
            ShowNormal(w);
            return;
        case Call::MapIconic:
            w.held = true;
            if (w.managers == Shown::Withdrawn)
            {
                SetState(w, Shown::Iconic); // the initial state
                return;
            }
            ShowNormal(w);
            return;
        case Call::Iconify:
            if (w.managers == Shown::Normal && w.mapped)
            {
                Iconify(w);
                if (deiconified)
                {
                    w.mapped = true;
                    Notify(w, Event::Mapped);
                }
            }
            return;
        case Call::Withdraw:
            w.held = false;
            SetState(w, Shown::Withdrawn);
            return;
        case Call::Probe:
            w.deiconified = deiconified; // a round trip leaves the manager's work as it was
            w.incoming.push_back({Event::Probed, w.taken, sent.serial});
            return;
        case Call::Unmap:
        case Call::Forget:
            return;
        }
    }

    static void ManagerGoes(World& w)
    {
        w.screensOwn = true;
        w.managerRuns = false;
        w.deferred = false;
        w.redirected.clear();
        if (w.held && !w.mapped)
        {
            w.mapped = true;
            w.givenBack = w.managers == Shown::Iconic;
            Notify(w, Event::Mapped);
        }
        Notify(w, Event::ManagerGone);
    }

    static void MirrorReads(World& w)
    {
        const Notice notice = w.incoming.front();
        w.incoming.erase(w.incoming.begin());
        switch (notice.event)
        {
        case Event::Mapped:
            w.reconciler.Changed(Change::Mapped, notice.serial, Read(w));
            break;
        case Event::Unmapped:
            w.reconciler.Changed(Change::Unmapped, notice.serial, Read(w));
            break;
        case Event::StateSet:
            w.reconciler.Changed(Change::ManagersState, notice.serial, Read(w));
            break;
        case Event::Probed:
            w.reconciler.CaughtUp(notice.probe);
            break;
        case Event::ManagerGone:
            break;
        }
        // A round trip after each change, unless one was made after it.
        if (notice.event != Event::Probed && w.lastProbe <= notice.serial)
        {
            w.lastProbe = w.nextSerial;
            w.outgoing.push_back({Call::Probe, w.nextSerial++});
        }
        // What the mirror does with the reconciler's answer.
        const StateReconciler::Action action = w.reconciler.Reconcile(Read(w));
        Ask(w, action.request);
        if (action.follow)
        {
            w.program = *action.follow;
        }
    }

    std::vector<Step> m_Script;
};

// Every order of the program's requests, the server, the manager's handling and its own changes,
// and the manager's end: once nothing is left to happen, the screen shows the window as the program
// has it (shown and mapped, iconic and unmapped, hidden).
TEST(StateReconciler, ProgramAndScreenAgreeAtRestWhateverTheOrder)
{
    struct Case
    {
        const char* what;
        std::vector<Step> script;
        bool managed = true;
        int userActions = 0; // the manager's own iconify or de-iconify, as a user's
        bool managerMayGo = false;
        int passes = 0;
        bool defers = false;
        bool remapsIconified = false;
        bool bothOrders = true; // also under a manager that maps before it sets WM_STATE
    };
    const Case cases[] = {
        {.what = "minimise and restore on a bare server",
         .script = {Step::Show, Step::Minimise, Step::Restore},
         .managed = false},
        {.what = "minimise and restore", .script = {Step::Show, Step::Minimise, Step::Restore}},
        {.what = "minimise, restore, minimise",
         .script = {Step::Show, Step::Minimise, Step::Restore, Step::Minimise}},
        {.what = "first shown minimised", .script = {Step::ShowMinimised}},
        {.what = "first shown minimised, then restored", .script = {Step::ShowMinimised, Step::Restore}},
        {.what = "hidden and shown again", .script = {Step::Show, Step::Hide, Step::Show, Step::Minimise}},
        {.what = "the user's iconify or de-iconify meanwhile",
         .script = {Step::Show, Step::Minimise, Step::Restore},
         .userActions = 1},
        {.what = "the user's meanwhile, a second round",
         .script = {Step::Show, Step::Minimise, Step::Restore, Step::Minimise},
         .userActions = 1,
         .bothOrders = false},
        {.what = "the user's twice meanwhile",
         .script = {Step::Show, Step::Minimise},
         .userActions = 2,
         .bothOrders = false},
        {.what = "the manager goes at any moment",
         .script = {Step::Show, Step::Minimise, Step::Restore},
         .managerMayGo = true},
        {.what = "the manager goes, first shown minimised",
         .script = {Step::ShowMinimised, Step::Restore},
         .managerMayGo = true},
        {.what = "the manager goes after the user's iconify",
         .script = {Step::Show, Step::Minimise, Step::Restore},
         .userActions = 1,
         .managerMayGo = true,
         .bothOrders = false},
        {.what = "a request passed over", .script = {Step::Show, Step::Minimise}, .passes = 1},
        {.what = "a request passed over, minimise and restore",
         .script = {Step::Show, Step::Minimise, Step::Restore},
         .passes = 1},
        {.what = "a new window shown once the manager is idle", .script = {Step::Show}, .defers = true},
        {.what = "a new window shown once the manager is idle, minimise and restore",
         .script = {Step::Show, Step::Minimise, Step::Restore},
         .defers = true},
        {.what = "a new window shown once the manager is idle, the user's meanwhile",
         .script = {Step::Show, Step::Minimise},
         .userActions = 1,
         .defers = true},
        {.what = "a manager that leaves a window it de-iconified shown and iconic",
         .script = {Step::Show, Step::Minimise, Step::Restore, Step::Minimise},
         .remapsIconified = true},
    };
    for (const Case& c : cases)
    {
        for (const bool mapsFirst : {false, true})
        {
            if (mapsFirst && !c.bothOrders)
            {
                continue;
            }
            SCOPED_TRACE(std::string(c.what) + (mapsFirst ? ", a manager that maps first" : ""));
            World start;
            start.managerRuns = c.managed;
            start.userActions = c.userActions;
            start.managerMayGo = c.managerMayGo;
            start.mapsFirst = mapsFirst;
            start.passes = c.passes;
            start.defers = c.defers;
            start.remapsIconified = c.remapsIconified;
            Model model(c.script);
            EXPECT_EQ(model.FirstFault(start), "");
        }
    }
}

} // namespace
} // namespace sim
