/*
 * Ties one booted machine to each test through m_Machine, which SetUp, Reboot and ExpectBugCheck
 * set anew. A bug check reaches the fixture either thrown or held by the scheduler, and taking it
 * from the scheduler keeps TearDown from reporting it as uncollected.
 */
#include "tests/support/MachineFixture.h"

#include "kernel/Kernel.h"
#include "machine/Scheduler.h"

#include <cstdlib>

namespace sim
{

void MachineFixture::SetUp()
{
    // Tests keep their windows in memory, a display or not.
    setenv("Q6M_NO_X11", "1", 0);
    m_Machine = &Machine::Boot(Config());
}

void MachineFixture::TearDown()
{
    if (Machine::IsRunning())
    {
        if (auto bugCheck = m_Machine->GetScheduler().TakeBugCheck())
        {
            ADD_FAILURE() << "uncollected " << bugCheck->what();
        }
        else if (m_CheckLeaks)
        {
            std::string leaks = m_Machine->GetKernel().Leaks();
            EXPECT_TRUE(leaks.empty()) << "verifier at the end of the test:\n" << leaks;
        }
    }
    Machine::Shutdown();
    m_Machine = nullptr;
}

Machine& MachineFixture::Reboot(const MachineConfig& config)
{
    m_Machine = &Machine::Boot(config);
    return *m_Machine;
}

BugCheck MachineFixture::ExpectBugCheck(const std::function<void()>& action)
{
    std::optional<BugCheck> caught;
    try
    {
        action();
        caught = m_Machine->GetScheduler().TakeBugCheck();
    }
    catch (const BugCheck& bugCheck)
    {
        caught = bugCheck;
    }
    // The bug check is taken before this boot, which replaces the machine whose scheduler held it.
    Reboot();
    if (!caught)
    {
        ADD_FAILURE() << "no bug check";
        return BugCheck(0, 0, 0, 0, 0, "none");
    }
    return *caught;
}

} // namespace sim
