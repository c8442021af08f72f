/*
 * Checks remove locks and work items against the kernel's rules, including two misuses that must
 * end in a bug check. The fixture loads one driver with one device, which the work items are
 * allocated for. Waits run on the machine's own clock, so the tests can compare elapsed
 * milliseconds exactly, and queued work and threads advance when a test blocks or calls
 * RunUntilIdle. Objects shared with threads and work items live on the test's stack, so each test
 * must let that work finish before they go out of scope.
 */
#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "tests/platform/kernel/KernelTestSupport.h"
#include "tests/support/MachineFixture.h"

#include <vector>

namespace
{

using kerneltest::RelativeMs;

class IoWork : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        m_Driver = sim::CurrentIo().LoadDriver(u"test", nullptr);
        IoCreateDevice(m_Driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_Device);
        m_Generation = sim::Machine::Generation();
    }
    // The driver belongs to the machine SetUp booted (ExpectBugCheck reboots).
    void TearDown() override
    {
        // After a reboot the generation differs and m_Driver points into a machine that is gone,
        // so unloading is done only when SetUp's machine is still the running one.
        if (sim::Machine::IsRunning() && sim::Machine::Generation() == m_Generation)
        {
            sim::CurrentIo().UnloadDriver(m_Driver, false);
        }
        MachineFixture::TearDown();
    }

    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Device = nullptr;
    ULONG m_Generation = 0;
};

struct RemoveScenario
{
    IO_REMOVE_LOCK lock;
    LONGLONG holdMs = 0;
    // Stays at -1 until the wait returns, which lets the holder's thread see whether removal
    // finished too early.
    LONGLONG removedAtMs = -1;
};

TEST_F(IoWork, RemovalWaitsForEveryHolder)
{
    struct Case
    {
        const char* name;
        LONGLONG holdMs; // 0: no other holder
    };
    const Case cases[] = {{"no other holder", 0}, {"holder releases after 5 ms", 5}, {"after 250 ms", 250}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RemoveScenario s;
        s.holdMs = c.holdMs;
        IoInitializeRemoveLockEx(&s.lock, kerneltest::PoolTag("DEVO"), 0, 1000, sizeof(IO_REMOVE_LOCK));
        ASSERT_EQ(IoAcquireRemoveLock(&s.lock, nullptr), STATUS_SUCCESS); // the remover's own hold
        LONGLONG start = kerneltest::NowMs();
        if (c.holdMs > 0)
        {
            // The second hold is taken here, before the thread starts, so the remover cannot slip
            // through before the thread has run; the thread only gives the hold back.
            ASSERT_EQ(IoAcquireRemoveLock(&s.lock, nullptr), STATUS_SUCCESS);
            kerneltest::StartThread(
                [](void* context) {
                    auto* s = static_cast<RemoveScenario*>(context);
                    LARGE_INTEGER delay = RelativeMs(s->holdMs);
                    KeDelayExecutionThread(KernelMode, FALSE, &delay);
                    EXPECT_EQ(s->removedAtMs, -1) << "removal finished while the lock was held";
                    IoReleaseRemoveLock(&s->lock, nullptr);
                },
                &s);
        }
        // Gives up the remover's own hold and blocks until the count drains. With holdMs 5 the
        // thread releases at 5 ms, so the elapsed time must be exactly 5; with no other holder it
        // must be 0.
        IoReleaseRemoveLockAndWait(&s.lock, nullptr);
        s.removedAtMs = kerneltest::NowMs() - start;
        EXPECT_EQ(s.removedAtMs, c.holdMs);
        // Once removal has begun the lock refuses new holders for good.
        EXPECT_EQ(IoAcquireRemoveLock(&s.lock, nullptr), STATUS_DELETE_PENDING);
        // Lets the holder's thread run to its end while s, which it points into, still exists.
        RunUntilIdle();
    }
}

TEST_F(IoWork, ReleasingMoreThanAcquiredIsCaught)
{
    // Static storage lets the captureless lambda below reach the lock.
    static IO_REMOVE_LOCK lock;
    sim::BugCheck bugCheck = ExpectBugCheck([] {
        IoInitializeRemoveLockEx(&lock, kerneltest::PoolTag("DEVO"), 0, 1000, sizeof(IO_REMOVE_LOCK));
        // Removal after a refused acquisition holds nothing to release.
        IoReleaseRemoveLockAndWait(&lock, nullptr);
    });
    EXPECT_EQ(bugCheck.Parameters[0], sim::kVerifierRemoveLockOverReleased);
}

struct Pair
{
    KEVENT firstRan;
    KEVENT secondRan;
    std::vector<int> order;
};

TEST_F(IoWork, WorkItemsRunConcurrentlyAtPassiveLevel)
{
    // Each item waits for the other: only concurrent workers finish both.
    Pair pair;
    KeInitializeEvent(&pair.firstRan, NotificationEvent, FALSE);
    KeInitializeEvent(&pair.secondRan, NotificationEvent, FALSE);
    PIO_WORKITEM first = IoAllocateWorkItem(m_Device);
    PIO_WORKITEM second = IoAllocateWorkItem(m_Device);
    IoQueueWorkItem(
        first,
        [](PDEVICE_OBJECT, PVOID context) {
            auto* pair = static_cast<Pair*>(context);
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
            KeSetEvent(&pair->firstRan, 0, FALSE);
            // Blocks this worker until the second item has run, so a single worker taking items
            // one after the other would hang here.
            KeWaitForSingleObject(&pair->secondRan, Executive, KernelMode, FALSE, nullptr);
            pair->order.push_back(1);
        },
        DelayedWorkQueue, &pair);
    IoQueueWorkItem(
        second,
        [](PDEVICE_OBJECT, PVOID context) {
            auto* pair = static_cast<Pair*>(context);
            KeWaitForSingleObject(&pair->firstRan, Executive, KernelMode, FALSE, nullptr);
            KeSetEvent(&pair->secondRan, 0, FALSE);
            pair->order.push_back(2);
        },
        DelayedWorkQueue, &pair);
    // Queuing alone starts neither item; both run once RunUntilIdle gives the workers time.
    EXPECT_EQ(sim::CurrentKernel().GetWorkQueue().Pending(), 2u);
    RunUntilIdle();
    // The first item signals and then waits; the second wakes, sets secondRan and carries on to
    // push 2 before the first is scheduled again to push 1.
    EXPECT_EQ(pair.order, (std::vector<int>{2, 1}));
    EXPECT_EQ(sim::CurrentKernel().GetWorkQueue().Pending(), 0u);
    // An item may be freed only after it has left the queue, which the zero count above confirms.
    IoFreeWorkItem(first);
    IoFreeWorkItem(second);
}

TEST_F(IoWork, FreeingAQueuedItemIsCaught)
{
    PDEVICE_OBJECT device = m_Device;
    sim::BugCheck bugCheck = ExpectBugCheck([device] {
        PIO_WORKITEM item = IoAllocateWorkItem(device);
        IoQueueWorkItem(
            item, [](PDEVICE_OBJECT, PVOID) {}, DelayedWorkQueue, nullptr);
        IoFreeWorkItem(item);
    });
    EXPECT_EQ(bugCheck.Parameters[0], sim::kVerifierWorkItemFreedWhileQueued);
}

} // namespace
