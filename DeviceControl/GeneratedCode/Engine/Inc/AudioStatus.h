#pragma once

// The audio status flags: streaming and a second flag no view shows.
// Values live in the root module's cache; device-direct writes go straight to the device.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

namespace OV
{

class LAudioStatus : public IAudioStatus
{
public:
    // Null when the allocation fails.
    static RCPtr<LAudioStatus> Create();

    // Stores, then checks the first id against the root's.
    void SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved) override;
    // Own ids go up to the root (-1 for other ids >= 0); device-direct ids answer 1.
    int SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override;
    // Throws for an id the module does not own.
    Variant GetParamValueLocal(ParamDescriptor* descriptor) override;
    int SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override;
    Variant GetParamValue(ParamDescriptor* descriptor) override;
    // Throws for an id the module does not own.
    Variant GetParamValueDefault(ParamID id) override;
    virtual void CreateSubModules();

protected:
    LAudioStatus() = default;
};

} // namespace OV
