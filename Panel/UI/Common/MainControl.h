#pragma once

// The control panel's top control and the bridge between the parameter engine and the views:
// the root of a module tree numbered as the engine numbers its own (the device view is its
// device module), the receiver of the engine's value changes, which it routes value by value
// to the views, and the path of the views' writes to the engine, dropping a write that only
// echoes the value being routed. User-interface thread only.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/Utilities/Storage/ParamDescriptor.h"
#include "ovframework/notification/NotificationHandler.h"

class LRootModuleEngine;

namespace OV
{
class LDeviceView;
class LPanel;

class LMainControl : public LControl, public IRootModule
{
public:
    LMainControl(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LMainControl() override;

    // Enables device discovery on the application's engine; the window's rectangle stays.
    int AdjustInitialWindowRect(RectT<double>& rect) override;
    int Initialize() override;

    // Drops a write of the id and descriptor data being routed (a non-zero answer), else the
    // engine's answer. The mode is not used.
    int SendParamValue(ParamDescriptor* descriptor, Variant* value, int mode) override;
    ConstRCPtr<IDevice> GetConstDeviceModule() const override;
    RCPtr<IDevice> GetDeviceModule() override;

    // "NID_PARAM_MODULE_STATE_CHANGE": one value (a pair) or a list of them (a wrapped list).
    int OnParamModuleStateChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>& notification);
    // Routes one value: the pseudo-parameters here, the rest by id into the module tree.
    int DispatchParamValue(const ParamDescriptor& descriptor, const Variant& value);
    bool CanExit() const { return true; }

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    const RCPtr<LDeviceView>& GetDeviceView() const { return m_DeviceView; }
    // Whether the user has moved the keyboard's focus since the window placed it: the views move
    // it only while the device's reports change them, so a focus found elsewhere than the last
    // report left it was moved by the user.
    bool HasUserMovedFocus() const { return m_UserMovedFocus; }

private:
    static LRootModuleEngine* Engine();
    OVRESULT EnableDiscovery();
    void ShowHardwareConfigError();
    // The window's focus control; null when it is none or this control.
    const ConstRCPtr<LControl>& FocusControl() const;

    RCPtr<LNotificationHandler<LMainControl>> m_Handlers;
    ParamDescriptor m_Routing;
    RCPtr<LDeviceView> m_DeviceView;
    RCPtr<LPanel> m_StatusView;
    RCPtr<LPanel> m_DeviceSelector;
    // The focus as the last routed value left it; null before a value was routed with one.
    ConstRCPtr<LControl> m_FocusAfterRouting;
    bool m_UserMovedFocus = false;
};
} // namespace OV
