/*
 * Keeps the client extent, the scroll bars and the scroll offset in step. Changes to the children
 * are measured into the extent, SetClientExtent stores it and updates the bars, and
 * RefreshScrollBars decides which bars show, sets their ranges and carries a changed offset back
 * to the view. In the other direction a bar's value change sets the offset, and a scroll from
 * elsewhere moves the bar with its notification muted. As these steps can trigger one another,
 * m_RefreshingBars, m_SettingOffset and m_LookChangePending hold back re-entry.
 */
#include "ovframework/ControlBase/ScrollView.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/Scrollbar.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/notification/Notification.h"

#include <algorithm>
#include <cmath>

namespace OV
{
namespace
{
constexpr double kExtentEpsilon = 2.220446049250313e-15;
constexpr double kDoubleLimit = 4503599627370496.0;
const WCHAR* const kValueChange = u"NID_VALUE_CHANGE";
constexpr std::uint32_t kShiftModifier = 0x8;
constexpr std::uint32_t kAltModifier = 0x40;

WorkCounter g_ContentSteps;

bool IsDockedOn(const LControl& control, int axis)
{
    return control.GetLayout() && control.GetLayout()->Position(axis).isDocked;
}

// Null when the child is missing or is not a scroll bar; the rest of the view treats a null bar as
// an absent one.
RCPtr<LScrollbar> FindBar(LControl& view, const WCHAR* name)
{
    const RCPtr<LControl> child = view.FindChild(LControl::Text(name));
    return RCPtr<LScrollbar>(dynamic_cast<LScrollbar*>(child.Get()));
}

bool SameView(const RectT<double>& a, const RectT<double>& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
} // namespace

LScrollView::LScrollView(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

LScrollView::~LScrollView()
{
    m_Corner = nullptr;
    m_HBar = nullptr;
    m_VBar = nullptr;
    m_ScrollViewHandlers = nullptr;
}

int LScrollView::UpdateScrollBars()
{
    return RefreshScrollBars();
}

void LScrollView::OnViewRectChanged() {}

void LScrollView::OnScrollAxisChanged(int) {}

void LScrollView::BeginLookChange()
{
    // Raised before the base starts, so that children changing during the look change do not each
    // cause a measurement; EndLookChange lowers it after the base has finished and then measures
    // once.
    m_LookChangePending = true;
    LControl::BeginLookChange();
}

void LScrollView::EndLookChange()
{
    LControl::EndLookChange();
    m_LookChangePending = false;
    ApplyAutoClientExtent();
    RefreshScrollBars();
}

void LScrollView::ScrollClientArea(PointT<double> oldOffset, PointT<double> newOffset)
{
    const RectT<double> view = GetViewRect();
    const std::pair<const RCPtr<LScrollbar>*, int> bars[] = {{&m_HBar, 0}, {&m_VBar, 1}};
    for (const auto& [bar, axis] : bars)
    {
        if (!*bar || !m_ScrollViewHandlers)
        {
            continue;
        }
        // The bar's value is the offset as a share of the hidden part: with an extent of 1000, a
        // view of 200 and an offset of 400, it is 400 / 800 = 0.5. When nothing is hidden the
        // value is 0, which also avoids a division by zero.
        const double hidden = axis == 0 ? m_Extent.x - view.width : m_Extent.y - view.height;
        const double offset = axis == 0 ? newOffset.x : newOffset.y;
        // The bar follows the offset without telling the view back.
        CAutoNotificationDisabler<LScrollView> quiet(m_ScrollViewHandlers,
                                                     RCPtr<LNotificationDistributor>(bar->Get()), kValueChange);
        (*bar)->SetValue(hidden > 0.0 ? offset / hidden : 0.0);
    }
    LControl::ScrollClientArea(oldOffset, newOffset);
}

int LScrollView::InvalidateChild(const ConstRCPtr<LControl>& child)
{
    // While the view itself is resizing bars, setting the offset or changing its look, a child's
    // report must not start another round; those operations do their own updating.
    if (!m_RefreshingBars && !m_SettingOffset && !m_LookChangePending && child)
    {
        // A child docked on both axes does not count in GetContentSize, so its change concerns the
        // bars and not the measured extent.
        const bool docked = IsDockedOn(*child, 0) && IsDockedOn(*child, 1);
        if (m_AutoExtentMode != 0 && IsPlacingChildren())
        {
            // The extent is measured over all the children: once the pass is over, not for each
            // child it moves.
            (docked ? m_BarsPending : m_ExtentPending) = true;
        }
        else if (docked)
        {
            RefreshScrollBars();
        }
        else
        {
            ApplyAutoClientExtent();
        }
    }
    return LControl::InvalidateChild(child);
}

void LScrollView::OnChildrenPlaced()
{
    LControl::OnChildrenPlaced();
    // Both requests are copied and cleared before the work starts, so that one raised by the work
    // itself is kept for the next pass and not wiped out afterwards.
    const bool bars = m_BarsPending;
    const bool extent = m_ExtentPending;
    m_BarsPending = false;
    m_ExtentPending = false;
    // The bars apply the extent first.
    if (bars)
    {
        RefreshScrollBars();
    }
    else if (extent)
    {
        ApplyAutoClientExtent();
    }
}

PointT<double> LScrollView::GetMaximumSize() const
{
    PointT<double> maximum = LControl::GetMaximumSize();
    if (m_Layout)
    {
        const PointT<std::int32_t> content = GetContentSize();
        // An axis whose maximum is tied to the control takes the size of the content instead of
        // the base's figure; the other axis keeps the base's.
        if (m_Layout->MaximumSize(0).toControl)
        {
            maximum.x = content.x;
        }
        if (m_Layout->MaximumSize(1).toControl)
        {
            maximum.y = content.y;
        }
    }
    return maximum;
}

int LScrollView::SetScrollOffset(PointT<double> offset)
{
    // The former value is restored instead of false, so a nested call does not lift the guard of
    // the outer one.
    const bool setting = m_SettingOffset;
    m_SettingOffset = true;
    const int result = LControl::SetScrollOffset(offset);
    m_SettingOffset = setting;
    return result;
}

RectT<double> LScrollView::GetScrollRange() const
{
    const RectT<double> view = GetViewRect();
    RectT<double> range;
    // The range is the hidden part: an extent of 1000 in a view of 300 gives 700, and an extent of
    // 200 gives 0 instead of a negative range.
    range.width = m_Extent.x > 0.0 ? std::max(0.0, m_Extent.x - view.width) : kUnboundedRange;
    range.height = m_Extent.y > 0.0 ? std::max(0.0, m_Extent.y - view.height) : kUnboundedRange;
    return range;
}

RectT<double> LScrollView::GetViewRect() const
{
    RectT<double> view = GetLookClientRect(-1);
    if (IsBarShown(m_VBar))
    {
        // A corner, where there is one, decides the room taken for both bars, because
        // ShowScrollBar sizes the corner and not the bars.
        view.width -= m_Corner ? m_Corner->GetWidth() : m_VBar->GetWidth();
    }
    if (IsBarShown(m_HBar))
    {
        view.height -= m_Corner ? m_Corner->GetHeight() : m_HBar->GetHeight();
    }
    view.width = std::max(0.0, view.width);
    view.height = std::max(0.0, view.height);
    return view;
}

void LScrollView::OnConditionsChanged(const ConstRCPtr<LConditionsParam>&) {}

void LScrollView::OnChildRemoved(const RCPtr<LControl>&, int)
{
    // A removal is measured only while the view belongs to a root window.
    if (GetRootWindow())
    {
        ApplyAutoClientExtent();
    }
}

int LScrollView::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    if (!IsBuilt())
    {
        return LControl::BuildFromDescriptor(descriptor);
    }
    // During a rebuild automatic measuring is off, since the children are still changing. The
    // thickness is bound again before the bars are refreshed, because the refresh calculates with
    // it.
    const int mode = m_AutoExtentMode;
    m_AutoExtentMode = 0;
    const int result = LControl::BuildFromDescriptor(descriptor);
    BindScrollBars();
    m_AutoExtentMode = mode;
    ApplyAutoClientExtent();
    RefreshScrollBars();
    LControl::EndLookChange();
    return result;
}

int LScrollView::HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    const bool vertical = IsBarShown(m_VBar);
    const bool horizontal = IsBarShown(m_HBar);
    if (!vertical && !horizontal)
    {
        return 1;
    }
    const bool alt = param && (param->GetModifiers() & kAltModifier) != 0;
    // The vertical bar is preferred. Alt switches to the horizontal bar only when both are shown;
    // with a single bar shown, the wheel moves that one whatever the modifiers.
    const RCPtr<LScrollbar>& bar = vertical && !(horizontal && alt) ? m_VBar : m_HBar;
    return Wheel(bar, param, param && param->GetWheelCode() == 0);
}

int LScrollView::HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    const bool vertical = IsBarShown(m_VBar);
    const bool horizontal = IsBarShown(m_HBar);
    if (!vertical && !horizontal)
    {
        return 1;
    }
    return Wheel(horizontal ? m_HBar : m_VBar, param, param && param->GetWheelCode() == 2);
}

