/*
 * Checks two objects that run a worker on their own thread: one runs it when a gate event is set,
 * the other when Trigger is called. CountingWorker counts its runs and can be held inside Run by
 * an event, which lets a test act while a run is in progress. Signals that arrive during a run
 * merge into one, whereas a Trigger during a run is refused. Reference counts show that the worker
 * is let go afterwards, and an exception from a worker must surface instead of ending the loop
 * quietly.
 */
#include "ovframework/System/EventGatedThreader.h"
#include "ovframework/System/RetriggerableThreader.h"
#include "tests/support/MachineFixture.h"
#include "win32/Win32Process.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using EventGatedThreaderTest = sim::MachineFixture;
using RetriggerableThreaderTest = sim::MachineFixture;

// Counts its runs; while a hold event is given, each run waits for it.
class CountingWorker : public OV::LThreadWorker
{
public:
    OV::OVRESULT Run(const OV::ConstRCPtr<OV::LRefCountedObject>& parameters) override
    {
        // Counted on entry, before the wait, so a run that is being held already shows in the
        // count.
        ++runs;
        // A raw pointer kept for comparing identity; it adds no reference to the parameters.
        lastParameters = parameters.Get();
        if (hold != nullptr)
        {
            hold->Wait(INFINITE);
        }
        return 0;
    }

    int runs = 0;
    const OV::LRefCountedObject* lastParameters = nullptr;
    OV::Event* hold = nullptr;
};

TEST_F(EventGatedThreaderTest, SetsDuringARunCollapseIntoOneMoreRun)
{
    // Built with false, the event stays signalled after Set, so one Set lets both the held run and
    // the one after it pass.
    OV::Event hold(false);
    OV::RCPtr<CountingWorker> worker(new CountingWorker);
    worker->hold = &hold;
    OV::RCPtr<OV::LEvent> gate(new OV::LEvent);
    OV::RCPtr<OV::LRefCountedObject> parameters(new OV::LRefCountedObject);
    int terminations = sim::TerminateThreadCalls();
    {
        OV::RCPtr<OV::LEventGatedThreader> threader(
            new OV::LEventGatedThreader(gate, worker, parameters, OV::Thread::kPriorityNormal));
        RunUntilIdle();
        EXPECT_EQ(worker->runs, 0);

        gate->Set();
        RunUntilIdle();
        EXPECT_EQ(worker->runs, 1);
        EXPECT_EQ(worker->lastParameters, parameters.Get());
        // The first run is still held, so nobody takes these signals. The gate keeps one of the
        // three, which makes two runs in total and not four.
        gate->Set();
        gate->Set();
        gate->Set();
        hold.Set();
        RunUntilIdle();
        EXPECT_EQ(worker->runs, 2);
        // The hold is closed again so that an unwanted third run would stay stuck and hinder the
        // clean stop checked below; the count must remain 2.
        hold.Reset();
        RunForMs(100);
        EXPECT_EQ(worker->runs, 2);
    }
    // Stopped cleanly: nothing was given up and the loop let go of the worker.
    EXPECT_EQ(sim::TerminateThreadCalls(), terminations);
    // The one reference left is the test's own; the same goes for the gate.
    EXPECT_EQ(worker->GetReferenceCount(), 1);
    EXPECT_EQ(gate->GetReferenceCount(), 1);
}

