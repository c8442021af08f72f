#pragma once

// The device module: owns the four leaf modules, numbers them from its own first id and routes
// every id of the device's range to the one that owns it.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

namespace OV
{

class LDevice : public IDevice
{
public:
    // Null when the allocation fails.
    static RCPtr<LDevice> Create();

    // Numbers the sub-modules, then checks its own first id against the root's.
    void SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved) override;
    int SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override;
    Variant GetParamValue(ParamDescriptor* descriptor) override;
    void OnDevicePresent() override;
    void NotifySubModules() override;

    ConstRCPtr<IVersions> GetConstVersions() const override;
    RCPtr<IVersions> GetVersions() override;
    ConstRCPtr<IDriverStandardProperties> GetConstDriverStandardProperties() const override;
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() override;
    ConstRCPtr<IAudioStatus> GetConstAudioStatus() const override;
    RCPtr<IAudioStatus> GetAudioStatus() override;
    ConstRCPtr<IHardwareConfig> GetConstHardwareConfig() const override;
    RCPtr<IHardwareConfig> GetHardwareConfig() override;

    // Replaces the four sub-modules by new ones.
    virtual void CreateSubModules();

protected:
    LDevice() = default;

private:
    RCPtr<IVersions> m_Versions;
    RCPtr<IDriverStandardProperties> m_DriverStandardProperties;
    RCPtr<IAudioStatus> m_AudioStatus;
    RCPtr<IHardwareConfig> m_HardwareConfig;
};

} // namespace OV