int LScrollView::Wheel(const RCPtr<LScrollbar>& bar, const ConstRCPtr<LMouseWheelParam>& param, bool forward)
{
    const bool shift = param && (param->GetModifiers() & kShiftModifier) != 0;
    const double step = shift ? bar->GetPageStep() : bar->GetLineStep();
    // The notification is left on here, unlike in ScrollClientArea: the bar's value change is what
    // moves the view, through OnScrollBarValueChange. A null param moves back by one line step.
    bar->SetValue(bar->GetValue() + (forward ? step : -step));
    return 0;
}

int LScrollView::Initialize()
{
    const int result = LControl::Initialize();
    if (result < 0)
    {
        return result;
    }
    if (!m_ScrollViewHandlers)
    {
        m_ScrollViewHandlers = new LNotificationHandler<LScrollView>(this);
    }
    // The order matters: BindScrollBars needs the handler object and the sub-controls found here,
    // and RefreshScrollBars needs the thickness that binding stores.
    m_Corner = FindChild(Text(u"corner"));
    m_HBar = FindBar(*this, u"hBar");
    m_VBar = FindBar(*this, u"vBar");
    BindScrollBars();
    RefreshScrollBars();
    return 0;
}

void LScrollView::BindScrollBars()
{
    // The thickness is remembered apart from the controls' current sizes because ShowScrollBar
    // hides a bar by setting its size to 0; this is the value it puts back when the bar returns.
    m_Thickness = PointT<double>();
    if (m_Corner && m_Corner->GetDescriptor() && m_Corner->GetDescriptor()->GetLayoutDescriptor())
    {
        const LLayoutDescriptor& layout = *m_Corner->GetDescriptor()->GetLayoutDescriptor();
        m_Thickness = PointT<double>{layout.Size(0).abs, layout.Size(1).abs};
    }
    // Handlers are added only while the view is not yet built, so binding again after a rebuild
    // does not register them a second time.
    if (m_ScrollViewHandlers && !IsBuilt())
    {
        for (const RCPtr<LScrollbar>* bar : {&m_HBar, &m_VBar})
        {
            if (*bar)
            {
                m_ScrollViewHandlers->AddHandler(&LScrollView::OnScrollBarValueChange,
                                                 RCPtr<LNotificationDistributor>(bar->Get()), kValueChange);
            }
        }
    }
    if (m_VBar && m_Thickness.x == 0.0)
    {
        m_Thickness.x = m_VBar->GetWidth();
    }
    if (m_HBar && m_Thickness.y == 0.0)
    {
        m_Thickness.y = m_HBar->GetHeight();
    }
}

