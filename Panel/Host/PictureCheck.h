#pragma once

// Whether the main window shows the picture of its state: its controls drawn afresh, whole, by a
// new renderer of the kind the window draws with, into a hidden window of its client size (what a
// window freshly started in this state shows), held pixel for pixel against the window's own
// surface and, with a screen, against what the screen shows of it. A frozen, shifted, cut or
// stale picture differs from the fresh one.

#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OV
{
class LRootWindow;
}

namespace pexlo
{
// 0xAARRGGBB words, top-down.
struct Picture
{
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;
};

// A copy of the window's client pixels (empty when it has none).
Picture PictureOf(HWND window);

class PictureCheck
{
public:
    // User-interface thread: paints what the window has pending, then draws it afresh and copies
    // what it shows.
    void Take(OV::LRootWindow& root, HWND window);
    // What the screen shows of the window; from a machine thread, after Take.
    void ReadScreen(HWND window);

    // How the window departs from the fresh picture, one line each; empty when it does not. A
    // minimised window shows nothing to compare.
    std::vector<std::string> Differences() const;
    const Picture& Fresh() const { return m_Fresh; }

private:
    Picture m_Fresh;
    Picture m_Shown;
    RECT m_Client = {}; // on the screen
    bool m_Minimised = false;
    std::optional<sim::ScreenView> m_Screen;
};
} // namespace pexlo
