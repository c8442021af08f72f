#pragma once

// The X11 mirror's fixtures: a mirror on the display in DISPLAY over a fresh machine in virtual
// time (X11MirrorTest); cases that hold on a bare server and under any window manager
// (X11MirrorDesktopTest), and those that need a manager of a kind. The server and a manager act
// when they are scheduled: a wait checks again after each round trip with the manager (with the
// server without one) and fails after kRoundTrips of them, saying what it waited for.

#include "tests/ui/UiFixture.h"
#include "x11/X11Mirror.h"

#include <X11/Xlib.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim
{

// A manager or the server answers within a few round trips what it was asked before them; the
// tests' managers run no timers of their own that a wait would meet.
constexpr int kRoundTrips = 100;

int IgnoreXError(Display*, XErrorEvent*);
// Up to count values of a 32-bit property of the given type; none when it is absent or of another
// type.
std::vector<long> PropertyValues(Display* display, ::Window window, Atom property, Atom type, long count);
// A picture that differs from pixel to pixel, so a shifted one shows: the windows' painting.
bool PaintPattern(const LoggedMessage& message, LRESULT& result);
// The root's substructure redirection is taken: a window manager runs.
bool ManagerRuns(Display* display);
// The client messages of the given type for window that listener heard since it last looked (the
// requests to a manager, heard on the root with its substructure selected).
std::vector<XClientMessageEvent> ClientMessagesFor(Display* listener, Atom type, ::Window window);

class X11MirrorTest : public UiFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    Display* X() const { return m_Mirror->GetDisplay(); }

    // Until holds, checking again after each round trip; false, with a failure that says what was
    // waited for, after kRoundTrips.
    bool AwaitUntil(const std::string& what, const std::function<bool()>& holds);
    // One round trip with whoever answers the program's requests (the server here).
    virtual void RoundTrip();
    virtual std::string Answerer() const { return "the X server"; }
    // Translates what the server sends and runs the window's messages until done holds.
    bool Settle(const std::string& what, const std::function<bool()>& done);
    // Translates what the server sends and runs the windows' messages until the server sends no
    // more: on a bare server, the program's requests (an activation's) are answered by then.
    void SettleWithTheServer();

    // The mirrored window's pixels equal the surface's in the bits of the mask (colour bits when
    // the window has no alpha).
    void ExpectCaptureEqualsSurface(HWND window, std::uint32_t mask = 0xFFFFFF);
    // Waits for an event the server sends back to the mirror's connection.
    XEvent NextEvent(::Window window, int type);
    // An event as the server would send it now: after every request made so far.
    XEvent Event(HWND window, int type);
    // The window manager's request to close the window.
    XEvent CloseRequest(HWND window);
    // Another client's connection (another program, a pager), closed with its windows when the case
    // ends, however it ends.
    Display* OpenClient();

    std::unique_ptr<X11Mirror> m_Mirror;

private:
    std::vector<Display*> m_Clients;
};

// Cases that hold on a desktop: run by ctests under window managers as well as on a bare server.
// Under a manager everything the screen does comes later, once the manager has acted, so each
// waits for it, translating what the server sends meanwhile.
class X11MirrorDesktopTest : public X11MirrorTest
{
protected:
    void SetUp() override;
    // The ids of a closed connection's windows are given again to the next connection: the manager
    // must have let go of this case's windows before the next case makes its own, or it takes a new
    // window for an old one (and puts it back where the old one was).
    void TearDown() override;

    // Returns once the manager has handled all it was sent before: a configure request for a
    // window of the probe's, which it handles in its turn. A manager that went answers nothing:
    // the request is made again, for the server.
    void RoundTrip() override;
    std::string Answerer() const override { return m_Managed ? "the window manager" : "the X server"; }

    // Until the program, the server and the manager have nothing left to say to each other: a round
    // ends once the manager has handled all the program asked meanwhile, and a round that brings the
    // window no event ends the wait.
    void Quiesce();

    // The manager's state of the window (ICCCM WM_STATE): 1 normal, 3 iconic, 0 none.
    long ManagersState(HWND window);
    bool Viewable(HWND window);
    // Where the screen has the window's client area, and where the program has it.
    std::vector<LONG> ScreenPlace(HWND window);
    static std::vector<LONG> ProgramPlace(HWND window);
    bool PlacesAgree(HWND window) { return ScreenPlace(window) == ProgramPlace(window); }
    // The window shows as the program has it: minimised (iconic under a manager, unmapped without
    // one) or shown at its place.
    bool ShowsAsTheProgramHasIt(HWND window);
    // What the screen and the program have of the window, for a failure's message.
    std::string Described(HWND window);
    std::vector<WPARAM> SizeKinds() const;
    HWND CreateShownWindow(RECT rect, DWORD style = 0);
    // The X window that has the input focus, and the one the manager names active (EWMH; 0 without).
    ::Window Focus();
    ::Window ManagersActiveWindow();
    // The root's child that holds window: a manager's frame, or the window itself.
    ::Window TopOf(::Window window);

    // Stops the manager until the guard goes (the process the case runs under, which
    // tests/x11/under-window-manager names), so that what the program asks meanwhile reaches the
    // server at once and the manager only after; none without a manager. The manager is stopped
    // between two events, and again should it have stopped inside a server grab of its own, which
    // would stop the program as well.
    class HeldManager
    {
    public:
        explicit HeldManager(pid_t manager) : m_Manager(manager) {}
        ~HeldManager();
        HeldManager(const HeldManager&) = delete;
        HeldManager& operator=(const HeldManager&) = delete;

    private:
        pid_t m_Manager;
    };
    std::unique_ptr<HeldManager> HoldManager();

    bool m_Managed = false;
    bool m_Ewmh = false; // the manager names itself on the root
    Display* m_Probe = nullptr;
    ::Window m_ProbeWindow = 0;
    unsigned m_ProbeWidth = 1;
};

// Cases that need a window manager of any kind. Failed without one.
class X11MirrorWindowManagerTest : public X11MirrorDesktopTest
{
protected:
    void SetUp() override;
};

// Cases that need a manager that names itself (EWMH): openbox, fluxbox. Failed without one.
class X11MirrorManagedTest : public X11MirrorDesktopTest
{
protected:
    void SetUp() override;
};

// Cases that need a manager without EWMH, known by ICCCM's means only: twm. Failed without one.
class X11MirrorIcccmTest : public X11MirrorDesktopTest
{
protected:
    void SetUp() override;
};

} // namespace sim
