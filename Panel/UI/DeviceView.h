#pragma once

// The body of the control panel's window: product name, attached and streaming states, the
// installed package's version, the support link and the driver properties panel. In the main
// control's module tree it is the device module, with versions and audio-status modules of its
// own through which the streaming flag arrives. User-interface thread only.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"
#include "ovframework/ControlBase/ScrollView.h"
#include "ovframework/notification/NotificationHandler.h"

namespace OV
{
class LAudioStatus;
class LButton;
class LLabel;
class LVersions;

class LDeviceView : public LScrollView, public IDevice
{
public:
    LDeviceView(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LDeviceView() override;

    // Finds the parts (a missing one ends the lookups), makes the two own modules and reads the
    // installed version; answers the result of reading "ProductCode".
    int Initialize() override;

    // The values the own modules pass up: the streaming flag is shown, versions and the second
    // audio-status value are taken and ignored; any other id is a logic error.
    int SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override;
    ConstRCPtr<IVersions> GetConstVersions() const override;
    RCPtr<IVersions> GetVersions() override;
    ConstRCPtr<IDriverStandardProperties> GetConstDriverStandardProperties() const override;
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() override;
    ConstRCPtr<IAudioStatus> GetConstAudioStatus() const override;
    RCPtr<IAudioStatus> GetAudioStatus() override;
    ConstRCPtr<IHardwareConfig> GetConstHardwareConfig() const override;
    // None: the panel has no hardware configuration.
    RCPtr<IHardwareConfig> GetHardwareConfig() override;

    // The attached-state text and on/off value, passed on to the properties panel.
    void SetAttached(bool attached);
    // "NID_LEFT_CLICK" of the support button: opens the support address.
    int OnSupportClick(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification);

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // Whether every part the attached and streaming states use was found.
    bool HasStateParts() const;

private:
    void FindParts();
    int ReadInstalledVersion();

    RCPtr<LNotificationHandler<LDeviceView>> m_Handlers;
    RCPtr<LControl> m_PropertiesPanel;
    RCPtr<LVersions> m_Versions;
    RCPtr<LAudioStatus> m_AudioStatus;
    RCPtr<LLabel> m_ProductName;
    RCPtr<LControl> m_StreamingStatus;
    RCPtr<LControl> m_SampleRateLabel;
    RCPtr<LControl> m_AttachedState;
    RCPtr<LLabel> m_VersionLabel;
    RCPtr<LButton> m_SupportButton;
};

// Opens text with the shell's "open" verb; 0 when the shell took it, else E_FAIL.
OVRESULT ShellOpen(const StringT<WCHAR, char>& text);
} // namespace OV
