// Mouse input of LControl: hover and capture, presses that focus, the drag threshold, clicks on
// release, wheel routing up the tree and through floating layers, hit testing and the cursor.

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlLayoutFlags.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/notification/Notification.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace OV
{
namespace
{
// OnMouseDown and OnMouseUp rely on this test: their switch treats whatever is neither left nor
// middle as the right button.
bool IsKnownButton(int button)
{
    return button == LMouseButtonParam::kLeft || button == LMouseButtonParam::kMiddle ||
           button == LMouseButtonParam::kRight;
}

void SendWith(LControl& control, const WCHAR* id, const ConstRCPtr<LRefCountedObject>& param)
{
    control.Send(LNotification::Create(id, RCPtr<LRefCountedObject>(param.GetMutable())));
}

// False without a layout. Hit testing lets a child docked on both axes be hit outside the client
// rectangle of its parent.
bool BothAxesDocked(const LControl& control)
{
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    return layout && layout->Position(0).isDocked && layout->Position(1).isDocked;
}

// A look of -1 selects the visible look, by the fallback of GetLook.
RectT<std::int32_t> RoundedClient(const LControl& control, int look)
{
    return RoundToIntRect(control.GetLookClientRect(look));
}

// The right and bottom edges are outside: x 10 and width 5 cover 10 to 14, so rectangles that
// touch do not share a pixel.
bool Inside(const RectT<std::int32_t>& rect, PointT<int> point)
{
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y &&
           point.y < rect.y + rect.height;
}
} // namespace

int LControl::OnMouseEnter()
{
    m_MouseOver = true;
    UpdateConditions();
    return 0;
}

int LControl::OnMouseLeave()
{
    m_MouseOver = false;
    UpdateConditions();
    return 0;
}

// A press while the capture is already held, such as a second button during a drag, skips the
// usability test and the focus change but still reaches the button hook and the listeners.
int LControl::OnMouseDown(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param || !IsKnownButton(param->GetButton()))
    {
        return E_INVALIDARG;
    }
    const bool hadCapture = m_HasCapture;
    if (!hadCapture)
    {
        if (!IsUsable())
        {
            return 1;
        }
        // A control that cannot take the focus itself leaves the choice to its parent.
        if (IsFocusableInScope())
        {
            SetFocus(true);
        }
        else if (m_Parent)
        {
            m_Parent->FocusChild(ConstRCPtr<LControl>(this));
        }
    }
    switch (param->GetButton())
    {
    case LMouseButtonParam::kLeft:
        // Stored before the hook runs, so that the hook can already read it.
        m_LastLeftPress = param;
        OnLeftButtonDown(param);
        break;
    case LMouseButtonParam::kMiddle:
        OnMiddleButtonDown(param);
        break;
    default:
        OnRightButtonDown(param);
        break;
    }
    SendWith(*this, u"NID_MOUSE_DOWN", param);
    // The hook or a listener may have begun a capture itself, which is then left as it is. If the
    // capture was held on entry and ended meanwhile, it is not begun again.
    if (!m_HasCapture && !hadCapture)
    {
        BeginMouseCapture(param->GetButton(), param->GetX(), param->GetY());
    }
    return 0;
}

