#pragma once

// The simulated user-mode process: its word size (which registry view it sees by default and what
// IoIs32bitProcess answers for its requests) and the machine services its Win32 calls reach.
// Settings return to their defaults (64-bit) when a new machine boots.

#include "machine/Registry.h"

namespace sim
{

class Win32Process
{
public:
    static Win32Process& Current();

    unsigned WordSizeBits() const;
    // 32 or 64.
    void SetWordSizeBits(unsigned bits);
    RegistryView OwnRegistryView() const;

    // The running machine's hive.
    Registry& Hive();

private:
    Win32Process() = default;
};

// timeBeginPeriod calls not yet matched by timeEndPeriod.
int TimerPeriodRequests();
// TerminateThread calls so far (tests expect none).
int TerminateThreadCalls();
// Blocks of the process heap allocated and not yet freed (a leak shows as a count that stays up).
LONG HeapBlocksInUse();

} // namespace sim
