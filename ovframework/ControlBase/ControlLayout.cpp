/*
 * Works out where a control lies from its layout and carries a change of bounds through to its
 * children, siblings, parent and window. UpdatePlacement turns the layout into a rectangle with
 * CalculatePlacement, lets the minimum and then the maximum rules adjust it, and hands the result
 * to SetBounds. SetBounds stores it, resizes the looks and has the parent re-place the siblings
 * that come later in insertion order. Those siblings go through UpdatePlacement again, so the
 * parent's m_SiblingWalk and the m_InSizeChange flag keep the re-entry bounded. Repainting is
 * requested for both the old and the new area.
 */
#include "ovframework/ControlBase/ControlLayout.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <cmath>

namespace OV
{
namespace
{
constexpr double kEpsilon = 2.220446049250313e-16;
// LimitRange compares a rule's name with this before it looks up a child, so a child that itself
// bears this name cannot be measured alone.
const StringT<WCHAR, char> kChildren(u"Children");

// Grows by one for each UpdatePlacement, each PlaceChildrenAfter and each sibling moved within a
// walk, so it measures layout work rather than the number of controls.
WorkCounter g_PlacementSteps;

double Along(const PointT<double>& point, int axis)
{
    return axis == 0 ? point.x : point.y;
}

double& Along(PointT<double>& point, int axis)
{
    return axis == 0 ? point.x : point.y;
}

// A start and a length along one axis. A layout value resolves to point + rel * size + abs, so a
// zero size leaves rel without effect.
struct Reference
{
    double point = 0.0;
    double size = 0.0;
};

// The references of one axis: the parent's, or a top control's screen, client and pointer.
class AxisReferences
{
public:
    AxisReferences(const LControl* parent, int axis, const RectT<double>& screenRect,
                   const PointT<double>& clientSize, const PointT<double>& pointerPoint)
        : m_Parent(parent), m_Axis(axis)
    {
        if (parent != nullptr)
        {
            const RectT<double> client = parent->GetLookClientRect(-1);
            // Positions count from the origin of the parent's client area, so the parent's own
            // near edge is negative: with a client area 8 pixels in, it lies at -8.
            m_Outer = {axis == 0 ? -client.x : -client.y,
                       axis == 0 ? parent->GetWidth() : parent->GetHeight()};
            m_Client = {0.0, axis == 0 ? client.width : client.height};
            m_Scroll = Along(parent->GetScrollOffset(), axis);
        }
        else
        {
            m_Outer = {axis == 0 ? screenRect.x : screenRect.y,
                       axis == 0 ? screenRect.width : screenRect.height};
            m_Client = {0.0, Along(clientSize, axis)};
            // The pointer has no length, so the relative part of a value measured from it adds
            // nothing.
            m_Pointer = {Along(pointerPoint, axis), 0.0};
        }
    }

    double GetScroll() const { return m_Scroll; }