// Button 0 takes the capture without a press: no press point, no pressed or drag flag. For a real
// button the result is 1 unless the root window reports it as still held, so a button released
// while the press was being handled leaves no stuck capture.
int LControl::BeginMouseCapture(int button, int x, int y)
{
    if (!IsUsable() || m_HasCapture)
    {
        return 1;
    }
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (button != 0)
    {
        if (!IsKnownButton(button))
        {
            return 1;
        }
        const std::uint32_t state = root ? root.GetMutable()->GetMouseButtonState() : 0;
        const std::uint32_t bit = button == LMouseButtonParam::kLeft     ? 0x1u
                                  : button == LMouseButtonParam::kMiddle ? 0x2u
                                                                         : 0x4u;
        if ((state & bit) == 0)
        {
            return 1;
        }
        // The press point is kept in the parent's coordinates, so it stays put when the control
        // itself moves. With the control at 100 a press at 5 is stored as 105; once the control is
        // at 102, OnMouseMove reads it back as 3.
        m_PressPoint = {ClampToDouble(static_cast<std::int64_t>(x)) + m_X,
                        ClampToDouble(static_cast<std::int64_t>(y)) + m_Y};
        m_DragTotals = {};
    }
    m_HasCapture = true;
    if (root)
    {
        root.GetMutable()->SetCaptureControl(ConstRCPtr<LControl>(this));
    }
    bool* pressed = nullptr;
    bool* drag = nullptr;
    switch (button)
    {
    case LMouseButtonParam::kLeft:
        pressed = &m_LeftPressed;
        drag = &m_LeftDrag;
        // Cleared before UpdateConditions, so a mode other than 0 found further down was set after
        // this point.
        m_DragMode = 0;
        break;
    case LMouseButtonParam::kMiddle:
        pressed = &m_MiddlePressed;
        drag = &m_MiddleDrag;
        break;
    case LMouseButtonParam::kRight:
        pressed = &m_RightPressed;
        drag = &m_RightDrag;
        break;
    default:
        break;
    }
    if (pressed != nullptr)
    {
        *pressed = true;
    }
    UpdateConditions();
    // With a threshold of 0 the press turns into a drag at once, without waiting for a move. The
    // capture is tested again because it may have ended during UpdateConditions.
    if (m_DragThreshold == 0 && pressed != nullptr && m_HasCapture)
    {
        *pressed = false;
        *drag = true;
        UpdateConditions();
        if (m_LeftDrag && m_DragMode != 0)
        {
            DragMove(CreatePointWithModifiersParam(PointT<int>{x, y}, 0, 0));
        }
    }
    return 0;
}

int LControl::OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>& param)
{
    if (!param)
    {
        return E_INVALIDARG;
    }
    if (m_LeftPressed || m_MiddlePressed || m_RightPressed)
    {
        // Brings the stored point back into the control's present coordinates.
        const PointT<std::int32_t> press =
            RoundToIntPoint(PointT<double>{m_PressPoint.x - m_X, m_PressPoint.y - m_Y});
        // The difference is taken in 64 bits, since two 32-bit coordinates far apart could
        // overflow an int.
        const long long dx = std::llabs(static_cast<long long>(param->GetX()) - press.x);
        const long long dy = std::llabs(static_cast<long long>(param->GetY()) - press.y);
        // The larger of the two distances decides, not their sum: with a threshold of 4, a move by
        // 3 and 3 is still a press, a move by 4 and 0 starts the drag. The nested call below
        // reports the press point itself, at distance 0, so with a threshold above 0 it does not
        // come back into this branch.
        if (std::max(dx, dy) >= m_DragThreshold)
        {
            // Listeners first see the pointer leave from the press point.
            OnMouseMove(CreatePointWithModifiersParam(PointT<int>{press.x, press.y}, param->GetModifiers(),
                                                      param->GetPointerIndex()));
            if (m_LeftPressed)
            {
                m_LeftDrag = true;
            }
            else if (m_MiddlePressed)
            {
                m_MiddleDrag = true;
            }
            else if (m_RightPressed)
            {
                m_RightDrag = true;
            }
            // Pressed and drag exclude each other from here on, so later moves skip the threshold
            // test.
            m_LeftPressed = m_MiddlePressed = m_RightPressed = false;
            UpdateConditions();
        }
    }
    OnMouseMoved(param);
    SendWith(*this, u"NID_MOUSE_MOVE", param);
    // The control is moved only after the hook and the listeners have seen the move.
    if (m_LeftDrag && m_DragMode != 0)
    {
        DragMove(param);
    }
    return 0;
}

int LControl::OnMouseUp(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param || !IsKnownButton(param->GetButton()))
    {
        return E_INVALIDARG;
    }
    // A control that became unusable during a press still gets the release while it holds the
    // capture, so that the capture can end.
    if (!IsUsable() && !m_HasCapture)
    {
        return 1;
    }
    bool pressed = false;
    bool dragged = false;
    switch (param->GetButton())
    {
    case LMouseButtonParam::kLeft:
        OnLeftButtonUp(param);
        pressed = m_LeftPressed;
        dragged = m_LeftDrag;
        break;
    case LMouseButtonParam::kMiddle:
        OnMiddleButtonUp(param);
        pressed = m_MiddlePressed;
        dragged = m_MiddleDrag;
        break;
    default:
        OnRightButtonUp(param);
        pressed = m_RightPressed;
        dragged = m_RightDrag;
        break;
    }
    // A drag counts as a click too if m_DragMode is 0, meaning that the drag did not act on the
    // control; the pointer must still be over it. This is worked out before EndMouseCapture, which
    // clears the flags.
    const bool click = (pressed || (dragged && m_DragMode == 0)) && m_MouseOver;
    SendWith(*this, u"NID_MOUSE_UP", param);
    // The capture lasts until the last button is up: with left and right held, releasing the right
    // one keeps it.
    if (m_HasCapture && param->GetButtonState() == 0)
    {
        EndMouseCapture();
    }
    // The click comes after the capture has ended, so its handlers may begin a new one. The
    // enabled state is read only now, since a listener of NID_MOUSE_UP may have changed it.
    if (click && IsEnabled(false) && (!m_Parent || m_Parent->IsEnabled(true)))
    {
        OnClick(param);
    }
    return 0;
}

