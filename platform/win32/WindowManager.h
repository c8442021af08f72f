#pragma once

// The user32/gdi32 stand-in's state for one machine: window classes, the window table with its
// z-order, per-thread message queues and timers, input state, focus, capture and activation, GDI
// objects. One instance per machine boot (State() replaces it when a new machine booted).
// Guarded by one recursive lock that is never held across a window procedure call or a wait.

#include "machine/Dispatcher.h"
#include "machine/TimedEvent.h"
#include "win32/UserHarness.h"
#include "win32/WinGdi.h"
#include "win32/WinUser.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

struct WindowClass
{
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

// Key state as GetKeyState answers it: bit 15 down, bit 0 toggled.
struct KeyboardState
{
    BYTE keys[256] = {};
};

struct QueuedMessage
{
    MSG msg = {};
    std::optional<KeyboardState> keys; // input messages carry the state at their time
};

struct Window;

struct MessageQueue
{
    DWORD threadId = 0;
    std::deque<QueuedMessage> posted;
    std::deque<QueuedMessage> input;
    bool quit = false;
    int quitCode = 0;
    DispatcherHeader wake = {};        // synchronization event: something arrived
    std::optional<KeyboardState> keys; // state as of the input message being processed
    POINT lastMovePoint = {INT32_MIN, INT32_MIN};
};

struct Timer
{
    HWND window = nullptr;
    UINT_PTR id = 0;
    LONGLONG periodTicks = 0;
    TIMERPROC callback = nullptr;
    bool due = false;
    DWORD threadId = 0;
    TimedEvent event = {};
};

// A device context: a window's client surface, the screen, or a memory DC holding a bitmap.
struct DeviceContext
{
    HWND window = nullptr;
    bool memory = false;
    HGDIOBJ selected = nullptr;
};

struct BitmapObject
{
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels; // top-down BGRA
};

struct Window
{
    HWND handle = nullptr;
    const WindowClass* windowClass = nullptr;
    std::u16string className;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect = {}; // window rectangle: screen for top-level windows, parent client for children
    HWND parent = nullptr;
    HWND owner = nullptr;
    HMENU menu = nullptr;
    HINSTANCE instance = nullptr;
    std::u16string text;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    DWORD threadId = 0;
    bool minimized = false;
    bool maximized = false;
    bool destroying = false;
    RECT normalRect = {};
    POINT minPosition = {-1, -1};
    POINT maxPosition = {-1, -1};
    bool restoreToMaximized = false;
    HWND lastActivePopup = nullptr;
    // The rectangle a user's drag on the frame proposes, taken by the sizing command.
    std::optional<RECT> proposedSize;
    HICON iconSmall = nullptr;
    HICON iconBig = nullptr;
    // Update region kept as its bounding rectangle; erase asked with it.
    RECT update = {};
    bool erase = false;
    // Client surface, 32-bit BGRA top-down, sized with the client area.
    LONG surfaceWidth = 0;
    LONG surfaceHeight = 0;
    std::vector<std::uint32_t> surface;
    HDC ownDc = nullptr; // CS_OWNDC: one DC for life
    // Progress bar state ("msctls_progress32").
    int rangeMin = 0;
    int rangeMax = 100;
    int position = 0;
    int step = 10;
    COLORREF barColor = 0xFF000000; // CLR_DEFAULT
};

// Observes top-level windows (the X11 mirror). Called on the window's thread, lock not held.
class WindowObserver
{
public:
    virtual ~WindowObserver() = default;
    virtual void OnShown(HWND window) = 0;
    virtual void OnHidden(HWND window) = 0;
    // Not for a minimised window's parked rectangle: the screen hears of minimising and restoring.
    virtual void OnMoved(HWND window) = 0;
    // The shown window was minimised, or restored from minimised and is at its place again; a window
    // shown as it changes hears OnShown first.
    virtual void OnMinimized(HWND window) = 0;
    virtual void OnRestored(HWND window) = 0;
    virtual void OnPresented(HWND window) = 0;
    virtual void OnDestroyed(HWND window) = 0;
    // The top-level window became the active one (a restore, an activating show, a click,
    // SetActiveWindow, SetForegroundWindow, or the screen's own focus).
    virtual void OnActivated(HWND /*window*/) {}
    // Shows a modal message box and answers the button chosen; nullopt when the observer shows none.
    // Runs on the calling thread, which goes on dispatching its own messages meanwhile.
    virtual std::optional<int> RunMessageBox(HWND /*owner*/, const std::u16string& /*text*/,
                                             const std::u16string& /*caption*/, UINT /*type*/)
    {
        return std::nullopt;
    }
    // What the screen shows of a top-level window; nullopt when the observer shows none.
    virtual std::optional<ScreenView> CaptureScreen(HWND /*window*/) { return std::nullopt; }
    // Asks the screen for another client size of the window; false when the observer shows none.
    virtual bool RequestSize(HWND /*window*/, SIZE /*client*/) { return false; }
    // Puts the screen's pointer at a point; false when the observer shows none.
    virtual bool MovePointer(POINT /*screen*/) { return false; }
    // Asks the screen's window manager to minimise, or to restore, the window as a user does there
    // (its title bar, a taskbar); false when the observer shows none or nothing on the screen does so.
    virtual bool MinimizeFromScreen(HWND /*window*/) { return false; }
    virtual bool RestoreFromScreen(HWND /*window*/) { return false; }

protected:
    // The window's client area in screen coordinates: what an observer shows of it.
    static RECT ClientOnScreen(HWND window);
};

class WindowManager
{
public:
    // The current machine's state (a new one after each boot).
    static WindowManager& Get();

