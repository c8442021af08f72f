#pragma once

// GoogleTest fixture: a fresh simulated machine in virtual time for every test, torn down after
// it. At the end it fails the test for a bug check no one collected and for what the verifier
// would report at driver unload (pool, remove locks, timers, DPCs, work items).

#include "machine/BugCheck.h"
#include "machine/Machine.h"

#include <functional>
#include <gtest/gtest.h>

namespace sim
{

class MachineFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The configuration SetUp boots with; override to change it.
    virtual MachineConfig Config() const { return {}; }

    Machine& TheMachine() { return *m_Machine; }
    // Shuts the machine down and boots a fresh one (table rows that each need a clean machine).
    Machine& Reboot(const MachineConfig& config);
    Machine& Reboot() { return Reboot(Config()); }

    void RunForMs(LONGLONG ms) { m_Machine->RunForMs(ms); }
    void RunUntilIdle() { m_Machine->RunUntilIdle(); }
    LONGLONG NowMs() const { return m_Machine->Now() / 10000; }

    // Runs action and answers the bug check it raised (directly or through the machine); fails
    // the test when none came. The machine is rebooted afterwards: a bug check halts it.
    BugCheck ExpectBugCheck(const std::function<void()>& action);
    // Skips the end-of-test leak checks (for tests that stop half-way on purpose).
    void SkipLeakCheck() { m_CheckLeaks = false; }

private:
    Machine* m_Machine = nullptr;
    bool m_CheckLeaks = true;
};

} // namespace sim