    // kind 0 the parent (screen), 1 the client area, anything else the named sibling (pointer).
    Reference Get(LONG kind, const StringT<WCHAR, char>& name) const
    {
        if (kind == 0)
        {
            return m_Outer;
        }
        if (kind == 1)
        {
            return m_Client;
        }
        if (m_Parent == nullptr)
        {
            // Without a parent there are no siblings to look up, so the name is ignored.
            return m_Pointer;
        }
        const RCPtr<LControl>& sibling = m_Parent->FindChild(name);
        if (!sibling)
        {
            // An unknown sibling gives a start and size of zero, which leaves just the absolute
            // part of the value, counted from the client origin.
            return {};
        }
        Reference reference{m_Axis == 0 ? sibling->GetX() : sibling->GetY(),
                            m_Axis == 0 ? sibling->GetWidth() : sibling->GetHeight()};
        // A docked sibling's stored position holds the scroll offset.
        const RCPtr<LLayoutDescriptor>& layout = sibling->GetLayout();
        if (layout && layout->Position(m_Axis).isDocked)
        {
            // CalculatePlacement adds the scroll to a docked control's near edge. Taking it off
            // here keeps a control placed against a docked sibling from picking up the scroll, or
            // from counting it twice when it is docked too.
            reference.point -= m_Scroll;
        }
        return reference;
    }

private:
    const LControl* m_Parent;
    int m_Axis;
    Reference m_Outer;
    Reference m_Client;
    Reference m_Pointer;
    double m_Scroll = 0.0;
};

// The children a minimum or maximum rule measures: all for "Children", the named one alone.
// False when the range is empty.
bool LimitRange(const LControl& control, const LayoutSizeLimit& limit, int& first, int& last)
{
    const int count = control.GetChildCount();
    if (count == 0)
    {
        return false;
    }
    if (limit.name == kChildren)
    {
        first = 0;
        last = count - 1;
        return true;
    }
    const RCPtr<LControl>& child = control.FindChild(limit.name);
    if (!child)
    {
        return false;
    }
    first = last = control.GetChildIndex(child.Get(), LControl::InsertionOrder);
    // A negative index means the child was found by name but has no place in insertion order; the
    // range then counts as empty.
    return first >= 0;
}

// The length at which the text area, growing by its relative span per pixel of the control,
// gains the missing pixels; false when nothing is missing or, without a span, growing cannot
// make room.
bool LengthForText(double length, double missing, double span, double& grown)
{
    const double extra = std::ceil(missing);
    if (!(extra > 0 && span > 0))
    {
        return false;
    }
    // The text area gains just its span of each added pixel. With 9.2 pixels missing and a span of
    // 0.5, 10 whole pixels are needed, so a length of 100 grows by 20 to 120.
    grown = length + static_cast<double>(static_cast<std::int64_t>(std::ceil(ClampToDouble(extra / span))));
    return true;
}

// Where a minimum or maximum rule of the children puts an edge of one axis, and the anchor
// point it is measured from. False when the rule does not apply: no children in its range, or
// they span exactly the control's length.
bool ChildrenEdge(const LControl& control, const LayoutSizeLimit& limit, int axis, double anchor, double near,
                  double length, double& anchorPoint, double& edge)
{
    int first = 0;
    int last = 0;
    if (!LimitRange(control, limit, first, last))
    {
        return false;
    }
    const double extent = control.GetChildrenExtent(first, last, axis);
    if (extent <= 0 || extent == length)
    {
        return false;
    }
    anchorPoint = near + anchor * length;
    // The children's extent is laid around the anchor point, then rel picks a spot along it. For
    // near 10, length 100 and anchor 0.5 the anchor point is 60; an extent of 40 starts at 40, so
    // rel 1 with abs 5 puts the edge at 85, and rel 0 with abs 0 puts it at 40.
    edge = (anchorPoint - anchor * extent) + limit.rel * extent + limit.abs;
    return true;
}
} // namespace

// Resolves each axis on its own: first the anchor point, then a length, then the near edge as the
// anchor point less anchor * length. The screen, client and pointer arguments matter just when
// parent is null. A null layout returns E_INVALIDARG and leaves out untouched.
OVRESULT CalculatePlacement(const ConstRCPtr<LLayoutDescriptor>& layout, const LControl* parent,
                            const RectT<double>& screenRect, const PointT<double>& clientSize,
                            const PointT<double>& pointerPoint, RectT<double>& out)
{
    if (!layout)
    {
        return E_INVALIDARG;
    }
    double nearEdge[2];
    double extent[2];
    for (int axis = 0; axis < 2; ++axis)
    {
        const AxisReferences references(parent, axis, screenRect, clientSize, pointerPoint);
        const LayoutPosition& position = layout->Position(axis);
        const LayoutSize& size = layout->Size(axis);
        const double anchor = position.anchor;

        const Reference from = references.Get(position.kind, position.name);
        // The relative share is rounded before abs is added: 0.5 of a size of 101 counts as 51,
        // not 50.5.
        const double anchorPosition =
            from.point + RoundHalfAwayFromZero(position.rel * from.size) + position.abs;
        double length = 0.0;
        if (size.kind == LayoutSize::kSelf)
        {
            length = size.abs < 0 ? 0.0 : size.abs;
        }
        else
        {
            // Size kinds 0 and 1 match the position kinds; 3 names a sibling.
            const Reference to = references.Get(size.kind == LayoutSize::kControl ? 2 : size.kind, size.name);
            const double farEdge = to.point + RoundHalfAwayFromZero(size.rel * to.size) + size.abs;
            const double distance = farEdge - anchorPosition;
            // The size names the edge to reach, and the length must make that edge land there
            // while the anchor point stays. With the anchor point at 100, anchor 0.5 and a target
            // of 150, the length is 50 / 0.5 = 100, spanning 50 to 150. A target before the anchor
            // point fixes the near edge instead. If the anchor leaves no room on the target's
            // side, as with anchor 0 and a target to the left, the length stays 0 and no division
            // by zero occurs.
            if (distance > 0 && anchor >= 0 && anchor < 1)
            {
                length = distance / (1 - anchor);
            }
            else if (distance < 0 && anchor > 0 && anchor <= 1)
            {
                length = distance / -anchor;
            }
        }
        nearEdge[axis] = anchorPosition - anchor * length;
        if (position.isDocked)
        {
            // Children are drawn shifted back by the scroll offset, so adding it here makes a
            // docked control stay put while its siblings scroll.
            nearEdge[axis] += references.GetScroll();
        }
        extent[axis] = length;
    }
    out = {nearEdge[0], nearEdge[1], extent[0], extent[1]};
    RoundEdges(out);
    return 0;
}

std::uint64_t LControl::GetPlacementSteps()
{
    return g_PlacementSteps.Get();
}

// Returns what SetBounds returns, 1 for unchanged bounds and 0 for changed ones, or E_FAIL without
// a layout or, for a top control, without an application or root window. PlaceChildrenAfter relies
// on the difference between these values to decide whether its walk goes on.
int LControl::UpdatePlacement()
{
    g_PlacementSteps.Add(1);
    if (!m_Layout)
    {
        return E_FAIL;
    }
    RectT<double> rect;
    if (m_Parent)
    {
        CalculatePlacement(m_Layout, m_Parent.Get(), {}, {}, {}, rect);
    }
    else
    {
        // A top control is placed against its root window: the active one, else the first.
        LFrameworkApp* app = LFrameworkApp::GetApp();
        RCPtr<LRootWindow> root = GetRootWindow().GetMutable();
        if (!root && app != nullptr)
        {
            root = app->GetActiveRootWindow();
            if (!root)
            {
                root = app->GetRootWindow(0);
            }
        }
        // The application is required even when the control has its own root window, because the
        // work area and the cursor come from it.
        if (!root || app == nullptr)
        {
            return E_FAIL;
        }
        const RectT<LONG> bounds = root->GetScreenBounds();
        const RectT<LONG> workArea = app->GetWorkArea();
        const PointT<LONG> clientSize = root->GetClientSize();
        const PointT<LONG> cursor = app->GetCursorPosition();
        // The references are relative to the window: for a window at (300, 200) the screen starts
        // at (-300, -200). The size is that of the work area.
        const RectT<double> screen{-ClampToDouble(static_cast<std::int64_t>(bounds.x)),
                                   -ClampToDouble(static_cast<std::int64_t>(bounds.y)),
                                   ClampToDouble(static_cast<std::int64_t>(workArea.width)),
                                   ClampToDouble(static_cast<std::int64_t>(workArea.height))};
        // Widening to 64 bits before the subtraction keeps two distant coordinates from
        // overflowing a LONG.
        const PointT<double> pointer{ClampToDouble(static_cast<std::int64_t>(cursor.x) - bounds.x),
                                     ClampToDouble(static_cast<std::int64_t>(cursor.y) - bounds.y)};
        CalculatePlacement(m_Layout, nullptr, screen,
                           {ClampToDouble(static_cast<std::int64_t>(clientSize.x)),
                            ClampToDouble(static_cast<std::int64_t>(clientSize.y))},
                           pointer, rect);
    }
    PointT<double> position{rect.x, rect.y};
    PointT<double> size{rect.width, rect.height};
    ApplyMinimumSize(position, size);
    // The maximum runs after the minimum, so it has the last word when the two rules conflict.
    // Both edit position and size in place, and their return values do not stop the placement.
    ApplyMaximumSize(position, size);
    RectT<double> placed{position.x, position.y, size.x, size.y};
    placed.SnapToPixels();
    return SetBounds({placed.x, placed.y}, {placed.width, placed.height});
}

// Grows the rectangle where it is too small, keeping the anchor point in place apart from
// rounding. Returns 1 when an axis grew, 0 when nothing changed, and E_FAIL when a children rule
// asks for an edge that the anchor cannot let move; the other axis is still handled in that case.
int LControl::ApplyMinimumSize(PointT<double>& position, PointT<double>& size)
{
    if (!m_Layout)
    {
        return 0;
    }
    int result = 0;
    for (int axis = 0; axis < 2; ++axis)
    {
        const double anchor = m_Layout->Position(axis).anchor;
        const LayoutSizeLimit& limit = m_Layout->MinimumSize(axis);
        // These refer into position and size, so growth on the x axis is already visible when the
        // y axis is worked out.
        double& near = Along(position, axis);
        double& length = Along(size, axis);
        if (!limit.toControl)
        {
            double minimum = limit.abs;
            const LONG overflow =
                axis == 0 ? m_Layout->GetTextOverflowXType() : m_Layout->GetTextOverflowYType();
            const RCPtr<LLook>& look = GetLook(-1);
            if (overflow != LLayoutDescriptor::kClip && look && look->GetTextBlock() && look->GetDescriptor())
            {
                LFontText& text = *look->GetTextBlock().GetMutable();
                const LookTextProperties& properties = look->GetDescriptor()->GetTextProperties();
                // On the second pass size.x holds the width after the first, so the text height
                // below is measured for the widened control.
                const RectT<float> textRect = look->GetDescriptor()->GetTextRect(static_cast<float>(size.x),
                                                                                 static_cast<float>(size.y));
                const PointT<float> area = ClampPointToFloat({textRect.width, textRect.height});
                double grown = 0.0;
                if (axis == 0 && overflow == LLayoutDescriptor::kExpand)
                {
                    // Set once: switching it off and on again would drop the laid-out lines.
                    bool wrap = false;
                    if (LengthForText(length, static_cast<double>(text.GetNaturalWidth()) - area.x,
                                      properties.rightRel - properties.leftRel, grown))
                    {
                        minimum = grown > minimum ? grown : minimum;
                        const LayoutSizeLimit& maximum = m_Layout->MaximumSize(0);
                        // Text may widen the control up to a fixed maximum and no further; beyond
                        // that it wraps. If the text needs 300 and the maximum is 200, the minimum
                        // becomes 200 and word wrap is switched on, which the height measurement
                        // on the y axis then takes into account.
                        if (!maximum.toControl && maximum.abs > 0 && minimum > maximum.abs)
                        {
                            minimum = maximum.abs;
                            wrap = true;
                        }
                    }
                    text.SetWordWrap(wrap);
                }
                else if (axis == 1)
                {
                    // Measured at the width the text wraps at: the text area's.
                    const double height =
                        text.GetTextHeight(RoundToInt(std::trunc(static_cast<double>(area.x))));
                    if (LengthForText(length, height - area.y, properties.bottomRel - properties.topRel, grown))
                    {
                        minimum = grown > minimum ? grown : minimum;
                    }
                }
            }
            if (minimum > length)
            {
                const double excess = minimum - length;
                length = minimum;
                // Moving near by the anchor's share keeps the anchor point: growing from 60 to 100
                // with anchor 0.5 moves the near edge back by 20. An anchor of 0 leaves it where
                // it is.
                near -= RoundHalfAwayFromZero(anchor * excess);
                // A failure recorded on the x axis must not be overwritten by a successful growth
                // on the y axis.
                result = result < 0 ? result : 1;
            }
            continue;
        }
        double anchorPoint = 0.0;
        double edge = 0.0;
        if (!ChildrenEdge(*this, limit, axis, anchor, near, length, anchorPoint, edge))
        {
            continue;
        }
        if (near > edge)
        {
            // With anchor 0 the near edge is the anchor point itself and cannot move outward; the
            // test also keeps the division below from dividing by zero.
            if (!(anchor > 0 && anchor <= 1))
            {
                result = E_FAIL;
                continue;
            }
            const double distance = near - edge;
            near = edge;
            // For near 50, length 100, anchor 0.5 and an edge at 30, the length becomes 100 + 20 /
            // 0.5 = 140. The anchor point stays at 100, since 30 + 70 = 100.
            length += RoundHalfAwayFromZero(distance / anchor);
            result = result < 0 ? result : 1;
        }
        else if (edge > near + length)
        {
            if (!(anchor >= 0 && anchor < 1))
            {
                result = E_FAIL;
                continue;
            }
            const double beyond = edge - (near + length);
            // Mirrors the case above for the far edge: near 50, length 100, anchor 0.5 and an edge
            // at 170 move near back to 30 and give a length of 140. Near has to be moved first,
            // because the length is taken from it.
            near -= RoundHalfAwayFromZero(anchor * beyond / (1 - anchor));
            length = RoundHalfAwayFromZero(edge) - near;
            result = result < 0 ? result : 1;
        }
    }
    return result;
}

// Shrinks the rectangle around its anchor point and returns 1 if an axis changed, else 0. Unlike
// the minimum it has no failure for the anchor: an edge strictly inside the control and on one
// side of the anchor point implies an anchor that can be divided by.
int LControl::ApplyMaximumSize(PointT<double>& position, PointT<double>& size)
{
    if (!m_Layout)
    {
        return 0;
    }
    int result = 0;
    for (int axis = 0; axis < 2; ++axis)
    {
        const double anchor = m_Layout->Position(axis).anchor;
        const LayoutSizeLimit& limit = m_Layout->MaximumSize(axis);
        double& near = Along(position, axis);
        double& length = Along(size, axis);
        if (!limit.toControl)
        {
            // An Abs of 0 means no maximum.
            if (limit.abs != 0 && length > limit.abs)
            {
                const double excess = limit.abs - length;
                length = limit.abs;
                // The excess is negative here, so near moves forward: cutting 120 to 100 with
                // anchor 0.5 shifts it by 10.
                near -= RoundHalfAwayFromZero(anchor * excess);
                result = 1;
            }
            continue;
        }
        double anchorPoint = 0.0;
        double edge = 0.0;
        if (!ChildrenEdge(*this, limit, axis, anchor, near, length, anchorPoint, edge))
        {
            continue;
        }
        // An edge on or outside the control's bounds asks for no shrinking.
        if (!(near < edge && edge < near + length))
        {
            continue;
        }
        // The edge inside the control becomes its near or far edge, the anchor point kept.
        if (edge < anchorPoint)
        {
            // The length must be computed while near still holds the old edge. For near 0, length
            // 100, anchor 0.5 and an edge at 20, it becomes 100 - 20 / 0.5 = 60, and the anchor
            // point stays at 50.
            length += (near - edge) / anchor;
            near = edge;
        }
        else if (edge > anchorPoint)
        {
            length = (edge - anchorPoint) / (1 - anchor);
            near = anchorPoint - anchor * length;
        }
        else
        {
            near = anchorPoint;
            length = 0;
        }
        result = 1;
    }
    return result;
}

// Measures from this control's own near edge to the farthest far edge among the children from
// first to last, then adds the look's inset beyond the client area. The space before the first
// child therefore counts. An empty or invalid range gives 0, and a last index past the end is cut
// to the last child.
double LControl::GetChildrenExtent(int first, int last, int axis) const
{
    const int count = GetChildCount();
    if (first < 0 || last < 0 || first > last || first >= count)
    {
        return 0.0;
    }
    last = last < count ? last : count - 1;
    const RectT<double> client = GetLookClientRect(-1);
    const double clientNear = axis == 0 ? client.x : client.y;
    const double scroll = Along(m_ScrollOffset, axis);
    double extent = 0.0;
    for (int i = last; i >= first; --i)
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
        // In a range of several children, those that do not clip to the parent are left out, so
        // content meant to stick out does not stretch it. A child measured alone counts either
        // way.
        if (first != last && !(layout && layout->GetClipToParent()))
        {
            continue;
        }
        double near = (axis == 0 ? child->GetX() : child->GetY()) - scroll + clientNear;
        if (layout && layout->Position(axis).isDocked)
        {
            near -= scroll;
        }
        const double far = near + (axis == 0 ? child->GetWidth() : child->GetHeight());
        extent = far > extent ? far : extent;
    }
    // Returning before the inset is added keeps the look's border alone from counting as content;
    // ChildrenEdge then skips the rule.
    if (extent <= kEpsilon)
    {
        return 0.0;
    }
    // The look's inset on the far side.
    if (const RCPtr<LLook>& look = GetLook(-1))
    {
        const RectT<LONG>& lookClient = look->GetClientRect();
        // For a look 200 wide whose client area starts at 10 and is 180 wide, this adds the
        // remaining 10.
        extent += axis == 0 ? look->GetWidth() - lookClient.width - lookClient.x
                            : look->GetHeight() - lookClient.height - lookClient.y;
    }
    return extent;
}

