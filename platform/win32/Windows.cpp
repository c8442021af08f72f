/*
 * Implements the user32 calls that register window classes, create and destroy windows, and read
 * or change a window's properties. They share the current WindowManager: each call takes its lock
 * for table work and releases it before running a window procedure, hook, filter or observer.
 * Creation finds the class, enters the window in the tables and then sends the creation messages.
 * Destruction detaches input state first, then sends its messages and drops the table entries
 * last. Since a procedure may destroy windows, handles are looked up again after calls out rather
 * than Window pointers being kept.
 */
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WindowManager.h"

#include <algorithm>
#include <cstring>

namespace
{

using sim::Window;
using sim::WindowManager;

// The view borrows the caller's buffer, so code that keeps the text must copy it, as the
// std::u16string conversions below do. Null becomes an empty view, which is how a window created
// without a name gets empty text.
std::u16string_view View(LPCWSTR text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, sim::Utf16Length(text));
}

// Class names may be atoms (MAKEINTRESOURCE values) Windows answers with; the stand-in names every
// class, so an atom is a caller fault.
bool ValidName(LPCWSTR name)
{
    // The order matters: an atom is a small integer posing as a pointer, so IS_INTRESOURCE has to
    // reject it before *name reads through it.
    return name != nullptr && !IS_INTRESOURCE(name) && *name != 0;
}

// Both registration calls end here once their arguments are checked. The map key is the
// case-folded name, so "Viewer" and "VIEWER" collide and the second gets 0, while the stored class
// keeps the spelling it was registered with.
ATOM Register(const sim::WindowClass& windowClass)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    const std::u16string key = sim::FoldCase(windowClass.name);
    if (state.classes.count(key) != 0)
    {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Inserted before the atom is computed, so the size below already counts this class: with 10
    // classes present, the new one gets 0xC000 + 11 = 0xC00B.
    state.classes[key] = windowClass;
    // Atoms are 0xC000-0xFFFF for registered classes.
    return static_cast<ATOM>(0xC000 + state.classes.size());
}

// Used when WM_NCCREATE or WM_CREATE refuses the window. The entry is removed only after both
// messages, because CallProcedure finds the procedure through the table and would drop a message
// to a removed handle.
void SendCreateFailure(HWND handle)
{
    sim::CallProcedure(handle, WM_DESTROY, 0, 0);
    sim::CallProcedure(handle, WM_NCDESTROY, 0, 0);
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    state.RemoveWindow(handle);
}

// WM_DESTROY parent first, then the children.
void SendDestroy(HWND handle)
{
    sim::CallProcedure(handle, WM_DESTROY, 0, 0);
    // The children are listed only after the parent has handled WM_DESTROY, so any it destroyed
    // itself no longer appear. The list is a copy because the recursion runs window procedures,
    // which may change the window table.
    std::vector<HWND> children;
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        children = state.ChildrenOf(handle);
    }
    for (HWND child : children)
    {
        SendDestroy(child);
    }
}

// WM_NCDESTROY children first; each window leaves the table after its own.
void SendNcDestroy(HWND handle)
{
    // Copied under the lock and walked without it: each recursive call removes an entry from the
    // window table, and the procedures it runs must not find the lock held.
    std::vector<HWND> children;
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        children = state.ChildrenOf(handle);
    }
    for (HWND child : children)
    {
        SendNcDestroy(child);
    }
    // Goes out while the handle is still in the table, so the procedure can still query its own
    // window during its last message.
    sim::CallProcedure(handle, WM_NCDESTROY, 0, 0);
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    state.RemoveWindow(handle);
}

// One slot per thread, so a hook set on one thread never sees a window created on another.
// CreateWindowExW empties it when it fires.
thread_local sim::CreateHook t_CreateHook = nullptr;

// Climbs the parent links from handle and answers true on reaching root, which counts as part of
// its own subtree. With C a child of B and B a child of A, asking for C under A visits C, B, A.
// Owner links are not followed, so an owned popup is outside its owner's subtree. The caller must
// hold the lock.
bool InSubtree(WindowManager& state, HWND handle, HWND root)
{
    while (handle != nullptr)
    {
        if (handle == root)
        {
            return true;
        }
        Window* window = state.Find(handle);
        handle = window == nullptr ? nullptr : window->parent;
    }
    return false;
}

} // namespace

