// Drag moves of LControl (mode 3 inside the parent with edge scrolling, mode 1 floating over
// the window while looking for a drop target), the per-axis scroll animations and the idle
// handler that steps them.

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlLayoutFlags.h"
#include "ovframework/ControlBase/HitTestExclusion.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "win32/WinUser.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace OV
{
namespace
{
// Width in pixels of the band along a view edge in which a drag scrolls the parent. DragMove
// narrows it when the drag range reaches beyond the view.
constexpr double kEdgeZone = 30.0;
constexpr double kEdgeSpeed = 15.0; // pixels per second, and per further pixel into the zone
constexpr int kFloatingMode = 1;
constexpr int kParentMode = 3;

// Without an application the clock stands at 0, so the time differences taken from it are 0 too.
double ElapsedSeconds()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

void SetWindowCursor(const LControl& control, const WCHAR* name)
{
    const ConstRCPtr<LRootWindow>& root = control.GetRootWindow();
    if (root)
    {
        root.GetMutable()->SetCursor(GetApplicationCursor(StringT<WCHAR, char>(name)));
    }
}

double Coordinate(const PointT<double>& point, int axis)
{
    return axis == 0 ? point.x : point.y;
}

double& Coordinate(PointT<double>& point, int axis)
{
    return axis == 0 ? point.x : point.y;
}

double Start(const RectT<double>& rect, int axis)
{
    return axis == 0 ? rect.x : rect.y;
}

double Extent(const RectT<double>& rect, int axis)
{
    return axis == 0 ? rect.width : rect.height;
}

// The limit is 2 to the power 52. Up to there a double holds every whole number exactly, so the
// sums made with these coordinates keep whole pixels.
double Clamped(double value)
{
    constexpr double kLimit = 4503599627370496.0;
    return std::clamp(value, -kLimit, kLimit);
}
} // namespace

// Asks for the keys directly, because a drag step made by the scroll animation has no mouse
// message to take them from. A key whose state cannot be read counts as not pressed.
std::uint32_t LControl::GetModifierState()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr)
    {
        return 0;
    }
    std::uint32_t modifiers = 0;
    const struct
    {
        int key;
        std::uint32_t flag;
    } keys[] = {
        {VK_CONTROL, KeyCode::kFlagCtrl}, {VK_SHIFT, KeyCode::kFlagShift}, {VK_MENU, KeyCode::kFlagAlt}};
    for (const auto& entry : keys)
    {
        bool down = false;
        bool toggled = false;
        if (app->GetKeyState(entry.key, down, toggled) >= 0 && down)
        {
            modifiers |= entry.flag;
        }
    }
    return modifiers;
}

// In flags, 0x1 lets the control move along axis 0 and 0x2 along axis 1, so 3 frees both.
int LControl::SetDragMode(int mode, int flags)
{
    m_DragMode = mode;
    m_DragFlags = flags;
    return 0;
}

// Records what DragMove and EndDragMove later rely on: the parent's scroll offset, the layout
// positions and, when floating, the clipping and docking to restore. The result is 0 even when no
// left drag is on and nothing begins.
int LControl::BeginDragMove()
{
    if (!m_LeftDrag || !m_Layout)
    {
        return 0;
    }
    const PointT<double> parentScroll = m_Parent ? m_Parent->m_ScrollOffset : PointT<double>{};
    m_DragParentScrollAtStart = parentScroll;
    if (m_DragMode == kFloatingMode)
    {
        m_DropTarget = nullptr;
        // Must be read before clipping is switched off on the next line, or EndDragMove could not
        // tell whether to switch it on again.
        m_DragWasFloating = !ClipsToParent(*this);
        SetClipToParent(false);
        for (int axis = 0; axis < 2; ++axis)
        {
            LayoutPosition position = m_Layout->Position(axis);
            m_DragWasDocked[axis] = position.isDocked;
            if (!position.isDocked)
            {
                // Keeps its place but no longer moves with the parent's scrolling.
                position.abs = (axis == 0 ? m_X : m_Y) - Coordinate(parentScroll, axis);
                position.isDocked = true;
                SetAxisLayout(axis, position, m_Layout->Size(axis));
            }
        }
    }
    // Taken after the loop above, so a floating drag starts from the docked positions and not from
    // the ones before the change.
    m_DragPositionAtStart = {m_Layout->Position(0).abs, m_Layout->Position(1).abs};
    return 0;
}