// A walk over a parent's children after one of them moved: each later sibling is re-placed in
// turn. A sibling that moves leaves the rest of its SetBounds to the walk, which goes on from it
// (rather than a walk nested in that SetBounds, a stack frame per moving sibling) and finishes the
// moved siblings afterwards, the last moved first, in the order the nested walks would have.
struct LControl::SiblingWalk
{
    explicit SiblingWalk(LControl& parent) : m_Parent(parent), m_Outer(parent.m_SiblingWalk)
    {
        // Registering on the parent is how a sibling's SetBounds finds the walk. The previous walk
        // is kept in m_Outer, so walks over the same parent can nest.
        parent.m_SiblingWalk = this;
    }
    SiblingWalk(const SiblingWalk&) = delete;
    SiblingWalk& operator=(const SiblingWalk&) = delete;
    ~SiblingWalk()
    {
        End();
        // Thrown out of: the deferred siblings go unfinished, as with unwound nested walks.
        while (m_Deferred)
        {
            TakeDeferred();
        }
    }

    // The walk takes no further siblings: walks started while the deferred ones finish are walks
    // of their own.
    void End()
    {
        // The check makes a second call harmless: the destructor calls End again after
        // PlaceChildrenAfter has done so.
        if (m_Parent.m_SiblingWalk == this)
        {
            m_Parent.m_SiblingWalk = m_Outer;
        }
    }
    void Defer(LControl& sibling, bool clip)
    {
        sibling.m_DeferredClip = clip;
        // The deferred siblings form a stack linked through the controls themselves, so the last
        // one moved is taken first. A control must not be deferred twice, or its link would be
        // overwritten.
        sibling.m_NextDeferred = m_Deferred;
        m_Deferred = &sibling;
        moved = true;
    }
    RCPtr<LControl> TakeDeferred()
    {
        RCPtr<LControl> sibling = m_Deferred;
        if (sibling)
        {
            m_Deferred = sibling->m_NextDeferred;
            sibling->m_NextDeferred = nullptr;
        }
        return sibling;
    }

