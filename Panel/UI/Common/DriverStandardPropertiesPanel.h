#pragma once

// The device's standard driver settings: clock source, preferred buffer size and sample rate,
// with the clock-status and latency labels. In the main control's module tree it is the
// driver-standard-properties module: device values arrive through SetParamValueLocal and the
// user's choices go back through the main control's SendParamValue. User-interface thread only.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"
#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Utilities/Storage/Array.h"

#include <cstdint>

class LRootModuleEngine;

namespace OV
{
class LBufferSizePanel;
class LComboBox;
class LLabel;
class LSampleRatePanel;

class LDriverStandardPropertiesPanel : public LPanel, public IDriverStandardProperties
{
public:
    // Offsets of the seven parameters from the module's first id.
    enum Offset : std::int32_t
    {
        kBufferSize = 0,
        kBufferSizeRange = 1,
        kSampleRate = 2,
        kSampleRateList = 3,
        kClockSource = 4,
        kClockSourceList = 5,
        kClockStatus = 6,
    };
    static constexpr int kLatencyLabelCount = 6;

    LDriverStandardPropertiesPanel(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LDriverStandardPropertiesPanel() override;

    int Initialize() override;
    // Shows the engine's current clock status and the information label.
    int OnCreated() override;
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // A value from the device; throws a logic error for an id outside the seven.
    int SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override;

    // From the device view: decides whether the clock and rate choosers take input and whether
    // the latencies are read.
    void SetAttached(bool attached);

    const RCPtr<LComboBox>& GetClockSourceComboBox() const { return m_ClockSourceComboBox; }
    const RCPtr<LSampleRatePanel>& GetSampleRatePanel() const { return m_SampleRatePanel; }
    const RCPtr<LBufferSizePanel>& GetBufferSizePanel() const { return m_BufferSizePanel; }

private:
    int BuildClockSourceList(const Variant& list);
    void SelectClockSource(std::int32_t index);
    void ShowClockStatus(std::int32_t status);
    void UpdateLatencies();
    void ApplySampleRateList(const Variant& list);
    // Writes parameter first + 2 + offset through the window's main control; negative when the
    // engine refused it.
    int WriteParam(std::int32_t offset, const Variant& value);
    static LRootModuleEngine* Engine();

    int OnBufferSizeChange(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    int OnSampleRateChange(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    int OnClockSourceSelection(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LDriverStandardPropertiesPanel>> m_PropertiesHandlers;
    RCPtr<LComboBox> m_ClockSourceComboBox;
    RCPtr<LLabel> m_BufferInfoLabel;
    RCPtr<LLabel> m_ClockAbsentLabel;
    RCPtr<LLabel> m_RateMismatchLabel;
    // Input caption, input value, output caption, output value, round-trip caption and value.
    RCPtr<LLabel> m_LatencyLabels[kLatencyLabelCount];
    RCPtr<LSampleRatePanel> m_SampleRatePanel;
    RCPtr<LBufferSizePanel> m_BufferSizePanel;
    std::int32_t m_PendingBufferSize = 0;
    bool m_BufferRangeKnown = false;
    std::int32_t m_PendingClockSource = -1;
    bool m_ClockListKnown = false;
    bool m_Attached = false;
    // The device's last reported values, shown again after a write the engine refused; -1 none.
    std::int32_t m_DeviceBufferSize = -1;
    std::int32_t m_DeviceClockSource = -1;
    Array<std::int32_t> m_ClockSourceTypes;
    // Set while a device value is applied: the clock combo box's selection then is not the user's.
    bool m_ApplyingDeviceValue = false;
};
} // namespace OV
