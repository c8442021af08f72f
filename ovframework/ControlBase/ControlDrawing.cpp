// Drawing, invalidation, scroll offset and coordinates of LControl. Drawing keeps no state
// between paints: every renderer state pushed here is popped by a guard, also when a look, a
// hook or a child throws.

#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlLayoutFlags.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/Renderer/RenderContextInfo.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"
#include "ovframework/notification/Notification.h"

#include <algorithm>
#include <climits>

namespace OV
{
namespace
{
// Up to 2^52 a double holds whole numbers exactly, so positions and offsets clamped to this limit
// can still be rounded and compared as whole pixels.
constexpr double kUnbounded = 4503599627370496.0;  // 2^52
// A side must be larger than this to count as having area. The tests are written as !(side >
// kEpsilon), so a NaN side is treated as empty too.
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52

// A control without a layout counts as visible.
bool LayoutVisible(const LControl& control)
{
    return !control.GetLayout() || control.GetLayout()->GetIsVisible();
}

// Visible in its own layout with both sides above 0.
bool ShowsSomething(const LControl& control)
{
    return LayoutVisible(control) && control.GetWidth() > 0.0 && control.GetHeight() > 0.0;
}

// Goes through 32-bit integers and back, so an origin built from the result lies on whole pixels.
RectT<double> RoundedRect(const RectT<double>& rect)
{
    RectT<std::int32_t> rounded = RoundToIntRect(rect);
    return RectT<double>{static_cast<double>(rounded.x), static_cast<double>(rounded.y),
                         static_cast<double>(rounded.width), static_cast<double>(rounded.height)};
}

// Also applied to positions and scroll offsets, so negative values are kept down to -2^52.
double ClampSize(double value)
{
    return std::clamp(value, -kUnbounded, kUnbounded);
}

// Null when the renderer has no current context; callers then go without the clip test and take
// the origin as 0,0. Draw fetches the state again after a push, because the origin and clip it
// needs are those of the new state.
RenderState* CurrentState(const RCPtr<LRenderer>& renderer)
{
    LRenderContextInfo* context = renderer->GetCurrentContext();
    return context != nullptr ? &context->GetState() : nullptr;
}

// Multiplies instead of assigning, so nested factors combine: a control at 0.5 with a look weight
// of 0.5 paints at 0.25 of the opacity it was entered with. Call it after a push, or the factor
// stays on for whatever is drawn next.
void MultiplyOpacity(const RCPtr<LRenderer>& renderer, float factor)
{
    if (RenderState* state = CurrentState(renderer))
    {
        state->opacity *= factor;
    }
}

// Pops one state pushed by hand, also on the way out of an exception.
class PoppedState
{
public:
    // Pushes nothing itself: the caller pushes first and creates this guard directly afterwards.
    explicit PoppedState(const RCPtr<LRenderer>& renderer) : m_Renderer(renderer) {}
    // A copy would pop the same state a second time.
    PoppedState(const PoppedState&) = delete;
    PoppedState& operator=(const PoppedState&) = delete;
    ~PoppedState() { m_Renderer->PopState(); }

private:
    // A reference, not a counted copy, so the caller's pointer must outlive the guard.
    const RCPtr<LRenderer>& m_Renderer;
};

// The process-wide list of the unclipped area's controls; emptied after each use.
RCPtrArray<LControl, 4, 0>& UnclippedList()
{
    // One list serves all controls, so two uses must not overlap.
    static RCPtrArray<LControl, 4, 0> list;
    return list;
}
} // namespace

// The base does nothing. SetScrollOffset calls it with the old and new offset after the children
// were told and the control was invalidated.
void LControl::ScrollClientArea(PointT<double>, PointT<double>) {}

int LControl::InvalidateChild(const ConstRCPtr<LControl>&)
{
    return 0;
}

// Returns 1 when the rounded offset equals the current one and nothing is done, 0 after a change.
// The offset is not checked against GetScrollRange; a caller that wants limits applies them first.
int LControl::SetScrollOffset(PointT<double> offset)
{
    // Rounding comes before the comparison: with a current offset of 10, a request for 10.4
    // becomes 10 and returns 1 without a repaint.
    offset.x = RoundHalfAwayFromZero(ClampSize(offset.x));
    offset.y = RoundHalfAwayFromZero(ClampSize(offset.y));
    if (offset == m_ScrollOffset)
    {
        return 1;
    }
    // Must run before m_ScrollOffset changes. Root positions subtract the parent's offset, so
    // afterwards the places where unclipped descendants were painted could no longer be computed.
    InvalidateUnclippedArea();
    const PointT<double> old = m_ScrollOffset;
    m_ScrollOffset = offset;
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        // The counted copy keeps the child alive during the call, and the loop reads the count
        // again on each round.
        RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        child->OnParentResized(old, offset);
    }
    InvalidateRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, ClipsToParent(*this));
    ScrollClientArea(old, offset);
    Send(LNotification::Create(u"NID_SCROLL_OFFSET_CHANGE", RCPtr<LRefCountedObject>()));

    // The control now under a resting pointer becomes the hover control.
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    // Without a current hover control no hit test is made.
    if (root && root->GetHoverControl())
    {
        LRootWindow* window = root.GetMutable();
        const PointT<LONG> cursor = window->GetCursorPosition();
        PointT<double> point{ClampToDouble(static_cast<std::int64_t>(cursor.x)),
                             ClampToDouble(static_cast<std::int64_t>(cursor.y))};
        // Moves the cursor from the top control's coordinates into this control's. With the top
        // control at 0,0 and this one at 30,40, a cursor at 50,60 becomes 20,20. The hit test is
        // needed just when that point lies inside this control.
        ConvertPoint(ConstRCPtr<LControl>(GetTopControl()), point);
        point.Round();
        if (point.x >= 0.0 && point.x < RoundHalfAwayFromZero(m_Width) && point.y >= 0.0 &&
            point.y < RoundHalfAwayFromZero(m_Height))
        {
            RCPtr<LControl> hit;
            PointT<LONG> local;
            // Neither output is read here; the call is made for its effect on the window.
            window->HitTest(hit, cursor, local, true);
        }
    }
    return 0;
}