    // The sibling whose placement the walk asked for, until its SetBounds takes over.
    const LControl* placing = nullptr;
    // That sibling moved and was deferred.
    bool moved = false;

private:
    LControl& m_Parent;
    SiblingWalk* m_Outer;
    RCPtr<LControl> m_Deferred;
};

// Returns 1 when the bounds are exactly the stored ones and 0 after a change. Each ApplyBounds
// opens a look change that has to be closed later: by FinishBounds for a child, by the walk for a
// deferred sibling, or at the end here for a top control.
int LControl::SetBounds(PointT<double> position, PointT<double> size)
{
    if (position.x == m_X && position.y == m_Y && size.x == m_Width && size.y == m_Height)
    {
        return 1;
    }
    SiblingWalk* walk = m_Parent ? m_Parent->m_SiblingWalk : nullptr;
    const bool placedByWalk = walk != nullptr && walk->placing == this;
    if (placedByWalk)
    {
        // Cleared before ApplyBounds, which can re-enter SetBounds for this same control after a
        // size change. That inner call must run in full and not defer the control a second time.
        walk->placing = nullptr;
    }
    bool clip = true;
    const PointT<LONG> lookSize = ApplyBounds(position, size, clip);
    if (placedByWalk)
    {
        walk->Defer(*this, clip);
        return 0;
    }
    if (RCPtr<LControl> parent = m_Parent)
    {
        // Later siblings are placed before the parent hears of the resize, so it reacts to their
        // new positions. The local pointer keeps the parent alive through these callbacks.
        parent->PlaceChildrenAfter(*this);
        FinishBounds(*parent, clip);
        return 0;
    }
    if (m_RootWindow)
    {
        // The window takes the new size; its client origin stays where it is.
        LRootWindow& root = *m_RootWindow.GetMutable();
        const RectT<LONG> bounds = root.GetScreenBounds();
        root.SetScreenBounds({bounds.x, bounds.y, lookSize.x, lookSize.y});
    }
    InvalidateBoundsArea(clip);
    EndLookChange();
    return 0;
}

