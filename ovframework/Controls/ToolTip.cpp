/*
 * Shows a tooltip near the pointer after a delay, keeps it up for a limited time, then hides it
 * and asks its parent to remove it. Show starts the wait and the idle subscription, OnTimer moves
 * the state from waiting to shown and then calls Hide. The time of the last hide is shared by all
 * tooltips, so one that follows closely skips the delay.
 */
#include "ovframework/Controls/ToolTip.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/RootWindow.h"

#include <cmath>

namespace OV
{
namespace
{
constexpr std::uint32_t kShowDelayMs = 500;
constexpr std::uint32_t kShownForMs = 5000;
// A tooltip asked for within this time of the last one hiding shows at once.
constexpr std::uint32_t kFollowOnMs = 50;
constexpr LONG kBelowPointer = 20;
constexpr LONG kWindowMargin = 8;

// Process-wide, user-interface thread only.
std::uint32_t g_LastHideTime = 0;

std::uint32_t Now()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? static_cast<std::uint32_t>(app->GetSystemMilliseconds()) : 0;
}

LONG WholePixels(double value)
{
    return static_cast<LONG>(std::floor(value));
}
} // namespace

LToolTip::LToolTip(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

bool LToolTip::IsTransparentAt(PointT<int>) const
{
    return false;
}

void LToolTip::OnTimer()
{
    // Both limits are strict and count from the last state change: a wait begun at 1000 is still
    // waiting at 1500 and ends on the first tick after it. Unsigned subtraction keeps the elapsed
    // time right when the 32-bit clock wraps.
    const std::uint32_t now = Now();
    if (m_State == kWaiting && now - m_StateTime > kShowDelayMs)
    {
        m_State = kShown;
        m_StateTime = now;
        PlaceAtPointer();
        SetVisible(true);
    }
    else if (m_State == kShown && now - m_StateTime > kShownForMs)
    {
        Hide();
    }
}

int LToolTip::ApplyAttributes()
{
    SetNotFocusable(true);
    return 0;
}

int LToolTip::OnCreated()
{
    SetVisible(false);
    return 0;
}

int LToolTip::Show()
{
    RCPtr<LRootWindow> root = GetRootWindow().GetMutable();
    if (root && m_Layout)
    {
        LayoutSizeLimit minimum;
        LayoutSizeLimit maximum;
        m_Layout->GetAxisSizeLimits(0, minimum, maximum);
        // Caps the width at the client width less the margin; the minimum stays as the layout had
        // it.
        maximum.abs = static_cast<double>(root->GetScreenBounds().width - kWindowMargin);
        SetAxisSizeLimits(0, minimum, maximum);
    }
    const std::uint32_t now = Now();
    m_StateTime = now;
    m_State = now - g_LastHideTime < kFollowOnMs ? kShown : kWaiting;
    if (m_State == kShown)
    {
        PlaceAtPointer();
        SetVisible(true);
    }
    SubscribeIdle();
    return 0;
}

int LToolTip::Hide()
{
    if (m_State != kHidden)
    {
        m_State = kHidden;
        UnsubscribeIdle();
    }
    // A tooltip hidden while still waiting leaves the shared time alone, so the next one gets no
    // shortcut.
    if (IsVisible(false))
    {
        g_LastHideTime = Now();
    }
    if (RCPtr<LControl> parent = GetParent())
    {
        parent->RemoveChildDeferred(this);
    }
    return 0;
}

void LToolTip::PlaceAtPointer()
{
    RCPtr<LRootWindow> root = GetRootWindow().GetMutable();
    const RCPtr<LControl>& parent = GetParent();
    if (!root || !parent || !m_Layout)
    {
        return;
    }
    const PointT<LONG> pointer = root->GetCursorPosition();
    const RectT<LONG> client = root->GetScreenBounds();
    const PointT<double> parentCorner = parent->GetRootRect();
    const PointT<double> parentScroll = parent->GetScrollOffset();
    const LONG coordinate[2] = {pointer.x, pointer.y + kBelowPointer};
    const LONG room[2] = {client.width, client.height};
    const LONG size[2] = {WholePixels(m_Width), WholePixels(m_Height)};
    // The pointer and the limits are in root coordinates but the layout position is relative to
    // the parent, so the parent's scrolled corner is subtracted at the end.
    const LONG origin[2] = {WholePixels(parentCorner.x - parentScroll.x), WholePixels(parentCorner.y - parentScroll.y)};
    for (int axis = 0; axis < 2; ++axis)
    {
        LONG at = coordinate[axis];
        // With 800 of room, a width of 200 and the pointer at 700, the tooltip moves back to 600.
        // The zero clamp comes last, so an oversized tooltip keeps its left or top edge in view.
        if (at + size[axis] > room[axis])
        {
            at = room[axis] - size[axis];
        }
        if (at < 0)
        {
            at = 0;
        }
        LayoutPosition position;
        LayoutSize extent;
        m_Layout->GetAxisLayout(axis, position, extent);
        position.rel = 0.0f;
        position.abs = static_cast<double>(at - origin[axis]);
        SetAxisLayout(axis, position, extent);
    }
}

void LToolTip::ForgetLastHide()
{
    g_LastHideTime = 0;
}
} // namespace OV