// The base allows offsets from 0 up to kUnbounded on both axes.
RectT<double> LControl::GetScrollRange() const
{
    return RectT<double>{0.0, 0.0, kUnbounded, kUnbounded};
}

// The size of the look's client area with its corner moved to 0,0; GetClientRect adds the scroll
// offset.
RectT<double> LControl::GetViewRect() const
{
    const RectT<double> client = GetLookClientRect(-1);
    return RectT<double>{0.0, 0.0, ClampSize(client.width), ClampSize(client.height)};
}

// The visible part in scrolled coordinates: an offset of 0,100 with a view of 200 by 50 gives y
// from 100 to 150.
RectT<double> LControl::GetClientRect() const
{
    const RectT<double> view = GetViewRect();
    return RectT<double>{m_ScrollOffset.x, m_ScrollOffset.y, view.width, view.height};
}

// Paints from back to front: client parts, non-client parts, DrawOverLooks, then label text and
// children for each weighted look, then DrawOverChildren. Controls that do not clip to their
// parent are not painted here but added to floatingList, for a later call with floatingPass set.
OVRESULT LControl::Draw(const RCPtr<LRenderer>& renderer, const RectRegion& region,
                        RCPtrArray<LControl, 4, 0>& floatingList, bool floatingPass)
{
    // The pass must match the control: a clipped control is drawn with floatingPass false, an
    // unclipped one with true.
    if (floatingPass == ClipsToParent(*this))
    {
        return E_INVALIDARG;
    }
    // A hidden or empty control hides its whole subtree, so its unclipped descendants are not
    // collected either.
    if (!ShowsSomething(*this) || !renderer)
    {
        return 0;
    }
    RectT<double> rect{m_X, m_Y, m_Width, m_Height};
    const RenderState* entry = CurrentState(renderer);
    // A floating control may paint outside its ancestors, so just the normal pass is cut by the
    // current clip. A control at x 90 with width 50 under a clip ending at 100 keeps a width of
    // 10.
    if (!floatingPass && entry != nullptr)
    {
        IntersectRect(rect, rect, entry->clip);
    }
    if (!(rect.width > kEpsilon) || !(rect.height > kEpsilon))
    {
        // Nothing of this control can show, but unclipped descendants may lie elsewhere and still
        // need painting. The control itself is left out, as it is the one being drawn.
        if (m_UnclippedDescendants > 0)
        {
            CollectUnclippedDescendants(floatingList, true, false);
        }
        return 0;
    }

    // The origin rectangle is rounded to whole pixels while the clip keeps its fractions. The
    // guard lives until the method returns, so all that follows works in the control's own
    // coordinates.
    CAutoClip own(renderer, RoundedRect(RectT<double>{m_X, m_Y, m_Width, m_Height}), rect,
                  ConstRCPtr<LStencil>());
    MultiplyOpacity(renderer, m_Opacity);
    // The dirty region is not in local coordinates, so the new state's origin is passed along to
    // line the two up.
    const RenderState* state = CurrentState(renderer);
    const PointT<double> origin = state != nullptr ? state->origin : PointT<double>{};
    if (!region.IntersectsRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, origin.x, origin.y))
    {
        if (m_UnclippedDescendants > 0)
        {
            CollectUnclippedDescendants(floatingList, true, false);
        }
        return 0;
    }

    // The two arrays may differ in length. An index past the looks yields a null look and is
    // skipped below.
    const int lookCount = std::max(m_Looks.GetCount(), m_LookWeights.GetCount());
    // Two passes put all non-client parts above all client parts. With two looks the order is
    // client 0, client 1, non-client 0, non-client 1.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int i = 0; i < lookCount; ++i)
        {
            const float weight = GetLookWeight(i);
            RCPtr<LLook> look =
                i < m_Looks.GetCount() ? m_Looks.ElementAt(static_cast<unsigned>(i)) : nullptr;
            if (!look || !(weight > 0.0f))
            {
                continue;
            }
            // Saves the state so that the weight applied next ends with this look.
            CAutoClip saved(renderer);
            MultiplyOpacity(renderer, weight);
            if (pass == 0)
            {
                look->DrawClientPart(*renderer, region);
            }
            else
            {
                look->DrawNonClientParts(*renderer, region);
            }
        }
    }

    // Each hook runs once per dirty rectangle that reaches the control, clipped to it.
    auto drawOver = [&](bool children) {
        region.ForEachRect([&](const RectT<LONG>& part) {
            const RenderState* now = CurrentState(renderer);
            RectT<double> piece{static_cast<double>(part.x), static_cast<double>(part.y),
                                static_cast<double>(part.width), static_cast<double>(part.height)};
            if (now != nullptr)
            {
                // Turns the dirty rectangle into local coordinates: a left edge of 100 with an
                // origin of 80 becomes 20. The clip is local already, so the two can then be
                // intersected.
                piece.x -= now->origin.x;
                piece.y -= now->origin.y;
                IntersectRect(piece, piece, now->clip);
            }
            if (!(piece.width > kEpsilon) || !(piece.height > kEpsilon))
            {
                return;
            }
            renderer->PushClip(RectT<double>{0.0, 0.0, m_Width, m_Height}, piece, ConstRCPtr<LStencil>(),
                               true);
            PoppedState pop(renderer);
            if (children)
            {
                DrawOverChildren(renderer);
            }
            else
            {
                DrawOverLooks(renderer);
            }
        });
    };
    drawOver(false);

    // Runs over the weights, so children are drawn even for an index that has no look. While two
    // looks are blended at 0.5 each, the children are drawn twice, each time at half opacity and
    // placed in that look's client area.
    for (int i = 0; i < m_LookWeights.GetCount(); ++i)
    {
        const float weight = GetLookWeight(i);
        if (!(weight > 0.0f))
        {
            continue;
        }
        renderer->PushState();
        PoppedState pop(renderer);
        MultiplyOpacity(renderer, weight);
        RCPtr<LLook> look = i < m_Looks.GetCount() ? m_Looks.ElementAt(static_cast<unsigned>(i)) : nullptr;
        if (look)
        {
            // The text follows the scroll offset just when m_ScrolledDrawing is set; otherwise it
            // stays in place.
            look->DrawLabelText(*renderer, region, m_ScrolledDrawing ? m_ScrollOffset : PointT<double>{});
        }
        if (m_Children.GetCount() > 0)
        {
            DrawChildren(renderer, region, i, floatingList);
        }
    }

    drawOver(true);

    // DrawChildren stops at children that do not clip to this control, so they are queued here,
    // after those found deeper in the clipped children.
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(i), DrawOrder);
        if (!ClipsToParent(*child) && ShowsSomething(*child))
        {
            floatingList.AsRCPtrs().PushBack(child);
        }
    }
    return 0;
}

