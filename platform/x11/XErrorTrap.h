#pragma once

// Counts the errors of a display's requests while it is set, rather than handing them to the
// handler set before (Xlib's own ends the process): for requests on other clients' windows, which
// may go at any moment, and for requests the server may refuse (a focus given to a window that is
// not viewable). The handler is put back in front at each trap, should another have replaced it
// meanwhile. Any thread; traps on one display nest.

struct _XDisplay;

namespace sim
{

class XErrorTrap
{
public:
    explicit XErrorTrap(_XDisplay* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Whether a request made since the trap was set failed (a round trip).
    bool Failed();

private:
    _XDisplay* m_Display;
    unsigned long m_First = 0;
    bool m_Failed = false;

    friend struct XErrorTrapHandler;
};

} // namespace sim