int LControl::EndMouseCapture()
{
    if (!m_HasCapture)
    {
        return 1;
    }
    // Cleared before the root window is told, so a nested call returns at the test above.
    m_HasCapture = false;
    m_LeftPressed = m_MiddlePressed = m_RightPressed = false;
    m_LeftDrag = m_MiddleDrag = m_RightDrag = false;
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    int result = 0;
    // If another control has taken the capture in the meantime, only the flags of this one are
    // reset and the other keeps its capture.
    if (root && root->GetCaptureControl().Get() == this)
    {
        result = root.GetMutable()->ReleaseCaptureControl();
    }
    UpdateConditions();
    m_LastLeftPress = nullptr;
    return result;
}

// Offers the wheel to this control and then to its parents until one returns something other than
// 1, the value for not handled. From a floating layer it continues with a new hit test instead of
// the parent.
int LControl::OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    if (!param)
    {
        return -1;
    }
    const bool horizontal = param->IsHorizontal();
    RCPtr<LControl> current(this);
    std::vector<RCPtr<LControl>> visited;
    while (current)
    {
        const int result =
            horizontal ? current->HandleHorizontalWheel(param) : current->HandleVerticalWheel(param);
        if (result != 1)
        {
            return result;
        }
        if (!current->IsFloating(true))
        {
            current = current->m_Parent;
            continue;
        }
        // A floating layer passes the wheel to what lies under the pointer below it.
        const ConstRCPtr<LRootWindow>& root = GetRootWindow();
        if (!root)
        {
            break;
        }
        // The list grows with each layer passed, and all of its members are left out of the hit
        // test. Without this the test could return a layer that has already refused the wheel, and
        // the loop would not end.
        visited.push_back(current);
        for (const RCPtr<LControl>& control : visited)
        {
            control->m_ExcludedFromHitTest = true;
        }
        RCPtr<LControl> next;
        PointT<LONG> local;
        root.GetMutable()->HitTest(next, PointT<LONG>{param->GetX(), param->GetY()}, local, true);
        // The marks last only for this one hit test; left set, they would hide the controls from
        // normal mouse input.
        for (const RCPtr<LControl>& control : visited)
        {
            control->m_ExcludedFromHitTest = false;
        }
        if (next)
        {
            next->m_ExcludedFromHitTest = false;
        }
        current = next;
    }
    return 1;
}

int LControl::OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    // The direction is read from the parameter, so both wheel messages share one route.
    return OnMouseWheel(param);
}

int LControl::OnWindowSize(int width, int height)
{
    PointT<double> before{m_Width, m_Height};
    // Sizes are compared in whole pixels, so a change of a fraction still counts as the same size.
    // A control fixed at 300 by 200 in a window resized to 320 by 200 keeps its size, and the
    // window goes back to 300 by 200 at its present position.
    before.Round();
    UpdatePlacement();
    PointT<double> after{m_Width, m_Height};
    after.Round();
    // A top control that keeps its size sets its window back to it.
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (!m_Parent && root && after == before &&
        (static_cast<LONG>(after.x) != width || static_cast<LONG>(after.y) != height))
    {
        RectT<LONG> bounds = root.GetMutable()->GetScreenBounds();
        root.GetMutable()->SetScreenBounds(
            RectT<LONG>{bounds.x, bounds.y, static_cast<LONG>(after.x), static_cast<LONG>(after.y)});
    }
    return 0;
}

bool LControl::CanReleaseFocus()
{
    return true;
}

