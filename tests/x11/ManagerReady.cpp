// Waits until a window manager has taken the screen and serves it:
//   x11_manager_ready
// A client holds the root's substructure redirection (which a manager takes as it starts, and one
// client at most can), and a configure request for a window of this program's, which the manager
// gets in its turn, has been answered: its own loop runs. A manager may drop what it was sent while
// it starts (openbox does), so the request goes again until one is answered. Exits 0 then; 1 when
// the display does not open. No bound of its own: the caller watches the manager meanwhile
// (tests/x11/under-window-manager).

#include <X11/Xlib.h>
#include <cstdio>
#include <poll.h>

namespace
{

void AwaitTraffic(Display* display)
{
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, 20); // what another client changes reaches this one by no event
}

} // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "x11_manager_ready: the display does not open\n");
        return 1;
    }
    const ::Window root = DefaultRootWindow(display);
    // Every client's selections on the root, told without a request of ours that could take one.
    for (;;)
    {
        XWindowAttributes attributes = {};
        if (XGetWindowAttributes(display, root, &attributes) != 0 &&
            (attributes.all_event_masks & SubstructureRedirectMask) != 0)
        {
            break;
        }
        AwaitTraffic(display);
    }
    XSetWindowAttributes attributes = {};
    const ::Window probe =
        XCreateWindow(display, root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    XSelectInput(display, probe, StructureNotifyMask);
    for (unsigned polls = 0;; ++polls)
    {
        // Redirected to the manager, which configures it in its turn; a change, or no notice comes.
        if (polls % 10 == 0)
        {
            XResizeWindow(display, probe, 2 - (polls / 10) % 2, 1);
            XFlush(display);
        }
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == probe)
            {
                XCloseDisplay(display);
                return 0;
            }
        }
        AwaitTraffic(display);
    }
}
