/*
 * Plays the user's mouse and keyboard for the simulated windows and implements the Win32 calls for
 * capture, focus, activation and cursors. The Input methods first update the pointer position or
 * key table in the shared WindowManager, then choose a target window and queue a message through
 * PostInput. Changes of activation, focus and capture instead call the window procedures directly.
 * State is read and written in short sections under the manager's lock, which is released before a
 * procedure is called, since a procedure may call back into these functions and change the state.
 */
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WinResource.h"
#include "win32/WindowManager.h"

#include <algorithm>

namespace
{

using sim::Window;
using sim::WindowManager;

// System cursors have no resource behind them; their handle is this base plus the identifier.
constexpr ULONG_PTR kSystemCursorBase = 0x00050000;
constexpr WORD kSystemCursors[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                   32644, 32645, 32646, 32648, 32649, 32650, 32651};

// Bit 0x80 of an entry means held down, bit 0x01 is the toggle state, the layout Win32 uses for
// its key state arrays.
bool Down(const BYTE* keys, int key)
{
    return (keys[key] & 0x80) != 0;
}

// Reads only the generic Shift and Control entries, which is why KeyDown and KeyUp must keep those
// in step with the left and right keys.
WPARAM MouseKeys(const BYTE* keys)
{
    WPARAM flags = 0;
    flags |= Down(keys, VK_LBUTTON) ? MK_LBUTTON : 0;
    flags |= Down(keys, VK_RBUTTON) ? MK_RBUTTON : 0;
    flags |= Down(keys, VK_MBUTTON) ? MK_MBUTTON : 0;
    flags |= Down(keys, VK_SHIFT) ? MK_SHIFT : 0;
    flags |= Down(keys, VK_CONTROL) ? MK_CONTROL : 0;
    return flags;
}

void SetKey(BYTE* keys, int key, bool down)
{
    // The toggle flips only on the change from up to down, so auto-repeat leaves it alone.
    // Starting at 0x00, press gives 0x81, release 0x01, the next press 0x80 and its release 0x00.
    if (down && !Down(keys, key))
    {
        keys[key] ^= 0x01; // toggled on each press
    }
    keys[key] = static_cast<BYTE>((keys[key] & 0x01) | (down ? 0x80 : 0));
}

// The generic key of a left or right one, and the specific key an injected generic one means.
int GenericOf(int key)
{
    switch (key)
    {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        return key;
    }
}

int SpecificOf(int key)
{
    switch (key)
    {
    case VK_SHIFT:
        return VK_LSHIFT;
    case VK_CONTROL:
        return VK_LCONTROL;
    case VK_MENU:
        return VK_LMENU;
    default:
        return key;
    }
}

// Keys that carry the extended flag in their message. The range from VK_PRIOR to VK_DOWN takes in
// Page Up, Page Down, End, Home and the four arrows.
bool Extended(int key)
{
    return key == VK_RCONTROL || key == VK_RMENU || (key >= VK_PRIOR && key <= VK_DOWN) || key == VK_INSERT ||
           key == VK_DELETE || key == VK_DIVIDE || key == VK_LWIN || key == VK_RWIN || key == VK_APPS;
}

// Relies on the down, up and double-click messages of a button having consecutive numbers:
// VK_RBUTTON with kind 1 gives WM_RBUTTONDOWN + 1, which is WM_RBUTTONUP. A button that is neither
// left nor right is treated as the middle one.
UINT ButtonMessage(int button, int kind) // kind 0 down, 1 up, 2 double click
{
    const UINT base = button == VK_LBUTTON   ? WM_LBUTTONDOWN
                      : button == VK_RBUTTON ? WM_RBUTTONDOWN
                                             : WM_MBUTTONDOWN;
    return base + static_cast<UINT>(kind);
}

// Where a mouse message goes. A null window means there is no receiver, and the other fields then
// hold only their defaults. When client is false the sender must use a non-client message with
// screen coordinates.
struct MouseTarget
{
    HWND window = nullptr;
    bool client = true;
    POINT clientPoint = {};
};

MouseTarget TargetAt(POINT screen)
{
    WindowManager& state = WindowManager::Get();
    HWND capture = nullptr;
    {
        std::lock_guard guard(state.lock);
        capture = state.capture;
    }
    MouseTarget target;
    // A captured mouse bypasses the hit test, so its window gets the input wherever the pointer
    // is.
    target.window = capture != nullptr ? capture : WindowFromPoint(screen);
    if (target.window == nullptr)
    {
        return target;
    }
    std::lock_guard guard(state.lock);
    Window* window = state.Find(target.window);
    const RECT client = state.ClientScreenRect(*window);
    // Under capture every point counts as client, so the coordinates can be negative or lie beyond
    // the window: with the client origin at (100, 80), the screen point (90, 100) becomes (-10,
    // 20).
    target.client = capture != nullptr || PtInRect(&client, screen);
    target.clientPoint = {screen.x - client.left, screen.y - client.top};
    return target;
}

// Shared path of press, release and double click. The key table changes first, then the target is
// chosen, a press activates the target's top-level window, and the message is queued last.
void Button(int button, int kind)
{
    WindowManager& state = WindowManager::Get();
    POINT screen = {};
    {
        std::lock_guard guard(state.lock);
        screen = state.cursorPos;
        // Done before the flags are built, so a button-down message includes its own MK flag and a
        // button-up message does not. It takes effect even if no window is hit.
        SetKey(state.keys.keys, button, kind != 1);
    }
    const MouseTarget target = TargetAt(screen);
    if (target.window == nullptr)
    {
        return;
    }
    if (kind != 1)
    {
        HWND top = nullptr;
        HWND active = nullptr;
        {
            std::lock_guard guard(state.lock);
            // A click on a child activates the top-level window around it; releases skip this
            // step.
            top = state.TopLevelOf(target.window);
            active = state.active;
        }
        if (top != active)
        {
            sim::ActivateWindow(top, true);
        }
    }
    WPARAM keys = 0;
    {
        std::lock_guard guard(state.lock);
        keys = MouseKeys(state.keys.keys);
    }
    if (target.client)
    {
        sim::PostInput(target.window, ButtonMessage(button, kind), keys,
                       MAKELPARAM(target.clientPoint.x, target.clientPoint.y));
    }
    else
    {
        // Outside the client area the message carries a hit code and screen coordinates in place
        // of key flags and client coordinates. The whole non-client area reports HTCAPTION here;
        // the close box has its own method, ClickCloseBox.
        const UINT base = button == VK_LBUTTON   ? WM_NCLBUTTONDOWN
                          : button == VK_RBUTTON ? WM_NCRBUTTONDOWN
                                                 : WM_NCMBUTTONDOWN;
        sim::PostInput(target.window, base + static_cast<UINT>(kind), HTCAPTION,
                       MAKELPARAM(screen.x, screen.y));
    }
}

// Keys go to the focus; without one, to the active window as system keys (a minimised active window
// has no focus).
struct KeyTarget
{
    HWND window = nullptr;
    bool system = false;
};

// The window is null when there is neither focus nor active window. Callers then drop the message,
// though the key table has already changed.
KeyTarget KeyTargetNow()
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    return state.focus != nullptr ? KeyTarget{state.focus, false} : KeyTarget{state.active, true};
}

