#pragma once

// The screen the mirror's windows live on, over the mirror's connection: its atoms, whether a
// window manager runs and what it supports, the requests made to it, and a round trip with it that
// never waits: a configure request for a window of the mirror's own that is never shown, which the
// manager handles in its turn and the server answers with a notice, so that once the notice comes
// every request made before has been handled. Without a manager the server answers at once. Used
// from the machine's threads, one at a time; the probes' list under its own lock.

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace sim
{

class X11Desktop
{
public:
    struct Atoms
    {
        unsigned long protocols = 0;
        unsigned long deleteWindow = 0;
        unsigned long state = 0; // WM_STATE
        unsigned long check = 0; // _NET_SUPPORTING_WM_CHECK
        unsigned long supported = 0;
        unsigned long activeWindow = 0;
        unsigned long userTime = 0;
        unsigned long netState = 0;
        unsigned long demandsAttention = 0;
        unsigned long maximizedVert = 0;
        unsigned long maximizedHorz = 0;
        unsigned long fullscreen = 0;
        unsigned long motifHints = 0;
        unsigned long timestamp = 0; // the mirror's own: a change of it brings the server's time
    };

    explicit X11Desktop(_XDisplay* display);
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    const Atoms& Names() const { return m_Atoms; }
    unsigned long Root() const { return m_Root; }

    // A window manager runs: a client holds the root's substructure redirection (ICCCM), which
    // one client at most can; the server tells every client's selection without a request of
    // ours that could take it. Watches the manager's check window, if it names one.
    bool ManagerPresent();
    // The manager names itself on the root (EWMH) and supports the given protocol atom.
    bool Supports(unsigned long atom);
    // The window that event tells of is the manager's check window, watched for its end.
    bool IsManagersWindow(unsigned long window) const { return window != 0 && window == m_Watched; }

    // The manager's state of a window (WM_STATE): 1 normal, 3 iconic, 0 none.
    long ManagersState(unsigned long window);
    // The atoms of a window's _NET_WM_STATE.
    std::vector<unsigned long> NetState(unsigned long window);
    // The root's _NET_ACTIVE_WINDOW; 0 when none.
    unsigned long ActiveWindow();

    // Sends a 32-bit client message about window to the root, where the manager takes it.
    void AskManager(unsigned long window, unsigned long type, std::vector<long> data);

    // Starts a round trip with the manager (or the server); its answer tells the serial it caught
    // up with (Answered). ProbeAfter starts one unless one started after the given serial.
    void Probe();
    void ProbeAfter(unsigned long serial);
    // The serial of the probe the event answers, before which every request was handled; nullopt
    // for any other event.
    std::optional<unsigned long> Answered(const _XEvent& event);
    // Probes a manager that went will never answer: dropped.
    void ForgetProbes();

private:
    // The check window a running EWMH manager names on the root and on itself; 0 when none.
    unsigned long CheckWindow();

    _XDisplay* m_Display;
    unsigned long m_Root = 0;
    Atoms m_Atoms;
    unsigned long m_Watched = 0;
    unsigned long m_Probe = 0; // the window the round trips configure
    std::mutex m_Lock;
    std::deque<unsigned long> m_Probes; // the serials of the probes not yet answered, oldest first
    unsigned long m_LastProbe = 0;
    unsigned m_ProbeWidth = 1;
};

} // namespace sim
