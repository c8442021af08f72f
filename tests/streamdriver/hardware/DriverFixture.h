#pragma once

// The whole driver on the simulated machine: the driver loaded through its DriverEntry, the
// simulated Q6M plugged into the host controller, the device added and started by the PnP
// manager. At the end the device is removed, the driver unloaded, and the test fails for
// anything the verifier would report (pool, remove locks, timers, DPCs, work items).

#include "kernel/IoManager.h"
#include "kernel/Kernel.h"
#include "ks/DeviceInterfaces.h"
#include "ks/KsDevice.h"
#include "ks/PnpManager.h"
#include "machine/Machine.h"
#include "rig/DriverRig.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "streamdriver/hardware/Driver.h"
#include "tests/support/MachineFixture.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace drivertest
{

// A user handle on the device's control filter (the first of the device's control filters when
// several are open), with a loss event and event-set notifications.
class ControlHandle
{
public:
    // callerBits: the word size of the process that opens the handle (32 or 64).
    explicit ControlHandle(unsigned callerBits = 64) : m_Caller32Bit(callerBits == 32)
    {
        std::vector<std::u16string> paths = sim::DeviceInterfaces::Paths(KSCATEGORY_TOPOLOGY);
        if (paths.size() == 1)
        {
            sim::Win32Process& process = sim::Win32Process::Current();
            const unsigned processBits = process.WordSizeBits();
            process.SetWordSizeBits(callerBits);
            m_File = CreateFileW(reinterpret_cast<LPCWSTR>(paths.front().c_str()),
                                 GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            process.SetWordSizeBits(processBits);
        }
    }
    ~ControlHandle()
    {
        Close();
        for (HANDLE event : m_Events)
        {
            CloseHandle(event);
        }
    }
    ControlHandle(const ControlHandle&) = delete;
    ControlHandle& operator=(const ControlHandle&) = delete;

    bool IsOpen() const { return m_File != INVALID_HANDLE_VALUE; }
    void Close()
    {
        if (IsOpen())
        {
            CloseHandle(m_File);
            m_File = INVALID_HANDLE_VALUE;
        }
    }

    // Hands the handle's control filter a loss event through the loss-event property; the device
    // is the one the handle is open on.
    void AttachLossEvent(PKSDEVICE)
    {
        m_LossEvent = NewEvent();
        ASSERT_EQ(SetLossEvent(m_LossEvent), STATUS_SUCCESS);
    }
    // The loss-event property with the handle in the caller's word size (8 bytes of data either way;
    // a 32-bit caller leaves the upper half to chance).
    NTSTATUS SetLossEvent(HANDLE event)
    {
        unsigned char data[kLossEventRecordBytes] = {};
        if (m_Caller32Bit)
        {
            std::memset(data, 0xAA, sizeof data);
            const auto narrow = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(event));
            std::memcpy(data, &narrow, sizeof narrow);
        }
        else
        {
            const auto wide = static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(event));
            std::memcpy(data, &wide, sizeof wide);
        }
        return Property(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_LOSS_EVENT, KSPROPERTY_TYPE_SET,
                        data, sizeof data);
    }
    bool LossSignalled() const { return IsSet(m_LossEvent); }

    // IOCTL_KS_PROPERTY: the property (24 bytes, 32 with an index) and its data; returned receives
    // the bytes copied back.
    NTSTATUS SendProperty(const void* property, ULONG propertyBytes, void* data, ULONG dataBytes,
                          ULONG* returned = nullptr)
    {
        ULONG copied = 0;
        const NTSTATUS status = sim::CurrentIo().DeviceControl(
            m_File, IOCTL_KS_PROPERTY, const_cast<void*>(property), propertyBytes, data, dataBytes, &copied);
        if (returned != nullptr)
        {
            *returned = copied;
        }
        return status;
    }
    NTSTATUS Property(const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataBytes,
                      ULONG* returned = nullptr)
    {
        KSPROPERTY property = {{{set, id, flags}}};
        return SendProperty(&property, sizeof property, data, dataBytes, returned);
    }
    // The 32-byte form with an index at offset 24.
    NTSTATUS SendIndexed(const GUID& set, ULONG id, ULONG flags, ULONG index, void* data, ULONG dataBytes)
    {
        IndexedProperty property = {{{{set, id, flags}}}, index, 0};
        return SendProperty(&property, sizeof property, data, dataBytes);
    }
    template <typename Record> NTSTATUS Get(const GUID& set, ULONG id, Record& record)
    {
        return Property(set, id, KSPROPERTY_TYPE_GET, &record, sizeof record);
    }
    template <typename Record> NTSTATUS Set(const GUID& set, ULONG id, Record record)
    {
        return Property(set, id, KSPROPERTY_TYPE_SET, &record, sizeof record);
    }

    // An auto-reset event set by event 0 of the set.
    HANDLE EnableEvent(const GUID& set)
    {
        HANDLE event = NewEvent(FALSE);
        KSEVENT request = {{{set, 0, KSEVENT_TYPE_ENABLE}}};
        KSEVENTDATA data = {};
        data.NotificationType = KSEVENTF_EVENT_HANDLE;
        data.EventHandle.Event = event;
        KSEVENTDATA32 narrow = {
            KSEVENTF_EVENT_HANDLE, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(event)), {}};
        ULONG returned = 0;
        EXPECT_EQ(m_Caller32Bit
                      ? sim::CurrentIo().DeviceControl(m_File, IOCTL_KS_ENABLE_EVENT, &request,
                                                       sizeof request, &narrow, sizeof narrow, &returned)
                      : sim::CurrentIo().DeviceControl(m_File, IOCTL_KS_ENABLE_EVENT, &request,
                                                       sizeof request, &data, sizeof data, &returned),
                  STATUS_SUCCESS);
        return event;
    }
    static bool IsSet(HANDLE event)
    {
        return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }

