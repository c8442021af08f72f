#pragma once

// A value set by moving a thumb along a straight track, horizontal, vertical or slanted. The
// skin's hidden markers "thumbStart" and "thumbEnd" give the thumb's positions at 0 and 1; the
// thumb "thumb" is made as a copy of "thumbStart". Value range 0..127 until an owner sets its
// own. User-interface thread only.

#include "ovframework/ControlBase/Panel.h"

namespace OV
{
class LButton;

class LSlider : public LPanel
{
public:
    LSlider(const ConstRCPtr<LControl>& parent, const Text& name);

    // While the thumb is dragged the value is held back and applied when the drag ends.
    double SetValue(double normalized) override;
    void EndLookChange() override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    int HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    // A click on the track steps towards the click, by at most the track step.
    void LeftClickHook(const ConstRCPtr<LMouseButtonParam>& param) override;
    // The arrow keys the thumb left alone step the scaled value by 1.
    void OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key) override;
    void OnTimer() override;
    int Initialize() override;
    int AddSubControl(const RCPtr<LControl>& child,
                      const ConstRCPtr<LControlDescriptor>& descriptor) override;
    int OnCreated() override;

    virtual double SetPosition(double normalized);
    virtual void UpdateValueFromThumb();
    virtual void UpdateThumbPosition();
    // The thumb position for a pointer at (x, y), both in the slider's client coordinates.
    virtual PointT<int> GetThumbOffset(int x, int y);
    virtual double ValueFromPoint(double x, double y);
    virtual double GetValue() const;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // 1 when the flag already had that value, else 0.
    int SetSquareLaw(bool squareLaw);
    // Owners set these directly.
    void SetApplyPendingValue(bool apply) { m_ApplyPendingValue = apply; }
    void SetNotifyAtCaptureEnd(bool notify) { m_NotifyAtCaptureEnd = notify; }
    // The normalized value change of one press, or one repeat, on the track.
    void SetTrackStep(double step) { m_TrackStep = step; }

    bool IsSquareLaw() const { return m_SquareLaw; }
    bool IsDragging() const { return m_Dragging; }
    bool IsTrackRepeating() const { return m_TrackRepeating; }
    bool IsArrowKeyDown() const { return m_ArrowKeyDown; }
    const RCPtr<LButton>& GetThumb() const { return m_Thumb; }
    PointT<int> GetCentreOffset() const { return m_CentreOffset; }

private:
    int OnThumbMove(const ConstRCPtr<LNotificationDistributor>& sender,
                    const ConstRCPtr<LNotification>& notification);
    int OnThumbDrag(const ConstRCPtr<LNotificationDistributor>& sender,
                    const ConstRCPtr<LNotification>& notification);
    ConstRCPtr<LControlDescriptor> MakeThumbDescriptor() const;
    void AttachThumb();
    void SetThumbPosition(PointT<int> position);
    void StepTowards(PointT<double> point);
    void StepScaled(double delta);
    void SendKeyNotification(const WCHAR* id, const ConstRCPtr<LKeyParam>& key);
    void UpdateTrackLook();
    // From the control's own coordinates to those its children are placed in.
    PointT<double> LocalToClient(PointT<double> local) const;
    static double Now();

    RCPtr<LNotificationHandler<LSlider>> m_SliderHandlers;
    RCPtr<LButton> m_Thumb;
    RCPtr<LControl> m_ThumbStart;
    RCPtr<LControl> m_ThumbEnd;
    bool m_Dragging = false;
    PointT<int> m_GrabOffset;
    double m_TrackStep = 0.1;
    bool m_TrackRepeating = false;
    double m_LastTrackTick = 0.0;
    double m_TimeToNextStep = 0.0;
    double m_PendingValue = -1.0;
    bool m_ApplyPendingValue = true;
    bool m_NotifyAtCaptureEnd = false;
    bool m_ArrowKeyDown = false;
    bool m_SquareLaw = false;
    PointT<int> m_CentreOffset;
};
} // namespace OV
