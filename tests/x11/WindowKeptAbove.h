#pragma once
// Another program's window over part of the screen, for the tests and explorations on a desktop.

#include <X11/Xlib.h>

namespace sim
{
// Maps a window of the display's client at (x, y), width x height, filled by the server with
// background. A window manager is asked to keep it above normal windows (_NET_WM_STATE_ABOVE), to
// leave it where it is put, and never to give it the keyboard; an override-redirect one (a menu's
// way) passes no manager. Its structure's events are selected, so the caller can wait for the map.
::Window MapWindowKeptAbove(Display* display, int x, int y, unsigned int width, unsigned int height,
                            unsigned long background, bool overrideRedirect);
// Tells a manager to leave another program's window where the program put it, at (x, y), and
// whether to give it the keyboard.
void HintPlacedWindow(Display* display, ::Window window, int x, int y, bool takesKeyboard);
} // namespace sim
