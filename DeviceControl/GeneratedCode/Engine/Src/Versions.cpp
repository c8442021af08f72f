#include "DeviceControl/GeneratedCode/Engine/Inc/Versions.h"

#include <new>

namespace OV
{

RCPtr<LVersions> LVersions::Create()
{
    RCPtr<LVersions> module(new (std::nothrow) LVersions);
    if (module)
    {
        module->CreateSubModules();
    }
    return module;
}

void LVersions::SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved)
{
    LParameterizedModule::SetFirstParamID(parent, firstId, reserved);
    CheckFirstParamID(IDevice::kVersionsOffset, "OV::LVersions::SetFirstParamID");
}

int LVersions::SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    return SetOwnParamValueLocal(descriptor, value, fromDevice);
}

Variant LVersions::GetParamValueLocal(ParamDescriptor* descriptor)
{
    return GetOwnParamValueLocal(descriptor, "OV::LVersions::GetParamValueLocal", 101);
}

int LVersions::SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    return LParameterizedModule::SetParamValue(descriptor, value, fromDevice);
}

Variant LVersions::GetParamValue(ParamDescriptor* descriptor)
{
    return LParameterizedModule::GetParamValue(descriptor);
}

Variant LVersions::GetParamValueDefault(ParamID id)
{
    if (!OwnsParam(id))
    {
        ThrowNotOwned("OV::LVersions::GetParamValueDefault", 229);
    }
    // The device supplies both; until then they are empty.
    return Variant();
}

void LVersions::CreateSubModules()
{
}

} // namespace OV
