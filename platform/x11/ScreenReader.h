#pragma once

// Reads what the screen shows of one X window: its pixels where it lies on the screen and under no
// other client's window that shows pixels (a window manager's frames included), read from the root
// with the server held, so that the stacking, the places and the pixels are of one moment. Called
// from the machine's thread that holds it, on the mirror's connection.

#include "win32/UserHarness.h"

#include <functional>
#include <vector>

struct _XDisplay;

namespace sim
{

class ScreenReader
{
public:
    explicit ScreenReader(_XDisplay* display) : m_Display(display) {}

    // What the screen shows of xWindow; empty when it is not viewable. whileHeld runs while the
    // server is held, the errors of its requests counted as the read's: a failed read leaves every
    // pixel unseen and says so.
    ScreenView Read(unsigned long xWindow, const std::function<void()>& whileHeld);

private:
    // The places of the windows stacked above the top-level window (a manager's frame) holding
    // xWindow, of every client; the server is held by the caller.
    std::vector<RECT> WindowsAbove(unsigned long xWindow, unsigned long root);

    _XDisplay* m_Display;
};

} // namespace sim
