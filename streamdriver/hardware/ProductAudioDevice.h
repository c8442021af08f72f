#pragma once

// The product's device object: the Q6M's identity, clock source and first formats, and the owner of
// the stream manager.

#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbStreamManager.h"

class ProductAudioDevice : public UsbAudioDevice
{
public:
    // IRQL == PASSIVE_LEVEL.
    ProductAudioDevice(DeviceBinding* binding, PCWSTR basePath);
    // The stream manager goes first, then the base part cancels the clock timer.
    ~ProductAudioDevice() override = default;

    // Applies the product's first formats and the engine's start delay, then starts.
    NTSTATUS Start() override;
    PCWSTR GetHardwareId() override;
    LONG GetClockSourceInfo(ClockSourceList* list) override;
    // Only the internal clock (index 0), and only when it is not selected already.
    NTSTATUS SetClockSource(ULONG index) override;
    UsbStreamManager* GetStreamManager() const override;
    UsbStreamManager* GetStreamManager() override;

protected:
    // Selects index of count sources when another one is selected and tells the sink; the clock
    // poll runs while an external source is selected.
    NTSTATUS SelectClockSource(ULONG index, ULONG count);

private:
    // Mutable: the query accessor hands out the same manager.
    mutable UsbStreamManager m_Manager;
};