void WheelMessage(UINT message, int delta)
{
    WindowManager& state = WindowManager::Get();
    POINT screen = {};
    HWND capture = nullptr;
    HWND focus = nullptr;
    WPARAM keys = 0;
    {
        std::lock_guard guard(state.lock);
        screen = state.cursorPos;
        capture = state.capture;
        focus = state.focus;
        keys = MouseKeys(state.keys.keys);
    }
    // The window under the pointer takes the wheel, as Windows 10 does by default.
    HWND target = capture != nullptr ? capture : WindowFromPoint(screen);
    // With the pointer over no window the focus takes the wheel, and without a focus the input is
    // dropped.
    if (target == nullptr)
    {
        target = focus;
    }
    if (target == nullptr)
    {
        return;
    }
    // One message per call, split only where the delta does not fit its 16 bits.
    while (delta != 0)
    {
        // The limit is 273 notches of 120, so a split does not cut a notch: 40000 goes out as
        // 32760 and 7240. A delta of 0 queues nothing.
        const int part = std::clamp(delta, -32760, 32760);
        sim::PostInput(target, message, MAKEWPARAM(keys, static_cast<short>(part)),
                       MAKELPARAM(screen.x, screen.y));
        delta -= part;
    }
}

// Serves cursors and icons alike. Loading the same resource of the same module again returns the
// handle made before, as programs expect of shared cursors, so the table grows only with distinct
// resources.
HCURSOR LoadModuleCursor(HINSTANCE instance, LPCWSTR name, LPCWSTR type)
{
    HRSRC resource = FindResourceW(instance, name, type);
    if (resource == nullptr)
    {
        return nullptr;
    }
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    // The resource handle stands for name and type together, so two names that lead to the same
    // resource share one cursor handle.
    const auto key = std::make_pair(instance, reinterpret_cast<ULONG_PTR>(resource));
    for (auto& [handle, owner] : state.cursors)
    {
        if (owner == key)
        {
            return handle;
        }
    }
    auto handle = reinterpret_cast<HCURSOR>(state.NewHandle());
    state.cursors[handle] = key;
    return handle;
}

} // namespace

