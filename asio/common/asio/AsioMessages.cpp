// What AsioInstance tells the host on its own: status after each half, device loss, and the host's
// input-monitor requests carried to the device through Paramlink.

#include "DeviceControl/GeneratedCode/Engine/Inc/ParamlinkInterface.h"
#include "asio/common/asio/AsioInstance.h"
#include "ovframework/Utilities/Storage/ParamDescriptor.h"

#include <cmath>
#include <cstring>

namespace
{

constexpr LONG kInputMonitorFlag0 = -240;
constexpr LONG kInputMonitorFlag1 = -241;
constexpr LONG kInputMonitorLevels = -242;
constexpr double kFloorDb = -200.0;
constexpr double kUnityGain = 536870912.0; // 0x20000000
constexpr double kHalfPi = 1.57079632679489661923;
constexpr DWORD kLossThreadStopWaitMs = 1000;

// The -242 record; zero-filled, so its padding carries nothing of the stack.
struct MonitorLevelsRecord
{
    double LeftDb;
    double RightDb;
    LONG Channel;
    LONG Padding;
};
static_assert(sizeof(MonitorLevelsRecord) == 24);

} // namespace

void AsioInstance::PollDriverStatus(ULONG index)
{
    DeviceSlot* driving = DrivingSlot();
    ASIOCallbacks* callbacks = m_Callbacks;
    if (driving == nullptr || !m_Running)
    {
        return;
    }
    if (SendBufferDone(driving->Handle, index == 1 ? 1 : 0))
    {
        m_LastStatus = 0;
        return;
    }
    // The kernel driver fails the request while it holds status flags; the read clears them.
    ULONG flags = 0;
    if (!QueryStatus(driving->Handle, flags) || flags == m_LastStatus)
    {
        return;
    }
    if (callbacks != nullptr && callbacks->asioMessage != nullptr)
    {
        if ((flags & ControlInterface::kStatusBufferSizeChanged) != 0)
        {
            BufferSizesRecord sizes = {};
            const LONG preferred =
                QueryBufferSizes(driving->Handle, sizes) ? static_cast<LONG>(sizes.Preferred) : 0;
            if (callbacks->asioMessage(kAsioBufferSizeChange, preferred, nullptr, nullptr) == 0)
            {
                callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
            }
        }
        if ((flags & ControlInterface::kStatusResetRequest) != 0)
        {
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
    }
    m_LastStatus = flags;
}

ASIOError AsioInstance::outputReady()
{
    m_HostCallsOutputReady = true;
    if (m_Running && m_Callbacks != nullptr)
    {
        PollDriverStatus(m_LastSwitchedHalf);
    }
    return ASE_OK;
}

bool AsioInstance::StartLossWatch()
{
    m_ShuttingDown = false;
    m_LossEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_LossEvent == nullptr)
    {
        return false;
    }
    m_LossThread = CreateThread(nullptr, 0, &AsioInstance::DeviceLossThreadEntry, this, 0, &m_LossThreadId);
    if (m_LossThread == nullptr)
    {
        CloseHandle(m_LossEvent);
        m_LossEvent = nullptr;
        return false;
    }
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        SendLossEvent(m_Slots[i].Handle, m_LossEvent);
    }
    return true;
}

void AsioInstance::StopLossWatch()
{
    m_ShuttingDown = true;
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        SendLossEventRelease(m_Slots[i].Handle);
    }
    if (m_LossEvent == nullptr)
    {
        return;
    }
    if (m_LossThread != nullptr)
    {
        SetEvent(m_LossEvent);
        // The loss thread stops the watch itself on its way out and must not wait for itself.
        if (GetCurrentThreadId() != m_LossThreadId)
        {
            WaitForSingleObject(m_LossThread, kLossThreadStopWaitMs);
        }
        CloseHandle(m_LossThread);
        m_LossThread = nullptr;
    }
    CloseHandle(m_LossEvent);
    m_LossEvent = nullptr;
}

DWORD WINAPI AsioInstance::DeviceLossThreadEntry(LPVOID self)
{
    static_cast<AsioInstance*>(self)->DeviceLossThread();
    return 0;
}

void AsioInstance::DeviceLossThread()
{
    WaitForSingleObject(m_LossEvent, INFINITE);
    if (m_ShuttingDown)
    {
        return;
    }
    if (m_Initialised)
    {
        if (m_Callbacks != nullptr && m_Callbacks->asioMessage != nullptr)
        {
            m_Callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
        if (m_Running)
        {
            stop();
        }
    }
    CloseDevices();
}

ASIOError AsioInstance::SetInputMonitor(const ASIOInputMonitor* monitor)
{
    SetMonitorFlag240(true);
    SetMonitorFlag241(true);
    if (monitor == nullptr)
    {
        return ASE_SUCCESS;
    }
    double left = kFloorDb;
    double right = kFloorDb;
    if (monitor->state == ASIOTrue)
    {
        const double angle = monitor->pan / 2147483647.0 * kHalfPi;
        const double gain = monitor->gain / kUnityGain;
        left = 20.0 * std::log10(std::cos(angle) * gain);
        right = 20.0 * std::log10(std::sin(angle) * gain);
    }
    // Only an entry of the active input list names a channel; "all inputs" (-1) and anything
    // outside the list are not looked up.
    if (monitor->input >= 0 && static_cast<ULONG>(monitor->input) < kMaxChannels)
    {
        SendMonitorLevels(left, right, m_ActiveInputs[monitor->input]);
    }
    return ASE_SUCCESS;
}

ASIOError AsioInstance::SetMonitorFlag240(bool on)
{
    if (on != m_MonitorFlag0)
    {
        SendMonitorFlag(kInputMonitorFlag0, on);
        m_MonitorFlag0 = on;
    }
    return ASE_SUCCESS;
}

ASIOError AsioInstance::SetMonitorFlag241(bool on)
{
    if (on != m_MonitorFlag1)
    {
        SendMonitorFlag(kInputMonitorFlag1, on);
        m_MonitorFlag1 = on;
    }
    return ASE_SUCCESS;
}

void AsioInstance::SendMonitorFlag(LONG id, bool on)
{
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        OV::ParamDescriptor descriptor(id);
        OV::Variant value;
        value.SetBool(on);
        m_Slots[i].Binding->SetParamValue(&m_Slots[i].DeviceId, &descriptor, &value);
    }
}

ASIOError AsioInstance::SendMonitorLevels(double leftDb, double rightDb, ULONG channel)
{
    if (channel >= m_TotalInputs || m_InputMap[channel].Slot == nullptr)
    {
        return ASE_SUCCESS;
    }
    const ChannelMapEntry& entry = m_InputMap[channel];
    MonitorLevelsRecord record = {};
    record.LeftDb = leftDb;
    record.RightDb = rightDb;
    record.Channel = static_cast<LONG>(entry.Channel);
    OV::ParamDescriptor descriptor(kInputMonitorLevels);
    OV::Variant value;
    value.SetDataPointer(&record, sizeof record);
    entry.Slot->Binding->SetParamValue(&entry.Slot->DeviceId, &descriptor, &value);
    return ASE_SUCCESS;
}
