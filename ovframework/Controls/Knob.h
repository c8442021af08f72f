#pragma once

// A rotary control drawn as a strip of frame looks, one per position from the lowest value to
// the highest. Turned by a linear drag (right or up increases; Ctrl for fine steps), or, when
// the skin gives gesture angles, by a radial drag that follows the pointer's angle around the
// centre; also by the arrow keys and the wheel. Values set from outside during a drag wait for
// its end. The range is 0..127. User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LKnob : public LControl
{
public:
    LKnob(const ConstRCPtr<LControl>& parent, const Text& name);

    // During a left drag the value is only kept for the drag's end; answers the value in force.
    double SetValue(double normalized) override;
    void OnValueChanged() override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    void OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param) override;
    int HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    int HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    int Initialize() override;
    int OnCreated() override;

    bool IsRadial() const { return m_Radial; }
    int GetLinearFullRange() const { return m_LinearFullRange; }
    double GetStartAngle() const { return m_StartAngle; }
    double GetEndAngle() const { return m_EndAngle; }
    double GetFineMultiplier() const { return m_FineMultiplier; }
    int GetFrameCount() const { return m_FrameCount; }
    PointT<int> GetCentre() const { return m_Centre; }

private:
    void LinearDrag(PointT<int> point);
    void RadialDrag(PointT<int> point);
    // value units, one of the range's 128 positions per step.
    void Step(double delta);
    void UpdateOverlays();
    void SendCapture(bool capturing);

    bool m_Radial = false;
    int m_LinearFullRange = 0;
    double m_StartAngle = 0.0;
    double m_EndAngle = 0.0;
    double m_FineMultiplier = 0.25;
    int m_FrameCount = 0;
    PointT<int> m_LastPoint;
    PointT<int> m_PointBeforeLast;
    PointT<int> m_Centre;
    double m_PendingValue = -1.0;
    bool m_ApplyPendingAtDragEnd = true;
    bool m_KeyHeld = false;
    int m_FocusOverlayLook = -1;
    int m_DisabledOverlayLook = -1;
};
} // namespace OV
