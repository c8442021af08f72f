#pragma once

// The driver's standard properties: buffer size and its range, sample rate and the selectable
// rates, clock source and the sources, clock status.
// Values live in the root module's cache; device-direct writes go straight to the device.

#include "DeviceControl/GeneratedCode/Engine/Inc/LeafModule.h"

namespace OV
{

class LDriverStandardProperties : public LLeafModule<IDriverStandardProperties, LDriverStandardProperties>
{
public:
    static constexpr LeafModuleNames kNames{IDevice::kDriverStandardPropertiesOffset,
                                            "OV::LDriverStandardProperties::SetFirstParamID",
                                            "OV::LDriverStandardProperties::GetParamValueLocal",
                                            126,
                                            "OV::LDriverStandardProperties::GetParamValueDefault",
                                            325};

protected:
    LDriverStandardProperties() = default;

private:
    friend LLeafModule;

    // The default of the module's parameter at index (its id less the first id).
    Variant DefaultValue(unsigned index);
};

} // namespace OV
