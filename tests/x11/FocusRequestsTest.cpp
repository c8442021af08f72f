#include "x11/FocusRequests.h"

#include "tests/x11/OrderExplorer.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sim
{
namespace
{

using Asking = FocusRequests::Asking;
using Take = FocusRequests::Take;

// A model of the program's two windows (X windows 1 and 2) between the program, the X server and a
// window manager, as the mirror drives the focus: the program's activations, and its minimise and
// restore of window 1, reach the mirror, which asks the screen for an activation once the window
// shows, with the server's time a property change brings (a stamp) and a round trip after it; the
// server takes the requests in order, the manager handles what it redirects in its turn, and the
// events come back to the mirror in order, stamped with the last request the server had taken.
// The user may give the keyboard to another program's window (3) or to window 2 at any moment; a
// manager may refuse an activation.
constexpr unsigned long kOther = 3;

enum class Call
{
    Stamp,
    Activate,
    Probe,
    Unmap, // window 1, minimised
    Map    // window 1, restored
};

struct Sent
{
    Call call;
    unsigned long window;
    unsigned long serial;
    auto operator<=>(const Sent&) const = default;
};

enum class Event
{
    Stamped,
    FocusIn,
    FocusOut,
    Probed,
    Mapped
};

struct Notice
{
    Event event;
    unsigned long window;
    unsigned long serial;
    auto operator<=>(const Notice&) const = default;
};

enum class Step
{
    ActivateFirst,
    ActivateSecond,
    MinimiseFirst,
    RestoreFirst
};

struct World
{
    // The server and the manager.
    bool managed = true;
    unsigned long focus = 2; // the window with the keyboard: 0 the root, 1 and 2 the program's
    bool firstMapped = true;
    unsigned long taken = 0;
    std::vector<Sent> outgoing;
    std::vector<Sent> redirected; // what the manager has yet to handle
    std::vector<Notice> incoming;
    int refusals = 0;     // activations the manager may refuse
    int userActions = 0;  // the user's clicks elsewhere
    bool focusesMapped = false; // the manager gives a window it maps the keyboard (a de-iconify)
    bool screensOwn = false;    // the user's click or a refusal came
    // The program and the mirror.
    unsigned long active = 2;
    bool firstMinimised = false;
    FocusRequests requests;
    unsigned long stamping = 0;
    unsigned long nextSerial = 1;
    size_t script = 0;
    auto operator<=>(const World&) const = default;
};

struct WorldHash
{
    size_t operator()(const World& w) const
    {
        size_t hash = w.nextSerial * 31 + w.taken;
        const auto mix = [&hash](size_t value) { hash = hash * 1000003u ^ value; };
        mix(w.focus | w.active << 2 | static_cast<size_t>(w.firstMapped) << 4 |
            static_cast<size_t>(w.firstMinimised) << 5 | w.stamping << 6 | w.script << 8);
        for (const Sent& sent : w.redirected)
        {
            mix(static_cast<size_t>(sent.call) + sent.window * 8 + sent.serial * 32);
        }
        for (const Notice& notice : w.incoming)
        {
            mix(static_cast<size_t>(notice.event) + notice.window * 8 + notice.serial * 32);
        }
        return hash;
    }
};

class Model : public OrderExplorer<World, WorldHash>
{
public:
    // Explores every interleaving (FirstFault): a fault is a world at rest with the program's active
    // window and the screen's keyboard apart, or one that does not end.
    explicit Model(std::vector<Step> script) : OrderExplorer(120), m_Script(std::move(script)) {}

private:
    void Moves(const World& world, const Offer& offer) override
    {
        const auto move = [&offer](const char* what, const std::function<void(World&)>& change) {
            offer(what, [change](World& w, std::string&) {
                change(w);
                while (!w.outgoing.empty())
                {
                    ServerTakes(w);
                }
            });
        };
        if (world.script < m_Script.size())
        {
            move("program", [this](World& w) {
                ProgramStep(w);
                Settle(w);
            });
        }
        if (world.managed && !world.redirected.empty())
        {
            move("manager handles", [](World& w) { ManagerHandles(w, false); });
            if (world.refusals > 0 && world.redirected.front().call == Call::Activate)
            {
                move("manager refuses", [](World& w) { ManagerHandles(w, true); });
            }
        }
        if (!world.incoming.empty())
        {
            move("mirror reads", [](World& w) { MirrorReads(w); });
        }
        if (world.userActions > 0)
        {
            for (const unsigned long window : {kOther, 2ul})
            {
                if (world.focus != window)
                {
                    move(window == kOther ? "user clicks another program" : "user clicks window 2",
                         [window](World& w) {
                             --w.userActions;
                             w.screensOwn = true;
                             SetFocus(w, window);
                         });
                }
            }
        }
    }

    std::string Check(const World& w, bool) override
    {
        if (w.script != m_Script.size() || !w.outgoing.empty() || !w.redirected.empty() || !w.incoming.empty())
        {
            return {};
        }
        const unsigned long ours = Ours(w);
        if (w.active != ours)
        {
            return "at rest the program has window " + std::to_string(w.active) +
                   " active, the screen's keyboard is at " + std::to_string(w.focus);
        }
        const unsigned long last = Last();
        if (!w.screensOwn && last != 0 && w.active != last)
        {
            return "at rest window " + std::to_string(w.active) + " has the keyboard, where the program activated " +
                   std::to_string(last) + " last";
        }
        return {};
    }

    // The window the program activated last, if it still wants it active.
    unsigned long Last() const
    {
        for (size_t i = m_Script.size(); i-- > 0;)
        {
            switch (m_Script[i])
            {
            case Step::ActivateFirst:
            case Step::RestoreFirst:
                return 1;
            case Step::ActivateSecond:
                return 2;
            case Step::MinimiseFirst:
                return 0;
            }
        }
        return 0;
    }

    // The window of the program's with the keyboard, as the mirror reads it (0 for none).
    static unsigned long Ours(const World& w)
    {
        return (w.focus == 1 && !w.firstMinimised) || w.focus == 2 ? w.focus : 0;
    }

    static bool Shows(const World& w, unsigned long window)
    {
        return window == 2 || (!w.firstMinimised && w.firstMapped);
    }

    static void Send(World& w, Call call, unsigned long window)
    {
        w.outgoing.push_back({call, window, w.nextSerial++});
    }

    static void Notify(World& w, Event event, unsigned long window)
    {
        w.incoming.push_back({event, window, w.taken});
    }

    static void SetFocus(World& w, unsigned long window)
    {
        if (w.focus == window)
        {
            return;
        }
        if (w.focus == 1 || w.focus == 2)
        {
            Notify(w, Event::FocusOut, w.focus);
        }
        w.focus = window;
        if (window == 1 || window == 2)
        {
            Notify(w, Event::FocusIn, window);
        }
    }

    // The program's active window changes as the screen's focus did (the mirror's TakeFocus).
    static void Apply(World& w, const Take& take)
    {
        if (take.take)
        {
            w.active = take.window;
        }
    }

    // TryActivate: the server's time is asked for once the window shows.
    static void TryActivate(World& w, unsigned long window)
    {
        if (window == 0 || window != w.requests.ToAsk() || window == w.stamping)
        {
            return;
        }
        if (w.requests.Ask(window, w.active, Shows(w, window)) == Asking::Now)
        {
            w.stamping = window;
            Send(w, Call::Stamp, window);
        }
    }

    // AskActivation, at the stamp's notice.
    static void AskActivation(World& w, unsigned long window)
    {
        if (window != w.stamping)
        {
            return;
        }
        w.stamping = 0;
        if (w.requests.Ask(window, w.active, Shows(w, window)) != Asking::Now)
        {
            return;
        }
        w.requests.Sent(w.nextSerial);
        Send(w, Call::Activate, window);
        Send(w, Call::Probe, 0);
    }

    void ProgramStep(World& w)
    {
        const Step step = m_Script[w.script++];
        const auto activate = [&w](unsigned long window) {
            if (w.active == window)
            {
                return;
            }
            w.active = window;
            w.requests.Activated(window, w.nextSerial);
            TryActivate(w, window);
        };
        switch (step)
        {
        case Step::ActivateFirst:
            activate(1);
            return;
        case Step::ActivateSecond:
            activate(2);
            return;
        case Step::MinimiseFirst:
            w.firstMinimised = true;
            if (w.active == 1)
            {
                w.active = 0;
            }
            w.requests.Dropped(1);
            Send(w, Call::Unmap, 1);
            return;
        case Step::RestoreFirst:
            activate(1);
            w.firstMinimised = false;
            Send(w, Call::Map, 1);
            return;
        }
    }

    static void ServerTakes(World& w)
    {
        const Sent sent = w.outgoing.front();
        w.outgoing.erase(w.outgoing.begin());
        w.taken = sent.serial;
        switch (sent.call)
        {
        case Call::Stamp:
            Notify(w, Event::Stamped, sent.window);
            return;
        case Call::Unmap:
            w.firstMapped = false;
            if (w.focus == 1)
            {
                SetFocus(w, 0); // the focus reverts to the root
            }
            return;
        case Call::Map:
        case Call::Activate:
        case Call::Probe:
            if (w.managed)
            {
                w.redirected.push_back(sent);
                return;
            }
            Carry(w, sent, false);
            return;
        }
    }

    static void ManagerHandles(World& w, bool refuse)
    {
        const Sent sent = w.redirected.front();
        w.redirected.erase(w.redirected.begin());
        if (refuse)
        {
            --w.refusals;
            w.screensOwn = true;
        }
        Carry(w, sent, refuse);
    }

    // A request carried out by the manager, or by the server without one.
    static void Carry(World& w, const Sent& sent, bool refuse)
    {
        switch (sent.call)
        {
        case Call::Map:
            if (!w.firstMapped)
            {
                w.firstMapped = true;
                Notify(w, Event::Mapped, 1);
                if (w.managed && w.focusesMapped)
                {
                    SetFocus(w, 1);
                }
            }
            return;
        case Call::Activate:
            if (!refuse && (sent.window == 2 || w.firstMapped))
            {
                SetFocus(w, sent.window);
            }
            return;
        case Call::Probe:
            Notify(w, Event::Probed, sent.serial);
            return;
        case Call::Stamp:
        case Call::Unmap:
            return;
        }
    }

    static void MirrorReads(World& w)
    {
        const Notice notice = w.incoming.front();
        w.incoming.erase(w.incoming.begin());
        switch (notice.event)
        {
        case Event::Stamped:
            AskActivation(w, notice.window);
            break;
        case Event::FocusIn:
        case Event::FocusOut:
            Apply(w, w.requests.Event(notice.event == Event::FocusIn, notice.window, notice.serial, w.active));
            break;
        case Event::Probed:
            w.requests.CaughtUp(notice.window);
            TryActivate(w, w.requests.ToAsk());
            break;
        case Event::Mapped:
            TryActivate(w, notice.window);
            break;
        }
        Settle(w);
    }

    // SettleFocus: the screen's focus as it stands, once its events are followed again.
    static void Settle(World& w)
    {
        if (w.requests.Settling())
        {
            Apply(w, w.requests.Settle(Ours(w), w.active));
        }
    }

    std::vector<Step> m_Script;
};

// Every order of the program's activations, the server, the manager's handling, the user's clicks
// and the mirror's reads: once nothing is left to happen, the program's active window is the one
// with the keyboard on the screen (none of its own when another program's has it), and it is the
// window the program activated last unless the user or the manager decided otherwise.
TEST(FocusRequests, TheProgramsActiveWindowHasTheKeyboardAtRestWhateverTheOrder)
{
    struct Case
    {
        const char* what;
        std::vector<Step> script;
        bool managed = true;
        int refusals = 0;
        int userActions = 0;
        bool focusesMapped = false;
    };
    const Case cases[] = {
        {.what = "activations of one window, the other and the first",
         .script = {Step::ActivateFirst, Step::ActivateSecond, Step::ActivateFirst}},
        {.what = "activations on a bare server",
         .script = {Step::ActivateFirst, Step::ActivateSecond, Step::ActivateFirst},
         .managed = false},
        {.what = "a minimise and a restore of the window with the keyboard",
         .script = {Step::ActivateFirst, Step::MinimiseFirst, Step::RestoreFirst}},
        {.what = "a minimise and a restore on a bare server",
         .script = {Step::ActivateFirst, Step::MinimiseFirst, Step::RestoreFirst},
         .managed = false},
        {.what = "a restore the manager answers with the keyboard",
         .script = {Step::ActivateFirst, Step::MinimiseFirst, Step::RestoreFirst, Step::ActivateSecond},
         .focusesMapped = true},
        {.what = "the user's click meanwhile",
         .script = {Step::ActivateFirst, Step::ActivateSecond},
         .userActions = 1},
        {.what = "the user's click meanwhile, a minimise and a restore",
         .script = {Step::ActivateFirst, Step::MinimiseFirst, Step::RestoreFirst},
         .userActions = 1,
         .focusesMapped = true},
        {.what = "an activation the manager refuses",
         .script = {Step::ActivateFirst, Step::ActivateSecond},
         .refusals = 1},
        {.what = "the user's click and a refusal meanwhile, activations back and forth, a minimise and a restore",
         .script = {Step::ActivateFirst, Step::ActivateSecond, Step::MinimiseFirst, Step::RestoreFirst},
         .refusals = 1,
         .userActions = 1,
         .focusesMapped = true},
        {.what = "the user's clicks on a bare server",
         .script = {Step::ActivateFirst, Step::MinimiseFirst, Step::RestoreFirst, Step::ActivateSecond},
         .managed = false,
         .userActions = 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        World start;
        start.managed = c.managed;
        start.refusals = c.refusals;
        start.userActions = c.userActions;
        start.focusesMapped = c.focusesMapped;
        Model model(c.script);
        EXPECT_EQ(model.FirstFault(start), "");
    }
}

} // namespace
} // namespace sim
