#include "ovframework/ControlBase/ScrollView.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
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

bool IsDockedOn(const LControl& control, int axis)
{
    return control.GetLayout() && control.GetLayout()->Position(axis).isDocked;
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

int LScrollView::InvalidateChild(const ConstRCPtr<LControl>& child)
{
    if (!m_RefreshingBars && !m_SettingOffset && !m_LookChangePending && child)
    {
        if (IsDockedOn(*child, 0) && IsDockedOn(*child, 1))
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

PointT<double> LScrollView::GetMaximumSize() const
{
    PointT<double> maximum = LControl::GetMaximumSize();
    if (m_Layout)
    {
        const PointT<std::int32_t> content = GetContentSize();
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
    range.width = m_Extent.x > 0.0 ? std::max(0.0, m_Extent.x - view.width) : kUnboundedRange;
    range.height = m_Extent.y > 0.0 ? std::max(0.0, m_Extent.y - view.height) : kUnboundedRange;
    return range;
}

RectT<double> LScrollView::GetViewRect() const
{
    RectT<double> view = GetLookClientRect(-1);
    view.width = std::max(0.0, view.width);
    view.height = std::max(0.0, view.height);
    return view;
}

void LScrollView::OnConditionsChanged(const ConstRCPtr<LConditionsParam>&) {}

void LScrollView::OnChildRemoved(const RCPtr<LControl>&, int)
{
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

int LScrollView::HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>&)
{
    // Only the bars scroll by the wheel; without a shown bar the wheel is not this view's.
    return 1;
}

int LScrollView::HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>&)
{
    return 1;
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
    m_Corner = FindChild(Text(u"corner"));
    BindScrollBars();
    RefreshScrollBars();
    return 0;
}

void LScrollView::BindScrollBars()
{
    m_Thickness = PointT<double>();
    if (m_Corner && m_Corner->GetDescriptor() && m_Corner->GetDescriptor()->GetLayoutDescriptor())
    {
        const LLayoutDescriptor& layout = *m_Corner->GetDescriptor()->GetLayoutDescriptor();
        m_Thickness = PointT<double>{layout.Size(0).abs, layout.Size(1).abs};
    }
}

int LScrollView::ApplyAttributes()
{
    const int result = LControl::ApplyAttributes();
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
    return m_Corner ? PointT<double>{m_Corner->GetWidth(), m_Corner->GetHeight()} : PointT<double>();
}

PointT<std::int32_t> LScrollView::GetContentSize() const
{
    PointT<std::int32_t> size;
    const int count = GetChildCount();
    for (int i = 0; i < count; ++i)
    {
        const RCPtr<LControl>& child = GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder);
        const RectT<std::int32_t> rect =
            RoundToIntRect(RectT<double>{child->GetX(), child->GetY(), child->GetWidth(), child->GetHeight()});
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
    m_RefreshingBars = true;
    const RectT<double> view = GetViewRect();
    ApplyAutoClientExtent();
    if (!SameView(GetViewRect(), view))
    {
        OnViewRectChanged();
    }
    ApplyAutoClientExtent();
    m_RefreshingBars = false;
    return 0;
}

void LScrollView::SetItemScrolling(bool enabled, std::int32_t itemHeight)
{
    m_ItemScrolling = enabled;
    m_ItemHeight = itemHeight;
}
} // namespace OV
