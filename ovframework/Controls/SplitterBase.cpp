/*
 * Lets the user resize neighbouring panes by dragging a bar, within the panes' minimum and maximum
 * sizes. The bar's layout is tied by name to a leading pane, and a drag changes that pane's size.
 * BeginDragMove unties the bar and works out its range, OnDragMoved resizes the pane, and
 * EndDragMove ties the bar again; m_LeadingPane must stay set throughout. OnWindowSize applies the
 * same limits when the size changes without a drag.
 */
#include "ovframework/Controls/SplitterBase.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/ControlBase/ControlLayout.h"
#include "ovframework/ControlBase/ControlParams.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace OV
{
namespace
{
// Stands for no bound.
constexpr double kNoBound = 4503599627370496.0;
// A move inside the parent, on one axis.
constexpr int kMoveMode = 3;

double Along(PointT<double> point, int axis)
{
    return axis == 0 ? point.x : point.y;
}
} // namespace

LSplitterBase::LSplitterBase(const ConstRCPtr<LControl>& parent, const Text& name, int orientation)
    : LControl(parent, name), m_Orientation(orientation)
{
}

int LSplitterBase::Initialize()
{
    const int result = LControl::Initialize();
    SetCursor(GetApplicationCursor(Text(m_Orientation == 0 ? u"UI_CURSOR_SIZE_NS" : u"UI_CURSOR_SIZE_WE")));
    return result;
}

double LSplitterBase::GetCoordinate() const
{
    return m_Orientation == 1 ? m_X : m_Y;
}

// The pane that the bar's position refers to on the moving axis, or null when it refers to no
// control. During a drag the bar is placed absolutely and this finds nothing, which is why
// BeginDragMove keeps the pane in m_LeadingPane.
RCPtr<LControl> LSplitterBase::FindLeadingPane() const
{
    if (!m_Layout || !m_Parent)
    {
        return nullptr;
    }
    const LayoutPosition& position = m_Layout->Position(GetMovingAxis());
    if (position.kind != LayoutPosition::kControl)
    {
        return nullptr;
    }
    return m_Parent->FindChild(position.name);
}

// Limits the bar's coordinate so that the pane in front keeps its allowed size. With the bar at
// 200 and a pane of 180 that may be 50 to 300, the bar may go from 70 to 320. A maximum of 0 means
// none. Bounds are only ever tightened, so calls can be combined in any order.
void LSplitterBase::NarrowByLeadingPane(const LControl& pane, Bounds& bounds) const
{
    const int axis = GetMovingAxis();
    const double c = GetCoordinate();
    const double minimum = Along(pane.GetMinimumSize(), axis);
    const double maximum = Along(pane.GetMaximumSize(), axis);
    const double size = pane.GetLayout() ? pane.GetLayout()->Size(axis).abs : 0.0;
    bounds.minimum = std::max(bounds.minimum, c - (size - minimum));
    if (maximum > 0.0)
    {
        bounds.maximum = std::min(bounds.maximum, c + (maximum - size));
    }
}

// Tightens the bounds for each sibling laid out after the bar whose size or position on the moving
// axis names it. A pane tied by position alone is skipped when its size kind is kSelf. With
// limitedOnly, only panes whose calculated size breaks their own limits count.
void LSplitterBase::NarrowByTrailingPanes(Bounds& bounds, bool limitedOnly) const
{
    if (!m_Parent || !m_Layout)
    {
        return;
    }
    const int axis = GetMovingAxis();
    const double c = GetCoordinate();
    const int order = m_Layout->GetLayoutOrder();
    for (int i = 0; i < m_Parent->GetChildCount(); ++i)
    {
        const RCPtr<LControl>& child = m_Parent->GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder);
        const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
        if (child.Get() == this || !layout || layout->GetLayoutOrder() <= order)
        {
            continue;
        }
        const LayoutPosition& position = layout->Position(axis);
        const LayoutSize& size = layout->Size(axis);
        const bool bySize = size.kind == LayoutSize::kControl && size.name == m_Name;
        const bool byPosition =
            position.kind == LayoutPosition::kControl && position.name == m_Name && size.kind != LayoutSize::kSelf;
        if (!bySize && !byPosition)
        {
            continue;
        }
        const double minimum = Along(child->GetMinimumSize(), axis);
        const double maximum = Along(child->GetMaximumSize(), axis);
        double current = axis == 0 ? child->GetWidth() : child->GetHeight();
        if (limitedOnly)
        {
            // Compares the size the layout asks for with the same size after the pane's limits. If
            // they agree, the pane is content and sets no bound. Otherwise the calculated size is
            // used: 30 against a minimum of 50 puts the upper bound 20 before the bar when the
            // pane shrinks forward.
            RectT<double> placed;
            CalculatePlacement(ConstRCPtr<LLayoutDescriptor>(layout), m_Parent.Get(), {}, {}, {}, placed);
            PointT<double> at{placed.x, placed.y};
            PointT<double> limited{placed.width, placed.height};
            child->ApplyMinimumSize(at, limited);
            child->ApplyMaximumSize(at, limited);
            const double calculated = axis == 0 ? placed.width : placed.height;
            if (std::fabs(calculated - Along(limited, axis)) < 2.220446049250313e-15)
            {
                continue;
            }
            current = calculated;
        }
        // Tells whether the pane loses size as the bar's coordinate grows. For a bar at 200 and a
        // pane of 300 that may be 100 to 350, the bar may go from 150 to 400 if so, and from 0 to
        // 250 if the pane grows instead.
        const bool shrinksForward = bySize ? size.rel != 0.0f : position.rel != 0.0f;
        if (shrinksForward)
        {
            bounds.maximum = std::min(bounds.maximum, c + (current - minimum));
            if (maximum > 0.0)
            {
                bounds.minimum = std::max(bounds.minimum, c - (maximum - current));
            }
        }
        else
        {
            bounds.minimum = std::max(bounds.minimum, c - (current - minimum));
            if (maximum > 0.0)
            {
                bounds.maximum = std::min(bounds.maximum, c + (maximum - current));
            }
        }
    }
}