int LScrollView::ApplyAttributes()
{
    const int result = LControl::ApplyAttributes();
    // Without create parameters, the mode and margins set through SetAutoClientExtent stay in
    // force; with them, the mode is replaced and both margins go back to 0.
    if (m_Descriptor && m_Descriptor->GetCreateParameters())
    {
        bool x = false;
        bool y = false;
        m_Descriptor->GetBoolCreateParameter(Text(u"AUTO_CLIENT_EXTENT_X"), x);
        m_Descriptor->GetBoolCreateParameter(Text(u"AUTO_CLIENT_EXTENT_Y"), y);
        m_AutoExtentMode = (x ? kAutoExtentX : 0) | (y ? kAutoExtentY : 0);
        m_AutoMarginX = 0;
        m_AutoMarginY = 0;
        ApplyAutoClientExtent();
    }
    return result;
}

RectT<double> LScrollView::GetClientRect() const
{
    const RectT<double> client = LControl::GetClientRect();
    RectT<double> visible;
    visible.x = std::max(0.0, GetScrollOffset().x);
    visible.y = std::max(0.0, GetScrollOffset().y);
    bool bounded = false;
    double right = 0.0;
    double bottom = 0.0;
    const int count = GetChildCount();
    for (int i = 0; i < count; ++i)
    {
        // Only children docked on neither axis limit the rectangle. With a client width of 300,
        // children ending at 120 and 180 give 180, one ending at 500 gives 300, and no such child
        // also gives 300. The first one sets the edges outright, so even a negative edge is taken,
        // and the size is raised to at least 1 at the end.
        const RCPtr<LControl>& child = GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder);
        if (IsDockedOn(*child, 0) || IsDockedOn(*child, 1))
        {
            continue;
        }
        right = bounded ? std::max(right, child->GetX() + child->GetWidth()) : child->GetX() + child->GetWidth();
        bottom = bounded ? std::max(bottom, child->GetY() + child->GetHeight()) : child->GetY() + child->GetHeight();
        bounded = true;
    }
    visible.width = std::max(1.0, bounded ? std::min(client.width, right) : client.width);
    visible.height = std::max(1.0, bounded ? std::min(client.height, bottom) : client.height);
    return visible;
}

