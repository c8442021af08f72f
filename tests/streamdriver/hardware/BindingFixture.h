#pragma once

// A started device with its binding on a simulated machine, for the helpers that hold the
// binding's remove lock. The driver is unloaded at the end so the verifier checks pool,
// remove-lock holds, timers and work items.

#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "streamdriver/hardware/DeviceBinding.h"
#include "tests/support/MachineFixture.h"

#include <memory>
#include <string_view>

class BindingFixture : public sim::MachineFixture
{
protected:
    static constexpr ULONG kRemoveLockTag = 0x6B636C52;

    explicit BindingFixture(std::u16string_view driverName) : m_DriverName(driverName) {}

    void SetUp() override
    {
        MachineFixture::SetUp();
        m_Driver = sim::CurrentIo().LoadDriver(m_DriverName, nullptr);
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

    // Acquisitions outstanding besides the lock's own bias, which removal drops.
    LONG Holds()
    {
        PIO_REMOVE_LOCK lock = m_Binding->GetRemoveLock();
        return lock->IoCount - (lock->Removed ? 0 : 1);
    }

    // Blocks new holders and waits for the current ones, as device removal does.
    void Remove()
    {
        ASSERT_EQ(IoAcquireRemoveLock(m_Binding->GetRemoveLock(), this), STATUS_SUCCESS);
        IoReleaseRemoveLockAndWait(m_Binding->GetRemoveLock(), this);
    }

    std::u16string_view m_DriverName;
    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Device = nullptr;
    std::unique_ptr<DeviceBinding> m_Binding;
};
