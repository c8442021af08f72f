/*
 * Keeps the painting state of simulated windows: update rectangles, device contexts, 32-bit
 * bitmaps and window pixels. Invalidation marks an area and perhaps a pending erase; UpdateWindow
 * then sends WM_PAINT and reports the result to the observer, if one is set. Handles are looked up
 * in the WindowManager under its lock, but window procedures and the observer are called with that
 * lock released, because they may call back into these functions. Functions therefore copy what
 * they need in an inner block first.
 */
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WindowManager.h"

#include <algorithm>

namespace
{

using sim::Window;
using sim::WindowManager;

// GetDC(NULL) hands out this fixed handle. It has no DeviceContext entry, so functions that accept
// the screen DC compare against it before relying on FindDc.
constexpr ULONG_PTR kScreenDc = 0x00020010;
constexpr ULONG_PTR kBlackBrush = 0x00030004;
constexpr ULONG_PTR kWhiteBrush = 0x00030008;
constexpr ULONG_PTR kNullBrush = 0x0003000C;

HDC ScreenDc()
{
    return reinterpret_cast<HDC>(kScreenDc);
}

sim::DeviceContext* FindDc(WindowManager& state, HDC dc)
{
    auto it = state.dcs.find(dc);
    return it == state.dcs.end() ? nullptr : it->second.get();
}

// Inverted rectangles count as empty too: {5, 5, 5, 9} has no width and {9, 0, 5, 4} a negative
// one.
bool EmptyRect(const RECT& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

// Sends WM_ERASEBKGND when an erase is pending; DefWindowProcW fills with the class brush.
void EraseIfPending(HWND handle)
{
    HDC dc = nullptr;
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Find(handle);
        if (window == nullptr || !window->erase)
        {
            return;
        }
        // Cleared before the message goes out, so a nested paint call from the window procedure
        // does not send a second erase.
        window->erase = false;
    }
    dc = GetDC(handle);
    sim::CallProcedure(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseDC(handle, dc);
}

} // namespace

namespace sim
{

// The view points into the window's own pixels and the lock is gone on return, so it must not be
// used after the window's surface is resized or destroyed.
SurfaceView WindowSurface(HWND handle)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    Window* window = state.Find(handle);
    if (window == nullptr)
    {
        return {};
    }
    return {window->surface.data(), window->surfaceWidth, window->surfaceHeight};
}

HWND DcWindow(HDC dc)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    DeviceContext* context = FindDc(state, dc);
    // Unknown handles, memory DCs and the screen DC all give null.
    return context == nullptr || context->memory ? nullptr : context->window;
}

SurfaceView DcSurface(HDC dc)
{
    HWND window = DcWindow(dc);
    return window == nullptr ? SurfaceView{} : WindowSurface(window);
}

void PresentWindow(HWND handle)
{
    WindowObserver* observer = nullptr;
    HWND top = nullptr;
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        observer = state.observer;
        // A painted child is reported as its top-level window.
        top = state.TopLevelOf(handle);
    }
    if (observer != nullptr && top != nullptr)
    {
        observer->OnPresented(top);
    }
}

HBITMAP CreateSurfaceBitmap(LONG width, LONG height, const std::uint32_t* pixels)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    auto bitmap = std::make_unique<BitmapObject>();
    bitmap->width = width;
    bitmap->height = height;
    // pixels must hold width times height values, row after row without padding; they are copied,
    // so the caller keeps its own buffer. Each factor is widened first so that the product is not
    // computed in LONG.
    bitmap->pixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    auto handle = reinterpret_cast<HGDIOBJ>(state.NewHandle());
    state.bitmaps[handle] = std::move(bitmap);
    return reinterpret_cast<HBITMAP>(handle);
}

namespace
{
// Fetches the pointer under the lock but returns with it released, so the calls made through it
// run unlocked. An observer must therefore outlive calls already under way when SetWindowObserver
// replaces it.
WindowObserver* Observer()
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    return state.observer;
}
} // namespace

std::optional<ScreenView> ScreenOf(HWND handle)
{
    WindowObserver* observer = Observer();
    // Without an observer there is no screen to capture, and the answer is nullopt; the request
    // functions below answer false in that case.
    return observer != nullptr ? observer->CaptureScreen(handle) : std::nullopt;
}

