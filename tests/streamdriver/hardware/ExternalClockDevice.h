#pragma once

// A device object like the product's whose clock sources also list the device's two external
// clocks (indexes 1 and 2, the device's clock entities 42 and 43), for the stream manager's and the
// device model's external-clock paths, which the product's single internal source never reaches.

#include "streamdriver/hardware/ProductAudioDevice.h"

namespace streaming
{

class ExternalClockDevice final : public ProductAudioDevice
{
public:
    static constexpr ULONG kSources = 3;

    ExternalClockDevice(DeviceBinding* binding, PCWSTR basePath) : ProductAudioDevice(binding, basePath) {}

    static UsbAudioDevice* Create(DeviceBinding* binding, PCWSTR basePath)
    {
        return new ExternalClockDevice(binding, basePath);
    }

    // Any of the three, when another is selected.
    NTSTATUS SetClockSource(ULONG index) override { return SelectClockSource(index, kSources); }
};

} // namespace streaming