void LScrollView::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_ScrollViewHandlers && m_ScrollViewHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LControl::Receive(sender, notification);
}

int LScrollView::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_ScrollViewHandlers)
    {
        m_ScrollViewHandlers->RemoveHandler(distributor, id);
    }
    return LControl::OnRegistrationDropped(distributor, id);
}

int LScrollView::SetClientExtent(double width, double height)
{
    if (std::fabs(width - m_Extent.x) < kExtentEpsilon && std::fabs(height - m_Extent.y) < kExtentEpsilon)
    {
        return 1;
    }
    // The extent is stored first because the bars are calculated from it, and the notification
    // comes last so that listeners find the bars already updated. During a running refresh the
    // default UpdateScrollBars returns at once, which ends the recursion.
    m_Extent = PointT<double>{width, height};
    UpdateScrollBars();
    Send(LNotification::Create(u"NID_CLIENT_EXTENT_CHANGE", nullptr));
    return 0;
}

int LScrollView::SetAutoClientExtent(int mode, int marginX, int marginY)
{
    m_AutoExtentMode = mode;
    m_AutoMarginX = marginX;
    m_AutoMarginY = marginY;
    ApplyAutoClientExtent();
    return 0;
}

int LScrollView::ApplyAutoClientExtent()
{
    if (m_AutoExtentMode == 0)
    {
        return 1;
    }
    if (m_AutoExtentMode < 1 || m_AutoExtentMode > 3)
    {
        return 0;
    }
    const PointT<std::int32_t> content = GetContentSize();
    // Starting from the current extent keeps the axis that is not automatic as it is. On an
    // automatic axis, content of 480 with a margin of 20 gives 500.
    PointT<double> extent = m_Extent;
    if (m_AutoExtentMode & kAutoExtentX)
    {
        extent.x = std::clamp(static_cast<double>(content.x) + m_AutoMarginX, -kDoubleLimit, kDoubleLimit);
    }
    if (m_AutoExtentMode & kAutoExtentY)
    {
        extent.y = std::clamp(static_cast<double>(content.y) + m_AutoMarginY, -kDoubleLimit, kDoubleLimit);
    }
    return SetClientExtent(extent.x, extent.y);
}

PointT<double> LScrollView::GetScrollBarExtent() const
{
    if (m_Corner)
    {
        return PointT<double>{m_Corner->GetWidth(), m_Corner->GetHeight()};
    }
    return PointT<double>{m_VBar ? m_VBar->GetWidth() : 0.0, m_HBar ? m_HBar->GetHeight() : 0.0};
}

std::uint64_t LScrollView::GetContentSteps()
{
    return g_ContentSteps.Get();
}

PointT<std::int32_t> LScrollView::GetContentSize() const
{
    PointT<std::int32_t> size;
    const int count = GetChildCount();
    g_ContentSteps.Add(static_cast<std::uint64_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const RCPtr<LControl>& child = GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder);
        const RectT<std::int32_t> rect =
            RoundToIntRect(RectT<double>{child->GetX(), child->GetY(), child->GetWidth(), child->GetHeight()});
        // The axes are judged separately: a child docked only horizontally still adds its bottom
        // edge to the content height.
        if (!IsDockedOn(*child, 0))
        {
            size.x = std::max(size.x, rect.x + rect.width);
        }
        if (!IsDockedOn(*child, 1))
        {
            size.y = std::max(size.y, rect.y + rect.height);
        }
    }
    return size;
}