PointT<LONG> LControl::ApplyBounds(PointT<double> position, PointT<double> size, bool& clip)
{
    BeginLookChange();
    constexpr double kSizeTolerance = 2.220446049250313e-15;
    // A difference below the tolerance is still stored, but counts as a move alone, so the
    // children are not told of a new size.
    const bool sizeChanged =
        !(std::fabs(size.x - m_Width) < kSizeTolerance && std::fabs(size.y - m_Height) < kSizeTolerance);
    clip = !m_Layout || m_Layout->GetClipToParent();
    // Descendants painting outside this control move with it: their old area here, the new
    // one at the end.
    InvalidateBoundsArea(clip);

    m_X = position.x;
    m_Y = position.y;
    m_Width = size.x;
    m_Height = size.y;
    const LONG lookWidth = RoundToInt(m_Width);
    const LONG lookHeight = RoundToInt(m_Height);
    for (int i = 0; i < m_Looks.GetCount(); ++i)
    {
        if (const RCPtr<LLook>& look = m_Looks.ElementAt(static_cast<unsigned>(i)))
        {
            look.GetMutable()->SetSize(lookWidth, lookHeight);
        }
    }

    // The placement is run again because the limits may depend on the children or the text, which
    // the new size has just affected. This can re-enter here; the flag lets the inner call store
    // its bounds without starting another round.
    if (sizeChanged && !m_InSizeChange)
    {
        m_InSizeChange = true;
        try
        {
            for (int i = 0; i < m_Children.GetCount(); ++i)
            {
                RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
                child->OnWindowSize(lookWidth, lookHeight);
            }
            UpdatePlacement();
        }
        catch (...)
        {
            // Without this reset, a throwing child would leave the flag set and later size changes
            // would no longer reach the children.
            m_InSizeChange = false;
            throw;
        }
        m_InSizeChange = false;
    }
    return {lookWidth, lookHeight};
}

