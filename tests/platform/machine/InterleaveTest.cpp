// Seeded interleaving: off, a simulated thread runs until it blocks; with a seed, threads switch at
// the stand-ins' synchronisation calls, the same seed giving the same run.

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "tests/support/MachineFixture.h"
#include "win32/windows.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{

constexpr LONG kThreads = 3;
constexpr LONG kAdds = 20;

// Each thread adds to the total by reading it with one interlocked call and writing it back with
// another: an update is lost whenever another thread runs in between. The threads log who added.
struct Shared
{
    LONG volatile Total = 0;
    LONG volatile Logged = 0;
    LONG Log[kThreads * kAdds] = {};
};

struct Adder
{
    Shared* State;
    LONG Id;
};

DWORD WINAPI Add(LPVOID parameter)
{
    const auto* adder = static_cast<const Adder*>(parameter);
    Shared& s = *adder->State;
    for (LONG i = 0; i < kAdds; ++i)
    {
        const LONG seen = InterlockedCompareExchange(&s.Total, 0, 0);
        InterlockedExchange(&s.Total, seen + 1);
        s.Log[InterlockedIncrement(&s.Logged) - 1] = adder->Id;
    }
    return 0;
}

struct AddersRun
{
    LONG Total;
    std::vector<LONG> Log;
    ULONGLONG Steps;
};

class Interleave : public sim::MachineFixture
{
protected:
    AddersRun RunAdders(std::optional<ULONGLONG> seed)
    {
        sim::Machine& machine = Reboot();
        if (seed)
        {
            machine.GetScheduler().InterleaveBySeed(*seed);
        }
        Shared shared;
        Adder adders[kThreads];
        HANDLE threads[kThreads] = {};
        for (LONG t = 0; t < kThreads; ++t)
        {
            adders[t] = {&shared, t};
            threads[t] = CreateThread(nullptr, 0, &Add, &adders[t], 0, nullptr);
        }
        EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
        for (HANDLE thread : threads)
        {
            CloseHandle(thread);
        }
        return {shared.Total, std::vector<LONG>(shared.Log, shared.Log + shared.Logged),
                machine.GetScheduler().InterleaveSteps()};
    }
};

TEST_F(Interleave, OffEveryThreadRunsUntilItBlocks)
{
    const AddersRun run = RunAdders(std::nullopt);
    EXPECT_EQ(run.Total, kThreads * kAdds);
    ASSERT_EQ(run.Log.size(), static_cast<size_t>(kThreads * kAdds));
    for (size_t i = 0; i < run.Log.size(); ++i)
    {
        EXPECT_EQ(run.Log[i], static_cast<LONG>(i / kAdds)) << i;
    }
    EXPECT_EQ(run.Steps, 0u);
}

TEST_F(Interleave, ASeedInterleavesAtSynchronisationCallsAndRepeatsItsRun)
{
    bool lostUpdate = false;
    bool seedsDiffer = false;
    std::optional<std::vector<LONG>> first;
    for (ULONGLONG seed = 1; seed <= 16; ++seed)
    {
        SCOPED_TRACE(seed);
        const AddersRun run = RunAdders(seed);
        EXPECT_GT(run.Steps, 0u);
        ASSERT_EQ(run.Log.size(), static_cast<size_t>(kThreads * kAdds)) << "every add logged once";
        lostUpdate = lostUpdate || run.Total < kThreads * kAdds;
        seedsDiffer = seedsDiffer || (first && *first != run.Log);
        first = first ? first : run.Log;
        const AddersRun again = RunAdders(seed);
        EXPECT_EQ(again.Log, run.Log);
        EXPECT_EQ(again.Total, run.Total);
        EXPECT_EQ(again.Steps, run.Steps);
    }
    EXPECT_TRUE(lostUpdate) << "no seed ran a thread between another's read and write";
    EXPECT_TRUE(seedsDiffer);
}

} // namespace