    std::recursive_mutex lock;
    std::map<std::u16string, WindowClass> classes; // folded name -> class
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::vector<HWND> topLevel; // z-order, topmost first
    std::map<DWORD, std::unique_ptr<MessageQueue>> queues;
    std::vector<std::unique_ptr<Timer>> timers;
    std::map<HGDIOBJ, std::unique_ptr<BitmapObject>> bitmaps;
    std::map<HDC, std::unique_ptr<DeviceContext>> dcs;
    std::map<HICON, std::pair<HINSTANCE, ULONG_PTR>> cursors; // handle -> (module, id)
    KeyboardState keys;
    POINT cursorPos = {0, 0};
    int cursorShowCount = 0;
    HCURSOR currentCursor = nullptr;
    HWND capture = nullptr;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND foreground = nullptr;
    ULONG_PTR nextHandle = 0x00010010;
    UINT_PTR nextTimerId = 0x7FF0;
    WindowObserver* observer = nullptr;
    CreationFilter creationFilter;

    Window* Find(HWND handle);
    // Window or null with ERROR_INVALID_WINDOW_HANDLE.
    Window* Checked(HWND handle);
    MessageQueue& QueueOf(DWORD threadId);
    MessageQueue& CurrentQueue();
    HANDLE NewHandle();
    const WindowClass* FindClass(std::u16string_view name);

    // Geometry.
    static RECT FrameInsets(DWORD style, DWORD exStyle);
    RECT ScreenRect(const Window& window);       // window rectangle on screen
    RECT ClientScreenRect(const Window& window); // client area on screen
    SIZE ClientSize(const Window& window);
    HWND TopLevelOf(HWND handle);
    std::vector<HWND> ChildrenOf(HWND parent); // z-order, topmost first
    bool IsShown(const Window& window);        // visible with every ancestor

    // The surface follows the client size, keeping the pixels they share.
    void ResizeSurface(Window& window);
    void Invalidate(Window& window, const RECT* clientRect, bool erase);
    void Wake(DWORD threadId);

    void RemoveWindow(HWND handle);

    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    ULONG generation = 0;
};

// The predefined classes of every desktop.
void RegisterSystemClasses(WindowManager& state);
// Calls a window procedure without the lock held.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void ActivateWindow(HWND window, bool foreground);
// Adds a message to the input queue of the window's thread, with the key state now.
void PostInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace sim