// Finds the topmost control at a point given in this control's coordinates. Children are asked
// before the control itself. bestLayer is read as well as written and carries the highest layer
// found so far from one branch to the next, so the first caller must set it. localPoint is the
// point in the coordinates of the control found, or 0, 0 without one.
const RCPtr<LControl>& LControl::HitTest(RCPtr<LControl>& result, PointT<int> point, bool withinParents,
                                         PointT<int>& localPoint, int& bestLayer)
{
    localPoint = PointT<int>();
    result = nullptr;
    if ((m_Layout && !m_Layout->GetIsVisible()) || !(m_Width > 0.0) || !(m_Height > 0.0))
    {
        return result;
    }
    const bool inside = ContainsPoint(point);
    // Outside its own rectangle a control can still have hits, but only through descendants that
    // are not clipped to their parents.
    if (!inside && m_UnclippedDescendants <= 0)
    {
        return result;
    }
    RCPtr<LControl> best;
    if (m_Children.GetCount() > 0)
    {
        const int ownLayer = GetLayer();
        for (int look = 0; look < m_LookWeights.GetCount(); ++look)
        {
            if (!(GetLookWeight(look) > 0.0f))
            {
                continue;
            }
            const RectT<std::int32_t> client = RoundedClient(*this, look);
            const bool inClient = Inside(client, point);
            const PointT<std::int32_t> scroll = RoundToIntPoint(m_ScrollOffset);
            // Moves the point into the scrolled content: with x 50, a client area starting at 10
            // and a scroll of 5, q.x is 45, and a child at 30 is asked for 15.
            const PointT<int> q{point.x - client.x + scroll.x, point.y - client.y + scroll.y};
            // Runs against the draw order, so the child drawn last, on top, is asked first.
            for (int i = m_Children.GetCount() - 1; i >= 0; --i)
            {
                RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), DrawOrder);
                // Once a hit is known, only children that may lie in a higher layer are still
                // worth asking: those not clipped to the parent and those with unclipped
                // descendants. Before that, a clipped child needs the point inside the client area
                // unless it is docked on both axes, or this control belongs to a floating layer.
                const bool tried =
                    (!best && ((inside && withinParents && (inClient || BothAxesDocked(*child))) ||
                               ownLayer > INT32_MIN)) ||
                    !ClipsToParent(*child) || child->m_UnclippedDescendants > 0;
                if (!tried)
                {
                    continue;
                }
                const PointT<std::int32_t> at = RoundToIntPoint(PointT<double>{child->m_X, child->m_Y});
                RCPtr<LControl> found;
                PointT<int> childLocal;
                child->HitTest(found, PointT<int>{q.x - at.x, q.y - at.y}, withinParents && inside,
                               childLocal, bestLayer);
                // Only a strictly higher layer replaces the hit, so within one layer the child on
                // top wins.
                if (found && (!best || found->GetLayer() > best->GetLayer()))
                {
                    best = found;
                    localPoint = childLocal;
                }
            }
        }
    }
    if (best)
    {
        bestLayer = best->GetLayer();
        result = best;
        return result;
    }
    const int layer = GetLayer();
    bool outsideParentClient = false;
    // A clipped control that is not docked on both axes shows only within the client area of its
    // parent, so the point is converted and tested there as well.
    if (m_Parent && !BothAxesDocked(*this) && ClipsToParent(*this))
    {
        PointT<double> inParent{static_cast<double>(point.x), static_cast<double>(point.y)};
        m_Parent->ConvertPoint(ConstRCPtr<LControl>(this), inParent);
        const PointT<std::int32_t> rounded = RoundToIntPoint(inParent);
        outsideParentClient = !Inside(RoundedClient(*m_Parent, -1), PointT<int>{rounded.x, rounded.y});
    }
    if (IsTransparentAt(point) || m_ExcludedFromHitTest || m_MouseTransparent || !inside || outsideParentClient)
    {
        localPoint = PointT<int>();
        return result;
    }
    // INT32_MIN means that neither the control nor an ancestor floats; it can then be hit only if
    // the point lies within all its parents. A floating control must beat the best layer so far,
    // and an equal layer loses to the earlier find.
    if (layer == INT32_MIN ? !withinParents : !(layer > bestLayer))
    {
        localPoint = PointT<int>();
        return result;
    }
    localPoint = point;
    bestLayer = layer;
    result = RCPtr<LControl>(this);
    return result;
}

