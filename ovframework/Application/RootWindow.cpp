/*
 * Routes mouse, wheel and key input from an OS window to a tree of controls, and draws the dirty
 * part of that tree. Mouse input goes to the capture control if there is one, otherwise to the
 * control found by hit testing, which also moves the hover and the tooltip; keys go to the focus
 * control. InvalidateRect gathers rectangles in a locked region, TakeDirtyRegion empties it, and
 * Paint draws it by recursion through DrawControlTree and DrawChild. Closing is deferred: a
 * request is recorded and carried out by ProcessIdle after the queued keys. Several entry points
 * hold a counted reference to the window itself, because a control's handler may release others.
 */
#include "ovframework/Application/RootWindow.h"

#include "ovframework/Application/Dialog.h"
#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlLayout.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// point less corner rounded to whole pixels, kept within the pixel range: a control placed far out
// (or at no finite place) gives the range's edge, never an overflow.
LONG PixelsFrom(LONG point, double corner)
{
    // Subtracting in 64 bits keeps extremes from wrapping: point -10 less a rounded corner of
    // 2147483647 is -2147483657, which is then clamped to -2147483648.
    const long long offset = static_cast<long long>(point) - RoundToInt(corner);
    return static_cast<LONG>(std::clamp<long long>(offset, INT32_MIN, INT32_MAX));
}

double ToDouble(LONG value)
{
    constexpr double kLimit = 4503599627370496.0; // 2^52
    return std::clamp(static_cast<double>(value), -kLimit, kLimit);
}

// The one list of children to draw, reused by every walk in the process.
RCPtrArray<LControl, 4, 0>& DrawList()
{
    // Nested walks share this list, so its contents must be moved to local storage before a
    // control further down is drawn. DrawControlTree does that before it calls DrawChild.
    static RCPtrArray<LControl, 4, 0> list;
    return list;
}

// The control's top-left corner in root-window coordinates.
PointT<double> GetRootRect(const LControl& control)
{
    PointT<double> point{control.GetX(), control.GetY()};
    for (const LControl* ancestor = control.GetParent().Get(); ancestor != nullptr;
         ancestor = ancestor->GetParent().Get())
    {
        // Each ancestor adds its position and client offset and takes off its scroll offset. A
        // control at x 10 in a parent at 100 with client x 2 and scroll 5 lands at 10 + 2 + 100 -
        // 5 = 107.
        RectT<double> client = ancestor->GetLookClientRect(-1);
        point.x += client.x + ancestor->GetX() - ancestor->GetScrollOffset().x;
        point.y += client.y + ancestor->GetY() - ancestor->GetScrollOffset().y;
    }
    return point;
}

// The control whose tooltip stands for control's: up through parents while a control has no
// text of its own and defers to its parent.
ConstRCPtr<LControl> FindToolTipOwner(const ConstRCPtr<LControl>& control)
{
    ConstRCPtr<LControl> owner = control;
    // The walk can also end at a control without text, when that control does not defer or has no
    // parent, so the caller still has to check the text.
    while (owner && owner->GetToolTipText().IsEmpty() && owner->UsesParentToolTip() && owner->GetParent())
    {
        owner = owner->GetParent();
    }
    return owner;
}

// A control removed from the tree has neither a parent nor a root window; SetHoverControl then
// skips its leave call.
bool IsInTree(const LControl& control)
{
    return control.GetParent() || control.GetRootWindow();
}

// Both axes placed at the client area's origin and sized to it, names and docking kept.
void FillClientArea(LControl& control)
{
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    if (!layout)
    {
        return;
    }
    LayoutPosition positions[2];
    LayoutSize sizes[2];
    for (int axis = 0; axis < 2; ++axis)
    {
        positions[axis] = layout->Position(axis);
        sizes[axis] = layout->Size(axis);
        positions[axis].anchor = 0.0f;
        positions[axis].kind = LayoutPosition::kClient;
        positions[axis].rel = 0.0f;
        positions[axis].abs = 0.0;
        sizes[axis].kind = LayoutSize::kClient;
        sizes[axis].rel = 1.0f;
        sizes[axis].abs = 0.0;
    }
    control.SetLayout(positions[0], sizes[0], positions[1], sizes[1]);
}

// A control without a layout counts as order 0, so it is drawn after negative orders and before
// positive ones.
LONG ZOrderOf(const LControl& control)
{
    return control.GetLayout() ? control.GetLayout()->GetZOrder() : 0;
}
} // namespace