// Relies on DrawOrder listing clipped children first, sorted by their number of docked axes. Axes
// of 0, 0, 1, 2, 2 give the runs 0 to 1, 2, and 3 to 4. A child out of that order would end its
// run early.
void LControl::DrawChildren(const RCPtr<LRenderer>& renderer, const RectRegion& region, int lookIndex,
                            RCPtrArray<LControl, 4, 0>& floatingList)
{
    const ClipDescriptor scrolled = GetChildClipDescriptor(true, lookIndex);
    int index = 0;
    // Groups of clipped children docked on no axis, then on one: the whole run is skipped when
    // the client area misses the current clip.
    for (int docked = 0; docked < 2; ++docked)
    {
        int end = index;
        while (end < m_Children.GetCount())
        {
            const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(end), DrawOrder);
            if (!ClipsToParent(*child) || DockedAxes(*child) != docked)
            {
                break;
            }
            ++end;
        }
        if (end == index)
        {
            continue;
        }
        const RenderState* state = CurrentState(renderer);
        const RectT<double>& clip = scrolled.clip;
        bool overlaps = clip.width > kEpsilon && clip.height > kEpsilon;
        if (overlaps && state != nullptr)
        {
            const RectT<double>& current = state->clip;
            // Touching edges do not overlap: an area from 0 to 100 misses a clip that starts at
            // 100. Without a state the size test alone decides.
            overlaps = clip.x < current.Right() && current.x < clip.Right() && clip.y < current.Bottom() &&
                       current.y < clip.Bottom();
        }
        if (overlaps)
        {
            CAutoClip guard(renderer, scrolled);
            for (int i = index; i < end; ++i)
            {
                // The counted copy keeps the child alive while its Draw runs.
                RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), DrawOrder);
                child->Draw(renderer, region, floatingList, false);
            }
        }
        else
        {
            for (int i = index; i < end; ++i)
            {
                const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(i), DrawOrder);
                // A skipped child may still have descendants that paint outside the client area;
                // the counter avoids walking subtrees that have none.
                if (child->m_UnclippedDescendants > 0)
                {
                    child->CollectUnclippedDescendants(floatingList, true, false);
                }
            }
        }
        index = end;
    }
    int end = index;
    while (end < m_Children.GetCount())
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(end), DrawOrder);
        if (!ClipsToParent(*child) || DockedAxes(*child) != 2)
        {
            break;
        }
        ++end;
    }
    if (end > index)
    {
        // Children docked on both axes get the descriptor that carries a translation and no clip,
        // and no overlap test is made for the run.
        CAutoClip guard(renderer, GetChildClipDescriptor(false, lookIndex));
        for (int i = index; i < end; ++i)
        {
            RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), DrawOrder);
            child->Draw(renderer, region, floatingList, false);
        }
    }
}