void LControl::FinishBounds(LControl& parent, bool clip)
{
    parent.OnChildResized(RCPtr<LControl>(this));
    // A control that has shrunk to nothing cannot sensibly keep the focus, so the parent takes it
    // over, also when a descendant held it.
    if ((m_Width <= 0 || m_Height <= 0) && (m_HasFocus || m_ContainsFocus))
    {
        parent.SetFocus(true);
    }
    InvalidateBoundsArea(clip);
    EndLookChange();
}

void LControl::PlaceChildrenAfter(const LControl& child)
{
    g_PlacementSteps.Add(1);
    const int index = GetChildIndex(&child, InsertionOrder);
    if (index < 0)
    {
        // A child that is no longer in the list has no later siblings to place.
        return;
    }
    SiblingWalk walk(*this);
    for (int i = index + 1; i < GetChildCount(); ++i)
    {
        RCPtr<LControl> sibling = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        walk.placing = sibling.Get();
        walk.moved = false;
        // A result of 1 means this sibling did not move, so the walk goes on. A moved sibling
        // reports through walk.moved instead. Any other result, such as E_FAIL for a sibling
        // without a layout, ends the walk, and the siblings after it keep their bounds.
        const int placed = sibling->UpdatePlacement();
        walk.placing = nullptr;
        if (walk.moved)
        {
            // On from the moved sibling, wherever its placement left it.
            g_PlacementSteps.Add(1);
            // Callbacks during the placement may reorder or remove children, so the index is
            // looked up again; a removed sibling ends the walk.
            i = GetChildIndex(sibling.Get(), InsertionOrder);
            if (i < 0)
            {
                break;
            }
        }
        else if (placed != 1)
        {
            break;
        }
    }
    // Must come before the finishing calls, whose callbacks can place siblings again; these must
    // not be deferred into a list that is being emptied.
    walk.End();
    // The first to finish (the last moved) re-places this control; the others find it placed.
    RCPtr<LControl> moved = walk.TakeDeferred();
    if (!moved)
    {
        return;
    }
    moved->FinishBounds(*this, moved->m_DeferredClip);
    ChildrenPass pass(*this);
    while ((moved = walk.TakeDeferred()))
    {
        moved->FinishBounds(*this, moved->m_DeferredClip);
    }
    pass.End();
}

