// Mouse, capture, drag, focus and key operations of LControl that the input handling of
// controls refines; until then they answer as an inert control does.

#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlParams.h"

namespace OV
{
// Gives LControl its base answers to mouse, drag, drop, focus and key calls. Many of these
// operations ignore their arguments and return a fixed code or clear their outputs, while a few
// keep state: the hover flag, the capture and button flags, and the drag mode. Mouse enter, mouse
// leave and the end of capture change their flags first and then call UpdateConditions. A click
// goes from OnClick to the handler of its button, which runs that button's hook and then sends a
// notification carrying the same parameter.
int LControl::OnMouseEnter()
{
    m_MouseOver = true;
    UpdateConditions();
    return 0;
}

int LControl::OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>&)
{
    return 0;
}

int LControl::OnMouseDown(const ConstRCPtr<LMouseButtonParam>&)
{
    return 1;
}

int LControl::OnMouseUp(const ConstRCPtr<LMouseButtonParam>&)
{
    return 1;
}

int LControl::OnMouseLeave()
{
    m_MouseOver = false;
    UpdateConditions();
    return 0;
}

int LControl::BeginMouseCapture(int, int, int)
{
    return 1;
}

// Returns 1 and changes nothing when the control holds no capture; otherwise the result is the
// root window's code, or 0 without a root window.
int LControl::EndMouseCapture()
{
    if (!m_HasCapture)
    {
        return 1;
    }
    // The flag falls before the root window is called, so if the release leads back into this
    // method, the test above ends the nested call.
    m_HasCapture = false;
    m_LeftPressed = m_MiddlePressed = m_RightPressed = false;
    m_LeftDrag = m_MiddleDrag = m_RightDrag = false;
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    int result = root ? root.GetMutable()->ReleaseCaptureControl() : 0;
    UpdateConditions();
    m_LastLeftPress = nullptr;
    return result;
}

void LControl::OnKey(const ConstRCPtr<LKeyParam>&) {}

int LControl::OnMouseWheel(const ConstRCPtr<LMouseWheelParam>&)
{
    return 1;
}

int LControl::OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>&)
{
    return 1;
}

int LControl::OnWindowSize(int width, int height)
{
    // Both sizes are rounded before they are compared, so a change from 100.2 to 100.4 does not
    // count as a new size.
    PointT<double> before{m_Width, m_Height};
    before.Round();
    UpdatePlacement();
    PointT<double> after{m_Width, m_Height};
    after.Round();
    // A top control that keeps its size sets its window back to it.
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    // If the window reports 300 by 200 and the control stays 280 by 200, the window is set to 280
    // by 200 at its present position. A later call that reports 280 by 200 fails the inequality,
    // which ends the exchange.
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

int LControl::OnWindowFocusLost()
{
    return 0;
}

int LControl::SetDragMode(int mode, int flags)
{
    m_DragMode = mode;
    m_DragFlags = flags;
    return 0;
}

int LControl::BeginDragMove()
{
    return 0;
}

int LControl::DragMove(const ConstRCPtr<LPointWithModifiersParam>&)
{
    return 0;
}

void LControl::OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>&) {}

int LControl::EndDragMove()
{
    return 0;
}

// The target is cleared so that the caller cannot go on using a control left over from an earlier
// search.
int LControl::FindDropTarget(RCPtr<LControl>& target, const ConstRCPtr<LControl>&, PointT<int>)
{
    target = nullptr;
    return 1;
}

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

int LControl::SetFocus(bool)
{
    return E_FAIL;
}

void LControl::SetNotFocusable(bool notFocusable)
{
    m_NotFocusable = notFocusable;
    if (m_Parent)
    {
        m_Parent->m_Children.Invalidate();
    }
}

// The returned reference is the caller's own result argument, so it lives only as long as that
// object. The last argument is left unwritten.
const RCPtr<LControl>& LControl::HitTest(RCPtr<LControl>& result, PointT<int>, bool, PointT<int>& localPoint, int&)
{
    result = nullptr;
    localPoint = PointT<int>();
    return result;
}

int LControl::FocusChild(const ConstRCPtr<LControl>&)
{
    return 0;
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
    // A button other than these three is reported as a bad argument, and no hook or notification
    // runs for it.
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
    // The hook runs before the notification goes out, so its effects are in place when receivers
    // are told. The payload is the click parameter itself, passed on through a non-const handle.
    LeftClickHook(param);
    Send(LNotification::Create(u"NID_LEFT_CLICK", RCPtr<LRefCountedObject>(param.GetMutable())));
    return 0;
}

int LControl::OnMiddleClick(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param)
    {
        return E_INVALIDARG;
    }
    MiddleClickHook(param);
    Send(LNotification::Create(u"NID_MIDDLE_CLICK", RCPtr<LRefCountedObject>(param.GetMutable())));
    return 0;
}

int LControl::OnRightClick(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param)
    {
        return E_INVALIDARG;
    }
    RightClickHook(param);
    Send(LNotification::Create(u"NID_RIGHT_CLICK", RCPtr<LRefCountedObject>(param.GetMutable())));
    return 0;
}

void LControl::LeftClickHook(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::MiddleClickHook(const ConstRCPtr<LMouseButtonParam>&) {}

void LControl::RightClickHook(const ConstRCPtr<LMouseButtonParam>&) {}

// The point is relative to the control, so the origin is added before the test. Left and top edges
// belong to the control, right and bottom edges do not: with m_X 10 and width 20, a point.x of 19
// gives 29 and is inside, while 20 gives 30 and is outside.
bool LControl::ContainsPoint(PointT<int> point) const
{
    PointT<double> origin{m_X, m_Y};
    origin.Round();
    double x = origin.x + point.x;
    double y = origin.y + point.y;
    return m_X <= x && x < m_X + m_Width && m_Y <= y && y < m_Y + m_Height;
}

const RCPtr<LControl>& LControl::GetNextFocusChild(const ConstRCPtr<LControl>&, bool)
{
    return RCPtr<LControl>::Null();
}

int LControl::HandleKey(const ConstRCPtr<LKeyParam>&)
{
    return 1;
}

int LControl::OnSiblingKey(const ConstRCPtr<LKeyParam>&)
{
    return 1;
}

void LControl::OnUnhandledChildKey(const ConstRCPtr<LKeyParam>&) {}

void LControl::MoveFocus(const ConstRCPtr<LKeyParam>&) {}

int LControl::OrderSiblingKeyHandlers(const ConstRCPtr<LKeyParam>&, const RCPtr<LNotificationClientPool>&,
                                      IArray<int>& order)
{
    order.Clear();
    return 0;
}
} // namespace OV