TEST_F(RetriggerableThreaderTest, RefusesATriggerWhileARunIsPending)
{
    OV::Event hold(false);
    OV::RCPtr<CountingWorker> worker(new CountingWorker);
    worker->hold = &hold;
    OV::RetriggerableThreader threader(u"discovery");
    EXPECT_EQ(threader.Trigger(worker, nullptr, OV::Thread::kPriorityNormal), 0);
    // Refused even though the first run hasn't begun: a trigger counts as pending from the moment
    // it is accepted.
    EXPECT_EQ(threader.Trigger(worker, nullptr, OV::Thread::kPriorityNormal), E_FAIL);
    RunUntilIdle();
    EXPECT_EQ(worker->runs, 1);
    EXPECT_TRUE(threader.IsPending());
    EXPECT_EQ(threader.Trigger(worker, nullptr, OV::Thread::kPriorityNormal), E_FAIL);
    hold.Set();
    RunUntilIdle();
    EXPECT_FALSE(threader.IsPending());
    // The loop dropped the worker after its run.
    EXPECT_EQ(worker->GetReferenceCount(), 1);
    worker->hold = nullptr;
    // Once the run is over the same object accepts a new trigger, here with another priority.
    EXPECT_EQ(threader.Trigger(worker, nullptr, OV::Thread::kPriorityHighest), 0);
    RunUntilIdle();
    EXPECT_EQ(worker->runs, 2);
}

TEST_F(RetriggerableThreaderTest, ToStringAnswersTheName)
{
    const char16_t* names[] = {u"engine", u""};
    for (const char16_t* name : names)
    {
        OV::RetriggerableThreader threader(name);
        EXPECT_TRUE(threader.ToString() == name);
    }
}

// Carries the owner of the threader to another thread, so that its destructor can block there
// while the test goes on.
struct Destroyer
{
    std::unique_ptr<OV::RetriggerableThreader> threader;
};

DWORD WINAPI Destroy(void* parameter)
{
    static_cast<Destroyer*>(parameter)->threader.reset();
    return 0;
}

TEST_F(RetriggerableThreaderTest, TriggerDuringDestructionIsRefused)
{
    OV::Event hold(false);
    OV::RCPtr<CountingWorker> worker(new CountingWorker);
    worker->hold = &hold;
    Destroyer destroyer{std::make_unique<OV::RetriggerableThreader>(u"engine")};
    // Needed because reset() clears the unique_ptr before it deletes the object, so the test
    // couldn't reach the threader through it while the destructor is blocked.
    OV::RetriggerableThreader* threader = destroyer.threader.get();
    ASSERT_EQ(threader->Trigger(worker, nullptr, OV::Thread::kPriorityNormal), 0);
    RunUntilIdle();
    // The destructor blocks on the run in progress.
    HANDLE thread = CreateThread(nullptr, 0, &Destroy, &destroyer, 0, nullptr);
    RunUntilIdle();
    // The object still exists at this point, since its destructor waits for the held run. It must
    // refuse new work, or the wait might not end.
    EXPECT_EQ(threader->Trigger(worker, nullptr, OV::Thread::kPriorityNormal), E_FAIL);
    hold.Set();
    ASSERT_EQ(WaitForSingleObject(thread, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(destroyer.threader, nullptr);
    // The refused trigger left no run behind.
    EXPECT_EQ(worker->runs, 1);
    CloseHandle(thread);
}
// Worker whose Run ends in an exception, to see where that exception goes.
class ThrowingWorker : public OV::LThreadWorker
{
public:
    OV::OVRESULT Run(const OV::ConstRCPtr<OV::LRefCountedObject>&) override
    {
        throw std::runtime_error("worker failed");
    }
};

TEST_F(RetriggerableThreaderTest, ExceptionFromAWorkerIsUnhandledNotASilentlyDeadLoop)
{
    OV::RCPtr<ThrowingWorker> worker(new ThrowingWorker);
    // Declared outside the lambda so that the threader outlives the halt and can be destroyed
    // afterwards.
    std::unique_ptr<OV::RetriggerableThreader> threader;
    const sim::BugCheck halt = ExpectBugCheck([&] {
        threader = std::make_unique<OV::RetriggerableThreader>(u"engine");
        ASSERT_EQ(threader->Trigger(worker, nullptr, OV::Thread::kPriorityNormal), 0);
        RunUntilIdle();
    });
    // The halt has to carry the worker's own message, which proves that the exception wasn't
    // swallowed on the way.
    EXPECT_NE(std::string(halt.what()).find("worker failed"), std::string::npos) << halt.what();
    threader.reset();
}
} // namespace