LRootWindow::LRootWindow(const ConstRCPtr<LRenderer>& renderer, IWindowOSServices* osWindow)
    : m_Renderer(renderer), m_OSWindow(osWindow), m_KeyQueue(&m_KeyQueueLock)
{
    // SetMainControl uses m_HotKeys without a null check, so the manager has to exist before the
    // first control is set.
    m_HotKeys = CreateGlobalHotKeyManager(ConstRCPtr<LNotificationReceiver>(GetPostingReceiver()));
}

LRootWindow::~LRootWindow() = default;

// Finds the control under a client-area point and gives the point in that control's coordinates,
// or null and {0, 0} when nothing is hit. localPoint is cleared before point is read, so the two
// must not be the same variable. With updateHover, leave and enter handlers run before control is
// assigned.
void LRootWindow::HitTest(RCPtr<LControl>& control, const PointT<LONG>& point, PointT<LONG>& localPoint,
                          bool updateHover)
{
    localPoint = {0, 0};
    RCPtr<LControl> found;
    PointT<int> local{0, 0};
    if (m_TopControl)
    {
        PointT<int> start{PixelsFrom(point.x, m_TopControl->GetX()),
                          PixelsFrom(point.y, m_TopControl->GetY())};
        // Starts at the lowest value so that no control's layer can lie below it.
        int layer = INT32_MIN;
        m_TopControl.GetMutable()->HitTest(found, start, true, local, layer);
    }
    if (updateHover)
    {
        // A miss passes null, which ends the present hover and hides its tooltip.
        SetHoverControl(found);
    }
    control = found;
    if (found)
    {
        localPoint = {local.x, local.y};
    }
}

OVRESULT LRootWindow::ReleaseInternalReferences()
{
    RemoveAllClients();
    // Cleared before the control tree is closed, so that invalidation and other calls made during
    // teardown find no OS window and skip it. The empty name on the next line removes the main
    // control.
    m_OSWindow = nullptr;
    CreateMainControl(Text());
    Shutdown();
    AddInternalReferences(-1);
    // Success means that exactly one counted reference and no internal ones are left; E_FAIL tells
    // the caller that something still holds the window.
    return GetReferenceCount() == 1 && GetInternalReferenceCount() == 0 ? 0 : E_FAIL;
}

OVRESULT LRootWindow::SetMainControl(const RCPtr<LControl>& control)
{
    // All four are dropped before the old tree closes, so input arriving during the close is not
    // sent to its controls.
    m_FocusControl = nullptr;
    m_LastFocusControl = nullptr;
    m_HoverControl = nullptr;
    m_CaptureControl = nullptr;
    if (m_TopControl)
    {
        // One internal reference is counted while a main control is set. This takes back the one
        // added near the end of the call that set it, and the two must stay paired.
        AddInternalReferences(-1);
        // The local reference keeps the old control alive while the member is already null, so
        // code run by Close sees no main control.
        RCPtr<LControl> old(m_TopControl.GetMutable());
        m_TopControl = nullptr;
        old->Close();
        m_HotKeys->GetHotKeys().Clear();
    }
    if (!control)
    {
        return 0;
    }
    m_TopControl = control;
    if (control->GetStringTable())
    {
        m_HotKeys->GetHotKeys().LoadFromStringTable(control->GetStringTable().Get(), Text(u"GHK"));
    }
    // A control built by CreateMainControl's factory was given this window already and may have it
    // set.
    if (!control->GetRootWindow())
    {
        control->SetRootWindow(ConstRCPtr<LRootWindow>(this));
    }
    FillClientArea(*control);
    // Attaching or laying out the control may already have given something the focus, which is
    // then left alone. Otherwise the control takes it directly if the OS window has it; if not,
    // the OS window is asked to take the focus first.
    if (!m_FocusControl && m_OSWindow != nullptr)
    {
        if (m_OSWindow->HasFocus())
        {
            control->SetFocus(true);
        }
        else
        {
            m_OSWindow->SetFocus();
        }
    }
    AddInternalReferences(1);
    PointT<LONG> size = GetClientSize();
    InvalidateRect({0, 0, size.x, size.y});
    return 0;
}

