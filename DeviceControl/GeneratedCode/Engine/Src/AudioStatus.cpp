#include "DeviceControl/GeneratedCode/Engine/Inc/AudioStatus.h"

#include <new>

namespace OV
{

RCPtr<LAudioStatus> LAudioStatus::Create()
{
    RCPtr<LAudioStatus> module(new (std::nothrow) LAudioStatus);
    if (module)
    {
        module->CreateSubModules();
    }
    return module;
}

void LAudioStatus::SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved)
{
    LParameterizedModule::SetFirstParamID(parent, firstId, reserved);
    CheckFirstParamID(IDevice::kAudioStatusOffset, "OV::LAudioStatus::SetFirstParamID");
}

int LAudioStatus::SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    return SetOwnParamValueLocal(descriptor, value, fromDevice);
}

Variant LAudioStatus::GetParamValueLocal(ParamDescriptor* descriptor)
{
    return GetOwnParamValueLocal(descriptor, "OV::LAudioStatus::GetParamValueLocal", 101);
}

int LAudioStatus::SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    return LParameterizedModule::SetParamValue(descriptor, value, fromDevice);
}

Variant LAudioStatus::GetParamValue(ParamDescriptor* descriptor)
{
    return LParameterizedModule::GetParamValue(descriptor);
}

Variant LAudioStatus::GetParamValueDefault(ParamID id)
{
    if (!OwnsParam(id))
    {
        ThrowNotOwned("OV::LAudioStatus::GetParamValueDefault", 229);
    }
    Variant value;
    value.SetBool(false);
    return value;
}

void LAudioStatus::CreateSubModules()
{
}

} // namespace OV