namespace sim
{

LRESULT CallProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The procedure pointer is copied under the lock and called after the inner block has released
    // it. A procedure replaced through SetWindowLongPtrW while a message runs therefore takes
    // effect with the next message.
    WNDPROC proc = nullptr;
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Find(handle);
        if (window == nullptr)
        {
            // A vanished window answers 0. CreateWindowExW reads that as a refusal for WM_NCCREATE
            // (FALSE) but not for WM_CREATE, where only -1 refuses; its later IsWindow check
            // covers that case.
            return 0;
        }
        proc = window->proc;
    }
    return proc(handle, message, wParam, lParam);
}

void SetCreateHook(CreateHook hook)
{
    // Replaces any hook still waiting on this thread; null disarms it.
    t_CreateHook = hook;
}

void SetCreationFilter(CreationFilter filter)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    // The filter belongs to the current machine's state, so it applies to creations on every
    // thread and does not carry over to the state of a newly booted machine.
    state.creationFilter = std::move(filter);
}

} // namespace sim

extern "C"
{

    ATOM WINAPI RegisterClassW(const WNDCLASSW* windowClass)
    {
        if (windowClass == nullptr || !ValidName(windowClass->lpszClassName) ||
            windowClass->lpfnWndProc == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The values are positional and must follow the field order of WindowClass. The null after
        // the icon is the small icon, which WNDCLASSW cannot supply.
        return Register({std::u16string(View(windowClass->lpszClassName)), windowClass->style,
                         windowClass->lpfnWndProc, windowClass->hInstance, windowClass->hIcon, nullptr,
                         windowClass->hCursor, windowClass->hbrBackground});
    }

    ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass)
    {
        // cbSize is checked before the other fields are read, so a structure of another size is
        // rejected without being interpreted.
        if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) ||
            !ValidName(windowClass->lpszClassName) || windowClass->lpfnWndProc == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return Register({std::u16string(View(windowClass->lpszClassName)), windowClass->style,
                         windowClass->lpfnWndProc, windowClass->hInstance, windowClass->hIcon,
                         windowClass->hIconSm, windowClass->hCursor, windowClass->hbrBackground});
    }

    BOOL WINAPI GetClassInfoW(HINSTANCE, LPCWSTR className, LPWNDCLASSW windowClass)
    {
        if (!ValidName(className) || windowClass == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // The lookup ignores the instance argument: classes are kept by name alone. The answer's
        // name field is the caller's own className pointer, so it lives only as long as that
        // buffer.
        const sim::WindowClass* found = state.FindClass(View(className));
        if (found == nullptr)
        {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        *windowClass = {found->style,  found->proc,       0,       0,        found->instance, found->icon,
                        found->cursor, found->background, nullptr, className};
        return TRUE;
    }

    ULONG_PTR WINAPI GetClassLongPtrW(HWND handle, int index)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return 0;
        }
        // Values come from the class record, not from the window. A null icon or cursor also reads
        // as 0, and the last error is not cleared on success, so 0 alone does not prove failure.
        switch (index)
        {
        case GCLP_HCURSOR:
            return reinterpret_cast<ULONG_PTR>(window->windowClass->cursor);
        case GCLP_HICON:
            return reinterpret_cast<ULONG_PTR>(window->windowClass->icon);
        case GCL_STYLE:
            return window->windowClass->style;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }

    ULONG_PTR WINAPI SetClassLongPtrW(HWND handle, int index, LONG_PTR value)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return 0;
        }
        // The cast reaches the class record that the window shares with others of its class, so a
        // new cursor or icon shows up in GetClassLongPtrW for all of them. The style can be read
        // there but is not accepted here.
        auto* windowClass = const_cast<sim::WindowClass*>(window->windowClass);
        ULONG_PTR previous = 0;
        switch (index)
        {
        case GCLP_HCURSOR:
            previous = reinterpret_cast<ULONG_PTR>(windowClass->cursor);
            windowClass->cursor = reinterpret_cast<HCURSOR>(value);
            return previous;
        case GCLP_HICON:
            previous = reinterpret_cast<ULONG_PTR>(windowClass->icon);
            windowClass->icon = reinterpret_cast<HICON>(value);
            return previous;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }

    // Runs in stages: ask the filter, validate and insert under the lock, run the thread's hook,
    // send WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE, and finally show the window if asked. The
    // handle is valid from the insertion on, so procedures can use it during these messages. Null
    // comes back if a check fails, a message refuses, or a handler destroys the window on the way.
    HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                                int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                LPVOID param)
    {
        WindowManager& state = WindowManager::Get();
        // Positional, in CREATESTRUCTW's own order, where height comes before width and y before
        // x. The filter sees the sizes as passed, CW_USEDEFAULT included; they are replaced by the
        // resolved ones before WM_NCCREATE.
        CREATESTRUCTW create = {param,
                                instance,
                                menu,
                                parent == HWND_MESSAGE ? nullptr : parent,
                                height,
                                width,
                                y,
                                x,
                                static_cast<LONG>(style),
                                windowName,
                                className,
                                exStyle};
        // Copied under the lock and called outside it, so the filter may call back into the window
        // functions and may even be replaced while it runs.
        sim::CreationFilter filter;
        {
            std::lock_guard guard(state.lock);
            filter = state.creationFilter;
        }
        // A Refuse verdict is only remembered here. The window is still built and gets
        // WM_NCCREATE, and the refusal takes effect in place of WM_CREATE.
        const sim::Creation verdict = filter ? filter(create) : sim::Creation::Proceed;
        HWND handle = nullptr;
        {
            std::lock_guard guard(state.lock);
            const sim::WindowClass* windowClass =
                ValidName(className) ? state.FindClass(View(className)) : nullptr;
            if (windowClass == nullptr)
            {
                SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
                return nullptr;
            }
            const bool child = (style & WS_CHILD) != 0;
            // HWND_MESSAGE is a marker value rather than a window in the table, so it has to be
            // exempted from the lookup.
            if (parent != nullptr && parent != HWND_MESSAGE && state.Find(parent) == nullptr)
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (child && (parent == nullptr || parent == HWND_MESSAGE))
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            // The marker in x decides for both coordinates, and the one in width for both sizes: x
            // = CW_USEDEFAULT with y = 50 gives (0, 0). Resolving it here keeps the huge negative
            // marker out of the rectangle arithmetic below.
            if (x == CW_USEDEFAULT)
            {
                x = 0;
                y = 0;
            }
            if (width == CW_USEDEFAULT)
            {
                width = 640;
                height = 480;
            }
            auto window = std::make_unique<Window>();
            handle = reinterpret_cast<HWND>(state.NewHandle());
            window->handle = handle;
            window->windowClass = windowClass;
            window->className = windowClass->name;
            // WS_VISIBLE is held back so the window counts as hidden during its creation messages.
            // ShowWindow at the end performs the real transition to visible.
            window->style = style & ~WS_VISIBLE;
            window->exStyle = exStyle;
            // Negative sizes collapse to empty: x = 10 with width = -5 gives left = right = 10, so
            // the rectangle is never inverted.
            window->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
            window->normalRect = window->rect;
            if (child)
            {
                window->parent = parent;
            }
            else if (parent != HWND_MESSAGE)
            {
                // A top-level window's owner is the top-level window of the given parent.
                window->owner = state.TopLevelOf(parent);
            }
            window->menu = menu;
            window->instance = instance;
            window->text = std::u16string(View(windowName));
            window->proc = windowClass->proc;
            window->threadId = GetCurrentThreadId();
            state.QueueOf(window->threadId);
            // Taken before the move below. Moving the unique_ptr hands over ownership but leaves
            // the Window where it is, so the reference stays valid.
            Window& created = *window;
            state.windows[handle] = std::move(window);
            if (!child)
            {
                // Keeps topmost windows ahead of all others. A topmost window goes to the very
                // front, any other before the first non-topmost one: adding N to [T1, T2, A, B]
                // gives [T1, T2, N, A, B]. If every entry is topmost, the search yields end() and
                // N is appended.
                auto position = state.topLevel.begin();
                if ((exStyle & WS_EX_TOPMOST) == 0)
                {
                    position =
                        std::find_if(state.topLevel.begin(), state.topLevel.end(), [&state](HWND other) {
                            // The result of Find is used unchecked, so every handle in topLevel
                            // must also have an entry in windows. Code that removes a window has
                            // to update both.
                            return (state.Find(other)->exStyle & WS_EX_TOPMOST) == 0;
                        });
                }
                state.topLevel.insert(position, handle);
            }
            state.ResizeSurface(created);
            if ((windowClass->style & CS_OWNDC) != 0)
            {
                // Called with the lock held, which works because the mutex is recursive, and after
                // the insertion, so the handle can already be found.
                created.ownDc = GetDC(handle);
            }
        }
        if (sim::CreateHook hook = t_CreateHook)
        {
            // Cleared before the call so that a window created from inside the hook does not
            // trigger it again. A creation that failed the checks above never gets here and leaves
            // the hook armed for the thread's next one.
            t_CreateHook = nullptr;
            hook(handle);
        }
        create.x = x;
        create.y = y;
        create.cx = width;
        create.cy = height;
        // A refused creation still ends the window as a destruction does, so whoever attached to
        // it in WM_NCCREATE hears WM_NCDESTROY.
        if (sim::CallProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == FALSE)
        {
            SendCreateFailure(handle);
            return nullptr;
        }
        // The verdict is tested first, so a window refused by the filter never receives WM_CREATE.
        if (verdict == sim::Creation::Refuse ||
            sim::CallProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
        {
            SendCreateFailure(handle);
            return nullptr;
        }
        // Windows reports the client area in these two messages, not the outer frame. WM_SIZE
        // carries the client size, and WM_MOVE the client origin on screen, or within the parent's
        // client area for a child.
        RECT client = {};
        GetClientRect(handle, &client);
        sim::CallProcedure(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
        POINT origin = {0, 0};
        ClientToScreen(handle, &origin);
        if ((style & WS_CHILD) != 0)
        {
            ScreenToClient(parent, &origin);
        }
        sim::CallProcedure(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
        // Any of the handlers above may have destroyed the window, so the handle is checked before
        // it is shown, and again afterwards because showing runs handlers too.
        if (!IsWindow(handle))
        {
            return nullptr;
        }
        if ((style & WS_VISIBLE) != 0)
        {
            ShowWindow(handle, (style & WS_MAXIMIZE) != 0 ? SW_SHOWMAXIMIZED : SW_SHOW);
        }
        return IsWindow(handle) ? handle : nullptr;
    }

    // Works in a fixed order: mark the window and detach input state under the lock, destroy owned
    // windows, report lost capture, hand activation to the owner, then send WM_DESTROY down the
    // tree and WM_NCDESTROY up it. The entries stay in the table until that last pass, which the
    // earlier steps rely on to reach the windows.
    BOOL WINAPI DestroyWindow(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::vector<HWND> owned;
        bool wasActive = false;
        HWND owner = nullptr;
        HWND lostCapture = nullptr;
        {
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            // A handler may call DestroyWindow again on the window being destroyed. The flag makes
            // that call succeed without sending the messages twice.
            if (window->destroying)
            {
                return TRUE;
            }
            window->destroying = true;
            // Owned windows are only collected here, since destroying them runs procedures and
            // changes the map being iterated. Those already marked are left to the call that is
            // destroying them.
            for (auto& [other, item] : state.windows)
            {
                if (item->owner == handle && !item->destroying)
                {
                    owned.push_back(other);
                }
            }
            wasActive = state.active != nullptr && InSubtree(state, state.active, handle);
            owner = window->owner;
            // Capture may belong to a descendant, hence the subtree test. It is cleared at once,
            // but the loser is told only after the lock is released.
            if (state.capture != nullptr && InSubtree(state, state.capture, handle))
            {
                lostCapture = state.capture;
                state.capture = nullptr;
            }
            if (state.focus != nullptr && InSubtree(state, state.focus, handle))
            {
                state.focus = nullptr;
            }
            // From here on IsWindowVisible answers FALSE for the window and its descendants, since
            // being shown requires every ancestor to be visible.
            window->style &= ~WS_VISIBLE;
        }
        // Owned windows go first, as Windows destroys them before their owner.
        for (HWND other : owned)
        {
            DestroyWindow(other);
        }
        if (lostCapture != nullptr)
        {
            sim::CallProcedure(lostCapture, WM_CAPTURECHANGED, 0, 0);
        }
        sim::WindowObserver* observer = nullptr;
        {
            std::lock_guard guard(state.lock);
            observer = state.observer;
            if (wasActive)
            {
                state.active = nullptr;
                if (state.foreground != nullptr && InSubtree(state, state.foreground, handle))
                {
                    state.foreground = nullptr;
                }
            }
        }
        // The owner is looked up again because the owned windows' handlers and WM_CAPTURECHANGED
        // ran in between and may have destroyed it.
        if (wasActive && owner != nullptr && IsWindow(owner))
        {
            sim::ActivateWindow(owner, true);
        }
        sim::ClipboardOwnerDestroyed(handle);
        SendDestroy(handle);
        if (observer != nullptr)
        {
            // Placed between the two passes: WM_DESTROY has been handled, but the entry still
            // exists, so the observer can look the window up one last time.
            observer->OnDestroyed(handle);
        }
        SendNcDestroy(handle);
        return TRUE;
    }

    BOOL WINAPI IsWindow(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // Stays TRUE while a window is being destroyed, up to the end of its WM_NCDESTROY, because
        // only RemoveWindow takes the handle out of the table.
        return state.Find(handle) != nullptr ? TRUE : FALSE;
    }

    // Searches top-level windows from the top of the z-order and returns the first match. A null
    // argument matches anything; the class name is compared without case, the title exactly. The
    // title is the stored text, so no message is sent to the window.
    HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        for (HWND handle : state.topLevel)
        {
            Window* window = state.Find(handle);
            if (window->destroying)
            {
                continue;
            }
            if (className != nullptr && !sim::EqualsNoCase(window->className, View(className)))
            {
                continue;
            }
            if (windowName != nullptr && window->text != View(windowName))
            {
                continue;
            }
            return handle;
        }
        return nullptr;
    }

    HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName)
    {
        const std::u16string wideClass =
            className != nullptr ? sim::Utf8ToUtf16(className) : std::u16string();
        const std::u16string wideName =
            windowName != nullptr ? sim::Utf8ToUtf16(windowName) : std::u16string();
        // Null must stay null: it means "any", whereas the empty string made for it above would
        // match only a window without a title.
        return FindWindowW(className != nullptr ? wideClass.c_str() : nullptr,
                           windowName != nullptr ? wideName.c_str() : nullptr);
    }

    HWND WINAPI GetDesktopWindow()
    {
        // A fixed handle outside the window table's range.
        return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x00010004));
    }

    HWND WINAPI GetParent(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return nullptr;
        }
        // As Windows: the parent of a child, the owner of a popup, nothing for overlapped windows.
        if ((window->style & WS_CHILD) != 0)
        {
            return window->parent;
        }
        return (window->style & WS_POPUP) != 0 ? window->owner : nullptr;
    }

    LONG_PTR WINAPI GetWindowLongPtrW(HWND handle, int index)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return 0;
        }
        switch (index)
        {
        case GWL_STYLE:
            // Going through LONG sign-extends the 32 style bits: WS_POPUP, 0x80000000, comes back
            // as a negative value. Callers get the original bits by casting to DWORD.
            return static_cast<LONG>(window->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(window->exStyle);
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(window->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(window->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(window->parent != nullptr ? window->parent : window->owner);
        case GWLP_USERDATA:
            return window->userData;
        case GWLP_ID:
            // The menu field doubles as the control identifier, as CreateWindowExW's menu argument
            // does for child windows.
            return reinterpret_cast<LONG_PTR>(window->menu);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }

    LONG_PTR WINAPI SetWindowLongPtrW(HWND handle, int index, LONG_PTR value)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return 0;
        }
        LONG_PTR previous = 0;
        // The previous value may properly be 0, so the last error is cleared first: a caller that
        // gets 0 can tell success from failure by reading it.
        SetLastError(ERROR_SUCCESS);
        switch (index)
        {
        case GWL_STYLE:
            previous = static_cast<LONG>(window->style);
            // Only the stored bits change. Nothing is sent to the window here, and neither its
            // surface nor its place in the z-order is updated.
            window->style = static_cast<DWORD>(value);
            break;
        case GWL_EXSTYLE:
            previous = static_cast<LONG>(window->exStyle);
            window->exStyle = static_cast<DWORD>(value);
            break;
        case GWLP_WNDPROC:
            // CallProcedure calls the stored pointer without testing it, so a null procedure must
            // never get into the window.
            if (value == 0)
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            previous = reinterpret_cast<LONG_PTR>(window->proc);
            window->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_USERDATA:
            previous = window->userData;
            window->userData = value;
            break;
        case GWLP_ID:
            previous = reinterpret_cast<LONG_PTR>(window->menu);
            window->menu = reinterpret_cast<HMENU>(value);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return previous;
    }

    BOOL WINAPI SetWindowTextW(HWND handle, LPCWSTR text)
    {
        if (!IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The text is not written here: whether and how it changes is up to the window procedure's
        // handling of WM_SETTEXT, whose result becomes the return value.
        return SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
    }

    int WINAPI GetWindowTextW(HWND handle, LPWSTR text, int maxCount)
    {
        if (text == nullptr || maxCount <= 0)
        {
            return 0;
        }
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            text[0] = 0;
            return 0;
        }
        // One unit is kept for the terminator: a 10-unit text with maxCount 5 copies 4 units,
        // writes the terminator at text[4] and returns 4. With maxCount 1 the result is an empty
        // string and 0.
        const int count = std::min<int>(static_cast<int>(window->text.size()), maxCount - 1);
        std::copy_n(window->text.data(), count, text);
        text[count] = 0;
        return count;
    }

    int WINAPI GetWindowTextLengthW(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        return window == nullptr ? 0 : static_cast<int>(window->text.size());
    }

    BOOL WINAPI IsWindowVisible(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // Uses Find rather than Checked, so an unknown handle simply answers FALSE without setting
        // the invalid-handle error. IsIconic, IsZoomed and IsWindowEnabled do the same.
        Window* window = state.Find(handle);
        return window != nullptr && state.IsShown(*window) ? TRUE : FALSE;
    }

    BOOL WINAPI IsIconic(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Find(handle);
        return window != nullptr && window->minimized ? TRUE : FALSE;
    }

    BOOL WINAPI IsZoomed(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Find(handle);
        return window != nullptr && window->maximized ? TRUE : FALSE;
    }

    BOOL WINAPI EndDialog(HWND handle, INT_PTR)
    {
        if (!IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The dialog is hidden, not destroyed, so its handle stays valid until DestroyWindow.
        ShowWindow(handle, SW_HIDE);
        return TRUE;
    }

    BOOL WINAPI EnableWindow(HWND handle, BOOL enable)
    {
        bool wasDisabled = false;
        {
            WindowManager& state = WindowManager::Get();
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            wasDisabled = (window->style & WS_DISABLED) != 0;
            // True when the window is already in the requested state, and then no WM_ENABLE is
            // sent. Disabling a disabled window compares true with true and returns TRUE; enabling
            // an enabled one compares false with false and returns FALSE. Either way the result is
            // the earlier state, not success.
            if (wasDisabled == (enable == FALSE))
            {
                return wasDisabled ? TRUE : FALSE;
            }
            if (enable)
            {
                window->style &= ~WS_DISABLED;
            }
            else
            {
                window->style |= WS_DISABLED;
                if (state.capture == handle)
                {
                    state.capture = nullptr;
                }
            }
        }
        sim::CallProcedure(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
        return wasDisabled ? TRUE : FALSE;
    }

    BOOL WINAPI IsWindowEnabled(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Find(handle);
        // Looks at the window's own style bit only; a disabled parent does not make its child
        // answer FALSE.
        return window != nullptr && (window->style & WS_DISABLED) == 0 ? TRUE : FALSE;
    }

    HWND WINAPI GetLastActivePopup(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return nullptr;
        }
        // The remembered popup may be outdated, so it counts only if it still exists, is still
        // owned by this window, and is shown, enabled and not being destroyed. Otherwise the
        // window itself is the answer.
        Window* popup = state.Find(window->lastActivePopup);
        if (popup != nullptr && popup->owner == handle && !popup->destroying && state.IsShown(*popup) &&
            (popup->style & WS_DISABLED) == 0)
        {
            return popup->handle;
        }
        return handle;
    }

} // extern "C"