bool LControl::ContainsPoint(PointT<int> point) const
{
    PointT<double> origin{m_X, m_Y};
    // The point counts from the rounded origin, while the edges stay exact. With m_X 10.4 and
    // width 20, point 0 gives 10 and lies outside, point 20 gives 30 and lies inside.
    origin.Round();
    const double x = origin.x + point.x;
    const double y = origin.y + point.y;
    return m_X <= x && x < m_X + m_Width && m_Y <= y && y < m_Y + m_Height;
}

// The highest z-order among this control and its ancestors that are not clipped to their parents:
// z-orders of 3 and 7 on the way up give 7. INT32_MIN when none floats.
int LControl::GetLayer() const
{
    int layer = INT32_MIN;
    for (const LControl* control = this; control != nullptr; control = control->m_Parent.Get())
    {
        if (!ClipsToParent(*control))
        {
            // The layout is not null here, because ClipsToParent is true for a control without
            // one.
            layer = std::max(layer, static_cast<int>(control->m_Layout->GetZOrder()));
        }
    }
    return layer;
}

bool LControl::IsFloating(bool withAncestors) const
{
    // Without ancestors the loop ends after the control itself.
    for (const LControl* control = this; control != nullptr;
         control = withAncestors ? control->m_Parent.Get() : nullptr)
    {
        if (!ClipsToParent(*control))
        {
            return true;
        }
    }
    return false;
}

int LControl::SetDragThreshold(int pixels)
{
    if (pixels < 0)
    {
        return E_INVALIDARG;
    }
    // 0 is allowed and turns a press into a drag at once.
    m_DragThreshold = pixels;
    return 0;
}

void LControl::SetCursor(HCURSOR cursor)
{
    if (cursor == m_Cursor)
    {
        return;
    }
    const bool hadCursor = m_Cursor != nullptr;
    m_Cursor = cursor;
    // While the pointer is elsewhere the cursor is only stored.
    if (m_MouseOver)
    {
        HCURSOR previous = ApplyCursor();
        // Only the step from no cursor to a first one saves the cursor that was there before. A
        // change from one own cursor to another must not overwrite it.
        if (!hadCursor)
        {
            m_SavedCursor = previous;
        }
    }
}

HCURSOR LControl::ApplyCursor()
{
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (!root)
    {
        return nullptr;
    }
    // Without a cursor of its own the control shows the application's arrow.
    HCURSOR cursor = m_Cursor != nullptr ? m_Cursor : GetApplicationCursor(u"UI_CURSOR_ARROW");
    return root.GetMutable()->SetCursor(cursor);
}

void LControl::OnLeftButtonDown(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::OnLeftButtonUp(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::OnMiddleButtonDown(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::OnMiddleButtonUp(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::OnRightButtonDown(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::OnRightButtonUp(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>&) {}

int LControl::HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>&)
{
    // 1 means not handled and lets OnMouseWheel go on to the next control; an override that uses
    // the wheel must return another value.
    return 1;
}

int LControl::HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>&)
{
    return 1;
}

int LControl::OnClick(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param)
    {
        return E_INVALIDARG;
    }
    switch (param->GetButton())
    {
    case LMouseButtonParam::kLeft:
        return OnLeftClick(param);
    case LMouseButtonParam::kMiddle:
        return OnMiddleClick(param);
    case LMouseButtonParam::kRight:
        return OnRightClick(param);
    default:
        return E_INVALIDARG;
    }
}

int LControl::OnLeftClick(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param)
    {
        return E_INVALIDARG;
    }
    // The hook of the control runs before the listeners are notified.
    LeftClickHook(param);
    SendWith(*this, u"NID_LEFT_CLICK", param);
    return 0;
}

int LControl::OnMiddleClick(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param)
    {
        return E_INVALIDARG;
    }
    MiddleClickHook(param);
    SendWith(*this, u"NID_MIDDLE_CLICK", param);
    return 0;
}

int LControl::OnRightClick(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param)
    {
        return E_INVALIDARG;
    }
    RightClickHook(param);
    SendWith(*this, u"NID_RIGHT_CLICK", param);
    // The menu is fetched after the listeners have run, so one of them can still set or remove it.
    // The local pointer keeps the descriptor alive while it is shown, even if SetContextMenu
    // replaces it.
    if (const ConstRCPtr<LMenuDescriptor> menu = GetContextMenu())
    {
        ShowContextMenu(menu);
    }
    return 0;
}

void LControl::LeftClickHook(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::MiddleClickHook(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::RightClickHook(const ConstRCPtr<LMouseButtonParam>&) {}
} // namespace OV