// Saves the bar's tie to the leading pane, fixes the bar at its current coordinate and computes
// the drag range before the base class starts the move. Without a leading pane only the trailing
// panes limit the drag.
int LSplitterBase::BeginDragMove()
{
    const int axis = GetMovingAxis();
    const double c = GetCoordinate();
    Bounds bounds{0.0, kNoBound};
    m_LeadingPane = FindLeadingPane();
    if (m_LeadingPane)
    {
        LayoutPosition position = m_Layout->Position(axis);
        const LayoutSize size = m_Layout->Size(axis);
        m_SavedPositionAbs = position.abs;
        m_SavedPositionRel = position.rel;
        // For the drag the bar is placed absolutely and no longer follows the pane.
        position.kind = LayoutPosition::kClient;
        position.abs = c;
        position.rel = 0.0f;
        SetAxisLayout(axis, position, size);
        m_LeadingPaneSizeAtStart = m_LeadingPane->GetLayout() ? m_LeadingPane->GetLayout()->Size(axis).abs : 0.0;
        NarrowByLeadingPane(*m_LeadingPane, bounds);
    }
    NarrowByTrailingPanes(bounds, false);
    // The range bounds the pointer, not the bar's edge.
    const double grab = Along(m_PressPoint, axis) - c;
    m_DragMinimum = bounds.minimum + grab;
    m_DragMaximum = bounds.maximum + grab;
    return LControl::BeginDragMove();
}

// Fills in the moving axis only, as a start and a length: 73 to 323 becomes 73 and 250. The other
// axis keeps the caller's values.
void LSplitterBase::GetDragRange(RectT<double>& range)
{
    if (GetMovingAxis() == 0)
    {
        range.x = m_DragMinimum;
        range.width = m_DragMaximum - m_DragMinimum;
    }
    else
    {
        range.y = m_DragMinimum;
        range.height = m_DragMaximum - m_DragMinimum;
    }
}