// Places the control for one pointer position given relative to the control, then looks for a drop
// target in floating mode and starts or stops the parent's scrolling. Both pointer moves and
// StepScrollAnimation end up here, the latter while the pointer rests.
int LControl::DragMove(const ConstRCPtr<LPointWithModifiersParam>& param)
{
    if (!param || !m_Layout)
    {
        return E_INVALIDARG;
    }
    // Keeps the control alive through the layout changes, hit tests and hooks called below.
    RCPtr<LControl> self(this);
    const PointT<double> p{Clamped(param->GetX()), Clamped(param->GetY())};
    PointT<double> d{m_X + p.x - m_PressPoint.x, m_Y + p.y - m_PressPoint.y};
    // p is relative to where the control was when the move came, not where it is moved to.
    const PointT<double> rootCorner = GetRootRect();
    bool scrolls[2] = {false, false};
    bool backward[2] = {false, false};
    double distance[2] = {0.0, 0.0};

    if (m_DragMode == kParentMode && m_Parent)
    {
        const PointT<double> scroll = m_Parent->m_ScrollOffset;
        RectT<double> view = m_Parent->GetViewRect();
        // View and pointer are both shifted by the scroll offset, so they can be compared with
        // positions in the scrolled content.
        view.x += scroll.x;
        view.y += scroll.y;
        // The range starts as the visible view, and GetDragRange may change it. The version here
        // leaves it alone.
        RectT<double> range = view;
        GetDragRange(range);
        PointT<double> pointer = p;
        m_Parent->ConvertPoint(ConstRCPtr<LControl>(this), pointer);
        pointer.x += scroll.x;
        pointer.y += scroll.y;
        for (int axis = 0; axis < 2; ++axis)
        {
            const int flag = axis == 0 ? 0x1 : 0x2;
            const double at = Coordinate(m_PressPoint, axis) + Coordinate(d, axis);
            const double viewNear = Start(view, axis);
            const double viewFar = viewNear + Extent(view, axis);
            const double rangeNear = Start(range, axis);
            const double rangeFar = rangeNear + Extent(range, axis);
            // Only the edge in the pointer's half of the view is tested, so one axis cannot be
            // asked to scroll both ways.
            if (Coordinate(pointer, axis) > viewNear + Extent(view, axis) / 2.0)
            {
                // The zone shrinks by as much as the range reaches past the view. With the view
                // ending at 500, a range ending at 500 gives k = 30 and scrolling from 470 on; one
                // ending at 520 gives 10 and 490; from 530 on k is 0.
                const double k =
                    std::clamp(std::trunc(viewFar) - std::trunc(rangeFar) + kEdgeZone, 0.0, kEdgeZone);
                if (at >= viewFar - k && (m_DragFlags & flag) != 0)
                {
                    scrolls[axis] = true;
                    distance[axis] = at - (viewFar - k);
                }
            }
            else
            {
                // Mirror of the far edge: a view starting at 100 and a range starting at 80 give k
                // = 30 - 20 = 10, so scrolling begins at 110 and below.
                const double k =
                    std::clamp(kEdgeZone - (std::trunc(viewNear) - std::trunc(rangeNear)), 0.0, kEdgeZone);
                if (at <= viewNear + k && (m_DragFlags & flag) != 0)
                {
                    scrolls[axis] = true;
                    backward[axis] = true;
                    distance[axis] = (viewNear + k) - at;
                }
            }
            // Past the drag range the control stays at its end and that axis does not scroll.
            const double press = Coordinate(m_PressPoint, axis);
            const double wanted = Coordinate(d, axis);
            // Keeps the pressed point inside the range: for 0 to 200 and a press at 10, a wanted
            // 205 becomes 190. The inner max keeps the upper bound from falling below the lower
            // one, which std::clamp requires.
            const double clamped =
                std::clamp(wanted, rangeNear - press, std::max(rangeNear - press, rangeFar - press));
            if (clamped != wanted)
            {
                Coordinate(d, axis) = clamped;
                scrolls[axis] = false;
            }
        }
        m_DragTotals = d;
    }

    if (m_DragMode == kParentMode || m_DragMode == kFloatingMode)
    {
        const PointT<double> scroll = m_Parent ? m_Parent->m_ScrollOffset : PointT<double>{};
        for (int axis = 0; axis < 2; ++axis)
        {
            if ((m_DragFlags & (axis == 0 ? 0x1 : 0x2)) == 0)
            {
                continue;
            }
            LayoutPosition position = m_Layout->Position(axis);
            const double compensation =
                position.isDocked ? Coordinate(scroll, axis) - Coordinate(m_DragParentScrollAtStart, axis)
                                  : 0.0;
            position.abs = Coordinate(m_DragPositionAtStart, axis) + Coordinate(d, axis) - compensation;
            SetAxisLayout(axis, position, m_Layout->Size(axis));
        }
    }

    if (m_DragMode == kFloatingMode)
    {
        const ConstRCPtr<LRootWindow>& root = GetRootWindow();
        RCPtr<LControl> target;
        if (root)
        {
            // The dragged control lies under the pointer itself, so it is left out of the hit test
            // to let the control beneath be found.
            HitTestExclusion exclusion(RCPtr<LControl>(this));
            const PointT<std::int32_t> corner = RoundToIntPoint(rootCorner);
            const PointT<std::int32_t> at = RoundToIntPoint(p);
            const PointT<int> pointer{corner.x + at.x, corner.y + at.y};
            RCPtr<LControl> candidate;
            PointT<LONG> local;
            root.GetMutable()->HitTest(candidate, PointT<LONG>{pointer.x, pointer.y}, local, false);
            if (candidate)
            {
                candidate->FindDropTarget(target, ConstRCPtr<LControl>(this), pointer);
            }
        }
        m_DropTarget = target;
        if (!target)
        {
            SetWindowCursor(*this, u"UI_CURSOR_NO_DROP");
        }
    }

    // Decided anew on every move. In floating mode neither axis scrolls, so both animations are
    // stopped here.
    if (m_Parent)
    {
        for (int axis = 0; axis < 2; ++axis)
        {
            if (scrolls[axis])
            {
                const RectT<double> range = m_Parent->GetScrollRange();
                // Ten pixels into the zone gives (10 + 1) * 15 = 165 pixels per second; at its
                // very start it is 15.
                const double speed = (distance[axis] + 1.0) * kEdgeSpeed;
                m_Parent->StartScrollAnimation(axis, backward[axis] ? -speed : speed,
                                               Start(range, axis) + Extent(range, axis), Start(range, axis),
                                               ConstRCPtr<LControl>(this));
            }
            else
            {
                m_Parent->StopScrollAnimation(axis);
            }
        }
    }
    OnDragMoved(param);
    return 0;
}