// An empty name removes the main control and counts as success. If there is no application or
// factory, or the factory gives null, the previous control is removed all the same and the answer
// is E_FAIL.
OVRESULT LRootWindow::CreateMainControl(const Text& name)
{
    if (name.IsEmpty())
    {
        return SetMainControl(nullptr);
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    RCPtr<LControl> control;
    if (app != nullptr && app->GetControlFactory())
    {
        control = app->GetControlFactory()->CreateRootControl(name, ConstRCPtr<LRootWindow>(this));
    }
    SetMainControl(control);
    return control ? 0 : E_FAIL;
}

// Kind 0 is a press, 1 a release and 2 a double click. The button value is itself a bit (1, 2 or
// 4), so it can be masked into the button sets directly. Presses go to the capture control or else
// to the control under the point; releases go to the capture control only, and are dropped without
// one.
void LRootWindow::OnMouseButton(int kind, int button, std::uint32_t modifiers, const PointT<LONG>& point,
                                int pointerIndex)
{
    if (m_OSWindow == nullptr || !m_OSWindow->IsActive())
    {
        return;
    }
    RCPtr<LRootWindow> self(this);
    // The pointer may have moved since the last move message; a move is delivered first so that
    // hover matches the place of the click.
    if (GetCursorPosition() != point)
    {
        OnMouseMove(point, modifiers, pointerIndex);
    }
    HideToolTip();
    // Guards the m_PressedButtons array: an index outside 0 to kPointerCount - 1 still delivers
    // the event but records no button state.
    const bool inPointerRange = pointerIndex >= 0 && pointerIndex < kPointerCount;
    const std::uint32_t bit = static_cast<std::uint32_t>(button);
    RCPtr<LControl> target;
    PointT<LONG> local{};
    if (kind == 1)
    {
        if (inPointerRange)
        {
            // Updated before a target is looked for, so the state stays right even when no control
            // receives the release.
            m_PressedButtons[pointerIndex] &= ~bit;
        }
        target = CaptureTarget(point, local);
        if (!target)
        {
            return;
        }
        // Read before the bit is cleared below, so the release that ends a double click is marked
        // as one. A kind 2 event for button 1 sets bit 1, and the next delivered release of button
        // 1 reports true and clears it.
        const bool doubleClick = (m_DoubleClickButtons & bit) != 0;
        ConstRCPtr<LMouseButtonParam> param = CreateMouseButtonParam(button, local, modifiers, doubleClick,
                                                                     GetMouseButtonState(), pointerIndex);
        m_DoubleClickButtons &= ~bit;
        if (button == 1 || button == 2 || button == 4)
        {
            target->OnMouseUp(param);
        }
        return;
    }
    if (kind == 0 && inPointerRange)
    {
        m_PressedButtons[pointerIndex] |= bit;
    }
    target = CaptureTarget(point, local);
    if (!target)
    {
        HitTest(target, point, local, true);
    }
    if (!target)
    {
        return;
    }
    const bool doubleClick = kind == 2;
    ConstRCPtr<LMouseButtonParam> param =
        CreateMouseButtonParam(button, local, modifiers, doubleClick, GetMouseButtonState(), pointerIndex);
    if (doubleClick)
    {
        m_DoubleClickButtons |= bit;
    }
    else
    {
        // A plain press removes a mark left by a double click whose release reached no control.
        m_DoubleClickButtons &= ~bit;
    }
    if (button == 1 || button == 2 || button == 4)
    {
        target->OnMouseDown(param);
    }
}

void LRootWindow::OnMouseMove(const PointT<LONG>& point, std::uint32_t modifiers, int pointerIndex)
{
    if (m_OSWindow == nullptr || !m_OSWindow->IsActive())
    {
        return;
    }
    RCPtr<LRootWindow> self(this);
    RCPtr<LControl> target;
    PointT<LONG> local{};
    if (m_CaptureControl)
    {
        RCPtr<LControl> hovered;
        PointT<LONG> ignored{};
        // During a capture this hit test serves the hover alone; its control and point are
        // discarded.
        HitTest(hovered, point, ignored, true);
        // Looked up after the hover update, because a leave or enter handler may have ended the
        // capture; the move is then dropped.
        target = CaptureTarget(point, local);
    }
    else
    {
        HitTest(target, point, local, true);
    }
    if (target)
    {
        target->OnMouseMove(CreatePointWithModifiersParam(local, modifiers, pointerIndex));
    }
}

void LRootWindow::OnMouseWheel(const PointT<LONG>& point, std::uint32_t modifiers, int wheelCode)
{
    if (m_OSWindow == nullptr || !m_OSWindow->IsActive())
    {
        return;
    }
    RCPtr<LRootWindow> self(this);
    HideToolTip();
    RCPtr<LControl> target(m_CaptureControl.GetMutable());
    if (!target)
    {
        PointT<LONG> local{};
        HitTest(target, point, local, true);
    }
    if (!target)
    {
        return;
    }
    // The parameter carries the client-area point, not one local to the target as in the button
    // and move events.
    ConstRCPtr<LMouseWheelParam> param = CreateMouseWheelParam(point, modifiers, wheelCode);
    const bool vertical = wheelCode == 0 || wheelCode == 1;
    int handled = vertical ? target->OnMouseWheel(param) : target->OnMouseHWheel(param);
    // An answer of 1 from the target passes the same event on to the focus control. The focus is
    // read only now, after the target's handler has had the chance to change it.
    if (handled == 1 && m_FocusControl)
    {
        RCPtr<LControl> focus(m_FocusControl.GetMutable());
        vertical ? focus->OnMouseWheel(param) : focus->OnMouseHWheel(param);
    }
}

void LRootWindow::OnKey(const ConstRCPtr<LKeyParam>& keyParam)
{
    RCPtr<LRootWindow> self(this);
    HideToolTip();
    if (m_FocusControl)
    {
        // Counted locally, since the handler may move the focus and so release the member's
        // reference while the control is still running.
        RCPtr<LControl> focus(m_FocusControl.GetMutable());
        focus->OnKey(keyParam);
    }
}

void LRootWindow::OnWindowSize(const PointT<LONG>& size)
{
    if (m_TopControl)
    {
        m_TopControl.GetMutable()->OnWindowSize(size.x, size.y);
    }
}

void LRootWindow::OnWindowFocusLost()
{
    // Also hides the tooltip, because SetHoverControl drops its owner when there is no hover.
    SetHoverControl(nullptr);
    if (m_TopControl)
    {
        RCPtr<LControl> top(m_TopControl.GetMutable());
        top->SetFocus(true);
        top->OnWindowFocusLost();
    }
}

void LRootWindow::RestoreFocus()
{
    if (!m_FocusControl && m_LastFocusControl)
    {
        RCPtr<LControl> last(m_LastFocusControl.GetMutable());
        RCPtr<LControl> top = last->GetTopControl();
        // The remembered control may have been removed or moved to another window since; it gets
        // the focus back only if its topmost control still belongs to this one. Otherwise the main
        // control takes it.
        if (top && top->GetRootWindow().Get() == this)
        {
            last->SetFocus(true);
            return;
        }
    }
    if (m_TopControl)
    {
        m_TopControl.GetMutable()->SetFocus(true);
    }
}

void LRootWindow::OnCaptureLost()
{
    if (m_CaptureControl)
    {
        // The control ends its own capture; m_CaptureControl is not cleared here but in
        // ReleaseCaptureControl.
        m_CaptureControl.GetMutable()->EndMouseCapture();
    }
}

// Replaces size with what the main control's layout and size limits allow, and answers whether it
// changed. With no main control or a failed placement only the lower bound of one pixel applies: 0
// by 300 becomes 1 by 300 and the answer is true.
bool LRootWindow::ConstrainClientSize(PointT<LONG>& size)
{
    PointT<LONG> constrained = size;
    if (m_TopControl && m_OSWindow != nullptr)
    {
        LFrameworkApp* app = LFrameworkApp::GetApp();
        PointT<LONG> origin{};
        m_OSWindow->ClientToScreen(origin, {0, 0});
        const RectT<LONG> workArea = app != nullptr ? app->GetWorkArea() : RectT<LONG>{};
        const PointT<LONG> pointer = app != nullptr ? app->GetCursorPosition() : PointT<LONG>{};
        RectT<double> placed{};
        // The negated origin expresses the screen's corner in client coordinates: a client area at
        // screen 100, 50 passes -100, -50.
        if (CalculatePlacement(m_TopControl->GetLayout(), nullptr,
                               {ToDouble(-origin.x), ToDouble(-origin.y), ToDouble(workArea.width),
                                ToDouble(workArea.height)},
                               {ToDouble(size.x), ToDouble(size.y)},
                               {ToDouble(pointer.x), ToDouble(pointer.y)}, placed) >= 0)
        {
            // Snapped before the limits and again after them, because a minimum or maximum may
            // bring fractions back.
            placed.SnapToPixels();
            PointT<double> position{placed.x, placed.y};
            PointT<double> extent{placed.width, placed.height};
            RCPtr<LControl> top(m_TopControl.GetMutable());
            top->ApplyMinimumSize(position, extent);
            top->ApplyMaximumSize(position, extent);
            RectT<double> limited{position.x, position.y, extent.x, extent.y};
            limited.SnapToPixels();
            constrained = {RoundToInt(limited.width), RoundToInt(limited.height)};
        }
    }
    constrained.x = std::max<LONG>(constrained.x, 1);
    constrained.y = std::max<LONG>(constrained.y, 1);
    const bool changed = constrained != size;
    size = constrained;
    return changed;
}

void LRootWindow::TakeDirtyRegion(RectRegion& region)
{
    // InvalidateRect takes m_DirtyRegionLock itself, so this has to come before the lock below.
    if (m_RedrawAll)
    {
        PointT<LONG> size = GetClientSize();
        InvalidateRect({0, 0, size.x, size.y});
        m_RedrawAll = false;
    }
    // Copying and clearing under one lock means a rectangle added by another thread lands either
    // in this region or in the next, and is not lost between the two.
    MutexLock lock(m_DirtyRegionLock);
    region.Clear();
    region.Append(m_DirtyRegion);
    m_DirtyRegion.Clear();
}

void LRootWindow::Paint(const RectRegion& region)
{
    Paint(region, m_Renderer);
}

void LRootWindow::Paint(const RectRegion& region, const ConstRCPtr<LRenderer>& renderer)
{
    if (!m_TopControl || region.GetCount() == 0)
    {
        return;
    }
    LRenderContextInfo* context = renderer->GetCurrentContext();
    if (context != nullptr && context->GetSavedStateCount() > 0)
    {
        // A frame starts with no saved states. States left by an unbalanced push would make every
        // later paint bail out and leave the window blank, so they are dropped and reported.
        OutputDebugStringW(u"LRootWindow::Paint: saved render states left over; cleared\n");
        context->GetSavedStates().clear();
        context->GetState() = RenderState();
    }
    RCPtr<LRootWindow> self(this);
    ConstRCPtr<LControl> top = m_TopControl;
    RectT<double> rect{top->GetX(), top->GetY(), top->GetWidth(), top->GetHeight()};
    RectRegion::Rect box{};
    if (region.GetBounds(box))
    {
        // Narrows the control's rectangle to the dirty bounds: a control from 0 to 800 with a
        // dirty box from 100 to 300 is clipped to x 100, width 200.
        double left = std::max(rect.x, ToDouble(box.left));
        double topEdge = std::max(rect.y, ToDouble(box.top));
        double right = std::min(rect.x + rect.width, ToDouble(box.right));
        double bottom = std::min(rect.y + rect.height, ToDouble(box.bottom));
        rect = {left, topEdge, right - left, bottom - topEdge};
    }
    PointT<LONG> size = GetClientSize();
    {
        ClipDescriptor window;
        window.flavor = 1;
        window.origin = {0.0, 0.0, ToDouble(size.x), ToDouble(size.y)};
        window.clip = rect;
        window.relative = false;
        CAutoClip clip(renderer, window);
        DrawControlTree(renderer, top, region, false);
    }
}

// Lets the control draw itself and collect the children to draw, then draws these in ascending
// z-order, so higher ones end up on top. The children are copied out and the shared list cleared
// before the recursion, which refills that same list.
void LRootWindow::DrawControlTree(const ConstRCPtr<LRenderer>& renderer, const ConstRCPtr<LControl>& control,
                                  const RectRegion& region, bool nested)
{
    RCPtrArray<LControl, 4, 0>& list = DrawList();
    list.Clear();
    control.GetMutable()->Draw(RCPtr<LRenderer>(renderer.GetMutable()), region, list, nested);
    const int count = list.GetCount();
    // A single child needs neither the vector nor the sort.
    if (count == 1)
    {
        RCPtr<LControl> child = list.ElementAt(0);
        list.Clear();
        DrawChild(renderer, control, child, region);
        return;
    }
    std::vector<RCPtr<LControl>> children;
    children.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        children.push_back(list.ElementAt(static_cast<unsigned>(i)));
    }
    list.Clear();
    // The sort must be stable: children of equal order keep the sequence in which they were
    // collected. Orders 2, 0, 0 draw both zeros in that sequence, then 2.
    std::stable_sort(
        children.begin(), children.end(),
        [](const RCPtr<LControl>& a, const RCPtr<LControl>& b) { return ZOrderOf(*a) < ZOrderOf(*b); });
    for (const RCPtr<LControl>& child : children)
    {
        DrawChild(renderer, control, child, region);
    }
}