// Builds the state under which children are drawn: origin and clip for the scrolled runs, just a
// translation for children docked on both axes. Both subtract the scroll offset from the rounded
// client corner.
ClipDescriptor LControl::GetChildClipDescriptor(bool scrolled, int lookIndex) const
{
    const RCPtr<LLook>& look = GetLook(lookIndex);
    // Without a look the whole control serves as client area.
    RectT<double> client =
        look ? ClampRectToDouble(look->GetClientRect()) : RectT<double>{0.0, 0.0, m_Width, m_Height};
    client.x = ClampSize(client.x);
    client.y = ClampSize(client.y);
    client.width = ClampSize(client.width);
    client.height = ClampSize(client.height);
    const RectT<double> rounded = RoundedRect(client);
    ClipDescriptor descriptor;
    if (scrolled)
    {
        descriptor.flavor = 1;
        // The width grows by the offset so that the right edge stays put: a client area at x 10,
        // 200 wide, scrolled by 50, starts at -40 with width 250 and still ends at 210.
        descriptor.origin = {rounded.x - m_ScrollOffset.x, rounded.y - m_ScrollOffset.y,
                             rounded.width + m_ScrollOffset.x, rounded.height + m_ScrollOffset.y};
        const bool stored = lookIndex >= 0 && lookIndex < m_Looks.GetCount() &&
                            m_Looks.ElementAt(static_cast<unsigned>(lookIndex));
        descriptor.clip =
            stored ? ClampRectToDouble(m_Looks.ElementAt(static_cast<unsigned>(lookIndex))->GetClientRect())
                   : client;
        descriptor.relative = true;
    }
    else
    {
        descriptor.flavor = 2;
        descriptor.translation = {rounded.x - m_ScrollOffset.x, rounded.y - m_ScrollOffset.y};
    }
    return descriptor;
}

