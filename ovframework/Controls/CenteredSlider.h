#pragma once

// A bipolar slider: the panels "lowRangeBounds" and "highRangeBounds" keep their placement point
// at the thumb's centre along the track, so that with the skin's anchors and sizes they cover
// the track on either side of the thumb. The panels and their "fill" parts let the pointer
// through to the slider. User-interface thread only.

#include "ovframework/Controls/Slider.h"

namespace OV
{
class LCenteredSlider : public LSlider
{
public:
    LCenteredSlider(const ConstRCPtr<LControl>& parent, const Text& name);

    // Throws the null-pointer exception when the skin gave the slider no thumb.
    int Initialize() override;
    double SetPosition(double normalized) override;
    // Throws the null-pointer exception without a thumb; a slanted track moves nothing.
    virtual void SetBoundsPosFromThumbPos();

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    int OnThumbMouseMove(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LCenteredSlider>> m_CenteredHandlers;
    RCPtr<LControl> m_LowBound;
    RCPtr<LControl> m_HighBound;
};
} // namespace OV
