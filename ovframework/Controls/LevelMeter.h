#pragma once

// A level shown as a bar ("activeOverlay", sized along the meter's axis), an optional peak
// marker ("peakLo", travelling towards where "peakHi" stood) and an optional clip light
// ("clipButton"). The owner feeds levels and a clip counter; the meter keeps no time. Vertical
// when it was taller than wide at creation. User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LLevelMeter : public LControl
{
public:
    LLevelMeter(const ConstRCPtr<LControl>& parent, const Text& name);

    void OnValueChanged() override;
    int Initialize() override;
    int OnCreated() override;

    virtual int SetLevels(double level, double peak);
    // Level and peak are fractions of the meter's length; a clip count other than the last
    // one lights the clip light.
    virtual int SetLevelsAndClip(double level, double peak, int clipCount);
    // E_FAIL without a clip light.
    virtual int SetClipLatch(bool latch);
    virtual bool IsClipLit() const;
    virtual int GetClipCount() const;
    virtual int SetClipCount(int count);

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    bool IsVertical() const { return m_Vertical != 0; }

private:
    int OnClipButtonLeftClick(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LLevelMeter>> m_MeterHandlers;
    int m_ClipCount = 0;
    bool m_ClipLatch = false;
    PointT<double> m_PeakLowPosition;
    PointT<double> m_PeakHighPosition;
    RCPtr<LControl> m_PeakMarker;
    RCPtr<LControl> m_ActiveOverlay;
    RCPtr<LControl> m_ClipButton;
    bool m_Updating = false;
    int m_Vertical = 0;
};
} // namespace OV