private:
    HANDLE NewEvent(BOOL manualReset = TRUE)
    {
        m_Events.push_back(CreateEventW(nullptr, manualReset, FALSE, nullptr));
        return m_Events.back();
    }

    bool m_Caller32Bit;
    HANDLE m_File = INVALID_HANDLE_VALUE;
    HANDLE m_LossEvent = nullptr;
    std::vector<HANDLE> m_Events;
};

class DriverFixture : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        m_Generation = sim::Machine::Generation();
        LoadDriver();
        if (AutoPlug())
        {
            PlugDevice();
        }
    }

    // After a bug check (ExpectBugCheck reboots) the driver went with its machine.
    void TearDown() override
    {
        if (sim::Machine::IsRunning() && sim::Machine::Generation() == m_Generation && m_Rig != nullptr &&
            m_Rig->IsLoaded())
        {
            std::string leaks = m_Rig->Unload();
            EXPECT_TRUE(leaks.empty()) << "verifier at driver unload:\n" << leaks;
        }
        m_Rig.reset();
        MachineFixture::TearDown();
    }

    // Whether SetUp plugs and starts the device; override to plug by hand.
    virtual bool AutoPlug() const { return true; }
    // The device SetUp plugs.
    virtual sim::Q6MSettings Settings() const { return {}; }

    void LoadDriver()
    {
        m_Rig = std::make_unique<sim::DriverRig>(Settings(), false);
        ASSERT_EQ(m_Rig->LoadStatus(), STATUS_SUCCESS);
        ASSERT_NE(m_Rig->Driver(), nullptr);
    }

    // Connects the Q6M and runs AddDevice, then START when start is set; answers START's status
    // (or AddDevice's when it failed or start is not set).
    NTSTATUS PlugDevice(bool start = true)
    {
        m_Rig->SetSettings(Settings());
        return m_Rig->Plug(start);
    }
    // An orderly removal (QUERY_REMOVE, REMOVE), unless the device's stack is gone already.
    void RemoveDevice() { m_Rig->Remove(); }
    // The device pulled out: the bus fails its requests, then SURPRISE_REMOVAL and REMOVE.
    void UnplugDevice() { m_Rig->Unplug(); }
    // A fresh device in place of the current one (removed first when still added).
    NTSTATUS ReplugDevice(bool start = true)
    {
        m_Rig->SetSettings(Settings());
        return m_Rig->Replug(start);
    }

    NTSTATUS Send(UCHAR minorFunction) { return sim::PnpManager::Send(m_Rig->Pdo(), minorFunction); }

    // Valid while the device is added.
    PKSDEVICE KsDevice() const { return m_Rig->KsDevice(); }
    DeviceContext* Context() const { return m_Rig->Context(); }

    PDRIVER_OBJECT Driver() const { return m_Rig->Driver(); }
    PDEVICE_OBJECT Pdo() const { return m_Rig->Pdo(); }
    sim::Q6MDevice& Q6M() { return m_Rig->Q6M(); }
    sim::UsbHostController& Host() { return m_Rig->Host(); }
    sim::DriverRig& Rig() { return *m_Rig; }

private:
    ULONG m_Generation = 0;
    std::unique_ptr<sim::DriverRig> m_Rig;
};

} // namespace drivertest
