#include "streamdriver/hardware/DeferredWorkItem.h"

#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "streamdriver/hardware/PoolTags.h"
#include "tests/support/MachineFixture.h"

#include <memory>
#include <vector>

namespace
{

constexpr ULONG kRemoveLockTag = 0x6B636C52;

class DeferredWorkItemTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        m_Driver = sim::CurrentIo().LoadDriver(u"deferred", nullptr);
        IoCreateDevice(m_Driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_Device);
        m_Binding = std::make_unique<DeviceBinding>(m_Device, nullptr, kRemoveLockTag);
        m_Binding->SetPnpState(PnpState::Started);
    }
    void TearDown() override
    {
        if (sim::Machine::IsRunning())
        {
            EXPECT_EQ(Holds(), 0) << "remove lock still held";
            sim::CurrentIo().UnloadDriver(m_Driver, false);
        }
        MachineFixture::TearDown();
    }

    LONG Holds()
    {
        PIO_REMOVE_LOCK lock = m_Binding->GetRemoveLock();
        return lock->IoCount - (lock->Removed ? 0 : 1);
    }

    struct Call
    {
        ULONG first;
        ULONG second;
        KIRQL irql;
        LONG holds;
    };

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

    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Device = nullptr;
    std::unique_ptr<DeviceBinding> m_Binding;
    std::vector<Call> m_Calls;
};

TEST_F(DeferredWorkItemTest, RunsAtPassiveLevelHoldingTheRemoveLockUntilItsEnd)
{
    ASSERT_EQ(STATUS_SUCCESS, QueueAtDispatch(DeferredWorkItem::RunWhen::Started, 7));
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
    m_Binding->SetPnpState(PnpState::PoweredDown);
    RunUntilIdle();
    ASSERT_EQ(m_Calls.size(), 1u);
    EXPECT_EQ(m_Calls[0].first, 2u) << "only the item that runs in any state";
    EXPECT_EQ(Holds(), 0);
}

TEST_F(DeferredWorkItemTest, NothingIsQueuedOnceRemovalBegan)
{
    ASSERT_EQ(IoAcquireRemoveLock(m_Binding->GetRemoveLock(), this), STATUS_SUCCESS);
    IoReleaseRemoveLockAndWait(m_Binding->GetRemoveLock(), this);
    EXPECT_FALSE(NT_SUCCESS(QueueAtDispatch(DeferredWorkItem::RunWhen::Always, 3)));
    RunUntilIdle();
    EXPECT_TRUE(m_Calls.empty());
}

} // namespace
