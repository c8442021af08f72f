#pragma once

// Mirrors every top-level window into an X11 window: the client surface is put after each
// present, and X input, exposure, geometry, focus and close requests come back through the
// input injection path. Windows stay in memory only unless a mirror is installed. The event thread
// serves the machine that runs when it starts and is joined when that machine shuts down.
// Under a window manager the mirror is an ICCCM/EWMH client: it places its windows itself (static
// gravity), minimises through the manager and follows the manager's own iconify and de-iconify.

#include "win32/WindowManager.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;
union _XEvent;
struct _XGC;

namespace sim
{

class Machine;

class X11Mirror : public WindowObserver
{
public:
    // Opens the display (the DISPLAY variable when null); IsOpen() tells whether it worked.
    explicit X11Mirror(const char* displayName = nullptr);
    ~X11Mirror() override;
    X11Mirror(const X11Mirror&) = delete;
    X11Mirror& operator=(const X11Mirror&) = delete;

    bool IsOpen() const { return m_Display != nullptr; }
    _XDisplay* GetDisplay() const { return m_Display; }
    // The X window mirroring a top-level window, 0 when none.
    unsigned long XWindowOf(HWND window);

    // DISPLAY is set and Q6M_NO_X11 does not switch the mirror off.
    static bool DisplayWanted();
    // The process's mirror when DisplayWanted() and the display opens, else null.
    static WindowObserver* ForProcess();

    // Injects what an X event means for its window. Runs inside the machine.
    void Translate(const _XEvent& event);
    // Reads the events queued on the connection (without waiting) and translates them, dropping
    // the releases of auto-repeat; answers how many it translated. What the event thread does, for
    // a machine in virtual time.
    size_t TranslatePending();
    // A thread that reads X events outside the machine and enters the running machine, when it runs
    // in real time, to translate them; none when one runs already.
    void StartEventThread();
    // Ends the event thread and waits for it (the running machine's shutdown does so too).
    void StopEventThread();
    bool HasEventThread();
    // What the event thread does with the events it read, on a thread outside the machine while the
    // event thread runs: enters the event thread's machine and translates them there, unless the
    // machine runs in virtual time or its shutdown has begun. false when they were dropped.
    bool Deliver(const std::vector<_XEvent>& batch);

    void OnShown(HWND window) override;
    void OnHidden(HWND window) override;
    void OnMoved(HWND window) override;
    void OnMinimized(HWND window) override;
    void OnRestored(HWND window) override;
    void OnPresented(HWND window) override;
    void OnDestroyed(HWND window) override;
    std::optional<int> RunMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                                     UINT type) override;
    // From the machine's thread that holds it (so no mirrored window comes or goes meanwhile).
    std::optional<ScreenView> CaptureScreen(HWND window) override;
    bool RequestSize(HWND window, SIZE client) override;
    // A window manager runs on the screen: the root names a check window that names itself.
    bool ManagerPresent();

private:
    // What the screen shows of a window, in the states a window manager keeps in WM_STATE.
    enum class Shown
    {
        Withdrawn,
        Normal,
        Iconic
    };

    // Layered windows get the display's 32-bit visual (alpha kept in the pixels), with a colormap
    // of their own; other windows and displays without one the default visual.
    struct Mirrored
    {
        unsigned long window = 0;
        void* visual = nullptr; // Visual
        int depth = 0;
        unsigned long colormap = 0; // 0: the default
        _XGC* gc = nullptr;
        unsigned notices = 0;           // ConfigureNotify events translated
        Shown asked = Shown::Withdrawn; // what the mirror asked of the screen last
        bool awaiting = false;          // a window manager has not yet shown what was asked
        unsigned long askedSerial = 0;  // the request that asked it
        std::thread::id applying;       // the thread giving the window the screen's notice
    };

    unsigned long Create(HWND window);
    void SetSizeHints(HWND window, unsigned long xWindow, const RECT& client);
    // Asks the screen for the window's state (shown, minimised or hidden) when it was not asked yet.
    void Sync(HWND window);
    // Gives the X window the window's place and size.
    void Place(HWND window, unsigned long xWindow);
    Shown ManagersState(unsigned long xWindow);
    // A window manager's iconify or de-iconify of its own reaches the window as the user's command.
    void FollowManager(HWND window, unsigned long xWindow);
    // The X window was mapped (Normal) or unmapped (Iconic) by the request of the given serial or a
    // later one: what was asked is shown when it was that.
    void Confirm(HWND window, Shown shown, unsigned long serial);
    // The screen's notice of the window's place and size (ConfigureNotify) reaches the window; what it
    // does not take goes back to the screen.
    void FollowNotice(HWND window, const _XEvent& notice);
    // The places of the windows stacked above the top-level window (a manager's frame) holding
    // xWindow, of every client; the server is held by the caller.
    std::vector<RECT> WindowsAbove(unsigned long xWindow, unsigned long root);
    // A copy of window's mirror, taken under the lock (removed from the map when forget is set).
    std::optional<Mirrored> FindMirrored(HWND window, bool forget);
    void Release(const Mirrored& mirrored);
    HWND WindowOf(unsigned long xWindow);
    void EventLoop();
    // The queued events without the releases of auto-repeat; never waits.
    void ReadPending(std::vector<_XEvent>& batch);

    _XDisplay* m_Display = nullptr;
    unsigned long m_DeleteAtom = 0;
    unsigned long m_ProtocolsAtom = 0;
    unsigned long m_StateAtom = 0;
    unsigned long m_CheckAtom = 0;
    std::mutex m_Lock;
    std::map<HWND, Mirrored> m_Windows;
    // Start and stop, from the machine's threads, the shutting-down thread or the owner.
    std::mutex m_ThreadLock;
    std::atomic<bool> m_Stop{false};
    int m_Wake = -1; // an eventfd: ends the event thread's wait for the server at once
    std::thread m_EventThread;
    Machine* m_Machine = nullptr; // the event thread's, set while it runs
};

} // namespace sim