// Adds depth first, a control before its descendants and siblings in draw order, and returns how
// many entries were added. With visibleOnly a hidden control cuts off its subtree. includeSelf
// concerns the starting control alone, since the recursion passes true.
int LControl::CollectUnclippedDescendants(RCPtrArray<LControl, 4, 0>& list, bool visibleOnly,
                                          bool includeSelf)
{
    // The list may already hold entries from other subtrees, so the result is a difference.
    const int before = list.GetCount();
    const bool hidden = visibleOnly && !ShowsSomething(*this);
    if (!ClipsToParent(*this))
    {
        if (hidden)
        {
            return 0;
        }
        if (includeSelf)
        {
            list.AsRCPtrs().PushBack(RCPtr<LControl>(this));
        }
    }
    if (hidden)
    {
        return 0;
    }
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), DrawOrder);
        child->CollectUnclippedDescendants(list, visibleOnly, true);
    }
    return list.GetCount() - before;
}

void LControl::InvalidateUnclippedArea()
{
    // With no unclipped descendants just the control itself can matter, and a clipped one has
    // nothing to do here.
    if (m_UnclippedDescendants < 1)
    {
        if (!ClipsToParent(*this))
        {
            InvalidateRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, false);
        }
        return;
    }
    RCPtrArray<LControl, 4, 0>& list = UnclippedList();
    list.Clear();
    // Includes this control when it is unclipped itself.
    CollectUnclippedDescendants(list, true, true);
    for (int i = list.GetCount() - 1; i >= 0; --i)
    {
        RCPtr<LControl> control = list.ElementAt(static_cast<unsigned>(i));
        control->InvalidateRect(RectT<double>{0.0, 0.0, control->m_Width, control->m_Height},
                                ClipsToParent(*control));
    }
    list.Clear();
}

// Takes a rectangle in the control's own coordinates. Two forms travel upwards: the root rectangle
// stays fixed, while the local one is cut and moved at each level.
int LControl::InvalidateRect(const RectT<double>& rect, bool clipToParent)
{
    const PointT<double> corner = GetRootRect();
    return PropagateInvalidRect(RectT<double>{rect.x + corner.x, rect.y + corner.y, rect.width, rect.height},
                                clipToParent, rect);
}

