#pragma once

// The framework's scroll bar: step buttons "dec" and "inc", a "channel" that pages when
// pressed and a draggable "thumb" inside it whose length shows the visible fraction. The value
// range is 0..100 until a scroll view sets its own. User-interface thread only.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/System/KeyCode.h"

#include <cstdint>

namespace OV
{
class LButton;

class LScrollbar : public LControl
{
public:
    LScrollbar(const ConstRCPtr<LControl>& parent, const Text& name);

    // While the thumb is dragged the value is kept back and applied when the drag ends.
    double SetValue(double normalized) override;
    // Keeps the scaled value; E_INVALIDARG keeps the old range.
    int SetValueRange(double minimum, double maximum, int scale) override;
    void EndLookChange() override;
    void OnTimer() override;
    int Initialize() override;
    int OnCreated() override;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    void UpdateThumbSize();
    void PlaceThumb();
    double ApplyValue(double normalized);
    // 0 none, 1 the channel before the thumb, 2 after it; point in the channel's client
    // coordinates.
    int HitTestChannel(PointT<int> point) const;

    // Keys the bar handles: 0x01 Up, 0x02 Down, 0x04 Left, 0x08 Right, 0x10 Page Up,
    // 0x20 Page Down, 0x40 Home, 0x80 End. E_INVALIDARG for a mask beyond 8 bits.
    int SetKeyMask(std::uint32_t mask);
    // A sibling's key, compared whole, so a key held with a modifier is not taken; only while
    // the bar and its ancestors are visible. True when handled.
    bool HandleScrollKey(const KeyCode& key);

    // Scroll views write the steps and the fraction, then call UpdateThumbSize.
    void SetSteps(double lineStep, double pageStep)
    {
        m_LineStep = lineStep;
        m_PageStep = pageStep;
    }
    void SetVisibleFraction(double fraction) { m_VisibleFraction = fraction; }
    double GetLineStep() const { return m_LineStep; }
    double GetPageStep() const { return m_PageStep; }
    double GetVisibleFraction() const { return m_VisibleFraction; }

    int GetOrientation() const { return m_Orientation; }
    bool IsDragging() const { return m_Dragging; }
    int GetPagingZone() const { return m_PagingZone; }
    double GetThumbLength() const { return m_ThumbLength; }
    double GetThumbPosition() const;
    const RCPtr<LButton>& GetThumb() const { return m_Thumb; }

private:
    int OnStep(const ConstRCPtr<LNotificationDistributor>& sender,
               const ConstRCPtr<LNotification>& notification);
    int OnThumbDrag(const ConstRCPtr<LNotificationDistributor>& sender,
                    const ConstRCPtr<LNotification>& notification);
    int OnThumbMove(const ConstRCPtr<LNotificationDistributor>& sender,
                    const ConstRCPtr<LNotification>& notification);
    int OnChannelPress(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification);
    int OnChannelHover(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification);
    int OnSiblingKeyNotification(const ConstRCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>& notification);
    void ValueFromThumb();
    void SetThumbPosition(double position);
    bool IsPointerInPagingZone();
    void UpdateChannelLook();
    void ResetChannelLook();
    void PageOnce();
    static double Now();

    RCPtr<LNotificationHandler<LScrollbar>> m_BarHandlers;
    int m_Orientation = 1;
    RCPtr<LButton> m_Thumb;
    RCPtr<LControl> m_Channel;
    double m_LineStep = 0.02;
    double m_PageStep = 0.2;
    double m_VisibleFraction = 0.1;
    double m_MinimumThumbLength = 10.0;
    double m_ThumbLength = 0.0;
    double m_ChannelStart = 0.0;
    double m_ChannelEnd = 0.0;
    double m_ChannelOrigin = 0.0;
    bool m_Dragging = false;
    PointT<int> m_GrabOffset;
    int m_PagingZone = 0;
    double m_PageRepeatInterval = 0.2;
    double m_PageFirstDelay = 0.4;
    double m_LastPageTick = 0.0;
    double m_TimeToNextPage = 0.0;
    double m_PendingValue = -1.0;
    bool m_ApplyPendingValue = true;
    std::uint8_t m_KeyMask = 0;
};
} // namespace OV
