/*
 * Runs two kinds of timer against a driver binding on simulated time, checking how often and at
 * which interrupt level their callbacks run and how many remove-lock holds are out. An armed timer
 * keeps one hold, which Cancel gives back; a passive tick in progress keeps its own. Callbacks are
 * skipped unless the device state is started, and arming fails once removal has begun.
 */
#include "streamdriver/hardware/PassiveTimer.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/DpcTimer.h"
#include "tests/streamdriver/hardware/BindingFixture.h"

#include <memory>

namespace
{

class TimerRig : public BindingFixture
{
protected:
    TimerRig() : BindingFixture(u"timers") {}
};

struct Calls
{
    int count = 0;
    // Starts at a level neither timer is expected to use, so a callback that never ran cannot pass
    // the level checks.
    KIRQL irql = HIGH_LEVEL;
};

void CountCall(PVOID context)
{
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    calls->irql = KeGetCurrentIrql();
}

using PassiveTimerTest = TimerRig;

TEST_F(PassiveTimerTest, TicksAtPassiveLevelWhileArmedAndHoldsTheRemoveLockOnce)
{
    Calls calls;
    PassiveTimer timer(m_Binding.get(), 10, &CountCall, &calls);
    // Start answers whether the timer was already set, so false is the normal result of a first
    // start.
    EXPECT_FALSE(timer.Start(0));
    EXPECT_EQ(Holds(), 1);
    EXPECT_TRUE(timer.Start(0)) << "restart of a set timer";
    EXPECT_EQ(Holds(), 1) << "restart takes no second hold";
    // A 10 ms period ticks at 10, 20 and 30 ms, hence three calls in 35 ms.
    RunForMs(35);
    EXPECT_EQ(calls.count, 3);
    EXPECT_EQ(calls.irql, PASSIVE_LEVEL);
    timer.Cancel();
    EXPECT_EQ(Holds(), 0);
    EXPECT_FALSE(timer.IsArmed());
    RunForMs(50);
    EXPECT_EQ(calls.count, 3);
    timer.Cancel();
    EXPECT_EQ(Holds(), 0) << "a second cancel releases nothing";
}

TEST_F(PassiveTimerTest, SkipsTicksUnlessStarted)
{
    const PnpState states[] = {PnpState::NotStarted, PnpState::StopPending, PnpState::SurpriseRemoved,
                               PnpState::Stopped, PnpState::PoweredDown};
    for (PnpState state : states)
    {
        SCOPED_TRACE(static_cast<int>(state));
        Calls calls;
        m_Binding->SetPnpState(state);
        PassiveTimer timer(m_Binding.get(), 5, &CountCall, &calls);
        timer.Start(0);
        RunForMs(20);
        EXPECT_EQ(calls.count, 0);
        EXPECT_EQ(Holds(), 1) << "only the armed hold; skipped ticks hold nothing";
        timer.Cancel();
    }
}

TEST_F(PassiveTimerTest, StartFailsOnceRemovalBegan)
{
    Calls calls;
    PassiveTimer timer(m_Binding.get(), 5, &CountCall, &calls);
    Remove();
    // False also comes from a successful first start, so IsArmed has to tell the two apart.
    EXPECT_FALSE(timer.Start(0));
    EXPECT_FALSE(timer.IsArmed());
    RunForMs(20);
    EXPECT_EQ(calls.count, 0);
}

struct BlockingTick
{
    KEVENT entered;
    KEVENT release;
    int count = 0;
};

void BlockInTick(PVOID context)
{
    auto* tick = static_cast<BlockingTick*>(context);
    ++tick->count;
    KeSetEvent(&tick->entered, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&tick->release, Executive, KernelMode, FALSE, nullptr);
}

// A tick already running holds the remove lock past Cancel, and destroying the timer waits for it
// (the tick still reads the timer; the sanitizer reports a read of freed memory otherwise).
TEST_F(PassiveTimerTest, TickInFlightOutlivesCancelAndDelaysDestruction)
{
    BlockingTick tick;
    KeInitializeEvent(&tick.entered, NotificationEvent, FALSE);
    KeInitializeEvent(&tick.release, NotificationEvent, FALSE);
    auto timer = std::make_unique<PassiveTimer>(m_Binding.get(), 10, &BlockInTick, &tick);
    timer->Start(0);
    // The tick must be inside the callback before Cancel, or there would be no running tick to
    // hold the lock.
    ASSERT_EQ(KeWaitForSingleObject(&tick.entered, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    timer->Cancel();
    EXPECT_EQ(Holds(), 1) << "the running tick's hold";
    // Released before the timer is destroyed, since the destruction waits for this very tick.
    KeSetEvent(&tick.release, IO_NO_INCREMENT, FALSE);
    timer.reset();
    EXPECT_EQ(Holds(), 0);
    RunForMs(50);
    EXPECT_EQ(tick.count, 1);
}

// Removal waits for the armed hold; a tick queued before the state changed skips its callback.
TEST_F(PassiveTimerTest, TickAfterStopSkipsTheCallback)
{
    Calls calls;
    PassiveTimer timer(m_Binding.get(), 10, &CountCall, &calls);
    timer.Start(0);
    RunForMs(10);
    // Read rather than assumed: a tick due at 10 ms may so far only be queued.
    const int before = calls.count;
    m_Binding->SetPnpState(PnpState::RemovePending);
    RunForMs(30);
    EXPECT_EQ(calls.count, before);
    timer.Cancel();
    Remove();
}

using DpcTimerTest = TimerRig;

TEST_F(DpcTimerTest, CallsBackAtDispatchLevelOnlyWhileStarted)
{
    Calls calls;
    DpcTimer timer(m_Binding.get(), &CountCall, &calls);
    // A negative due time is relative, in units of 100 ns as for kernel timers: -10000 is 1 ms,
    // followed by a 1 ms period, which makes five calls in 5 ms. Arming again takes no second
    // hold.
    ASSERT_TRUE(timer.Arm(-10000, 1));
    ASSERT_TRUE(timer.Arm(-10000, 1));
    EXPECT_EQ(Holds(), 1);
    RunForMs(5);
    EXPECT_EQ(calls.count, 5);
    EXPECT_EQ(calls.irql, DISPATCH_LEVEL);
    m_Binding->SetPnpState(PnpState::StopPending);
    RunForMs(5);
    EXPECT_EQ(calls.count, 5);
    // The state change stopped the callbacks but left the timer armed, so the first cancel still
    // finds it; the second does not.
    EXPECT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.Cancel());
    EXPECT_EQ(Holds(), 0);
}

TEST_F(DpcTimerTest, ArmFailsOnceRemovalBegan)
{
    Calls calls;
    DpcTimer timer(m_Binding.get(), &CountCall, &calls);
    Remove();
    EXPECT_FALSE(timer.Arm(-10000, 1));
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_FALSE(timer.Cancel());
}

} // namespace
