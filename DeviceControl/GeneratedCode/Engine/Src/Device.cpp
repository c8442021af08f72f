/*
 * Builds the device module, holds its four sub-modules and hands out counted references to them.
 * Create allocates the module and has CreateSubModules fill the four members; SetFirstParamID then
 * numbers the tree through IDevice. Parameter reads and writes carry no logic here and go on to
 * the parent through LParameterizedModule.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/Device.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/AudioStatus.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/DriverStandardProperties.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/HardwareConfig.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/Versions.h"

#include <new>

namespace OV
{

RCPtr<LDevice> LDevice::Create()
{
    // A failed allocation gives null instead of throwing, and AdoptNewModule passes that null on
    // without calling CreateSubModules.
    return AdoptNewModule(new (std::nothrow) LDevice);
}

void LDevice::SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved)
{
    IDevice::SetFirstParamID(parent, firstId, reserved);
    // The check looks up the topmost module, so the parent must already be stored. With offset 0,
    // a root numbered from 0 accepts only firstId 0 here; a mismatch throws after the sub-modules
    // were numbered.
    CheckFirstParamID(0, "OV::LDevice::SetFirstParamID");
}

int LDevice::SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    return LParameterizedModule::SetParamValue(descriptor, value, fromDevice);
}

Variant LDevice::GetParamValue(ParamDescriptor* descriptor)
{
    return LParameterizedModule::GetParamValue(descriptor);
}

void LDevice::OnDevicePresent()
{
    IDevice::OnDevicePresent();
}

void LDevice::NotifySubModules()
{
    IDevice::NotifySubModules();
}

ConstRCPtr<IVersions> LDevice::GetConstVersions() const
{
    return const_cast<LDevice*>(this)->GetVersions();
}

RCPtr<IVersions> LDevice::GetVersions()
{
    return m_Versions;
}

ConstRCPtr<IDriverStandardProperties> LDevice::GetConstDriverStandardProperties() const
{
    return const_cast<LDevice*>(this)->GetDriverStandardProperties();
}

RCPtr<IDriverStandardProperties> LDevice::GetDriverStandardProperties()
{
    return m_DriverStandardProperties;
}

ConstRCPtr<IAudioStatus> LDevice::GetConstAudioStatus() const
{
    return const_cast<LDevice*>(this)->GetAudioStatus();
}

RCPtr<IAudioStatus> LDevice::GetAudioStatus()
{
    return m_AudioStatus;
}

ConstRCPtr<IHardwareConfig> LDevice::GetConstHardwareConfig() const
{
    return const_cast<LDevice*>(this)->GetHardwareConfig();
}

RCPtr<IHardwareConfig> LDevice::GetHardwareConfig()
{
    return m_HardwareConfig;
}

void LDevice::CreateSubModules()
{
    // These members must be filled before SetFirstParamID runs, because numbering reaches the
    // sub-modules through them.
    m_Versions = LVersions::Create();
    m_DriverStandardProperties = LDriverStandardProperties::Create();
    m_AudioStatus = LAudioStatus::Create();
    m_HardwareConfig = LHardwareConfig::Create();
}

} // namespace OV
