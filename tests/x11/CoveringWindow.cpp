// Another program's window kept above part of the screen while a command runs:
//   x11_covering_window X Y WIDTH HEIGHT command [argument...]
// The window asks the window manager to keep it above the others (_NET_WM_STATE_ABOVE) and never
// takes the keyboard. The command starts once the window is shown; its exit status is this
// program's (1 when the window could not be shown).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{

// Waits, at most ten seconds, for the window to be mapped (by the manager, when there is one).
bool WaitUntilShown(Display* display, Window window)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, MapNotify, &event))
        {
            return true;
        }
        pollfd descriptor = {ConnectionNumber(display), POLLIN, 0};
        poll(&descriptor, 1, 100);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
    {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT command [argument...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "x11_covering_window: the display does not open\n");
        return 1;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const auto width = static_cast<unsigned int>(std::atoi(argv[3]));
    const auto height = static_cast<unsigned int>(std::atoi(argv[4]));
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = 0x00C08020; // the server paints it: no drawing of our own
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XSelectInput(display, window, StructureNotifyMask);
    XStoreName(display, window, "Another program");
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | PWinGravity;
    size->x = x;
    size->y = y;
    size->win_gravity = StaticGravity;
    XSetWMNormalHints(display, window, size);
    XFree(size);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint;
    hints->input = False;
    XSetWMHints(display, window, hints);
    XFree(hints);
    // Read by the manager as it takes the window: kept above normal windows, raised or not.
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&above), 1);
    XMapWindow(display, window);
    XFlush(display);
    if (!WaitUntilShown(display, window))
    {
        std::fprintf(stderr, "x11_covering_window: the window was not shown within 10 s\n");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0)
    {
        execvp(argv[5], argv + 5);
        std::perror("x11_covering_window: the command does not start");
        _exit(127);
    }
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    XCloseDisplay(display);
    if (!waited)
    {
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
