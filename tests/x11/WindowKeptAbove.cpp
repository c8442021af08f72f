/*
 * Creates and maps a plain top-level window, writing the hints a window manager reads before it
 * asks for the map. The hint writer also serves windows created elsewhere.
 */
#include "tests/x11/WindowKeptAbove.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace sim
{
::Window MapWindowKeptAbove(Display* display, int x, int y, unsigned int width, unsigned int height,
                            unsigned long background, bool overrideRedirect)
{
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = background;
    attributes.override_redirect = overrideRedirect ? True : False;
    const ::Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    // Selected before the map request, so the MapNotify cannot be missed.
    XSelectInput(display, window, StructureNotifyMask);
    XStoreName(display, window, "Another program");
    HintPlacedWindow(display, window, x, y, false);
    // Read by the manager as it takes the window: kept above normal windows, raised or not.
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&above), 1);
    XMapWindow(display, window);
    // Sends the queued requests without waiting for the server, so the window may not be viewable
    // yet on return.
    XFlush(display);
    return window;
}

void HintPlacedWindow(Display* display, ::Window window, int x, int y, bool takesKeyboard)
{
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | PWinGravity;
    size->x = x;
    size->y = y;
    // Static gravity makes (x, y) the place of the window's own area: a frame the manager adds
    // goes around it instead of shifting it by the frame's border and title.
    size->win_gravity = StaticGravity;
    XSetWMNormalHints(display, window, size);
    XFree(size);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint;
    hints->input = takesKeyboard ? True : False;
    XSetWMHints(display, window, hints);
    XFree(hints);
}
} // namespace sim
