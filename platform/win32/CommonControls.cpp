/*
 * Runs the progress bar as a window procedure and registers it next to the plain static class.
 * PBM_ messages change range, position, step or colour in the Window record under the manager's
 * lock, and those that can alter the picture also invalidate the window. A later WM_PAINT turns
 * the record into pixels.
 */
#include "win32/CommCtrl.h"
#include "win32/WindowManager.h"

#include <algorithm>

// The predefined classes: "STATIC" (paints nothing of its own) and comctl32's progress bar, which
// paints its bar into its surface.

namespace
{

using sim::Window;
using sim::WindowManager;

constexpr std::uint32_t kTrack = 0xFFE6E6E6;
constexpr std::uint32_t kDefaultBar = 0xFF06B025;

// COLORREF keeps red in its low byte, while a surface pixel has alpha on top, then red, green and
// blue: 0x00563412 becomes 0xFF123456.
std::uint32_t ToPixel(COLORREF colour)
{
    return 0xFF000000 | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

void PaintBar(Window& window)
{
    const LONG width = window.surfaceWidth;
    // An empty range counts as 1 so that the division below stays defined. The product is taken in
    // 64 bits because position times width can exceed 32. With range 0 to 200, position 50 and
    // width 120, 30 columns are filled.
    const LONG span = std::max(window.rangeMax - window.rangeMin, 1);
    const LONG filled =
        static_cast<LONG>(static_cast<LONGLONG>(window.position - window.rangeMin) * width / span);
    const std::uint32_t bar = window.barColor == CLR_DEFAULT ? kDefaultBar : ToPixel(window.barColor);
    for (LONG y = 0; y < window.surfaceHeight; ++y)
    {
        for (LONG x = 0; x < width; ++x)
        {
            window.surface[static_cast<size_t>(y) * width + x] = x < filled ? bar : kTrack;
        }
    }
}

LRESULT CALLBACK ProgressProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowManager& state = WindowManager::Get();
    std::unique_lock guard(state.lock);
    Window* window = state.Find(handle);
    if (window == nullptr)
    {
        return 0;
    }
    LRESULT previous = 0;
    switch (message)
    {
    case PBM_SETRANGE:
        previous = MAKELONG(window->rangeMin, window->rangeMax);
        // Both limits travel in lParam, low word first: 0x00640000 means 0 to 100. The old
        // position is then pulled into the new range.
        window->rangeMin = LOWORD(lParam);
        window->rangeMax = HIWORD(lParam);
        window->position = std::clamp(window->position, window->rangeMin, window->rangeMax);
        break;
    case PBM_SETPOS:
        previous = window->position;
        window->position = std::clamp(static_cast<int>(wParam), window->rangeMin, window->rangeMax);
        break;
    case PBM_SETSTEP:
        previous = window->step;
        window->step = static_cast<int>(wParam);
        return previous;
    case PBM_STEPIT:
        previous = window->position;
        window->position += window->step;
        // With range 0 to 100 and step 10, position 95 goes to 105 and lands on 5.
        if (window->position > window->rangeMax)
        {
            // The bar starts over, as the control does.
            window->position = window->rangeMin + (window->position - window->rangeMax);
        }
        break;
    case PBM_GETPOS:
        return window->position;
    case PBM_SETBARCOLOR:
        previous = static_cast<LRESULT>(window->barColor);
        window->barColor = static_cast<COLORREF>(lParam);
        break;
    case WM_PAINT:
        PaintBar(*window);
        window->update = {};
        window->erase = false;
        return 0;
    default:
        // DefWindowProcW takes the same lock for some messages, so it must be free by then.
        guard.unlock();
        return DefWindowProcW(handle, message, wParam, lParam);
    }
    state.Invalidate(*window, nullptr, false);
    return previous;
}

} // namespace

namespace sim
{

void RegisterSystemClasses(WindowManager& state)
{
    state.classes[u"STATIC"] = {u"STATIC", 0, &DefWindowProcW};
    state.classes[u"MSCTLS_PROGRESS32"] = {u"msctls_progress32", CS_HREDRAW | CS_VREDRAW, &ProgressProc};
}

} // namespace sim