void LControl::OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>&) {}

// In the other modes only the parent's scrolling has to stop. A floating drag also gets back the
// clipping and docking that BeginDragMove changed.
int LControl::EndDragMove()
{
    if (m_DragMode != kFloatingMode)
    {
        if (m_Parent)
        {
            m_Parent->StopScrollAnimation(0);
            m_Parent->StopScrollAnimation(1);
        }
        return 0;
    }
    RCPtr<LControl> self(this);
    SetWindowCursor(*this, u"UI_CURSOR_ARROW");
    if (!m_DragWasFloating)
    {
        SetClipToParent(true);
    }
    if (!m_Layout)
    {
        return 0;
    }
    const PointT<double> scroll = m_Parent ? m_Parent->m_ScrollOffset : PointT<double>{};
    for (int axis = 0; axis < 2; ++axis)
    {
        if (!m_DragWasDocked[axis])
        {
            LayoutPosition position = m_Layout->Position(axis);
            position.isDocked = false;
            // Uses the scroll offset of now, not the one at the start, so the control stays where
            // it was dropped: a docked 150 with the parent scrolled by 120 becomes 270.
            position.abs += Coordinate(scroll, axis);
            SetAxisLayout(axis, position, m_Layout->Size(axis));
        }
    }
    m_DropTarget = nullptr;
    return 0;
}

// Climbs from this control through its parents until one accepts the drop. At a floating control
// it does not climb but tests again at the same point with that layer left out. Returns 0 with
// target set, or 1 with target null.
int LControl::FindDropTarget(RCPtr<LControl>& target, const ConstRCPtr<LControl>& dragged,
                             PointT<int> pointer)
{
    target = nullptr;
    RCPtr<LControl> current(this);
    std::vector<RCPtr<LControl>> visited;
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    while (current)
    {
        if (current->AcceptsDrop(dragged))
        {
            target = current;
            return 0;
        }
        if (ClipsToParent(*current))
        {
            current = current->m_Parent;
            continue;
        }
        // A layer met before would repeat the same search, and without a window there is nothing
        // to test against.
        if (!root || std::find(visited.begin(), visited.end(), current) != visited.end())
        {
            break;
        }
        // A floating layer that does not accept: look at what lies beneath it.
        visited.push_back(current);
        RCPtrArray<LControl, 4, 0> descendants;
        // The descendants are left out as well, or the hit test could return a part of the layer
        // just rejected.
        current->CollectDescendants(descendants);
        for (int i = 0; i < descendants.GetCount(); ++i)
        {
            visited.push_back(descendants.ElementAt(static_cast<unsigned>(i)));
        }
        RCPtr<LControl> draggedControl(dragged.GetMutable());
        if (draggedControl)
        {
            draggedControl->m_ExcludedFromHitTest = true;
        }
        for (const RCPtr<LControl>& control : visited)
        {
            control->m_ExcludedFromHitTest = true;
        }
        RCPtr<LControl> next;
        PointT<LONG> local;
        root.GetMutable()->HitTest(next, PointT<LONG>{pointer.x, pointer.y}, local, true);
        // The marks are taken off right after the test, so that these controls can be hit again.
        // The list keeps growing, and each round marks all layers seen so far.
        for (const RCPtr<LControl>& control : visited)
        {
            control->m_ExcludedFromHitTest = false;
        }
        if (draggedControl)
        {
            draggedControl->m_ExcludedFromHitTest = false;
        }
        // Guards against going round in circles when the test still returns a layer already seen.
        // A null result ends the loop instead.
        if (std::find(visited.begin(), visited.end(), next) != visited.end())
        {
            break;
        }
        current = next;
    }
    return 1;
}