void LControl::InvalidateBoundsArea(bool clip)
{
    InvalidateRect({0, 0, m_Width, m_Height}, clip);
    if (m_UnclippedDescendants > 0)
    {
        InvalidateUnclippedArea();
    }
}

int LControl::SetLayout(const LayoutPosition& xPosition, const LayoutSize& xSize,
                        const LayoutPosition& yPosition, const LayoutSize& ySize)
{
    if (!m_Layout)
    {
        return E_FAIL;
    }
    if ((xPosition.isDocked != m_Layout->Position(0).isDocked ||
         yPosition.isDocked != m_Layout->Position(1).isDocked) &&
        m_Parent)
    {
        // A change of docking makes the parent's child collection out of date, so it is
        // invalidated before the new layout is stored and placed.
        m_Parent->GetChildren().Invalidate();
    }
    m_Layout->SetAxisLayout(0, xPosition, xSize);
    m_Layout->SetAxisLayout(1, yPosition, ySize);
    UpdatePlacement();
    LayoutPosition position[2];
    LayoutSize size[2];
    m_Layout->GetAxisLayout(0, position[0], size[0]);
    m_Layout->GetAxisLayout(1, position[1], size[1]);
    // The values are read back because the layout may not store them exactly as given: 1 tells the
    // caller that something differs from the request, 0 that all was kept. The outcome of the
    // placement is not reported.
    return position[0] != xPosition || size[0] != xSize || position[1] != yPosition || size[1] != ySize ? 1
                                                                                                        : 0;
}