bool AskScreenSize(HWND handle, SIZE client)
{
    WindowObserver* observer = Observer();
    return observer != nullptr && observer->RequestSize(handle, client);
}

bool MovePointerOnScreen(POINT screen)
{
    WindowObserver* observer = Observer();
    return observer != nullptr && observer->MovePointer(screen);
}

bool MinimiseOnScreen(HWND window)
{
    WindowObserver* observer = Observer();
    return observer != nullptr && observer->MinimizeFromScreen(window);
}

bool RestoreOnScreen(HWND window)
{
    WindowObserver* observer = Observer();
    return observer != nullptr && observer->RestoreFromScreen(window);
}

void SetWindowObserver(WindowObserver* observer)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    state.observer = observer;
}

} // namespace sim

extern "C"
{

    BOOL WINAPI InvalidateRect(HWND handle, const RECT* rect, BOOL erase)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return FALSE;
        }
        state.Invalidate(*window, rect, erase != FALSE);
        return TRUE;
    }

    BOOL WINAPI ValidateRect(HWND handle, const RECT* rect)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return FALSE;
        }
        // The region is kept as a bounding rectangle: only a rectangle covering it validates.
        RECT& update = window->update;
        // An update area of {10, 10, 50, 50} is cleared by {0, 0, 60, 60}, while {10, 10, 50, 40}
        // leaves it whole. Clearing the area also drops a pending erase, which would have nothing
        // left to prepare.
        if (rect == nullptr || (rect->left <= update.left && rect->top <= update.top &&
                                rect->right >= update.right && rect->bottom >= update.bottom))
        {
            update = {};
            window->erase = false;
        }
        return TRUE;
    }

    BOOL WINAPI GetUpdateRect(HWND handle, LPRECT rect, BOOL erase)
    {
        RECT update = {};
        {
            WindowManager& state = WindowManager::Get();
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            // Copied before the erase, so the caller gets the area as it was on entry. This
            // function itself validates nothing.
            update = window->update;
        }
        if (EmptyRect(update))
        {
            update = {};
        }
        else if (erase)
        {
            EraseIfPending(handle);
        }
        if (rect != nullptr)
        {
            *rect = update;
        }
        return EmptyRect(update) ? FALSE : TRUE;
    }

    BOOL WINAPI RedrawWindow(HWND handle, const RECT* rect, void* region, UINT flags)
    {
        if (region != nullptr)
        {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        if (!IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The steps run in this order so that each sees the one before: RDW_INVALIDATE passes on
        // the erase request that RDW_ERASENOW then acts on, and RDW_UPDATENOW paints whatever area
        // is left after validation.
        if ((flags & RDW_INVALIDATE) != 0)
        {
            InvalidateRect(handle, rect, (flags & RDW_ERASE) != 0 ? TRUE : FALSE);
        }
        if ((flags & RDW_VALIDATE) != 0)
        {
            ValidateRect(handle, rect);
        }
        if ((flags & RDW_ERASENOW) != 0)
        {
            EraseIfPending(handle);
        }
        if ((flags & RDW_UPDATENOW) != 0)
        {
            UpdateWindow(handle);
        }
        return TRUE;
    }

    BOOL WINAPI UpdateWindow(HWND handle)
    {
        RECT update = {};
        {
            WindowManager& state = WindowManager::Get();
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            // A hidden window is not painted and its update area is kept, so a later call can
            // paint it once it is shown.
            if (!state.IsShown(*window))
            {
                return TRUE;
            }
            update = window->update;
        }
        if (!EmptyRect(update))
        {
            // The area is not cleared here. The window procedure has to validate it while handling
            // WM_PAINT, or the next UpdateWindow paints again.
            sim::CallProcedure(handle, WM_PAINT, 0, 0);
            sim::PresentWindow(handle);
        }
        return TRUE;
    }

    HDC WINAPI GetDC(HWND handle)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        if (handle == nullptr)
        {
            return ScreenDc();
        }
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return nullptr;
        }
        // A window with its own DC gets the same one each time. Other windows get a new entry per
        // call, which stays in dcs until ReleaseDC removes it, so each GetDC needs its ReleaseDC.
        if (window->ownDc != nullptr)
        {
            return window->ownDc;
        }
        HDC dc = reinterpret_cast<HDC>(state.NewHandle());
        auto context = std::make_unique<sim::DeviceContext>();
        context->window = handle;
        state.dcs[dc] = std::move(context);
        return dc;
    }

    int WINAPI ReleaseDC(HWND handle, HDC dc)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        if (dc == ScreenDc())
        {
            return 1;
        }
        Window* window = state.Find(handle);
        if (window != nullptr && window->ownDc == dc)
        {
            return 1;
        }
        auto it = state.dcs.find(dc);
        // Memory DCs belong to DeleteDC, and a window DC is released only through the window it
        // was taken from; a mismatch returns 0 and changes nothing.
        if (it == state.dcs.end() || it->second->memory || it->second->window != handle)
        {
            return 0;
        }
        state.dcs.erase(it);
        return 1;
    }

    int WINAPI GetDeviceCaps(HDC dc, int index)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // The DC is only checked for existence: the values come from the display settings and are
        // the same for screen, window and memory DCs.
        if (dc != ScreenDc() && FindDc(state, dc) == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        const sim::DisplaySettings& settings = sim::DisplaySettings::Current();
        switch (index)
        {
        case LOGPIXELSX:
        case LOGPIXELSY:
            return settings.dpi;
        case HORZRES:
            return settings.screen.right - settings.screen.left;
        case VERTRES:
            return settings.screen.bottom - settings.screen.top;
        case BITSPIXEL:
            // Matches the 32-bit pixels that bitmaps hold here.
            return 32;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }

    HDC WINAPI CreateCompatibleDC(HDC dc)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // Null and the screen DC are accepted as models. The model is only validated; nothing is
        // copied from it.
        if (dc != nullptr && dc != ScreenDc() && FindDc(state, dc) == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HDC memory = reinterpret_cast<HDC>(state.NewHandle());
        auto context = std::make_unique<sim::DeviceContext>();
        context->memory = true;
        state.dcs[memory] = std::move(context);
        return memory;
    }

    BOOL WINAPI DeleteDC(HDC dc)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        auto it = state.dcs.find(dc);
        if (it == state.dcs.end() || !it->second->memory)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Erasing the entry also ends its selection, after which DeleteObject accepts the bitmap
        // unless another DC still has it selected.
        state.dcs.erase(it);
        return TRUE;
    }

    HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        sim::DeviceContext* context = FindDc(state, dc);
        if (context == nullptr || object == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Only bitmaps are tracked. Another object, such as a brush, is accepted without being
        // stored and leaves the selected bitmap as it was.
        const bool bitmap = state.bitmaps.count(object) != 0;
        if (bitmap && !context->memory)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        HGDIOBJ previous = context->selected;
        if (bitmap)
        {
            context->selected = object;
        }
        // A memory DC starts with a 1x1 stock bitmap; answer a stand-in for it.
        return previous != nullptr ? previous : reinterpret_cast<HGDIOBJ>(kNullBrush + 0x100);
    }

    BOOL WINAPI DeleteObject(HGDIOBJ object)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        auto it = state.bitmaps.find(object);
        if (it == state.bitmaps.end())
        {
            const auto value = reinterpret_cast<ULONG_PTR>(object);
            // Stock brushes report success though nothing is freed; other handles without a bitmap
            // entry report FALSE.
            return value == kBlackBrush || value == kWhiteBrush || value == kNullBrush ? TRUE : FALSE;
        }
        for (auto& [dc, context] : state.dcs)
        {
            if (context->selected == object)
            {
                // Windows refuses to delete a bitmap still selected into a DC.
                return FALSE;
            }
        }
        state.bitmaps.erase(it);
        return TRUE;
    }

    int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        auto it = state.bitmaps.find(object);
        if (it == state.bitmaps.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (buffer == nullptr)
        {
            return sizeof(BITMAP);
        }
        if (size < static_cast<int>(sizeof(BITMAP)))
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // The row size is width times four, so a width of 3 gives 12 bytes with no padding. The
        // bits pointer refers to the live pixels and must not be used after DeleteObject.
        sim::BitmapObject& bitmap = *it->second;
        *static_cast<BITMAP*>(buffer) = {0, bitmap.width, bitmap.height,       bitmap.width * 4,
                                         1, 32,           bitmap.pixels.data()};
        return sizeof(BITMAP);
    }

    HGDIOBJ WINAPI GetStockObject(int index)
    {
        switch (index)
        {
        case BLACK_BRUSH:
            return reinterpret_cast<HGDIOBJ>(kBlackBrush);
        case WHITE_BRUSH:
            return reinterpret_cast<HGDIOBJ>(kWhiteBrush);
        case NULL_BRUSH:
            return reinterpret_cast<HGDIOBJ>(kNullBrush);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }

    BOOL WINAPI UpdateLayeredWindow(HWND handle, HDC, POINT* position, SIZE* size, HDC sourceDc,
                                    POINT* sourcePosition, COLORREF, BLENDFUNCTION* blend, DWORD flags)
    {
        RECT rect = {};
        {
            WindowManager& state = WindowManager::Get();
            std::lock_guard guard(state.lock);
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return FALSE;
            }
            // Only per-pixel alpha on a WS_EX_LAYERED window is supported; colour keys and opaque
            // updates are refused.
            if ((window->exStyle & WS_EX_LAYERED) == 0 || flags != ULW_ALPHA || blend == nullptr ||
                blend->BlendOp != AC_SRC_OVER || blend->AlphaFormat != AC_SRC_ALPHA)
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            rect = window->rect;
        }
        if (position != nullptr)
        {
            // OffsetRect keeps the size: {10, 10, 110, 60} moved to (30, 40) shifts by 20 and 30
            // to {30, 40, 130, 90}. The size is applied after this because right and bottom are
            // measured from the new corner.
            OffsetRect(&rect, position->x - rect.left, position->y - rect.top);
        }
        if (size != nullptr)
        {
            rect.right = rect.left + size->cx;
            rect.bottom = rect.top + size->cy;
        }
        // Runs without the lock and before the copy, so the loop below uses the surface dimensions
        // in force after the move.
        MoveWindow(handle, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
        {
            WindowManager& state = WindowManager::Get();
            std::lock_guard guard(state.lock);
            // Looked up again, since the window may have been destroyed while the lock was
            // released.
            Window* window = state.Find(handle);
            sim::DeviceContext* source = FindDc(state, sourceDc);
            if (window == nullptr || source == nullptr || !source->memory || source->selected == nullptr)
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // at() finds the bitmap because DeleteObject refuses one that is still selected.
            const sim::BitmapObject& bitmap = *state.bitmaps.at(source->selected);
            const POINT origin = sourcePosition != nullptr ? *sourcePosition : POINT{0, 0};
            const BYTE alpha = blend->SourceConstantAlpha;
            for (LONG y = 0; y < window->surfaceHeight; ++y)
            {
                for (LONG x = 0; x < window->surfaceWidth; ++x)
                {
                    const LONG sx = x + origin.x;
                    const LONG sy = y + origin.y;
                    std::uint32_t pixel = 0;
                    // Window pixels that fall outside the bitmap become 0, fully transparent. With
                    // origin (5, 0) and a bitmap 20 pixels wide, window columns 0 to 14 are filled
                    // from it.
                    if (sx >= 0 && sy >= 0 && sx < bitmap.width && sy < bitmap.height)
                    {
                        pixel = bitmap.pixels[static_cast<size_t>(sy) * bitmap.width + sx];
                    }
                    if (alpha != 255)
                    {
                        std::uint32_t scaled = 0;
                        for (int shift = 0; shift < 32; shift += 8)
                        {
                            // All four channels are scaled, alpha included, because the colours
                            // are already multiplied by alpha: a channel of 200 with
                            // SourceConstantAlpha 128 becomes 200 * 128 / 255 = 100, rounded down.
                            // A constant of 255 would change nothing, so the test above skips the
                            // work.
                            scaled |= (((pixel >> shift) & 0xFF) * alpha / 255) << shift;
                        }
                        pixel = scaled;
                    }
                    // Replaces the old pixel rather than blending with it.
                    window->surface[static_cast<size_t>(y) * window->surfaceWidth + x] = pixel;
                }
            }
        }
        sim::PresentWindow(handle);
        return TRUE;
    }

} // extern "C"