void LRootWindow::DrawChild(const ConstRCPtr<LRenderer>& renderer, const ConstRCPtr<LControl>& parent,
                            const ConstRCPtr<LControl>& child, const RectRegion& region)
{
    // Keeps the child alive through the recursion, whatever happens to the caller's reference.
    ConstRCPtr<LControl> held = child;
    // A floating control collected from deep in the tree is placed in its own parent's client area.
    const LControl& owner = held->GetParent() ? *held->GetParent() : *parent;
    PointT<double> parentCorner = GetRootRect(owner);
    RectT<double> client = owner.GetLookClientRect(-1);
    // Corner and client offset are rounded separately, so 20.4 and 3.4 give 20 + 3 = 23, where
    // rounding their sum would give 24. The scroll offset is taken off unrounded.
    PointT<double> origin{
        ToDouble(RoundToInt(parentCorner.x)) + ToDouble(RoundToInt(client.x)) - owner.GetScrollOffset().x,
        ToDouble(RoundToInt(parentCorner.y)) + ToDouble(RoundToInt(client.y)) - owner.GetScrollOffset().y};
    if (LRenderContextInfo* context = renderer->GetCurrentContext())
    {
        // This is the child's own opacity; the parent's is not multiplied in here.
        context->GetState().opacity = held->GetOpacity();
        context->GetState().stencilActive = false;
    }
    ClipDescriptor descriptor;
    descriptor.flavor = 1;
    descriptor.origin = {origin.x, origin.y, 0.0, 0.0};
    descriptor.clip = {held->GetX(), held->GetY(), held->GetWidth(), held->GetHeight()};
    descriptor.relative = false;
    CAutoClip clip(renderer, descriptor);
    DrawControlTree(renderer, held, region, true);
}

