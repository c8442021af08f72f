/*
 * Keeps one atomic countdown per kind of fault: a Fail call replaces the count, each successful
 * Consume call takes one off, and Clear zeroes the three one after another.
 */
#include "ks/KsFaults.h"

#include <atomic>

namespace sim
{

namespace
{

std::atomic<ULONG> g_BagFailures{0};
std::atomic<ULONG> g_FactoryFailures{0};
std::atomic<ULONG> g_ClassStateFailures{0};

bool Consume(std::atomic<ULONG>& counter)
{
    ULONG left = counter.load();
    while (left > 0)
    {
        // A failed exchange reloads left with the current count, so a racing caller tries again
        // and zero is never decremented: with 1 left, one of two callers gets true.
        if (counter.compare_exchange_weak(left, left - 1))
        {
            return true;
        }
    }
    return false;
}

} // namespace

void KsFaults::FailBagAdds(ULONG count)
{
    g_BagFailures.store(count);
}

void KsFaults::FailFactoryCreates(ULONG count)
{
    g_FactoryFailures.store(count);
}

void KsFaults::FailClassStates(ULONG count)
{
    g_ClassStateFailures.store(count);
}

void KsFaults::Clear()
{
    g_BagFailures.store(0);
    g_FactoryFailures.store(0);
    g_ClassStateFailures.store(0);
}

bool KsFaults::ConsumeBagFailure()
{
    return Consume(g_BagFailures);
}

bool KsFaults::ConsumeFactoryFailure()
{
    return Consume(g_FactoryFailures);
}

bool KsFaults::ConsumeClassStateFailure()
{
    return Consume(g_ClassStateFailures);
}

} // namespace sim
