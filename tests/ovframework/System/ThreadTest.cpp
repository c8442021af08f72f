/*
 * Checks the life of a thread object: started by Start, by its first Wait or by its destructor,
 * and finished once its callback has returned. One callback, RunBody, serves the tests; the Body
 * passed to it decides whether it waits on itself, waits for an event, or holds a mutex meanwhile.
 * The last test covers a thread that outlives the destructor's patience and goes on after the
 * object is gone, so what its callback uses must live longer than the object.
 */
#include "ovframework/System/Thread.h"

#include "ovframework/System/Event.h"
#include "ovframework/System/Mutex.h"
#include "tests/support/MachineFixture.h"
#include "win32/Win32Process.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
using ThreadTest = sim::MachineFixture;

struct Body
{
    int runs = 0;
    OV::Event* release = nullptr; // waited for inside the callback when set
    OV::Mutex* held = nullptr;    // held across that wait
    OV::Thread* self = nullptr;   // waits on itself when set
    // Starts as true so that the false answered by a wait on itself can be seen.
    bool selfWait = true;
};

DWORD WINAPI RunBody(void* parameter)
{
    auto* body = static_cast<Body*>(parameter);
    ++body->runs;
    if (body->self != nullptr)
    {
        body->selfWait = body->self->Wait(1000);
    }
    if (body->release != nullptr)
    {
        if (body->held != nullptr)
        {
            // The lock lives until the wait below is over, so the mutex is held for as long as the
            // event is unsignalled.
            OV::MutexLock lock(body->held);
            body->release->Wait(INFINITE);
        }
        else
        {
            body->release->Wait(INFINITE);
        }
    }
    return 7;
}

TEST_F(ThreadTest, NeverStartedThreadIsStartedByItsFirstWait)
{
    Body body;
    {
        OV::Thread thread(&RunBody, &body);
        RunUntilIdle();
        EXPECT_EQ(body.runs, 0);
        EXPECT_FALSE(thread.IsFinished());
        // Idle time alone didn't start the thread; this wait starts it and then waits for it to
        // finish.
        EXPECT_TRUE(thread.Wait(1000));
        EXPECT_EQ(body.runs, 1);
        EXPECT_TRUE(thread.IsFinished());
    }
    // A thread destroyed unstarted runs its callback once first.
    Body other;
    {
        OV::Thread thread(&RunBody, &other);
    }
    EXPECT_EQ(other.runs, 1);
}

TEST_F(ThreadTest, StartOnceAndFinishedOnlyAfterTheCallbackReturns)
{
    OV::Event release(false);
    Body body;
    body.release = &release;
    OV::Thread thread(&RunBody, &body);
    EXPECT_TRUE(thread.Start());
    // Only the first Start succeeds; the second returns false and doesn't cause another run, as
    // the count of 1 further down confirms.
    EXPECT_FALSE(thread.Start());
    // Resumed but not yet entered: not finished.
    EXPECT_FALSE(thread.IsFinished());
    RunUntilIdle();
    EXPECT_EQ(body.runs, 1);
    EXPECT_FALSE(thread.IsFinished());
    EXPECT_FALSE(thread.Wait(10));
    release.Set();
    EXPECT_TRUE(thread.Wait(1000));
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_EQ(body.runs, 1);
    EXPECT_TRUE(thread.SetPriority(OV::Thread::kPriorityAboveNormal));
    EXPECT_TRUE(thread.SetPriorityBoost(false));
}

TEST_F(ThreadTest, WaitOnItselfAnswersAtOnce)
{
    Body body;
    auto thread = std::make_unique<OV::Thread>(&RunBody, &body);
    // Must be set before the thread runs. That holds here because the thread isn't started until
    // the Wait below.
    body.self = thread.get();
    LONGLONG start = NowMs();
    EXPECT_TRUE(thread->Wait(5000));
    EXPECT_FALSE(body.selfWait);
    // Shows that neither wait ran into its timeout: the inner one returned false at once, and the
    // outer one ended with the callback.
    EXPECT_LT(NowMs() - start, 5000);
}

struct MutexProbe
{
    OV::Mutex* mutex;
    bool entered = false;
};

DWORD WINAPI Probe(void* parameter)
{
    auto* probe = static_cast<MutexProbe*>(parameter);
    OV::MutexLock lock(probe->mutex);
    probe->entered = true;
    return 0;
}

TEST_F(ThreadTest, ThreadOutlivingItsTimeOutIsGivenUpAndEndsSafelyLater)
{
    OV::Event release(false);
    OV::Mutex held;
    Body body;
    body.release = &release;
    body.held = &held;
    // The counter is shared by the whole process, so the test compares with its value before the
    // thread was made.
    int terminations = sim::TerminateThreadCalls();
    {
        OV::Thread thread(&RunBody, &body);
        thread.Start();
        RunUntilIdle();
        LONGLONG start = NowMs();
        EXPECT_FALSE(thread.Wait(100));
        EXPECT_EQ(NowMs() - start, 100);
        // The destructor waits out its 60000 ms before giving up.
    }
    // Giving up shows as exactly one more terminate call. The release event, the mutex and the
    // body were declared outside the scope because the thread goes on using them.
    EXPECT_EQ(sim::TerminateThreadCalls(), terminations + 1);
    EXPECT_EQ(body.runs, 1);

    // The abandoned thread still runs; when it ends it must not touch freed memory, and the
    // lock it held is free again.
    MutexProbe probe{&held};
    HANDLE prober = CreateThread(nullptr, 0, &Probe, &probe, 0, nullptr);
    RunUntilIdle();
    // The abandoned thread still holds the mutex while it waits for the release event.
    EXPECT_FALSE(probe.entered);
    release.Set();
    ASSERT_EQ(WaitForSingleObject(prober, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(probe.entered);
    CloseHandle(prober);
    // Lets the abandoned thread come to its end before the event, mutex and body on this stack
    // frame go away.
    RunUntilIdle();
}
} // namespace
