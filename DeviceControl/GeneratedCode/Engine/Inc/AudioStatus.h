#pragma once

// The audio status flags: streaming and a second flag no view shows.
// Values live in the root module's cache; device-direct writes go straight to the device.

#include "DeviceControl/GeneratedCode/Engine/Inc/LeafModule.h"

namespace OV
{

class LAudioStatus : public LLeafModule<IAudioStatus, LAudioStatus>
{
public:
    static constexpr LeafModuleNames kNames{IDevice::kAudioStatusOffset,
                                            "OV::LAudioStatus::SetFirstParamID",
                                            "OV::LAudioStatus::GetParamValueLocal",
                                            101,
                                            "OV::LAudioStatus::GetParamValueDefault",
                                            229};

protected:
    LAudioStatus() = default;

private:
    friend LLeafModule;

    // The default of the module's parameter at index (its id less the first id).
    Variant DefaultValue(unsigned index);
};

} // namespace OV
