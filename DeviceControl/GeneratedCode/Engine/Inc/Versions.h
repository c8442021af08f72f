#pragma once

// Two version values the device reports; no defaults beyond empty values.
// Values live in the root module's cache; device-direct writes go straight to the device.

#include "DeviceControl/GeneratedCode/Engine/Inc/LeafModule.h"

namespace OV
{

class LVersions : public LLeafModule<IVersions, LVersions>
{
public:
    static constexpr LeafModuleNames kNames{IDevice::kVersionsOffset,
                                            "OV::LVersions::SetFirstParamID",
                                            "OV::LVersions::GetParamValueLocal",
                                            101,
                                            "OV::LVersions::GetParamValueDefault",
                                            229};

protected:
    LVersions() = default;

private:
    friend LLeafModule;

    // The default of the module's parameter at index (its id less the first id).
    Variant DefaultValue(unsigned index);
};

} // namespace OV