// Climbs to the top control and hands the result to the root window. Returns 1 when a control on
// the way is hidden or the clipped rectangle becomes empty, otherwise 0, also when there is no
// window.
int LControl::PropagateInvalidRect(const RectT<double>& rootRect, bool clip, const RectT<double>& clipRect)
{
    if (!ShowsSomething(*this))
    {
        return 1;
    }
    RectT<double> local = clipRect;
    bool flag = clip;
    const PointT<double> position = GetRootPosition();
    if (flag && ClipsToParent(*this))
    {
        RectT<double> parentRect;
        if (m_Parent)
        {
            // The parent's area seen from this control. At position 5 in a parent 50 wide it spans
            // -5 to 45, so a rectangle from 0 to 100 is cut to 45 and reaches the parent as 5 to
            // 50.
            parentRect = {-position.x, -position.y, m_Parent->m_Width, m_Parent->m_Height};
        }
        else if (GetRootWindow())
        {
            const RectT<LONG> bounds = GetRootWindow().GetMutable()->GetScreenBounds();
            // A top control has no parent to clip it, so the window's screen bounds take that
            // place.
            parentRect = {-m_X, -m_Y, static_cast<double>(bounds.width), static_cast<double>(bounds.height)};
        }
        else
        {
            parentRect = {0.0, 0.0, m_Width, m_Height};
        }
        if (!IntersectRect(local, local, parentRect))
        {
            return 1;
        }
    }
    else
    {
        // Nothing clips above an unclipped control: it paints over its ancestors.
        flag = false;
    }
    if (m_Parent)
    {
        RectT<double> moved{local.x + position.x, local.y + position.y, local.width, local.height};
        // The climb goes on even when clipping has ended, because a hidden ancestor must still
        // stop the request.
        return m_Parent->PropagateInvalidRect(rootRect, flag, moved);
    }
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (!root)
    {
        return 0;
    }
    RectT<double> result = rootRect;
    // Cuts just when the whole chain up to the top was clipped; otherwise the full root rectangle
    // is sent.
    if (flag)
    {
        const double left = std::max(result.x, local.x);
        const double top = std::max(result.y, local.y);
        const double right = std::min(result.Right(), local.Right());
        const double bottom = std::min(result.Bottom(), local.Bottom());
        result = {left, top, right - left, bottom - top};
    }
    const RectT<std::int32_t> rounded = RoundToIntRect(result);
    root.GetMutable()->InvalidateRect(RectT<LONG>{rounded.x, rounded.y, rounded.width, rounded.height});
    return 0;
}

// The base draws nothing. Draw ignores the result and calls this above the looks but below label
// text and children.
int LControl::DrawOverLooks(const RCPtr<LRenderer>&)
{
    return 0;
}

// Called after the children that clip to this control; floating ones are painted later and may
// cover it.
int LControl::DrawOverChildren(const RCPtr<LRenderer>&)
{
    return 0;
}

// Moves a point from the other control's coordinates into this one's; a null source leaves it
// unchanged.
void LControl::ConvertPoint(const ConstRCPtr<LControl>& from, PointT<double>& point) const
{
    if (!from)
    {
        return;
    }
    // Both corners are rounded before subtracting, so the shift is a whole number: corners at
    // 100.4 and 30.6 add 100 - 31 = 69. The subtraction is done in doubles, where two 32-bit
    // values cannot overflow.
    const PointT<std::int32_t> there = RoundToIntPoint(from->GetRootRect());
    const PointT<std::int32_t> here = RoundToIntPoint(GetRootRect());
    point.x +=
        ClampToDouble(static_cast<std::int64_t>(there.x)) - ClampToDouble(static_cast<std::int64_t>(here.x));
    point.y +=
        ClampToDouble(static_cast<std::int64_t>(there.y)) - ClampToDouble(static_cast<std::int64_t>(here.y));
}

// Despite its name this is the position one level up, in the parent's coordinates. With m_X 20, a
// parent scrolled by 50 and a client area starting at 5, x is -25.
PointT<double> LControl::GetRootPosition() const
{
    if (!m_Parent)
    {
        return PointT<double>{m_X, m_Y};
    }
    const RectT<double> client = m_Parent->GetLookClientRect(-1);
    return PointT<double>{m_X - m_Parent->m_ScrollOffset.x + client.x,
                          m_Y - m_Parent->m_ScrollOffset.y + client.y};
}

// Returns just the corner, the sum of the positions of this control and all its ancestors,
// unrounded.
PointT<double> LControl::GetRootRect() const
{
    PointT<double> corner{};
    for (const LControl* control = this; control != nullptr; control = control->m_Parent.Get())
    {
        const PointT<double> position = control->GetRootPosition();
        corner.x += position.x;
        corner.y += position.y;
    }
    return corner;
}
} // namespace OV
