#pragma once

// Mirrors every top-level window into an X11 window: the client surface is put after each
// present, and X input, exposure, geometry, focus and close requests come back through the
// input injection path. Windows stay in memory only unless a mirror is installed. The event thread
// serves the machine that runs when it starts and is joined when that machine shuts down.
// Under a window manager the mirror is an ICCCM/EWMH client: it places its windows itself (static
// gravity), tells what a fixed window allows, minimises through the manager, asks it to activate a
// window the program activates, and follows the manager's own iconify, de-iconify and focus; the
// program's state and the screen's are brought back together whatever order their events come in,
// or when the manager goes (StateReconciler). Dealings with the manager in X11MirrorScreen.cpp, the
// events in X11MirrorEvents.cpp.

#include "win32/WindowManager.h"
#include "x11/FocusRequests.h"
#include "x11/PlaceRequests.h"
#include "x11/StateReconciler.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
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
class X11Desktop;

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
    void OnActivated(HWND window) override;
    std::optional<int> RunMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                                     UINT type) override;
    // From the machine's thread that holds it (so no mirrored window comes or goes meanwhile).
    std::optional<ScreenView> CaptureScreen(HWND window) override;
    bool RequestSize(HWND window, SIZE client) override;
    bool MovePointer(POINT screen) override;
    // As a pager asks the manager: an iconify (ICCCM), and an activation from a pager (EWMH) or a map.
    bool MinimizeFromScreen(HWND window) override;
    bool RestoreFromScreen(HWND window) override;

protected:
    // Runs while the server is held for a screen read, the errors of its requests counted as the
    // read's: where a test makes the read fail.
    virtual void WhileScreenHeld() {}

private:
    using Shown = StateReconciler::Shown;

    // Layered windows get the display's 32-bit visual (alpha kept in the pixels), with a colormap
    // of their own; other windows and displays without one the default visual.
    struct Mirrored
    {
        unsigned long window = 0;
        void* visual = nullptr; // Visual
        int depth = 0;
        unsigned long colormap = 0; // 0: the default
        _XGC* gc = nullptr;
        unsigned notices = 0;     // ConfigureNotify events translated
        StateReconciler state;    // shown, iconic or withdrawn
        PlaceRequests places;     // the places asked of the screen
        std::thread::id applying; // the thread giving the window what the screen did
        // The manager keeps the fixed window maximised or full screen: its notices are not the
        // window's, and the window's place is given back once it lets go.
        bool imposed = false;
        // In a manager's frame: a real notice's place is then the frame's, not the screen's.
        bool framed = false;
    };

    // A window without a sizing frame keeps its size.
    static bool Fixed(HWND window);
    unsigned long Create(HWND window);
    void SetSizeHints(HWND window, unsigned long xWindow, const RECT& client);
    // Asks the screen for the window's state (shown, minimised or hidden) when it was not asked yet.
    void Sync(HWND window);
    // Makes a request the window's StateReconciler answered, then a round trip with the manager.
    void Make(StateReconciler::Request request, unsigned long xWindow, Shown asked);
    StateReconciler::Screen ReadScreen(unsigned long xWindow);
    // The server's notice of a change of a window's state.
    struct StateNotice
    {
        StateReconciler::Change change;
        unsigned long serial;
    };
    // Brings the program's state of the window and the screen's together (StateReconciler), once
    // the notice, if any, has reached the window's reconciler.
    void Reconcile(HWND window, const std::optional<StateNotice>& notice = std::nullopt);
    void ReconcileAll();
    // Gives the X window the window's place and size.
    void Place(HWND window, unsigned long xWindow);
    // Without a manager the server has handled every place request already; a place a manager that
    // went had yet to give is asked again, of the server.
    void AskLostPlaces(bool managed);
    // The screen's notice of the window's place and size (ConfigureNotify) reaches the window; what it
    // does not take goes back to the screen.
    void FollowNotice(HWND window, const _XEvent& notice);
    // Reads whether the manager keeps a fixed window maximised or full screen, asks it to let go
    // (again at each change of the window's states, stateChanged), and gives the window its place
    // back once it has. Answers whether it keeps it so.
    bool FollowImposed(HWND window, bool stateChanged);
    // Asks the manager for the activation the program wants, once the window shows (tried again as
    // the window is mapped, exposed, and the screen answers a round trip): with the server's time
    // the timestamp property's notice brings.
    void TryActivate(HWND window);
    void AskActivation(HWND window, unsigned long time);
    // Whether to ask the screen for window's activation now (FocusRequests::Ask).
    FocusRequests::Asking Asking(HWND window, unsigned long xWindow);
    // The screen's focus left the program's active window (another took it, or the manager refused
    // to give it): the program shows it inactive.
    void FollowFocus(unsigned long serial);
    // The program's active window, and the one with the keyboard on the screen, as the X windows
    // of its own (0 for none).
    unsigned long ActiveXWindow();
    unsigned long FocusXWindow();
    // Carries out what the program takes from the screen's focus.
    void TakeFocus(const FocusRequests::Take& take);
    // Once the screen's focus events are followed again, the program takes its focus as it stands.
    void SettleFocus();
    // Runs what the screen did to the window on this thread, marked as the screen's.
    void Applying(HWND window, const std::function<void()>& apply);
    bool AppliedFromScreen(HWND window);
    // A copy of window's mirror, taken under the lock (removed from the map when forget is set).
    std::optional<Mirrored> FindMirrored(HWND window, bool forget);
    void Release(const Mirrored& mirrored);
    HWND WindowOf(unsigned long xWindow);
    std::vector<HWND> MirroredWindows();
    void EventLoop();
    // The queued events without the releases of auto-repeat; never waits.
    void ReadPending(std::vector<_XEvent>& batch);

    _XDisplay* m_Display = nullptr;
    std::unique_ptr<X11Desktop> m_Desktop;
    std::mutex m_Lock;
    std::map<HWND, Mirrored> m_Windows;
    FocusRequests m_Focus;
    unsigned long m_Stamping = 0; // the window whose activation waits for the server's time
    // The pointer put by MovePointer: the motion it causes, and any from before, are not the user's.
    unsigned long m_WarpSerial = 0;
    std::optional<POINT> m_Warp;
    bool m_ManagerSeen = false; // a manager ran at the last read of the screen
    // Start and stop, from the machine's threads, the shutting-down thread or the owner.
    std::mutex m_ThreadLock;
    std::atomic<bool> m_Stop{false};
    int m_Wake = -1; // an eventfd: ends the event thread's wait for the server at once
    std::thread m_EventThread;
    Machine* m_Machine = nullptr; // the event thread's, set while it runs
};

} // namespace sim
