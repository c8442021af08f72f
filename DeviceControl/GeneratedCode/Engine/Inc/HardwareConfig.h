#pragma once

// The hardware configuration value the device reports.
// Values live in the root module's cache; device-direct writes go straight to the device.

#include "DeviceControl/GeneratedCode/Engine/Inc/LeafModule.h"

namespace OV
{

class LHardwareConfig : public LLeafModule<IHardwareConfig, LHardwareConfig>
{
public:
    static constexpr LeafModuleNames kNames{IDevice::kHardwareConfigOffset,
                                            "OV::LHardwareConfig::SetFirstParamID",
                                            "OV::LHardwareConfig::GetParamValueLocal",
                                            96,
                                            "OV::LHardwareConfig::GetParamValueDefault",
                                            214};

protected:
    LHardwareConfig() = default;

private:
    friend LLeafModule;

    // The default of the module's parameter at index (its id less the first id).
    Variant DefaultValue(unsigned index);
};

} // namespace OV
