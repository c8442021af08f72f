#pragma once

// Every order of a model's moves from a start, depth first, each world once: the first fault a
// move or a world shows, with the moves that led there. A model offers the moves a world allows
// (Moves) and checks each world once its moves were tried (Check). The models of the X mirror's
// dealings with a server and a window manager (the windows' states, their focus, their places)
// stand on it.

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace sim
{

template <class World, class Hash>
class OrderExplorer
{
public:
    // What a move does to a world; a fault it shows goes to fault.
    using Effect = std::function<void(World& world, std::string& fault)>;
    using Offer = std::function<void(const char* what, const Effect& effect)>;

    virtual ~OrderExplorer() = default;

    // Empty when no order from start shows a fault.
    std::string FirstFault(const World& start)
    {
        m_Visited.clear();
        m_Trace.clear();
        m_Failure.clear();
        Explore(start, 0);
        return m_Failure;
    }

protected:
    explicit OrderExplorer(size_t depth) : m_Depth(depth) {}

    virtual void Moves(const World& world, const Offer& offer) = 0;
    // The fault of a world whose moves were tried (moved: it had one); empty for none.
    virtual std::string Check(const World& world, bool moved) = 0;

private:
    void Explore(const World& world, size_t depth)
    {
        if (!m_Failure.empty() || !m_Visited.insert(world).second)
        {
            return;
        }
        if (depth > m_Depth)
        {
            Fail("no end after " + std::to_string(m_Depth) + " moves");
            return;
        }
        bool moved = false;
        Moves(world, [&](const char* what, const Effect& effect) {
            moved = true;
            World next = world;
            m_Trace.push_back(what);
            std::string fault;
            effect(next, fault);
            if (!fault.empty())
            {
                Fail(fault);
            }
            else
            {
                Explore(next, depth + 1);
            }
            m_Trace.pop_back();
        });
        if (m_Failure.empty())
        {
            if (const std::string fault = Check(world, moved); !fault.empty())
            {
                Fail(fault);
            }
        }
    }

    void Fail(const std::string& what)
    {
        if (!m_Failure.empty())
        {
            return;
        }
        m_Failure = what + "; moves:";
        for (const char* step : m_Trace)
        {
            m_Failure += std::string(" ") + step + ",";
        }
    }

    size_t m_Depth;
    std::unordered_set<World, Hash> m_Visited;
    std::vector<const char*> m_Trace;
    std::string m_Failure;
};

} // namespace sim
