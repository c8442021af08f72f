#include "x11/PlaceRequests.h"

#include <algorithm>

namespace sim
{

void PlaceRequests::Asked(const Place& place, unsigned long serial)
{
    if (m_Count == kKept)
    {
        Drop(1);
    }
    m_Requests[m_Count++] = {place, serial};
}

bool PlaceRequests::Overtaken(const Place& place, unsigned long serial)
{
    if (m_Count == 0)
    {
        return false;
    }
    // An answer comes after its request: the newest request it can answer is the one it answers.
    for (size_t index = m_Count; index-- > 0;)
    {
        const Request& request = m_Requests[index];
        if (request.place == place && request.serial <= serial)
        {
            const bool latest = index == m_Count - 1;
            // Requests before the one answered are answered, or never will be.
            Drop(latest ? index : index + 1);
            return !latest;
        }
    }
    // The screen's own change, from before the latest request: the screen takes that one after.
    return serial < m_Requests[m_Count - 1].serial;
}

void PlaceRequests::Drop(size_t count)
{
    std::copy(m_Requests.begin() + static_cast<std::ptrdiff_t>(count),
              m_Requests.begin() + static_cast<std::ptrdiff_t>(m_Count), m_Requests.begin());
    m_Count -= count;
}

} // namespace sim