int LScrollView::RefreshScrollBars()
{
    if (m_RefreshingBars)
    {
        return 1;
    }
    // Showing a bar resizes children and applying the extent calls UpdateScrollBars, and both can
    // lead back here; the flag makes such a nested call return 1 without doing anything.
    m_RefreshingBars = true;
    const bool vertical = HasVerticalThickness();
    const bool horizontal = HasHorizontalThickness();
    const RectT<double> view = GetViewRect();
    // The room the view would have with both bars hidden, so that the decision does not depend on
    // which bars happen to be showing now.
    const double fullWidth = view.width + (vertical ? m_Thickness.x : 0.0);
    const double fullHeight = view.height + (horizontal ? m_Thickness.y : 0.0);
    ApplyAutoClientExtent();
    // The horizontal bar takes its thickness from the height, which may make the vertical bar
    // needed after all.
    bool needVertical = m_Extent.y > fullHeight;
    // With a full view of 300 by 200 and bars 16 thick, an extent of 290 by 250 needs the vertical
    // bar, and as 290 exceeds the remaining 284, the horizontal one too. An extent of 310 by 190
    // needs the horizontal bar first, and then the vertical one, as 190 exceeds 184.
    const bool needHorizontal = m_Extent.x > fullWidth - (needVertical ? m_Thickness.x : 0.0);
    if (needHorizontal && !needVertical)
    {
        needVertical = m_Extent.y > fullHeight - m_Thickness.y;
    }
    ShowScrollBar(true, needVertical);
    ShowScrollBar(false, needHorizontal);
    // Ranges depend on the view rectangle, which depends on the bars shown, so they are set only
    // after both bars are settled.
    UpdateScrollBarRanges();
    if (HasVerticalThickness() != vertical)
    {
        OnScrollAxisChanged(1);
    }
    if (HasHorizontalThickness() != horizontal)
    {
        OnScrollAxisChanged(0);
    }
    if (!SameView(GetViewRect(), view))
    {
        OnViewRectChanged();
    }
    // The hooks above can be overridden and may move children, so the extent is measured again.
    // The guard is still up, so a changed extent does not start another refresh through the
    // default UpdateScrollBars.
    ApplyAutoClientExtent();
    m_RefreshingBars = false;
    return 0;
}

void LScrollView::ShowScrollBar(bool vertical, bool show)
{
    const RCPtr<LScrollbar>& bar = vertical ? m_VBar : m_HBar;
    if (!bar || IsBarShown(bar) == show)
    {
        return;
    }
    LControl* sized = m_Corner ? m_Corner.Get() : bar.Get();
    // A vertical bar is thin along x, so its axis is 0, and a horizontal bar's is 1. Position and
    // size are read back from the layout first, so that only the absolute size changes and the
    // other settings survive.
    const int axis = vertical ? 0 : 1;
    LayoutPosition position;
    LayoutSize size;
    if (!sized->GetLayout() || sized->GetLayout()->GetAxisLayout(axis, position, size) < 0)
    {
        return;
    }
    size.abs = show ? (vertical ? m_Thickness.x : m_Thickness.y) : 0.0;
    sized->SetAxisLayout(axis, position, size);
}

int LScrollView::UpdateScrollBarRanges()
{
    const RectT<double> view = GetViewRect();
    if (m_HBar && m_HBar->GetParent())
    {
        UpdateBarRange(*m_HBar, 0, view.width, m_Extent.x);
    }
    if (m_VBar && m_VBar->GetParent())
    {
        // The check on the height also protects UpdateItemRange, which divides by it.
        if (m_ItemScrolling && m_ItemHeight > 0)
        {
            UpdateItemRange(*m_VBar, view.height, m_Extent.y);
        }
        else
        {
            UpdateBarRange(*m_VBar, 1, view.height, m_Extent.y);
        }
    }
    return 0;
}

