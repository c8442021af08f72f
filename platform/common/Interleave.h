#pragma once

// Seeded interleaving of the simulated machine (machine/Scheduler.h): the synchronisation calls of
// the stand-ins are points where the running simulated thread may hand the processor to another.
// Off unless a test turns it on; then the check below is one relaxed load.

namespace sim
{

// Set while the running machine interleaves by seed.
extern bool g_Interleaving;
// May switch to another runnable thread (seeded mode only).
void InterleaveSlow();

inline void InterleavePoint()
{
    if (__atomic_load_n(&g_Interleaving, __ATOMIC_RELAXED))
    {
        InterleaveSlow();
    }
}

// A stand-in holding a lock of its own (a std::mutex the scheduler does not know) calls the
// platform inside this scope: switching there would leave the next thread blocked on that lock.
class InterleaveShield
{
public:
    InterleaveShield();
    ~InterleaveShield();
    InterleaveShield(const InterleaveShield&) = delete;
    InterleaveShield& operator=(const InterleaveShield&) = delete;
};

} // namespace sim
