/*
 * Carries out the Win32 calls that place, size, stack, show and minimise windows, with small
 * rectangle helpers beside them. MoveWindow, SetWindowPos, SetWindowPlacement and ShowWindow work
 * out a rectangle and hand it to ApplyRect, which stores it, resizes the pixel surface and sends
 * WM_SIZE and WM_MOVE. Window state sits in the shared WindowManager table and is changed under
 * its lock. Window procedures, activation and the observer are called after the lock is released,
 * so what they need is copied to locals first.
 */
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WindowManager.h"

#include <algorithm>

namespace
{

using sim::Window;
using sim::WindowManager;

// ShowWindow parks a minimised window at {-32000, -32000, -31840, -31972}, far off the screen; a
// top-level window's normalRect keeps the place to return to.
constexpr LONG kMinimizedPosition = -32000;
constexpr LONG kMinimizedWidth = 160;
constexpr LONG kMinimizedHeight = 28;

// Left and top edges are inside, right and bottom are outside: {0, 0, 10, 10} holds (9, 9) but not
// (10, 9), so neighbours sharing an edge do not both claim a point.
bool Contains(const RECT& rect, POINT point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

POINT WorkOrigin()
{
    const RECT& work = sim::DisplaySettings::Current().workArea;
    return {work.left, work.top};
}

// Moves or resizes a window and sends WM_SIZE/WM_MOVE for what changed of its client area. The
// observer hears of it unless told otherwise (minimising and restoring tell it themselves).
void ApplyRect(HWND handle, const RECT& rect, bool repaint, bool tellObserver = true)
{
    WindowManager& state = WindowManager::Get();
    bool sized = false;
    bool moved = false;
    UINT sizeType = SIZE_RESTORED;
    SIZE size = {};
    POINT origin = {};
    sim::WindowObserver* observer = nullptr;
    bool topLevel = false;
    {
        std::lock_guard guard(state.lock);
        Window* window = state.Find(handle);
        if (window == nullptr)
        {
            return;
        }
        // Measured before the new rectangle is stored. ShowWindow has already changed the
        // minimised flag by now, so when minimising this old size is 0 by 0 too.
        const SIZE oldSize = state.ClientSize(*window);
        const RECT oldClient = state.ClientScreenRect(*window);
        window->rect = rect;
        // normalRect follows the window just while it is neither minimised nor maximised. Without
        // this test the parked or work-area rectangle would overwrite the place a restore must
        // return to.
        if (window->parent == nullptr && !window->minimized && !window->maximized)
        {
            window->normalRect = rect;
        }
        state.ResizeSurface(*window);
        size = state.ClientSize(*window);
        const RECT client = state.ClientScreenRect(*window);
        // A window being minimised measures 0 by 0 both before and after, so comparing sizes alone
        // would miss it and no WM_SIZE with SIZE_MINIMIZED would go out.
        sized = size.cx != oldSize.cx || size.cy != oldSize.cy || window->minimized;
        moved = client.left != oldClient.left || client.top != oldClient.top;
        origin = {client.left, client.top};
        // WM_MOVE gives a child's position relative to its parent's client area: a child client at
        // (118, 141) on screen in a parent client at (108, 131) reports (10, 10).
        if (window->parent != nullptr)
        {
            const RECT parentClient = state.ClientScreenRect(*state.Find(window->parent));
            origin.x -= parentClient.left;
            origin.y -= parentClient.top;
        }
        sizeType = window->minimized ? SIZE_MINIMIZED : window->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        const UINT classStyle = window->windowClass->style;
        // Both branches mark the whole client area. A window that merely moved, with repaint
        // false, gets no new paint request, as its surface keeps its pixels.
        if (repaint || (sized && (classStyle & (CS_HREDRAW | CS_VREDRAW)) != 0))
        {
            state.Invalidate(*window, nullptr, true);
        }
        else if (sized)
        {
            // Only the uncovered part needs painting; its bounding rectangle is the whole client.
            state.Invalidate(*window, nullptr, true);
        }
        observer = tellObserver && !window->minimized ? state.observer : nullptr;
        topLevel = window->parent == nullptr;
    }
    // The lock is released by now, as a window procedure may call back into functions that take
    // it. The handle is passed on rather than the Window pointer, since that procedure could
    // destroy the window.
    if (sized)
    {
        sim::CallProcedure(handle, WM_SIZE, sizeType, MAKELPARAM(size.cx, size.cy));
    }
    if (moved)
    {
        sim::CallProcedure(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    }
    if (observer != nullptr && topLevel && (sized || moved))
    {
        observer->OnMoved(handle);
    }
}

// Re-inserts a window in the top-level list, whose front is the top of the stack; the caller holds
// the lock. A handle not in the list is ignored. HWND_TOP keeps topmost windows ahead: with T
// topmost and the order T, A, B, raising B gives T, B, A.
void Raise(WindowManager& state, HWND handle, HWND insertAfter)
{
    auto& order = state.topLevel;
    auto it = std::find(order.begin(), order.end(), handle);
    if (it == order.end())
    {
        return;
    }
    order.erase(it);
    Window* window = state.Find(handle);
    if (insertAfter == HWND_TOPMOST)
    {
        window->exStyle |= WS_EX_TOPMOST;
    }
    else if (insertAfter == HWND_NOTOPMOST)
    {
        window->exStyle &= ~WS_EX_TOPMOST;
    }
    auto position = order.begin();
    if (insertAfter == HWND_BOTTOM)
    {
        position = order.end();
    }
    else if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST)
    {
        position = std::find(order.begin(), order.end(), insertAfter);
        position = position == order.end() ? order.begin() : std::next(position);
    }
    else if ((window->exStyle & WS_EX_TOPMOST) == 0)
    {
        // Reached for HWND_TOP and HWND_NOTOPMOST on an ordinary window, the latter having just
        // lost its topmost bit. The search stops at the first window that is not topmost. A
        // topmost window skips this and goes to the front.
        position = std::find_if(order.begin(), order.end(), [&state](HWND other) {
            return (state.Find(other)->exStyle & WS_EX_TOPMOST) == 0;
        });
    }
    order.insert(position, handle);
}

// Runs query on a live window under the table's lock; FALSE for a bad handle or a null output.
template <typename Out, typename Query>
BOOL QueryWindow(HWND handle, Out* out, Query query)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    Window* window = state.Checked(handle);
    // Checked sets the last error for an unknown handle; a null output just returns FALSE. query
    // runs with the lock held, and out may also carry input, as the point conversions below rely
    // on.
    if (window == nullptr || out == nullptr)
    {
        return FALSE;
    }
    query(state, *window, *out);
    return TRUE;
}

} // namespace

