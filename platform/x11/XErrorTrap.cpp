#include "x11/XErrorTrap.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <mutex>
#include <vector>

namespace sim
{

struct XErrorTrapHandler
{
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<XErrorTrap*>& Traps()
    {
        static std::vector<XErrorTrap*> traps;
        return traps;
    }
    static XErrorHandler& Previous()
    {
        static XErrorHandler previous = nullptr;
        return previous;
    }
    // Called by Xlib with the display locked, on the thread that read the error.
    static int Handle(Display* display, XErrorEvent* error)
    {
        XErrorHandler previous = nullptr;
        {
            std::lock_guard guard(Lock());
            // The innermost trap of the display that was set before the request.
            const auto& traps = Traps();
            for (auto trap = traps.rbegin(); trap != traps.rend(); ++trap)
            {
                if ((*trap)->m_Display == display && error->serial >= (*trap)->m_First)
                {
                    (*trap)->m_Failed = true;
                    return 0;
                }
            }
            previous = Previous();
        }
        return previous != nullptr ? previous(display, error) : 0;
    }
};

XErrorTrap::XErrorTrap(Display* display) : m_Display(display)
{
    std::lock_guard guard(XErrorTrapHandler::Lock());
    m_First = NextRequest(display);
    if (const XErrorHandler current = XSetErrorHandler(&XErrorTrapHandler::Handle);
        current != &XErrorTrapHandler::Handle)
    {
        XErrorTrapHandler::Previous() = current;
    }
    XErrorTrapHandler::Traps().push_back(this);
}

XErrorTrap::~XErrorTrap()
{
    XSync(m_Display, False); // the errors of the requests made meanwhile are this trap's
    std::lock_guard guard(XErrorTrapHandler::Lock());
    auto& traps = XErrorTrapHandler::Traps();
    traps.erase(std::find(traps.begin(), traps.end(), this));
}

bool XErrorTrap::Failed()
{
    XSync(m_Display, False);
    std::lock_guard guard(XErrorTrapHandler::Lock());
    return m_Failed;
}

} // namespace sim