namespace sim
{

// Makes the top-level window around the given one active, or none for null. The state is switched
// under the lock first; the messages follow without it, the old window's before the new one's. No
// new focus is set here: that is left to whoever calls SetFocus, for example while handling
// WM_ACTIVATE.
void ActivateWindow(HWND handle, bool foreground)
{
    WindowManager& state = WindowManager::Get();
    HWND top = nullptr;
    HWND old = nullptr;
    HWND lostFocus = nullptr;
    WindowObserver* observer = nullptr;
    {
        std::lock_guard guard(state.lock);
        observer = state.observer;
        top = handle == nullptr ? nullptr : state.TopLevelOf(handle);
        old = state.active;
        // Comes before the early return, so a window that is already active can still become the
        // foreground window.
        if (foreground)
        {
            state.foreground = top;
        }
        if (old == top)
        {
            return;
        }
        // The focus may be a child, hence the comparison of its top-level window. It is cleared
        // before the messages go out, so GetFocus no longer reports it during them.
        if (state.focus != nullptr && state.TopLevelOf(state.focus) == old)
        {
            lostFocus = state.focus;
            state.focus = nullptr;
        }
        state.active = top;
        if (top != nullptr)
        {
            Window* window = state.Find(top);
            // Records the window at its owner as the popup last active; a window without an owner
            // leaves nothing to update.
            if (Window* owner = state.Find(window->owner))
            {
                owner->lastActivePopup = top;
            }
        }
    }
    if (lostFocus != nullptr)
    {
        CallProcedure(lostFocus, WM_KILLFOCUS, 0, 0);
    }
    if (old != nullptr)
    {
        CallProcedure(old, WM_NCACTIVATE, FALSE, 0);
        CallProcedure(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
    }
    if (top != nullptr)
    {
        // Raises the window without moving or resizing it. SWP_NOACTIVATE is needed because
        // activation is already under way here.
        SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        CallProcedure(top, WM_NCACTIVATE, TRUE, 0);
        CallProcedure(top, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
        // Told last, after the window has handled its own activation messages.
        if (observer != nullptr)
        {
            observer->OnActivated(top);
        }
    }
}

void Input::MoveTo(POINT screen)
{
    WindowManager& state = WindowManager::Get();
    WPARAM keys = 0;
    {
        std::lock_guard guard(state.lock);
        // Stored before the target is sought, so GetCursorPos reports the new place even where no
        // window lies.
        state.cursorPos = screen;
        keys = MouseKeys(state.keys.keys);
    }
    const MouseTarget target = TargetAt(screen);
    if (target.window == nullptr)
    {
        return;
    }
    if (target.client)
    {
        PostInput(target.window, WM_MOUSEMOVE, keys, MAKELPARAM(target.clientPoint.x, target.clientPoint.y));
    }
    else
    {
        PostInput(target.window, WM_NCMOUSEMOVE, HTCAPTION, MAKELPARAM(screen.x, screen.y));
    }
}

void Input::Press(int button)
{
    Button(button, 0);
}

void Input::Release(int button)
{
    Button(button, 1);
}

// Sends a whole first click, then a second press and release. Only a class with CS_DBLCLKS, hit in
// its client area, gets the second press as a double click, so the order is down, up, double
// click, up; others see two plain clicks.
void Input::DoubleClick(int button)
{
    Button(button, 0);
    Button(button, 1);
    // Sought again after the first click, since that may have activated, moved or closed windows.
    const MouseTarget target = TargetAt(WindowManager::Get().cursorPos);
    bool doubleClicks = false;
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Find(target.window);
        doubleClicks = window != nullptr && (window->windowClass->style & CS_DBLCLKS) != 0 && target.client;
    }
    Button(button, doubleClicks ? 2 : 0);
    Button(button, 1);
}

void Input::Wheel(int delta)
{
    WheelMessage(WM_MOUSEWHEEL, delta);
}

void Input::HorizontalWheel(int delta)
{
    WheelMessage(WM_MOUSEHWHEEL, delta);
}

void Input::KeyDown(int virtualKey)
{
    WindowManager& state = WindowManager::Get();
    // An injected VK_SHIFT becomes VK_LSHIFT here and the generic VK_SHIFT again below, so both
    // table entries are set whichever form the caller uses.
    const int specific = SpecificOf(virtualKey);
    const int generic = GenericOf(specific);
    bool repeat = false;
    bool alt = false;
    bool control = false;
    {
        std::lock_guard guard(state.lock);
        BYTE* keys = state.keys.keys;
        // Has to be read before SetKey marks the key as down, or the first press would look like a
        // repeat.
        repeat = Down(keys, specific);
        SetKey(keys, specific, true);
        if (generic != specific)
        {
            SetKey(keys, generic, true);
        }
        // Read after the update, so pressing Alt itself counts as a system key.
        alt = Down(keys, VK_MENU);
        control = Down(keys, VK_CONTROL);
    }
    const KeyTarget target = KeyTargetNow();
    if (target.window == nullptr)
    {
        return;
    }
    // Alt makes a system key, but Alt together with Control, which is how AltGr appears, makes an
    // ordinary one. F10 is a system key by Windows convention.
    const bool system = (alt && !control) || generic == VK_F10 || target.system;
    // The low word is the repeat count of 1, the high word holds the KF flags. A first press of
    // Delete gives 0x01000001; the scan code bits stay zero.
    const LPARAM flags = 1 | (static_cast<LPARAM>((Extended(specific) ? KF_EXTENDED : 0) |
                                                  (alt ? KF_ALTDOWN : 0) | (repeat ? KF_REPEAT : 0))
                              << 16);
    PostInput(target.window, system ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(generic), flags);
}

void Input::KeyUp(int virtualKey)
{
    WindowManager& state = WindowManager::Get();
    const int specific = SpecificOf(virtualKey);
    const int generic = GenericOf(specific);
    bool alt = false;
    bool control = false;
    {
        std::lock_guard guard(state.lock);
        BYTE* keys = state.keys.keys;
        // Read before the release is recorded, so letting go of Alt itself still gives
        // WM_SYSKEYUP.
        alt = Down(keys, VK_MENU);
        SetKey(keys, specific, false);
        if (generic != specific)
        {
            // The generic key stays down while its other half is held: releasing left Shift with
            // right Shift pressed leaves VK_SHIFT down.
            const bool otherDown = generic == VK_SHIFT ? Down(keys, VK_LSHIFT) || Down(keys, VK_RSHIFT)
                                   : generic == VK_CONTROL
                                       ? Down(keys, VK_LCONTROL) || Down(keys, VK_RCONTROL)
                                       : Down(keys, VK_LMENU) || Down(keys, VK_RMENU);
            SetKey(keys, generic, otherDown);
        }
        control = Down(keys, VK_CONTROL);
    }
    const KeyTarget target = KeyTargetNow();
    if (target.window == nullptr)
    {
        return;
    }
    const bool system = (alt && !control) || target.system;
    const bool altStillDown = alt && generic != VK_MENU;
    // On a release both the previous-state and the transition flag are set, so letting go of left
    // Alt on its own gives 0xC0000001.
    const LPARAM flags = 1 | (static_cast<LPARAM>((Extended(specific) ? KF_EXTENDED : 0) |
                                                  (altStillDown ? KF_ALTDOWN : 0) | KF_REPEAT | KF_UP)
                              << 16);
    PostInput(target.window, system ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(generic), flags);
}

// Queues the character straight away, without touching the key table; the last argument is a
// repeat count of 1.
void Input::Character(WCHAR character)
{
    const KeyTarget target = KeyTargetNow();
    if (target.window != nullptr)
    {
        PostInput(target.window, target.system ? WM_SYSCHAR : WM_CHAR, character, 1);
    }
}

void Input::Resize(HWND handle, const RECT& rect, int edge)
{
    WindowManager& state = WindowManager::Get();
    {
        std::lock_guard guard(state.lock);
        Window* window = state.Find(handle);
        if (window == nullptr)
        {
            return;
        }
        // Must be in place before the command is queued, because the message has room only for the
        // edge, not for the rectangle.
        window->proposedSize = rect;
    }
    ActivateWindow(handle, true);
    // The edge goes into the low four bits, which SC_SIZE leaves free; a larger value would change
    // the command.
    PostInput(handle, WM_SYSCOMMAND, SC_SIZE | static_cast<WPARAM>(edge), 0);
}

void Input::ClickCloseBox(HWND handle)
{
    RECT frame = {};
    if (!GetWindowRect(handle, &frame))
    {
        return;
    }
    // A point inside the title bar near the top right corner: a frame with right 400 and top 50
    // gives (390, 55).
    const LPARAM point = MAKELPARAM(frame.right - 10, frame.top + 5);
    ActivateWindow(handle, true);
    PostInput(handle, WM_NCLBUTTONDOWN, HTCLOSE, point);
    PostInput(handle, WM_SYSCOMMAND, SC_CLOSE, point);
}

void Input::Activate(HWND window)
{
    ActivateWindow(window, true);
}

// Leaves no window active and none in the foreground, as when the user switches to another
// program.
void Input::Deactivate()
{
    ActivateWindow(nullptr, true);
}

} // namespace sim

extern "C"
{

    SHORT WINAPI GetKeyState(int virtualKey)
    {
        if (virtualKey < 0 || virtualKey > 255)
        {
            return 0;
        }
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // As of the input message the thread is processing; before any, the state now.
        const sim::MessageQueue& queue = state.CurrentQueue();
        // Using the queue's copy keeps the answer consistent with the message being handled, even
        // if keys have changed since it was posted.
        const BYTE value = queue.keys ? queue.keys->keys[virtualKey] : state.keys.keys[virtualKey];
        // The down bit lands in the sign bit, so callers can test for a negative result: a table
        // value of 0x81 comes back as 0x8001.
        return static_cast<SHORT>(((value & 0x80) != 0 ? 0x8000 : 0) | (value & 0x01));
    }

    HWND WINAPI SetCapture(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        HWND old = nullptr;
        {
            std::lock_guard guard(state.lock);
            if (state.Checked(handle) == nullptr)
            {
                return nullptr;
            }
            old = state.capture;
            state.capture = handle;
        }
        // Setting the same window again sends nothing. The new capture is already stored when the
        // old holder hears of the loss, so GetCapture in its handler shows the new window.
        if (old != nullptr && old != handle)
        {
            sim::CallProcedure(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
        }
        return old;
    }

    BOOL WINAPI ReleaseCapture()
    {
        WindowManager& state = WindowManager::Get();
        HWND old = nullptr;
        {
            std::lock_guard guard(state.lock);
            old = state.capture;
            state.capture = nullptr;
        }
        if (old != nullptr)
        {
            sim::CallProcedure(old, WM_CAPTURECHANGED, 0, 0);
        }
        return TRUE;
    }

    HWND WINAPI GetCapture()
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        return state.capture;
    }

    // Works in two locked steps with the activation between them. The focus is stored before
    // WM_KILLFOCUS and WM_SETFOCUS go out, so a handler that asks GetFocus sees the new window.
    // The return value is the window that had the focus, or null if there was none or the handle
    // is invalid.
    HWND WINAPI SetFocus(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        HWND top = nullptr;
        HWND active = nullptr;
        {
            std::lock_guard guard(state.lock);
            if (handle != nullptr && state.Checked(handle) == nullptr)
            {
                return nullptr;
            }
            if (handle == state.focus)
            {
                return handle;
            }
            top = handle == nullptr ? nullptr : state.TopLevelOf(handle);
            active = state.active;
        }
        if (top != nullptr && top != active)
        {
            // A focus inside another top-level window activates that one first, without claiming
            // the foreground.
            sim::ActivateWindow(top, false);
        }
        HWND old = nullptr;
        {
            std::lock_guard guard(state.lock);
            // Activation ran window procedures, which may have destroyed this window or set the
            // focus to it already, so both are tested again.
            if (handle != nullptr && state.Find(handle) == nullptr)
            {
                return nullptr;
            }
            old = state.focus;
            if (old == handle)
            {
                return old;
            }
            state.focus = handle;
        }
        if (old != nullptr)
        {
            sim::CallProcedure(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
        }
        if (handle != nullptr)
        {
            sim::CallProcedure(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
        }
        return old;
    }

    HWND WINAPI GetFocus()
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        return state.focus;
    }

    HWND WINAPI GetActiveWindow()
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        return state.active;
    }

    HWND WINAPI SetActiveWindow(HWND handle)
    {
        // Read before the activation, which replaces it.
        HWND old = GetActiveWindow();
        if (handle != nullptr && !IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        sim::ActivateWindow(handle, false);
        return old;
    }

    HWND WINAPI GetForegroundWindow()
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        return state.foreground;
    }

    BOOL WINAPI SetForegroundWindow(HWND handle)
    {
        if (!IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        sim::ActivateWindow(handle, true);
        return TRUE;
    }

    BOOL WINAPI GetCursorPos(LPPOINT point)
    {
        if (point == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        *point = state.cursorPos;
        return TRUE;
    }

    BOOL WINAPI SetCursorPos(int x, int y)
    {
        // Moving the pointer makes a mouse move as the user's would.
        sim::Input::MoveTo({x, y});
        return TRUE;
    }

    int WINAPI ShowCursor(BOOL show)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // A counter, not a switch: two calls with FALSE need two with TRUE to get back to the same
        // value.
        state.cursorShowCount += show ? 1 : -1;
        return state.cursorShowCount;
    }

    HCURSOR WINAPI SetCursor(HCURSOR cursor)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        HCURSOR previous = state.currentCursor;
        state.currentCursor = cursor;
        return previous;
    }

    HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name)
    {
        if (instance == nullptr)
        {
            const auto id = reinterpret_cast<ULONG_PTR>(name);
            // IS_INTRESOURCE tells an identifier from a string pointer, and only the listed
            // identifiers count as system cursors. 32512 is 0x7F00, so its handle is 0x00057F00.
            if (IS_INTRESOURCE(name) && std::find(std::begin(kSystemCursors), std::end(kSystemCursors), id) !=
                                            std::end(kSystemCursors))
            {
                return reinterpret_cast<HCURSOR>(kSystemCursorBase + id);
            }
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        return LoadModuleCursor(instance, name, RT_GROUP_CURSOR);
    }

    HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name)
    {
        if (instance == nullptr)
        {
            if (name == IDI_APPLICATION)
            {
                // The extra 0x8000 keeps the icon apart from a system cursor with the same
                // identifier.
                return reinterpret_cast<HICON>(kSystemCursorBase + 0x8000 +
                                               reinterpret_cast<ULONG_PTR>(name));
            }
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        return LoadModuleCursor(instance, name, RT_GROUP_ICON);
    }

} // extern "C"