extern "C"
{

    BOOL WINAPI GetWindowRect(HWND handle, LPRECT rect)
    {
        return QueryWindow(handle, rect, [](WindowManager& state, Window& window, RECT& out) {
            out = state.ScreenRect(window);
        });
    }

    BOOL WINAPI GetClientRect(HWND handle, LPRECT rect)
    {
        if (handle == GetDesktopWindow() && rect != nullptr)
        {
            // The desktop's client area is the whole screen.
            const RECT& screen = sim::DisplaySettings::Current().screen;
            *rect = {0, 0, screen.right - screen.left, screen.bottom - screen.top};
            return TRUE;
        }
        return QueryWindow(handle, rect, [](WindowManager& state, Window& window, RECT& out) {
            const SIZE size = state.ClientSize(window);
            out = {0, 0, size.cx, size.cy};
        });
    }

    // Grows a client rectangle by the same insets that ClientScreenRect takes off. WS_CAPTION with
    // WS_THICKFRAME has insets 8, 31, 8 and 8, so {0, 0, 800, 600} becomes {-8, -31, 808, 608}.
    // The unnamed menu flag has no effect.
    BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle)
    {
        if (rect == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const RECT insets = WindowManager::FrameInsets(style, exStyle);
        rect->left -= insets.left;
        rect->top -= insets.top;
        rect->right += insets.right;
        rect->bottom += insets.bottom;
        return TRUE;
    }

    BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint)
    {
        if (!IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Negative sizes become 0, so the rectangle is not inverted. A child's x and y count from
        // its parent's client area.
        ApplyRect(handle, {x, y, x + std::max(width, 0), y + std::max(height, 0)}, repaint != FALSE);
        return TRUE;
    }

    BOOL WINAPI SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
    {
        WindowManager& state = WindowManager::Get();
        RECT rect = {};
        {
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            rect = window->rect;
            if ((flags & SWP_NOZORDER) == 0 && window->parent == nullptr)
            {
                Raise(state, handle, insertAfter);
            }
        }
        // Moving keeps the old size: {100, 100, 400, 300} moved to (50, 60) becomes {50, 60, 350,
        // 260}. The size step must come second, since it measures from the new left and top.
        if ((flags & SWP_NOMOVE) == 0)
        {
            const LONG width = rect.right - rect.left;
            const LONG height = rect.bottom - rect.top;
            rect = {x, y, x + width, y + height};
        }
        if ((flags & SWP_NOSIZE) == 0)
        {
            rect.right = rect.left + std::max(cx, 0);
            rect.bottom = rect.top + std::max(cy, 0);
        }
        // With both flags set the rectangle is unchanged, so this step sends no messages.
        if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
        {
            ApplyRect(handle, rect, false);
        }
        if ((flags & SWP_SHOWWINDOW) != 0)
        {
            ShowWindow(handle, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
        }
        else if ((flags & SWP_HIDEWINDOW) != 0)
        {
            ShowWindow(handle, SW_HIDE);
        }
        return TRUE;
    }

    BOOL WINAPI BringWindowToTop(HWND handle)
    {
        if (!IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        {
            WindowManager& state = WindowManager::Get();
            std::lock_guard guard(state.lock);
            // For a child, the window that rises is its top-level ancestor. Should the handle have
            // gone since the check above, TopLevelOf gives null and Raise does nothing.
            Raise(state, state.TopLevelOf(handle), HWND_TOP);
        }
        sim::ActivateWindow(handle, false);
        return TRUE;
    }

    // Works in two halves. Under the lock it updates the window's state and notes what must
    // follow; then it sends WM_SHOWWINDOW, applies the new rectangle, settles activation and focus
    // and tells the observer, in that order. The result says whether the window was visible
    // before, not whether the call worked.
    BOOL WINAPI ShowWindow(HWND handle, int command)
    {
        WindowManager& state = WindowManager::Get();
        bool wasVisible = false;
        bool visible = false;
        bool wasMinimized = false;
        bool minimized = false;
        bool activate = false;
        bool deactivate = false;
        std::optional<RECT> newRect;
        sim::WindowObserver* observer = nullptr;
        bool topLevel = false;
        {
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            topLevel = window->parent == nullptr;
            wasVisible = (window->style & WS_VISIBLE) != 0;
            wasMinimized = window->minimized;
            visible = command != SW_HIDE;
            const bool noActivate = command == SW_SHOWNA || command == SW_SHOWNOACTIVATE ||
                                    command == SW_SHOWMINNOACTIVE || command == SW_HIDE;
            switch (command)
            {
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                // A second minimise must not run this: maximized is already false by then and
                // would wipe the restoreToMaximized note.
                if (!window->minimized)
                {
                    window->restoreToMaximized = window->maximized;
                    window->minimized = true;
                    window->maximized = false;
                    newRect =
                        RECT{kMinimizedPosition, kMinimizedPosition, kMinimizedPosition + kMinimizedWidth,
                             kMinimizedPosition + kMinimizedHeight};
                }
                deactivate = state.active == handle;
                break;
            case SW_SHOWMAXIMIZED:
                // normalRect is left alone here, and ApplyRect does not change it for a maximised
                // window, so a later restore finds the earlier place. Child windows are not
                // maximised.
                if (!window->maximized && topLevel)
                {
                    window->minimized = false;
                    window->maximized = true;
                    newRect = sim::DisplaySettings::Current().workArea;
                }
                break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
            case SW_SHOWNOACTIVATE:
                // SW_RESTORE goes back to the state before the minimise, so a window minimised
                // while maximised fills the work area again. SW_SHOWNORMAL and SW_SHOWNOACTIVATE
                // go straight to normalRect.
                if (window->minimized && window->restoreToMaximized && command == SW_RESTORE)
                {
                    window->minimized = false;
                    window->maximized = true;
                    newRect = sim::DisplaySettings::Current().workArea;
                }
                else if (window->minimized || window->maximized)
                {
                    window->minimized = false;
                    window->maximized = false;
                    newRect = window->normalRect;
                }
                break;
            case SW_HIDE:
                deactivate = state.active == handle;
                break;
            // SW_SHOW and SW_SHOWNA land here: they change visibility and leave a minimised or
            // maximised window as it is.
            default:
                break;
            }
            minimized = window->minimized;
            activate = visible && !noActivate && topLevel && !minimized;
            if (visible)
            {
                window->style |= WS_VISIBLE;
            }
            else
            {
                window->style &= ~WS_VISIBLE;
            }
            // A newly visible window needs a full paint. If newRect is set, ApplyRect marks it
            // again at its final size.
            if (visible && !wasVisible)
            {
                state.Invalidate(*window, nullptr, true);
            }
            observer = topLevel ? state.observer : nullptr;
        }
        if (visible != wasVisible)
        {
            sim::CallProcedure(handle, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
        }
        if (newRect)
        {
            ApplyRect(handle, *newRect, true, minimized == wasMinimized);
        }
        if (deactivate)
        {
            HWND owner = nullptr;
            {
                std::lock_guard guard(state.lock);
                // Looked up afresh, since the messages sent above may have destroyed the window.
                // Activation passes to its owner, if it has one.
                Window* window = state.Find(handle);
                owner = window == nullptr ? nullptr : window->owner;
            }
            sim::ActivateWindow(owner, true);
        }
        else if (activate)
        {
            sim::ActivateWindow(handle, true);
        }
        // A window restored from minimised takes the keyboard when it is the active one, though it
        // was activated while still minimised (which gives no focus) and so is not activated again.
        if (topLevel && wasMinimized && !minimized && visible)
        {
            bool focus = false;
            {
                // Read again because the activation above may have changed it. Focus already on
                // this window or one of its descendants stays where it is.
                std::lock_guard guard(state.lock);
                focus = state.active == handle &&
                        (state.focus == nullptr || state.TopLevelOf(state.focus) != handle);
            }
            if (focus)
            {
                SetFocus(handle);
            }
        }
        // The observer is told after the window's own messages. Restoring a hidden, minimised
        // window gives OnShown, then OnRestored.
        if (observer != nullptr && visible != wasVisible)
        {
            if (visible)
            {
                observer->OnShown(handle);
            }
            else
            {
                observer->OnHidden(handle);
            }
        }
        if (observer != nullptr && visible && minimized != wasMinimized)
        {
            if (minimized)
            {
                observer->OnMinimized(handle);
            }
            else
            {
                observer->OnRestored(handle);
            }
        }
        return wasVisible ? TRUE : FALSE;
    }

    BOOL WINAPI GetWindowPlacement(HWND handle, WINDOWPLACEMENT* placement)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr || placement == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        placement->length = sizeof(WINDOWPLACEMENT);
        placement->flags = window->minimized && window->restoreToMaximized ? WPF_RESTORETOMAXIMIZED : 0;
        placement->showCmd = window->minimized   ? SW_SHOWMINIMIZED
                             : window->maximized ? SW_SHOWMAXIMIZED
                                                 : SW_SHOWNORMAL;
        placement->ptMinPosition = window->minPosition;
        placement->ptMaxPosition = window->maxPosition;
        // Top-level windows answer in workspace coordinates (relative to the work area).
        RECT normal = window->parent == nullptr ? window->normalRect : window->rect;
        // With a work area starting at (0, 30), a normalRect of {100, 130, 500, 430} is reported
        // as {100, 100, 500, 400}. A minimised or maximised window still reports its restored
        // place.
        if (window->parent == nullptr)
        {
            const POINT origin = WorkOrigin();
            OffsetRect(&normal, -origin.x, -origin.y);
        }
        placement->rcNormalPosition = normal;
        return TRUE;
    }

    BOOL WINAPI SetWindowPlacement(HWND handle, const WINDOWPLACEMENT* placement)
    {
        if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        WindowManager& state = WindowManager::Get();
        RECT normal = placement->rcNormalPosition;
        bool apply = false;
        {
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            if (window->parent == nullptr)
            {
                const POINT origin = WorkOrigin();
                OffsetRect(&normal, origin.x, origin.y);
            }
            window->normalRect = normal;
            window->minPosition = placement->ptMinPosition;
            window->maxPosition = placement->ptMaxPosition;
            window->restoreToMaximized = (placement->flags & WPF_RESTORETOMAXIMIZED) != 0;
            // A minimised or maximised window just keeps the new normalRect for a later restore;
            // applying it now would replace the parked or work-area rectangle.
            apply = !window->minimized && !window->maximized;
        }
        if (apply)
        {
            ApplyRect(handle, normal, false);
        }
        // Runs after normalRect is stored, as SW_SHOWNORMAL on a minimised or maximised window
        // reads it from there. Its result is the earlier visibility, so it is not passed on.
        ShowWindow(handle, static_cast<int>(placement->showCmd));
        return TRUE;
    }

    BOOL WINAPI ScreenToClient(HWND handle, LPPOINT point)
    {
        // With the client area at (108, 131) on screen, the point (110, 140) becomes (2, 9);
        // ClientToScreen adds the same origin back.
        return QueryWindow(handle, point, [](WindowManager& state, Window& window, POINT& out) {
            const RECT client = state.ClientScreenRect(window);
            out.x -= client.left;
            out.y -= client.top;
        });
    }

    BOOL WINAPI ClientToScreen(HWND handle, LPPOINT point)
    {
        return QueryWindow(handle, point, [](WindowManager& state, Window& window, POINT& out) {
            const RECT client = state.ClientScreenRect(window);
            out.x += client.left;
            out.y += client.top;
        });
    }

    HWND WINAPI WindowFromPoint(POINT point)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        for (HWND handle : state.topLevel)
        {
            Window* window = state.Find(handle);
            if ((window->style & WS_VISIBLE) == 0 || window->minimized || window->destroying ||
                !Contains(state.ScreenRect(*window), point))
            {
                continue;
            }
            // The deepest visible, enabled child under the point.
            HWND found = handle;
            // Each pass goes down one level, taking the topmost child that qualifies, and the loop
            // ends when a pass finds none. A disabled child is passed over, so the answer is a
            // sibling beneath it or the parent.
            for (bool descended = true; descended;)
            {
                descended = false;
                for (HWND child : state.ChildrenOf(found))
                {
                    Window* item = state.Find(child);
                    if ((item->style & WS_VISIBLE) != 0 && (item->style & WS_DISABLED) == 0 &&
                        Contains(state.ScreenRect(*item), point))
                    {
                        found = child;
                        descended = true;
                        break;
                    }
                }
            }
            return found;
        }
        return nullptr;
    }

    BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom)
    {
        if (rect == nullptr)
        {
            return FALSE;
        }
        *rect = {left, top, right, bottom};
        return TRUE;
    }

    BOOL WINAPI IsRectEmpty(const RECT* rect)
    {
        // Null counts as empty, as do zero and inverted sizes such as {10, 0, 5, 8}.
        return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top ? TRUE : FALSE;
    }

    BOOL WINAPI PtInRect(const RECT* rect, POINT point)
    {
        return rect != nullptr && Contains(*rect, point) ? TRUE : FALSE;
    }

    BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy)
    {
        if (rect == nullptr)
        {
            return FALSE;
        }
        rect->left += dx;
        rect->right += dx;
        rect->top += dy;
        rect->bottom += dy;
        return TRUE;
    }

    BOOL WINAPI IntersectRect(LPRECT result, const RECT* a, const RECT* b)
    {
        if (result == nullptr || a == nullptr || b == nullptr)
        {
            return FALSE;
        }
        // Built in a local first, as result may be the same rectangle as a or b. {0, 0, 10, 10}
        // and {5, 5, 20, 20} give {5, 5, 10, 10}.
        RECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                  std::min(a->bottom, b->bottom)};
        // Rectangles that just touch share no area: {0, 0, 10, 10} and {10, 0, 20, 10} give left
        // 10 and right 10, so result is zeroed.
        if (r.right <= r.left || r.bottom <= r.top)
        {
            *result = {};
            return FALSE;
        }
        *result = r;
        return TRUE;
    }

} // extern "C"
