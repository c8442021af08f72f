#pragma once

// A device object like the product's whose clock sources also list the device's two external
// clocks (indexes 1 and 2, the device's clock entities 42 and 43), for the stream manager's and the
// device model's external-clock paths, which the product's single internal source never reaches.

#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbStreamManager.h"

namespace streaming
{

class ExternalClockDevice final : public UsbAudioDevice
{
public:
    static constexpr ULONG kSources = 3;

    ExternalClockDevice(DeviceBinding* binding, PCWSTR basePath)
        : UsbAudioDevice(binding, basePath), m_Manager(this, binding, GetBasePath())
    {
    }

    static UsbAudioDevice* Create(DeviceBinding* binding, PCWSTR basePath)
    {
        return new ExternalClockDevice(binding, basePath);
    }

    NTSTATUS Start() override
    {
        AudioFormatRecord audio;
        GetDefaultAudioFormat(0, &audio);
        MidiFormat midi;
        GetDefaultMidiFormat(0, &midi);
        SetAudioFormat(audio, kKeepRate);
        SetMidiFormat(midi);
        m_Manager.GetStreamEngine()->SetStartDelay(15);
        return UsbAudioDevice::Start();
    }
    PCWSTR GetHardwareId() override { return u"USB\\VID_3A51&PID_0106"; }
    // Any of the three, when another is selected; the poll runs while an external one is.
    NTSTATUS SetClockSource(ULONG index) override
    {
        NTSTATUS status = kNotSupported;
        if (index < kSources && static_cast<LONG>(index) != m_SelectedClockSource)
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
        UpdateClockTimer();
        return status;
    }
    UsbStreamManager* GetStreamManager() const override { return &m_Manager; }
    UsbStreamManager* GetStreamManager() override { return &m_Manager; }

private:
    mutable UsbStreamManager m_Manager;
};

} // namespace streaming
