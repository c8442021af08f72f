#include "x11/PlaceRequests.h"

namespace sim
{

void PlaceRequests::Asked(const Place& place, unsigned long serial)
{
    m_Requests.push_back({place, serial});
    if (m_Requests.size() > kKept)
    {
        m_Requests.pop_front();
    }
}

bool PlaceRequests::Overtaken(const Place& place, unsigned long serial)
{
    if (m_Requests.empty())
    {
        return false;
    }
    // An answer comes after its request: the newest request it can answer is the one it answers.
    for (auto request = m_Requests.rbegin(); request != m_Requests.rend(); ++request)
    {
        if (request->place == place && request->serial <= serial)
        {
            const bool latest = request == m_Requests.rbegin();
            // Requests before the one answered are answered, or never will be.
            m_Requests.erase(m_Requests.begin(), latest ? std::prev(m_Requests.end()) : request.base());
            return !latest;
        }
    }
    // The screen's own change, from before the latest request: the screen takes that one after.
    return serial < m_Requests.back().serial;
}

} // namespace sim
