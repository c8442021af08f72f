/*
 * Adds the product's own choices to the general USB audio device: its hardware id, first formats,
 * start delay and clock source. Start sets the formats and the delay before it hands over to the
 * base class, so the base start already finds them. Both ways of choosing a clock source meet in
 * SelectClockSource, which updates the selection, tells the sink and then the clock timer.
 */
#include "streamdriver/hardware/ProductAudioDevice.h"

#include "streamdriver/hardware/ResultCodes.h"

namespace
{

constexpr ULONG kEngineStartDelayMs = 15;

// The USB product ids that select a format index by their position; any other id selects 0.
constexpr USHORT kProductIdTable[] = {UsbAudioDevice::kProductId};

} // namespace

// The base part is built first, so GetBasePath() can already be read for the manager.
ProductAudioDevice::ProductAudioDevice(DeviceBinding* binding, PCWSTR basePath)
    : UsbAudioDevice(binding, basePath), m_Manager(this, binding, GetBasePath())
{
}

NTSTATUS ProductAudioDevice::Start()
{
    const USHORT productId = m_Manager.GetUsbProductId();
    ULONG formatIndex = 0;
    // An id's place in the table is its format index, so the order of entries matters. With one
    // entry the index is 0 for a match and for any other id.
    for (ULONG i = 0; i < sizeof(kProductIdTable) / sizeof(kProductIdTable[0]); ++i)
    {
        if (kProductIdTable[i] == productId)
        {
            formatIndex = i;
            break;
        }
    }
    AudioFormatRecord audioFormat;
    GetDefaultAudioFormat(formatIndex, &audioFormat);
    MidiFormat midiFormat;
    GetDefaultMidiFormat(0, &midiFormat);
    SetAudioFormat(audioFormat, kKeepRate);
    SetMidiFormat(midiFormat);
    m_Manager.GetStreamEngine()->SetStartDelay(kEngineStartDelayMs);
    return UsbAudioDevice::Start();
}

PCWSTR ProductAudioDevice::GetHardwareId()
{
    return u"USB\\VID_3A51&PID_0106";
}

LONG ProductAudioDevice::GetClockSourceInfo(ClockSourceList* list)
{
    return UsbAudioDevice::GetClockSourceInfo(list);
}

NTSTATUS ProductAudioDevice::SetClockSource(ULONG index)
{
    // With a count of 1 only index 0 passes the range test.
    return SelectClockSource(index, 1);
}

NTSTATUS ProductAudioDevice::SelectClockSource(ULONG index, ULONG count)
{
    NTSTATUS status = kNotSupported;
    // An index out of range and the source already selected both answer kNotSupported, and the
    // sink hears nothing.
    if (index < count && static_cast<LONG>(index) != m_SelectedClockSource)
    {
        m_SelectedClockSource = static_cast<LONG>(index);
        if (m_Sink != nullptr)
        {
            ClockSourceState state;
            GetClockSourceState(&state);
            m_Sink->OnClockStateChanged(state, m_ClockStatus, m_Manager.GetCurrentSampleRate());
        }
        status = STATUS_SUCCESS;
    }
    // Runs after a refused request too.
    UpdateClockTimer();
    return status;
}

UsbStreamManager* ProductAudioDevice::GetStreamManager() const
{
    return &m_Manager;
}

UsbStreamManager* ProductAudioDevice::GetStreamManager()
{
    return &m_Manager;
}
