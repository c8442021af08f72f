// What AsioInstance tells the host on its own: status after each half, device loss, and the host's
// input-monitor requests carried to the device through Paramlink.

#include "DeviceControl/GeneratedCode/Engine/Inc/ParamlinkInterface.h"
#include "asio/common/asio/AsioInstance.h"
#include "ovframework/Utilities/Storage/ParamDescriptor.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace
{

constexpr LONG kInputMonitorFlag0 = -240;
constexpr LONG kInputMonitorFlag1 = -241;
constexpr LONG kInputMonitorLevels = -242;
constexpr double kOffDb = -200.0;
constexpr double kUnityGain = 536870912.0; // 0x20000000
constexpr double kHalfPi = 1.57079632679489661923;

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

bool AsioInstance::PollDriverStatus(ULONG index)
{
    DeviceSlot* driving = DrivingSlot();
    ASIOCallbacks* callbacks = m_Callbacks;
    if (driving == nullptr || !m_Running || !ClaimRelease())
    {
        return true;
    }
    if (SendBufferDone(driving->Handle, index == 1 ? 1 : 0))
    {
        m_LastStatus = 0;
        return true;
    }
    // The kernel driver fails the request while it holds status flags; the read clears them.
    ULONG flags = 0;
    if (!QueryStatus(driving->Handle, flags) || flags == m_LastStatus)
    {
        return true;
    }
    m_LastStatus = flags;
    if (callbacks == nullptr || callbacks->asioMessage == nullptr)
    {
        return true;
    }
    const HostCall call(this);
    if ((flags & ControlInterface::kStatusBufferSizeChanged) != 0)
    {
        BufferSizesRecord sizes = {};
        const LONG preferred = QueryBufferSizes(driving->Handle, sizes) ? static_cast<LONG>(sizes.Preferred) : 0;
        if (callbacks->asioMessage(kAsioBufferSizeChange, preferred, nullptr, nullptr) == 0 && !call.DriverGone())
        {
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
    }
    if ((flags & ControlInterface::kStatusResetRequest) != 0 && !call.DriverGone())
    {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
    return !call.DriverGone();
}

// Takes the release of the oldest half handed to the host and not yet released; false when every
// switched half was released already.
bool AsioInstance::ClaimRelease()
{
    ULONGLONG released = m_ReleasedHalves;
    while (released < m_SwitchedHalves)
    {
        if (m_ReleasedHalves.compare_exchange_weak(released, released + 1))
        {
            return true;
        }
    }
    return false;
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

// The handles are taken under the slot lock, so that the destructor and the loss thread (through
// CloseDevices) never both close them. The loss thread does not wait for itself and leaves its own
// handle to the next caller, which must still wait for it to leave this object's code; the
// destructor running on the loss thread (a host released the driver in its callback) only closes
// it. Any other caller waits for the thread whatever it takes: it runs on this object.
void AsioInstance::StopLossWatch()
{
    const bool onLossThread = GetCurrentThreadId() == m_LossThreadId;
    HANDLE event = nullptr;
    HANDLE thread = nullptr;
    {
        SectionGuard guard(m_Lock);
        m_ShuttingDown = true;
        for (ULONG i = 0; i < m_SlotCount; ++i)
        {
            SendLossEventRelease(m_Slots[i].Handle);
        }
        std::swap(event, m_LossEvent);
        if (!onLossThread || m_Closing)
        {
            std::swap(thread, m_LossThread);
        }
    }
    if (thread != nullptr)
    {
        if (event != nullptr)
        {
            SetEvent(event);
        }
        if (!onLossThread)
        {
            WaitForSingleObject(thread, INFINITE);
        }
        CloseHandle(thread);
    }
    if (event != nullptr)
    {
        CloseHandle(event);
    }
}

DWORD WINAPI AsioInstance::DeviceLossThreadEntry(LPVOID self)
{
    static_cast<AsioInstance*>(self)->DeviceLossThread();
    return 0;
}

// The reset request goes under the slot lock (see OnDeviceFound); a host that releases the driver
// inside it leaves the lock to the destructor. The stream is stopped without it, and the devices
// are closed only while no shutdown began meanwhile.
void AsioInstance::DeviceLossThread()
{
    HANDLE event = nullptr;
    {
        SectionGuard guard(m_Lock);
        event = m_LossEvent;
    }
    if (event == nullptr)
    {
        return;
    }
    WaitForSingleObject(event, INFINITE);
    if (m_ShuttingDown)
    {
        return;
    }
    if (m_Initialised)
    {
        {
            SectionGuard guard(m_Lock);
            ASIOCallbacks* callbacks = m_Callbacks;
            if (!m_Closing && callbacks != nullptr && callbacks->asioMessage != nullptr)
            {
                const HostCall call(this);
                m_LossThreadCallsHost = true;
                callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
                if (call.DriverGone())
                {
                    guard.Forget();
                    return;
                }
                m_LossThreadCallsHost = false;
            }
        }
        if (m_Running)
        {
            stop();
        }
    }
    SectionGuard guard(m_Lock);
    if (!m_ShuttingDown)
    {
        CloseDevices();
    }
}

// A zero factor is sent as minus infinity dB, below the -200 dB of the "off" state; a gain or pan
// that gives no level at all (negative, or not a number) is refused before anything is sent.
ASIOError AsioInstance::SetInputMonitor(const ASIOInputMonitor* monitor)
{
    double left = kOffDb;
    double right = kOffDb;
    if (monitor != nullptr && monitor->state == ASIOTrue)
    {
        const double angle = monitor->pan / 2147483647.0 * kHalfPi;
        const double gain = monitor->gain / kUnityGain;
        left = 20.0 * std::log10(std::cos(angle) * gain);
        right = 20.0 * std::log10(std::sin(angle) * gain);
        if (std::isnan(left) || std::isnan(right))
        {
            return ASE_InvalidParameter;
        }
    }
    SetMonitorFlag240(true);
    SetMonitorFlag241(true);
    if (monitor == nullptr)
    {
        return ASE_SUCCESS;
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
    if (channel >= m_TotalInputs || channel >= kMaxChannels || m_InputMap[channel].Slot == nullptr)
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