RCPtr<LControl> LRootWindow::CaptureTarget(const PointT<LONG>& point, PointT<LONG>& local)
{
    // Answers null and leaves local untouched when nothing is captured.
    if (!m_CaptureControl)
    {
        return nullptr;
    }
    PointT<double> corner = GetRootRect(*m_CaptureControl);
    // The pointer may be outside the capturing control, so the result can be negative or beyond
    // its size: point 5 with a corner at 20 gives -15.
    local = {PixelsFrom(point.x, corner.x), PixelsFrom(point.y, corner.y)};
    return RCPtr<LControl>(m_CaptureControl.GetMutable());
}

void LRootWindow::HideToolTip()
{
    if (m_ToolTipOwner)
    {
        // The owner is kept, so SetHoverControl does not show this tooltip again until the owner
        // has changed.
        m_ToolTipOwner.GetMutable()->ShowToolTip(false);
    }
}

void LRootWindow::InvalidateRect(const RectT<LONG>& rect)
{
    PointT<LONG> size = GetClientSize();
    RectT<LONG> clipped{};
    // A rectangle wholly outside the client area adds nothing and asks for no repaint.
    if (!IntersectRect(clipped, rect, RectT<LONG>{0, 0, size.x, size.y}))
    {
        return;
    }
    {
        MutexLock lock(m_DirtyRegionLock);
        // The region stores edges, not sizes: x 10 with width 20 becomes left 10, right 30.
        m_DirtyRegion.AddRect(
            RectRegion::Rect{clipped.x, clipped.y, clipped.x + clipped.width, clipped.y + clipped.height});
    }
    // The OS window is told after the lock is released, so its work does not run under the lock.
    if (m_OSWindow != nullptr)
    {
        m_OSWindow->InvalidateRect(clipped.x, clipped.y, clipped.width, clipped.height);
    }
}