void LSplitterBase::OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>&)
{
    if (!m_LeadingPane || !m_LeadingPane->GetLayout())
    {
        return;
    }
    const int axis = GetMovingAxis();
    const LayoutPosition position = m_LeadingPane->GetLayout()->Position(axis);
    LayoutSize size = m_LeadingPane->GetLayout()->Size(axis);
    // Counted from the size at the start plus the whole distance so far, so moves do not add up
    // rounding errors: 180 and a total of 25 give 205.
    size.abs = m_LeadingPaneSizeAtStart + Along(m_DragTotals, axis);
    m_LeadingPane->SetAxisLayout(axis, position, size);
}

// Restores the tie that BeginDragMove took away, with the saved offsets. It has to run before
// OnConditionsChanged clears m_LeadingPane, or the bar would stay at an absolute position and stop
// following the pane.
int LSplitterBase::EndDragMove()
{
    if (m_LeadingPane && m_Layout)
    {
        // The bar follows the resized pane again.
        const int axis = GetMovingAxis();
        LayoutPosition position = m_Layout->Position(axis);
        position.kind = LayoutPosition::kControl;
        position.name = m_LeadingPane->GetName();
        position.abs = m_SavedPositionAbs;
        position.rel = m_SavedPositionRel;
        SetAxisLayout(axis, position, m_Layout->Size(axis));
    }
    return LControl::EndDragMove();
}

void LSplitterBase::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    if (param)
    {
        const std::uint32_t before = param->GetOldConditions();
        const std::uint32_t now = param->GetNewConditions();
        if ((now & kLeftDrag) && !(before & kLeftDrag))
        {
            SetDragMode(kMoveMode, m_Orientation == 0 ? 2 : 1);
        }
        else if (!(now & kLeftDrag) && (before & kLeftDrag))
        {
            m_LeadingPane = nullptr;
        }
    }
    // Runs without a parameter too, since the look is chosen from the control's own state.
    UpdateLook();
}

// After a resize, moves the bar back within its limits by changing the leading pane's size; the
// bar follows through its layout. Without a leading pane nothing is adjusted.
int LSplitterBase::OnWindowSize(int width, int height)
{
    const int result = LControl::OnWindowSize(width, height);
    const int axis = GetMovingAxis();
    const double c = GetCoordinate();
    Bounds bounds{0.0, kNoBound};
    RCPtr<LControl> pane = FindLeadingPane();
    if (pane)
    {
        NarrowByLeadingPane(*pane, bounds);
    }
    NarrowByTrailingPanes(bounds, true);
    // The panes' limits can contradict each other: a lower bound of 150 and an upper one of 120
    // become the range 120 to 150, and a bar already between them stays.
    if (bounds.minimum > bounds.maximum)
    {
        std::swap(bounds.minimum, bounds.maximum);
    }
    // The shortest way back into the range, 0 when inside. A bar at 200 with an upper bound of 180
    // gives -20, which takes 20 off the pane.
    const double delta = c < bounds.minimum ? bounds.minimum - c : c > bounds.maximum ? bounds.maximum - c : 0.0;
    if (delta != 0.0 && pane && pane->GetLayout())
    {
        const LayoutPosition position = pane->GetLayout()->Position(axis);
        LayoutSize size = pane->GetLayout()->Size(axis);
        size.abs += delta;
        pane->SetAxisLayout(axis, position, size);
    }
    return result;
}

// Look 1 is for a hovered bar, or a dragged one the pointer has left; look 2 is for a dragged bar
// under the pointer. Focus adds 3, so a focused bar dragged under the pointer shows look 5. Look
// 6, for a disabled bar, overrides the rest.
void LSplitterBase::UpdateLook()
{
    int look = 0;
    if (!IsEnabled(true))
    {
        SelectLook(6, true);
        return;
    }
    const bool dragging = m_HasCapture && m_LeftDrag;
    if (dragging)
    {
        look = m_MouseOver ? 2 : 1;
    }
    else if (m_MouseOver && !m_HasCapture)
    {
        look = 1;
    }
    if (m_HasFocus)
    {
        look += 3;
    }
    SelectLook(look, true);
}
} // namespace OV
