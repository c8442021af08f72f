#pragma once

// A control whose content (its children) may be larger than what it shows: the client extent,
// the scroll range it gives the offset, the "hBar" and "vBar" scroll bars shown beside the
// skin's "corner" when the extent does not fit, the wheel, the extent taken from the children on
// request, and item scrolling for lists. An axis without extent (0 or less) scrolls without
// bound. User-interface thread only.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/notification/NotificationHandler.h"

namespace OV
{
class LScrollbar;

class LScrollView : public LControl
{
public:
    // The scroll range of an axis without extent.
    static constexpr double kUnboundedRange = 4503599627370496.0;
    // Automatic-extent mode bits.
    static constexpr int kAutoExtentX = 1;
    static constexpr int kAutoExtentY = 2;

    LScrollView(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LScrollView() override;

    // Added virtual operations.
    virtual int UpdateScrollBars();
    virtual void OnViewRectChanged();
    // A bar appeared or disappeared: 1 vertical, 0 horizontal.
    virtual void OnScrollAxisChanged(int vertical);

    // LControl
    void BeginLookChange() override;
    void EndLookChange() override;
    void ScrollClientArea(PointT<double> oldOffset, PointT<double> newOffset) override;
    int InvalidateChild(const ConstRCPtr<LControl>& child) override;
    void OnChildrenPlaced() override;
    PointT<double> GetMaximumSize() const override;
    int SetScrollOffset(PointT<double> offset) override;
    RectT<double> GetScrollRange() const override;
    RectT<double> GetViewRect() const override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    void OnChildRemoved(const RCPtr<LControl>& child, int index) override;
    int BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    int HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    int HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    int Initialize() override;
    int ApplyAttributes() override;
    RectT<double> GetClientRect() const override;
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // 1 when unchanged, else 0 after "NID_CLIENT_EXTENT_CHANGE".
    int SetClientExtent(double width, double height);
    PointT<double> GetClientExtent() const { return m_Extent; }
    int SetAutoClientExtent(int mode, int marginX, int marginY);
    int GetAutoClientExtentMode() const { return m_AutoExtentMode; }
    // 1 without automatic extent, 0 otherwise (an unknown mode changes nothing).
    int ApplyAutoClientExtent();
    // The corner's size, else the bars' thickness.
    PointT<double> GetScrollBarExtent() const;
    // The far edges of the children not docked on each axis.
    PointT<std::int32_t> GetContentSize() const;
    // The children looked at by GetContentSize in the process so far: a statistic that shows how
    // measuring the content grows with a view's children.
    static std::uint64_t GetContentSteps();
    int RefreshScrollBars();
    int UpdateScrollBarRanges();
    // Shows or hides a bar by sizing the corner (or the bar itself) across it.
    void ShowScrollBar(bool vertical, bool show);
    const RCPtr<LScrollbar>& GetHorizontalBar() const { return m_HBar; }
    const RCPtr<LScrollbar>& GetVerticalBar() const { return m_VBar; }

    // Vertical scrolling by whole items of itemHeight pixels (lists).
    void SetItemScrolling(bool enabled, std::int32_t itemHeight);
    bool IsItemScrolling() const { return m_ItemScrolling; }
    std::int32_t GetItemHeight() const { return m_ItemHeight; }

protected:
    const RCPtr<LNotificationHandler<LScrollView>>& GetScrollViewHandlers() const { return m_ScrollViewHandlers; }
    // Rebinds the sub-controls: the thickness from the corner's skin entry, else the bars' size.
    void BindScrollBars();

private:
    int OnScrollBarValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification);
    bool IsBarShown(const RCPtr<LScrollbar>& bar) const;
    // The thickness measures the skin sizes the bars by: the corner's, else the bar's own.
    bool HasVerticalThickness() const;
    bool HasHorizontalThickness() const;
    void UpdateBarRange(LScrollbar& bar, int axis, double view, double extent);
    void UpdateItemRange(LScrollbar& bar, double view, double extent);
    int Wheel(const RCPtr<LScrollbar>& bar, const ConstRCPtr<LMouseWheelParam>& param, bool forward);

    RCPtr<LNotificationHandler<LScrollView>> m_ScrollViewHandlers;
    bool m_RefreshingBars = false;
    bool m_SettingOffset = false;
    bool m_LookChangePending = false;
    RCPtr<LControl> m_Corner;
    RCPtr<LScrollbar> m_HBar;
    RCPtr<LScrollbar> m_VBar;
    PointT<double> m_Extent;
    PointT<double> m_Thickness;
    bool m_ItemScrolling = false;
    std::int32_t m_ItemHeight = 0;
    int m_AutoExtentMode = 0;
    int m_AutoMarginX = 0;
    int m_AutoMarginY = 0;
    // Children that moved in a pass asked for the extent, or for the bars (docked on both axes).
    bool m_ExtentPending = false;
    bool m_BarsPending = false;
};
} // namespace OV
