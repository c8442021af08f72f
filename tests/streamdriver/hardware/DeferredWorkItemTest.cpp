/*
 * Checks work items that are queued at DISPATCH_LEVEL and run later at PASSIVE_LEVEL.
 * QueueAtDispatch raises the IRQL, queues Record and lowers it again; RunUntilIdle then lets the
 * item run, and Record logs what it saw for the test to compare.
 */
#include "streamdriver/hardware/DeferredWorkItem.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/PoolTags.h"
#include "tests/streamdriver/hardware/BindingFixture.h"

#include <vector>

namespace
{

class DeferredWorkItemTest : public BindingFixture
{
protected:
    DeferredWorkItemTest() : BindingFixture(u"deferred") {}

    struct Call
    {
        ULONG first;
        ULONG second;
        KIRQL irql;
        LONG holds;
    };

    // Static, so the fixture travels in the context pointer. The hold count has to be sampled
    // here, because it is back to 0 once the item has ended.
    static void Record(PVOID context, ULONG first, ULONG second)
    {
        auto* self = static_cast<DeferredWorkItemTest*>(context);
        self->m_Calls.push_back({first, second, KeGetCurrentIrql(), self->Holds()});
    }

    NTSTATUS QueueAtDispatch(DeferredWorkItem::RunWhen when, ULONG first)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NTSTATUS status =
            DeferredWorkItem::Queue(m_Binding.get(), kPoolTagManagerWork, when, &DeferredWorkItemTest::Record,
                                    this, first, first + 1);
        KeLowerIrql(old);
        return status;
    }

    std::vector<Call> m_Calls;
};

TEST_F(DeferredWorkItemTest, RunsAtPassiveLevelHoldingTheRemoveLockUntilItsEnd)
{
    ASSERT_EQ(STATUS_SUCCESS, QueueAtDispatch(DeferredWorkItem::RunWhen::Started, 7));
    // Lowering the IRQL must not run the item, yet its hold is already taken.
    EXPECT_TRUE(m_Calls.empty());
    EXPECT_EQ(Holds(), 1);
    RunUntilIdle();
    ASSERT_EQ(m_Calls.size(), 1u);
    EXPECT_EQ(m_Calls[0].first, 7u);
    EXPECT_EQ(m_Calls[0].second, 8u);
    EXPECT_EQ(m_Calls[0].irql, PASSIVE_LEVEL);
    EXPECT_EQ(m_Calls[0].holds, 1);
    EXPECT_EQ(Holds(), 0);
}

TEST_F(DeferredWorkItemTest, SkipsOrRunsByThePnpStateItFinds)
{
    ASSERT_EQ(STATUS_SUCCESS, QueueAtDispatch(DeferredWorkItem::RunWhen::Started, 1));
    ASSERT_EQ(STATUS_SUCCESS, QueueAtDispatch(DeferredWorkItem::RunWhen::Always, 2));
    // The state changes after both items were queued, so the decision has to fall when an item
    // runs. The skipped item must still give back its hold.
    m_Binding->SetPnpState(PnpState::PoweredDown);
    RunUntilIdle();
    ASSERT_EQ(m_Calls.size(), 1u);
    EXPECT_EQ(m_Calls[0].first, 2u) << "only the item that runs in any state";
    EXPECT_EQ(Holds(), 0);
}

TEST_F(DeferredWorkItemTest, NothingIsQueuedOnceRemovalBegan)
{
    ASSERT_EQ(IoAcquireRemoveLock(m_Binding->GetRemoveLock(), this), STATUS_SUCCESS);
    // Gives back the hold taken above and leaves the lock refusing new ones, so even an Always
    // item is turned down.
    IoReleaseRemoveLockAndWait(m_Binding->GetRemoveLock(), this);
    EXPECT_FALSE(NT_SUCCESS(QueueAtDispatch(DeferredWorkItem::RunWhen::Always, 3)));
    RunUntilIdle();
    EXPECT_TRUE(m_Calls.empty());
}

} // namespace
