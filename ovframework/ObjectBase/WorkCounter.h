#pragma once

// A process-wide count of some work (steps of a walk, slots moved, bytes asked for) that tests read
// at two sizes to prove how a cost grows. It is added to on hot paths, so an add is a plain load and
// store rather than a locked instruction: adds made at the same moment on two processors may lose
// one, which a statistic can afford (the machine's threads run one at a time, so tests count
// exactly).

#include <atomic>
#include <cstdint>

namespace OV
{
class WorkCounter
{
public:
    void Add(std::uint64_t amount)
    {
        m_Value.store(m_Value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    std::uint64_t Get() const { return m_Value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_Value{0};
};
} // namespace OV