void LScrollView::UpdateBarRange(LScrollbar& bar, int axis, double view, double extent)
{
    double fraction = 1.0;
    double page = 1.0;
    if (view < extent)
    {
        // A view of 200 on an extent of 1000 gives a fraction of 0.2, a page of 200 / 800 = 0.25
        // and a line step of 0.025. On an extent of 300 the page would be 2 and is cut to 1, the
        // whole travel of the bar.
        fraction = view / extent;
        page = std::clamp(view / (extent - view), 0.0, 1.0);
    }
    bar.SetValueRange(0.0, extent - view, 0);
    bar.SetVisibleFraction(fraction);
    bar.UpdateThumbSize();
    bar.SetSteps(page / 10.0, page);
    // The bar keeps its relative value when the range changes, so the offset is calculated anew: a
    // value of 0.5 over 800 hidden pixels gives 400. The view is scrolled only if that differs
    // from the present offset.
    const double offset = std::max(0.0, RoundHalfAwayFromZero((extent - view) * bar.GetValue()));
    PointT<double> current = GetScrollOffset();
    double& onAxis = axis == 0 ? current.x : current.y;
    if (offset != onAxis)
    {
        onAxis = offset;
        SetScrollOffset(current);
    }
}

void LScrollView::UpdateItemRange(LScrollbar& bar, double view, double extent)
{
    // Counted in whole items: an extent of 1000, items of 20 and a view of 210 give 50 items, 10
    // of them visible. One line is then 1 / 40 = 0.025, a page 0.25 and the fraction 0.2.
    const auto total = static_cast<std::int64_t>(extent / m_ItemHeight);
    const auto visible = static_cast<std::int64_t>(view / m_ItemHeight);
    double line = 1.0;
    double fraction = 1.0;
    if (visible < total)
    {
        line = 1.0 / static_cast<double>(total - visible);
        fraction = static_cast<double>(visible) / static_cast<double>(total);
    }
    bar.SetSteps(line, std::min(1.0, static_cast<double>(visible) * line));
    bar.SetVisibleFraction(fraction);
    bar.UpdateThumbSize();
    const auto hidden = static_cast<double>(std::max<std::int64_t>(total - visible, 0));
    // The position is read in items before the range changes and turned back into a relative value
    // afterwards, so the same first item stays in place. If item 30 was first and only 20 are
    // hidden now, it becomes 20.
    const double value = bar.ValueFromNormalized(bar.GetValue());
    bar.SetValueRange(0.0, hidden, 0);
    bar.SetValue(bar.NormalizedFromValue(std::min(value, hidden)));
}

int LScrollView::OnScrollBarValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                        const ConstRCPtr<LNotification>&)
{
    const auto* bar = dynamic_cast<const LScrollbar*>(sender.Get());
    if (bar == nullptr || (bar != m_HBar.Get() && bar != m_VBar.Get()))
    {
        return 1;
    }
    const double value = bar->ValueFromNormalized(bar->GetValue());
    PointT<double> offset = GetScrollOffset();
    if (bar == m_HBar.Get())
    {
        offset.x = RoundHalfAwayFromZero(value);
    }
    else if (m_ItemScrolling && m_ItemHeight > 0)
    {
        // In item mode the bar's range counts items, so the value is cut to a whole item and
        // multiplied by the height: 7.6 with items of 20 gives 140, and the view starts at an
        // item's edge.
        offset.y = std::trunc(value) * m_ItemHeight;
    }
    else
    {
        offset.y = RoundHalfAwayFromZero(value);
    }
    SetScrollOffset(offset);
    return 1;
}

bool LScrollView::IsBarShown(const RCPtr<LScrollbar>& bar) const
{
    return bar && bar->IsVisible(false);
}

// Unlike IsBarShown, this looks at the size and not at the visibility, with the corner taking
// precedence over the bar.
bool LScrollView::HasVerticalThickness() const
{
    return (m_Corner ? m_Corner->GetWidth() : m_VBar ? m_VBar->GetWidth() : 0.0) > 0.0;
}

bool LScrollView::HasHorizontalThickness() const
{
    return (m_Corner ? m_Corner->GetHeight() : m_HBar ? m_HBar->GetHeight() : 0.0) > 0.0;
}

// Only stores the settings; the bar's range follows at the next UpdateScrollBarRanges.
void LScrollView::SetItemScrolling(bool enabled, std::int32_t itemHeight)
{
    m_ItemScrolling = enabled;
    m_ItemHeight = itemHeight;
}
} // namespace OV