int LControl::SetAxisLayout(int axis, const LayoutPosition& position, const LayoutSize& size)
{
    if (!m_Layout)
    {
        return E_FAIL;
    }
    LayoutPosition stored;
    LayoutSize storedSize;
    // Reading first serves two ends: a bad axis is turned away before anything changes, and the
    // old docking state is there to compare with.
    OVRESULT valid = m_Layout->GetAxisLayout(axis, stored, storedSize);
    if (valid < 0)
    {
        return valid;
    }
    if (position.isDocked != stored.isDocked && m_Parent)
    {
        m_Parent->GetChildren().Invalidate();
    }
    m_Layout->SetAxisLayout(axis, position, size);
    UpdatePlacement();
    m_Layout->GetAxisLayout(axis, stored, storedSize);
    return stored != position || storedSize != size ? 1 : 0;
}

int LControl::SetAxisSizeLimits(int axis, const LayoutSizeLimit& minimum, const LayoutSizeLimit& maximum)
{
    if (!m_Layout)
    {
        return E_FAIL;
    }
    OVRESULT valid = m_Layout->SetAxisSizeLimits(axis, minimum, maximum);
    // Rejected limits return the layout's error without a new placement.
    if (valid < 0)
    {
        return valid;
    }
    UpdatePlacement();
    LayoutSizeLimit storedMinimum;
    LayoutSizeLimit storedMaximum;
    m_Layout->GetAxisSizeLimits(axis, storedMinimum, storedMaximum);
    return storedMinimum != minimum || storedMaximum != maximum ? 1 : 0;
}
} // namespace OV