OVRESULT LRootWindow::RedrawAll()
{
    PointT<LONG> size = GetClientSize();
    InvalidateRect({0, 0, size.x, size.y});
    return m_OSWindow != nullptr ? m_OSWindow->RedrawNow() : E_FAIL;
}

RectT<LONG> LRootWindow::GetScreenBounds()
{
    if (m_OSWindow != nullptr)
    {
        LONG x = 0;
        LONG y = 0;
        // Preloaded with the last known size, which stays if GetClientRect writes nothing. Once
        // the OS window is gone, the bounds of the last call are answered.
        LONG width = m_ScreenBounds.width;
        LONG height = m_ScreenBounds.height;
        m_OSWindow->GetClientRect(x, y, width, height);
        PointT<LONG> origin{};
        m_OSWindow->ClientToScreen(origin, {0, 0});
        m_ScreenBounds = {origin.x, origin.y, width, height};
    }
    return m_ScreenBounds;
}

PointT<LONG> LRootWindow::GetClientSize()
{
    RectT<LONG> bounds = GetScreenBounds();
    return {bounds.width, bounds.height};
}

PointT<LONG> LRootWindow::GetCursorPosition()
{
    if (m_OSWindow == nullptr)
    {
        return {0, 0};
    }
    if (m_OSWindow->IsActive())
    {
        return m_OSWindow->GetCursorPos();
    }
    // For an inactive window the application's screen position is converted to client coordinates,
    // so both paths answer in the same space.
    LFrameworkApp* app = LFrameworkApp::GetApp();
    PointT<LONG> screen = app != nullptr ? app->GetCursorPosition() : PointT<LONG>{};
    PointT<LONG> client{};
    m_OSWindow->ScreenToClient(client, screen);
    return client;
}

