/*
 * Supplies the default reaction to window messages, the end point for whatever a window procedure
 * does not handle. Many cases turn one message into another: a system close command becomes
 * WM_CLOSE, which destroys the window, and a paint may send an erase request first. State is read
 * or changed through the Window record under the manager's lock, which the blocks here release
 * before they send messages. Since the window may disappear between two such blocks, each looks it
 * up again by handle.
 */
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WindowManager.h"

#include <algorithm>
#include <utility>

namespace
{

using sim::Window;
using sim::WindowManager;

// Fills the update rectangle with the class background, for the black and white stock brushes
// only; other brushes leave the pixels as they are. It writes straight into the surface, so the
// device context is not used.
void FillBackground(HWND handle, HDC dc)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    Window* window = state.Find(handle);
    if (window == nullptr || window->windowClass->background == nullptr)
    {
        return;
    }
    const auto brush = reinterpret_cast<HGDIOBJ>(window->windowClass->background);
    std::uint32_t colour = 0;
    if (brush == GetStockObject(BLACK_BRUSH))
    {
        colour = 0xFF000000;
    }
    else if (brush == GetStockObject(WHITE_BRUSH))
    {
        colour = 0xFFFFFFFF;
    }
    else
    {
        return;
    }
    (void)dc;
    const RECT& update = window->update;
    // The update rectangle may reach past the surface, so it is clipped on each side: left -3 and
    // right 50 on a surface 40 wide fill columns 0 to 39.
    for (LONG y = std::max<LONG>(update.top, 0); y < std::min(update.bottom, window->surfaceHeight); ++y)
    {
        for (LONG x = std::max<LONG>(update.left, 0); x < std::min(update.right, window->surfaceWidth); ++x)
        {
            window->surface[static_cast<size_t>(y) * window->surfaceWidth + x] = colour;
        }
    }
}

} // namespace

extern "C"
{

    LRESULT WINAPI DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
    {
        WindowManager& state = WindowManager::Get();
        switch (message)
        {
        case WM_NCCREATE:
            // A zero answer would make window creation fail.
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(handle);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits are not part of the command. For SC_SIZE they name the dragged
            // edge: 0xF008 is SC_SIZE (0xF000) with edge 8, the bottom right corner.
            switch (wParam & 0xFFF0)
            {
            case SC_CLOSE:
                // Sent rather than destroying directly, so the window's own procedure can handle
                // WM_CLOSE and keep the window open.
                SendMessageW(handle, WM_CLOSE, 0, 0);
                break;
            case SC_SIZE: {
                std::optional<RECT> proposed;
                {
                    std::lock_guard guard(state.lock);
                    if (Window* window = state.Find(handle))
                    {
                        // Takes the proposed rectangle out of the record, so one proposal resizes
                        // the window once; a size command without one does nothing.
                        proposed = std::exchange(window->proposedSize, std::nullopt);
                    }
                }
                if (proposed)
                {
                    RECT rect = *proposed;
                    // The handler gets a pointer to the local copy and may adjust it. SetWindowPos
                    // then uses the adjusted edges, turned into a size: left 10 and right 210 give
                    // width 200.
                    SendMessageW(handle, WM_SIZING, wParam & 0xF, reinterpret_cast<LPARAM>(&rect));
                    SetWindowPos(handle, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
                }
                break;
            }
            case SC_MINIMIZE:
                ShowWindow(handle, SW_MINIMIZE);
                break;
            case SC_MAXIMIZE:
                ShowWindow(handle, SW_MAXIMIZE);
                break;
            case SC_RESTORE:
                ShowWindow(handle, SW_RESTORE);
                break;
            default:
                break;
            }
            return 0;
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4 && (HIWORD(lParam) & KF_ALTDOWN) != 0)
            {
                // The key may arrive at a focused child, but Alt+F4 is meant for the top-level
                // window above it.
                SendMessageW(state.TopLevelOf(handle), WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_PAINT: {
            HDC dc = GetDC(handle);
            bool erase = false;
            {
                std::lock_guard guard(state.lock);
                Window* window = state.Find(handle);
                erase = window != nullptr && window->erase;
            }
            // Erasing has to come before ValidateRect, because FillBackground limits itself to the
            // update rectangle that validation removes. Without the validation the window would go
            // on asking for WM_PAINT.
            if (erase)
            {
                SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            }
            ReleaseDC(handle, dc);
            ValidateRect(handle, nullptr);
            return 0;
        }
        case WM_ERASEBKGND:
            FillBackground(handle, reinterpret_cast<HDC>(wParam));
            return 1;
        case WM_SETTEXT: {
            std::lock_guard guard(state.lock);
            Window* window = state.Find(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // The text is copied, so the caller's buffer is free again after the call; null sets
            // an empty text.
            window->text = text == nullptr ? std::u16string() : std::u16string(text, sim::Utf16Length(text));
            return TRUE;
        }
        case WM_GETTEXTLENGTH:
            return GetWindowTextLengthW(handle);
        case WM_GETTEXT:
            return GetWindowTextW(handle, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
        case WM_SETICON: {
            std::lock_guard guard(state.lock);
            Window* window = state.Find(handle);
            if (window == nullptr)
            {
                return 0;
            }
            // Any value other than ICON_SMALL selects the big icon. The previous handle is
            // returned, not destroyed, so it remains the caller's to deal with.
            HICON& slot = wParam == ICON_SMALL ? window->iconSmall : window->iconBig;
            HICON previous = slot;
            slot = reinterpret_cast<HICON>(lParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_ACTIVATE:
            // A minimized window can be activated but does not take the keyboard focus.
            if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(handle))
            {
                SetFocus(handle);
            }
            return 0;
        case WM_SETCURSOR: {
            HCURSOR cursor = nullptr;
            {
                std::lock_guard guard(state.lock);
                Window* window = state.Find(handle);
                cursor = window == nullptr ? nullptr : window->windowClass->cursor;
            }
            // The class cursor applies to the client area alone; FALSE tells the sender that no
            // cursor was set here.
            if (LOWORD(lParam) == HTCLIENT && cursor != nullptr)
            {
                SetCursor(cursor);
                return TRUE;
            }
            return FALSE;
        }
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            // Unhandled wheel messages travel up to the parent.
            HWND parent = nullptr;
            {
                std::lock_guard guard(state.lock);
                Window* window = state.Find(handle);
                parent = window == nullptr ? nullptr : window->parent;
            }
            // Sending it gives the parent's own procedure the first chance. If that one also falls
            // back to this default, the message climbs one level more, until a window without a
            // parent ends it with 0.
            return parent != nullptr ? SendMessageW(parent, message, wParam, lParam) : 0;
        }
        default:
            return 0;
        }
    }

} // extern "C"