// Refuses every drop, so a control becomes a target only where this is overridden.
bool LControl::AcceptsDrop(const ConstRCPtr<LControl>&) const
{
    return false;
}

int LControl::SnapsDraggedControl(const ConstRCPtr<LControl>&)
{
    return 0;
}

void LControl::GetDragRange(RectT<double>&) {}

void LControl::OnDragEnter(const ConstRCPtr<LControl>&, PointT<int>) {}

void LControl::OnDragOver(const ConstRCPtr<LControl>&, PointT<int>) {}

void LControl::OnDragLeave(const ConstRCPtr<LControl>&) {}

int LControl::OnDrop(const ConstRCPtr<LControl>&, PointT<int>)
{
    return E_FAIL;
}

// Called again while running, it only replaces speed, limits and target. The clock runs on and no
// second idle subscription is made, so DragMove can call it on every move.
int LControl::StartScrollAnimation(int axis, double velocity, double upperLimit, double lowerLimit,
                                   const ConstRCPtr<LControl>& target)
{
    if (axis < 0 || axis > 1)
    {
        return E_INVALIDARG;
    }
    m_AnimationVelocity[axis] = velocity;
    m_AnimationUpperLimit[axis] = upperLimit;
    m_AnimationLowerLimit[axis] = lowerLimit;
    m_AnimationTarget[axis] = RCPtr<LControl>(target.GetMutable());
    if (!m_AnimationRunning[axis])
    {
        m_AnimationRunning[axis] = true;
        // Started at the present time, so the first step does not cover time from before the
        // animation.
        m_AnimationClock[axis] = ElapsedSeconds();
        SubscribeIdle();
    }
    return 0;
}

// Lets go of the target in either case. Returns 0 when a running animation was stopped and 1 when
// none ran, so each subscription is given back once.
int LControl::StopScrollAnimation(int axis)
{
    if (axis < 0 || axis > 1)
    {
        return E_INVALIDARG;
    }
    m_AnimationTarget[axis] = nullptr;
    if (!m_AnimationRunning[axis])
    {
        return 1;
    }
    m_AnimationRunning[axis] = false;
    UnsubscribeIdle();
    return 0;
}

void LControl::StepScrollAnimation(int axis)
{
    const double now = ElapsedSeconds();
    // Whole pixels only: 165 pixels per second over 0.02 seconds is 3.3, which scrolls by 3.
    const double step = RoundHalfAwayFromZero(m_AnimationVelocity[axis] * (now - m_AnimationClock[axis]));
    m_AnimationClock[axis] = now;
    if (step == 0.0)
    {
        return;
    }
    PointT<double> offset = m_ScrollOffset;
    double& value = Coordinate(offset, axis);
    value += step;
    // At a limit the offset stays there, but the animation runs on until StopScrollAnimation is
    // called.
    if (value < m_AnimationLowerLimit[axis])
    {
        value = m_AnimationLowerLimit[axis];
    }
    else if (value > m_AnimationUpperLimit[axis])
    {
        value = m_AnimationUpperLimit[axis];
    }
    SetScrollOffset(offset);
    // A counted copy is needed, because DragMove may stop this animation and so clear
    // m_AnimationTarget during the call.
    RCPtr<LControl> target = m_AnimationTarget[axis];
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (target && root)
    {
        // The dragged control follows the resting pointer over the scrolled content.
        const PointT<LONG> cursor = root.GetMutable()->GetCursorPosition();
        const PointT<std::int32_t> corner = RoundToIntPoint(target->GetRootRect());
        // DragMove expects a point relative to the control, so its corner is taken off: a cursor
        // at 340 and a corner at 300 give 40.
        target->DragMove(CreatePointWithModifiersParam(PointT<int>{cursor.x - corner.x, cursor.y - corner.y},
                                                       GetModifierState(), 0));
    }
}

int LControl::OnIdle(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    RCPtr<LControl> self(this);
    for (int axis = 0; axis < 2; ++axis)
    {
        // Tested just before each step, since the first axis's step can reach DragMove and stop
        // the second.
        if (m_AnimationRunning[axis])
        {
            StepScrollAnimation(axis);
        }
    }
    ProcessPendingRemovals();
    OnTimer();
    return 0;
}
} // namespace OV
