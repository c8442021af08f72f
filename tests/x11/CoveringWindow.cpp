// Other programs' windows above part of the screen while a command runs:
//   x11_covering_window X Y WIDTH HEIGHT [--moving X Y WIDTH HEIGHT DX DY] command [argument...]
// The first window asks the window manager to keep it above the others (_NET_WM_STATE_ABOVE) and
// never takes the keyboard. With --moving a second one, which no manager handles (as a menu), goes
// round every kStepMs while the command runs: moved by (DX, DY), moved back, closed, opened again,
// so the windows below it are uncovered and have to draw what shows again (Expose); kept within
// a window below, it never covers all of it. The command starts once the windows are shown; its exit
// status is this program's.

#include "tests/x11/WindowKeptAbove.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr long kStepMs = 300;

struct Moving
{
    int x;
    int y;
    unsigned int width;
    unsigned int height;
    int dx;
    int dy;
};

// Maps a window and waits until it is shown (by the manager, when there is one and it is asked).
::Window Shown(Display* display, int x, int y, unsigned int width, unsigned int height,
               unsigned long background, bool overrideRedirect)
{
    const ::Window window =
        sim::MapWindowKeptAbove(display, x, y, width, height, background, overrideRedirect);
    XEvent event = {};
    do
    {
        XWindowEvent(display, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    return window;
}

// Waits for the child while the moving window goes round; its wait status, or -1.
int WaitGoingRound(Display* display, pid_t child, const Moving* moving, ::Window window)
{
    int status = 0;
    for (unsigned step = 0;; ++step)
    {
        const pid_t ended = waitpid(child, &status, moving != nullptr ? WNOHANG : 0);
        if (ended == child)
        {
            return status;
        }
        if (ended < 0)
        {
            return -1;
        }
        const timespec pause = {0, kStepMs * 1000000};
        nanosleep(&pause, nullptr);
        switch (step % 4)
        {
        case 0:
            XMoveWindow(display, window, moving->x + moving->dx, moving->y + moving->dy);
            break;
        case 1:
            XMoveWindow(display, window, moving->x, moving->y);
            break;
        case 2:
            XDestroyWindow(display, window);
            break;
        default:
            window = sim::MapWindowKeptAbove(display, moving->x, moving->y, moving->width, moving->height,
                                             0x002080C0, true);
            break;
        }
        // Its notices are read by nobody: they go.
        XSync(display, True);
    }
}
} // namespace

int main(int argc, char** argv)
{
    int command = 5;
    Moving moving = {};
    const bool moves = argc > 5 && std::strcmp(argv[5], "--moving") == 0;
    if (moves)
    {
        command = 12;
    }
    if (argc <= command)
    {
        std::fprintf(stderr,
                     "usage: %s X Y WIDTH HEIGHT [--moving X Y WIDTH HEIGHT DX DY] command [argument...]\n",
                     argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "x11_covering_window: the display does not open\n");
        return 1;
    }
    // The server paints them: no drawing of our own.
    Shown(display, std::atoi(argv[1]), std::atoi(argv[2]), static_cast<unsigned int>(std::atoi(argv[3])),
          static_cast<unsigned int>(std::atoi(argv[4])), 0x00C08020, false);
    ::Window round = 0;
    if (moves)
    {
        moving = {std::atoi(argv[6]),
                  std::atoi(argv[7]),
                  static_cast<unsigned int>(std::atoi(argv[8])),
                  static_cast<unsigned int>(std::atoi(argv[9])),
                  std::atoi(argv[10]),
                  std::atoi(argv[11])};
        round = Shown(display, moving.x, moving.y, moving.width, moving.height, 0x002080C0, true);
    }
    const pid_t child = fork();
    if (child == 0)
    {
        execvp(argv[command], argv + command);
        std::perror("x11_covering_window: the command does not start");
        _exit(127);
    }
    const int status = child > 0 ? WaitGoingRound(display, child, moves ? &moving : nullptr, round) : -1;
    XCloseDisplay(display);
    if (status < 0)
    {
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
