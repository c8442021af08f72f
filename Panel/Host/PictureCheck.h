#pragma once

// Whether the main window shows the picture of its state: its controls drawn afresh, whole, by a
// new renderer of the kind the window draws with, into a hidden window of its client size (what a
// window freshly started in this state shows), held pixel for pixel against the window's own
// surface and, with a screen, against what the screen shows of it. A frozen, shifted, cut or
// stale picture differs from the fresh one; so does a window left with a region to paint once
// the program has worked through its queue, and a screen that shows none of the window. A
// minimised window must show nothing on the screen. The fresh picture shares the faults of the
// control tree it is drawn from: the tour holds the window's picture against a stored one too.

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
// What the screen showed of a window, the pixels it did not show (another window's, or off the
// screen) in magenta, which the panel never draws; empty when it gave none.
Picture PictureOf(const sim::ScreenView& screen);

// How a window whose client area lies at client (screen coordinates) departs from fresh, one line
// each; empty when it does not: its surface (shown) in size and colour, and, when the screen shows
// it, the place the screen puts it and the colour of the pixels seen there; a screen that saw none
// of them (a failed read, the window wholly covered or off the screen) compared nothing and says
// so. Alpha is not compared.
std::vector<std::string> Departures(const Picture& fresh, const Picture& shown, const RECT& client,
                                    const std::optional<sim::ScreenView>& screen);
// How actual departs from expected (named as the line gives it, "the one before the operation") in
// size or colour, one line each; empty when it shows the same.
std::vector<std::string> Changes(const Picture& expected, const Picture& actual,
                                 const std::string& expectedName);

class PictureCheck
{
public:
    // User-interface thread, at an idle pass (the queue worked through): copies what the window
    // shows and notes what it still has to paint and whether it is active, then draws it afresh.
    void Take(OV::LRootWindow& root, HWND window);
    // What the screen shows of the window; from a machine thread, before or after Take. onScreen:
    // the windows are on a screen, so one it does not show is seen by nobody.
    void ReadScreen(HWND window, bool onScreen);

    // How the window departs from the fresh picture, one line each; empty when it does not. A
    // minimised window departs when the screen still shows it.
    std::vector<std::string> Differences() const;
    bool Minimised() const { return m_Minimised; }
    bool Active() const { return m_Active; }
    const Picture& Fresh() const { return m_Fresh; }
    const Picture& Shown() const { return m_Shown; }
    const std::optional<sim::ScreenView>& Screen() const { return m_Screen; }

private:
    Picture m_Fresh;
    Picture m_Shown;
    RECT m_Client = {}; // on the screen
    RECT m_Unpainted = {};
    bool m_Minimised = false;
    bool m_Active = false;
    bool m_OnScreen = false;
    // Why no fresh picture could be drawn; empty when it was.
    std::string m_NoFresh;
    std::optional<sim::ScreenView> m_Screen;
};
} // namespace pexlo
