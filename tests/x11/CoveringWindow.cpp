// Another program's window kept above part of the screen while a command runs:
//   x11_covering_window X Y WIDTH HEIGHT command [argument...]
// The window asks the window manager to keep it above the others (_NET_WM_STATE_ABOVE) and never
// takes the keyboard. The command starts once the window is shown; its exit status is this
// program's.

#include "tests/x11/WindowKeptAbove.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
    // The server paints it: no drawing of our own.
    const ::Window window =
        sim::MapWindowKeptAbove(display, std::atoi(argv[1]), std::atoi(argv[2]),
                                static_cast<unsigned int>(std::atoi(argv[3])),
                                static_cast<unsigned int>(std::atoi(argv[4])), 0x00C08020, false);
    // Shown once mapped, by the manager when there is one.
    XEvent event = {};
    do
    {
        XWindowEvent(display, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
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