std::uint32_t LRootWindow::GetMouseButtonState()
{
    if (m_OSWindow == nullptr)
    {
        return 0;
    }
    if (m_OSWindow->IsActive())
    {
        return m_OSWindow->GetMouseButtons();
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetMouseButtonState() : 0;
}

void LRootWindow::SetFocusControl(const ConstRCPtr<LControl>& control)
{
    m_FocusControl = control;
}

void LRootWindow::KillFocusControl()
{
    // Kept for RestoreFocus. Two calls in a row without a new focus leave nothing to restore.
    m_LastFocusControl = m_FocusControl;
    m_FocusControl = nullptr;
}

OVRESULT LRootWindow::SetCaptureControl(const ConstRCPtr<LControl>& control)
{
    if (!control)
    {
        return E_INVALIDARG;
    }
    if (m_CaptureControl)
    {
        RCPtr<LControl> old(m_CaptureControl.GetMutable());
        // Ended before the new control is stored; a ReleaseCaptureControl call made while the old
        // capture ends would otherwise clear the new one.
        old->EndMouseCapture();
    }
    m_CaptureControl = control;
    return 0;
}

OVRESULT LRootWindow::ReleaseCaptureControl()
{
    m_CaptureControl = nullptr;
    return 0;
}

// Moves the hover and the tooltip that goes with it, leaving the old control before entering the
// new one. Passing null ends the hover, and passing the present one does nothing.
OVRESULT LRootWindow::SetHoverControl(const ConstRCPtr<LControl>& control)
{
    ConstRCPtr<LControl> newHover = control;
    // While a capture is held, only the capturing control can be hovered; a different one counts
    // as no hover.
    if (m_CaptureControl && m_CaptureControl != newHover)
    {
        newHover = nullptr;
    }
    if (newHover == m_HoverControl)
    {
        return 0;
    }
    ConstRCPtr<LControl> owner;
    // A control that holds the capture shows no tooltip while it is hovered.
    if (newHover && newHover != m_CaptureControl)
    {
        owner = FindToolTipOwner(newHover);
        if (owner && owner->GetToolTipText().IsEmpty())
        {
            owner = nullptr;
        }
    }
    // Compares owners, not hovered controls, so moving between two children that both defer to
    // their parent leaves the parent's tooltip as it is.
    if (owner != m_ToolTipOwner)
    {
        if (m_ToolTipOwner)
        {
            m_ToolTipOwner.GetMutable()->ShowToolTip(false);
        }
        m_ToolTipOwner = owner;
        if (owner)
        {
            owner.GetMutable()->ShowToolTip(true);
        }
    }
    ConstRCPtr<LControl> old = m_HoverControl;
    if (old && IsInTree(*old))
    {
        old.GetMutable()->OnMouseLeave();
    }
    // Set between the two calls: OnMouseLeave still sees the old hover, and OnMouseEnter already
    // sees the new one.
    m_HoverControl = newHover;
    if (newHover)
    {
        newHover.GetMutable()->OnMouseEnter();
    }
    return 0;
}

HCURSOR LRootWindow::SetCursor(HCURSOR cursor)
{
    if (m_OSWindow == nullptr)
    {
        return nullptr;
    }
    if (cursor == nullptr)
    {
        cursor = GetApplicationCursor(Text(u"UI_CURSOR_ARROW"));
    }
    return m_OSWindow->SetCursor(cursor);
}

void LRootWindow::SetScreenBounds(const RectT<LONG>& rect)
{
    // Unchanged bounds return early, without a move or a repaint.
    if (rect == GetScreenBounds() || m_OSWindow == nullptr)
    {
        return;
    }
    m_OSWindow->SetScreenBounds(rect.x, rect.y, rect.width, rect.height);
    if (m_TopControl)
    {
        RCPtr<LControl> top(m_TopControl.GetMutable());
        top->InvalidateRect(RectT<double>{0.0, 0.0, top->GetWidth(), top->GetHeight()},
                            top->GetLayout() ? top->GetLayout()->GetClipToParent() : true);
    }
}

void LRootWindow::SetTextInputActive(bool start, const ConstRCPtr<LControl>& editControl, void* context)
{
    if (m_OSWindow == nullptr)
    {
        return;
    }
    if (!start)
    {
        m_OSWindow->SetTextInputActive(false, context);
    }
    else if (editControl && editControl == m_FocusControl)
    {
        m_OSWindow->SetTextInputActive(true, context);
    }
}

void LRootWindow::ActivateNextRootWindow(const ConstRCPtr<LKeyParam>& keyParam)
{
    if (m_OSWindow == nullptr || !m_OSWindow->IsActive() || m_OSWindow->IsModal())
    {
        return;
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    const bool shift = keyParam && (keyParam->GetKeyCode().code & KeyCode::kShift) != 0;
    const int count = app != nullptr ? app->GetRootWindowCount() : 0;
    // With no other window to go to, the focus starts again inside this one, and shift reverses
    // the argument given to SetFocus.
    if (count <= 1)
    {
        if (m_TopControl)
        {
            RCPtr<LControl> top(m_TopControl.GetMutable());
            top->OnWindowFocusLost();
            top->SetFocus(!shift);
        }
        return;
    }
    // app is not null here, since the count is above 1. The index wraps at both ends: with three
    // windows, 2 goes on to 0, and with shift 0 goes back to 2.
    int next = app->IndexOfRootWindow(this) + (shift ? -1 : 1);
    if (next < 0)
    {
        next = count - 1;
    }
    else if (next >= count)
    {
        next = 0;
    }
    RCPtr<LRootWindow> other = app->GetRootWindow(next);
    if (other && other->GetOSWindow() != nullptr && !other->GetOSWindow()->IsActive())
    {
        other->GetOSWindow()->SetFocus();
    }
}

void LRootWindow::Close()
{
    if (m_TopControl)
    {
        if (LDialog* dialog = dynamic_cast<LDialog*>(m_TopControl.GetMutable()))
        {
            RCPtr<LDialog> held(dialog);
            // A dialog ends through its own Close, so nothing is marked pending here.
            held->Close(2);
            return;
        }
    }
    if (m_OSWindow != nullptr)
    {
        m_EndResult = 0;
        // The window is not ended inside the caller's handler; ProcessIdle does it later.
        m_EndPending = true;
    }
}

OVRESULT LRootWindow::EndWindow(int result)
{
    if (m_OSWindow == nullptr)
    {
        return E_FAIL;
    }
    // A further request before the next ProcessIdle replaces this result.
    m_EndResult = result;
    m_EndPending = true;
    return 0;
}

bool LRootWindow::ProcessIdle(bool sendIdle)
{
    RCPtr<LRootWindow> self(this);
    // Keys queued by a handler during the loop are delivered in the same pass. The focus is read
    // again for each key because the previous one may have moved it; with no focus the key is
    // discarded.
    while (m_KeyQueue.GetCount() > 0)
    {
        RCPtr<LKeyParam> key = m_KeyQueue.Dequeue();
        HideToolTip();
        if (m_FocusControl)
        {
            m_FocusControl.GetMutable()->OnKey(key);
        }
    }
    const bool more = Process(sendIdle);
    if (m_EndPending)
    {
        // Cleared before the call, so a nested ProcessIdle does not end the window a second time.
        m_EndPending = false;
        if (m_OSWindow != nullptr)
        {
            m_OSWindow->EndWindow(m_EndResult);
        }
    }
    return more;
}

int LRootWindow::QueueKey(const RCPtr<LKeyParam>& keyParam)
{
    // The key waits here until ProcessIdle gives it to whichever control has the focus by then.
    return m_KeyQueue.Enqueue(keyParam);
}

std::uint32_t LRootWindow::GetPressedButtons(int pointerIndex) const
{
    // An index out of range reads as no buttons pressed.
    return pointerIndex >= 0 && pointerIndex < kPointerCount ? m_PressedButtons[pointerIndex] : 0;
}
} // namespace OV
