/*
 * Exercises the event classes with real waiter threads on a simulated machine. A waiter thread
 * blocks on an event, RunUntilIdle lets the threads go as far as they can, and the test then reads
 * the result the waiter stored. A signal on an auto-reset event is used up by one successful wait,
 * while a TrafficLight stays signalled until Reset.
 */
#include "ovframework/System/Event.h"

#include "ovframework/ObjectBase/RCPtr.h"
#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>

namespace
{
using EventTest = sim::MachineFixture;

struct Waiter
{
    OV::Event* event;
    // Neither WAIT_OBJECT_0 nor WAIT_TIMEOUT, so a waiter that is still blocked can be told from
    // one whose wait has ended.
    DWORD result = 0xDEAD;
};

DWORD WINAPI WaitInfinite(void* parameter)
{
    auto* waiter = static_cast<Waiter*>(parameter);
    waiter->result = waiter->event->Wait(INFINITE);
    return 0;
}

HANDLE StartWaiter(Waiter& waiter)
{
    return CreateThread(nullptr, 0, &WaitInfinite, &waiter, 0, nullptr);
}

TEST_F(EventTest, AutoResetSetTwiceBeforeAnyWaitReleasesOneWaiter)
{
    OV::Event event(true);
    Waiter first{&event};
    Waiter second{&event};
    EXPECT_TRUE(event.Set());
    // The event holds a signal, not a count: the second Set finds it signalled and adds nothing,
    // so one waiter stays blocked until the Set further down.
    EXPECT_TRUE(event.Set());
    HANDLE threads[] = {StartWaiter(first), StartWaiter(second)};
    RunUntilIdle();
    // Which of the two waiters wins is left open; the sum of the two comparisons just has to be 1.
    EXPECT_EQ((first.result == WAIT_OBJECT_0) + (second.result == WAIT_OBJECT_0), 1);
    event.Set();
    RunUntilIdle();
    EXPECT_EQ(first.result, DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(second.result, DWORD(WAIT_OBJECT_0));
    for (HANDLE thread : threads)
    {
        CloseHandle(thread);
    }
}

TEST_F(EventTest, TrafficLightReleasesEveryWaiterUntilReset)
{
    OV::TrafficLight light;
    Waiter first{&light};
    Waiter second{&light};
    HANDLE threads[] = {StartWaiter(first), StartWaiter(second)};
    RunUntilIdle();
    light.Set();
    RunUntilIdle();
    EXPECT_EQ(first.result, DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(second.result, DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(light.Wait(0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(light.IsSignalled());
    EXPECT_TRUE(light.IsSignalled());
    light.Reset();
    EXPECT_FALSE(light.IsSignalled());
    for (HANDLE thread : threads)
    {
        CloseHandle(thread);
    }
}

TEST_F(EventTest, TimedWaitOnUnsignalledEventTimesOutInVirtualTime)
{
    OV::Event event(false);
    EXPECT_EQ(event.Wait(0), DWORD(WAIT_TIMEOUT));
    LONGLONG start = NowMs();
    EXPECT_EQ(event.Wait(250), DWORD(WAIT_TIMEOUT));
    // An exact match is possible because the clock is virtual and moves by the 250 ms waited.
    EXPECT_EQ(NowMs() - start, 250);
}

TEST_F(EventTest, IsSignalledConsumesAnAutoResetEvent)
{
    OV::Event event(true);
    event.Set();
    EXPECT_TRUE(event.IsSignalled());
    EXPECT_FALSE(event.IsSignalled());

    OV::RCPtr<OV::LEvent> shared(new OV::LEvent);
    OV::RCPtr<OV::LEvent> setter = shared;
    setter->Set();
    EXPECT_TRUE(shared->IsSignalled());
    EXPECT_FALSE(shared->IsSignalled());
    // The Wait below uses up this signal just as IsSignalled did above, so the zero-length wait
    // after it times out.
    setter->Set();
    EXPECT_EQ(shared->Wait(INFINITE), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(shared->Wait(0), DWORD(WAIT_TIMEOUT));
}
} // namespace
