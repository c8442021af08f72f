#include "DeviceControl/GeneratedCode/Engine/Inc/HardwareConfig.h"

#include <new>

namespace OV
{

RCPtr<LHardwareConfig> LHardwareConfig::Create()
{
    RCPtr<LHardwareConfig> module(new (std::nothrow) LHardwareConfig);
    if (module)
    {
        module->CreateSubModules();
    }
    return module;
}

void LHardwareConfig::SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved)
{
    LParameterizedModule::SetFirstParamID(parent, firstId, reserved);
    CheckFirstParamID(IDevice::kHardwareConfigOffset, "OV::LHardwareConfig::SetFirstParamID");
}

int LHardwareConfig::SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    return SetOwnParamValueLocal(descriptor, value, fromDevice);
}

Variant LHardwareConfig::GetParamValueLocal(ParamDescriptor* descriptor)
{
    return GetOwnParamValueLocal(descriptor, "OV::LHardwareConfig::GetParamValueLocal", 96);
}

int LHardwareConfig::SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    return LParameterizedModule::SetParamValue(descriptor, value, fromDevice);
}

Variant LHardwareConfig::GetParamValue(ParamDescriptor* descriptor)
{
    return LParameterizedModule::GetParamValue(descriptor);
}

Variant LHardwareConfig::GetParamValueDefault(ParamID id)
{
    if (!OwnsParam(id))
    {
        ThrowNotOwned("OV::LHardwareConfig::GetParamValueDefault", 214);
    }
    Variant value;
    value.SetInt32(0);
    return value;
}

void LHardwareConfig::CreateSubModules()
{
}

} // namespace OV
