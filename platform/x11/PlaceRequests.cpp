#include "x11/PlaceRequests.h"

#include <algorithm>

namespace sim
{

void PlaceRequests::Asked(unsigned long serial)
{
    m_Previous = m_Latest;
    m_Latest = serial;
}

void PlaceRequests::CaughtUp(unsigned long serial)
{
    m_CaughtUp = std::max(m_CaughtUp, serial);
}

bool PlaceRequests::Unmanaged(unsigned long serial, bool went)
{
    const bool lost = went && Outstanding(m_Latest);
    CaughtUp(serial);
    return lost;
}

bool PlaceRequests::Overtaken(unsigned long serial) const
{
    // A notice from before the latest request is the screen's own change or an earlier request's
    // answer: the screen takes the latest after it. Without a manager this tells every answer, as
    // the server's notice carries its own request's serial.
    if (serial < m_Latest)
    {
        return true;
    }
    // While the request before the latest is outstanding, the manager is still answering replaced
    // ones; the latest comes after.
    return Outstanding(m_Previous);
}

} // namespace sim
