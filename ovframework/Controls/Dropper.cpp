/*
 * Implements the drag behaviour of two token controls as static functions of LDropper, because
 * LFileDropper derives from LControl and cannot inherit it. A token is made visible on creation,
 * enters drag mode on a left press, and at the end of the move is offered to its target and
 * scheduled for removal.
 */
#include "ovframework/Controls/Dropper.h"

#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlParams.h"

#include <cmath>

namespace OV
{
namespace
{
// Floating over the top control with drop-target tracking, on both axes.
constexpr int kFloatingMode = 1;
constexpr int kBothAxes = 3;
} // namespace

LDropper::LDropper(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

int LDropper::EndDragMove()
{
    return EndDragMoveOf(*this, m_DropTarget);
}

void LDropper::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    PickUpOnPress(*this, param);
}

int LDropper::OnCreated()
{
    return ShowAsToken(*this);
}

// The target is passed by value, so this reference keeps it alive even if the caller's
// m_DropTarget is reset during the drop.
int LDropper::EndDragMoveOf(LControl& dropper, RCPtr<LControl> target)
{
    // Held: the target may drop its last reference to the token while taking it.
    RCPtr<LControl> self(&dropper);
    if (target)
    {
        PointT<int> at{0, 0};
        if (const ConstRCPtr<LRootWindow>& root = dropper.GetRootWindow())
        {
            const PointT<LONG> cursor = root.GetMutable()->GetCursorPosition();
            const PointT<double> corner = target->GetRootRect();
            // The drop point is relative to the target's corner, which is rounded first: cursor x
            // 210 and corner x 199.6 give 210 - 200 = 10. Without a root window it stays at 0, 0.
            at = {static_cast<int>(cursor.x - std::lround(corner.x)),
                  static_cast<int>(cursor.y - std::lround(corner.y))};
        }
        target->OnDrop(ConstRCPtr<LControl>(self), at);
        target->OnDragLeave(ConstRCPtr<LControl>(self));
    }
    // The qualified call is essential: a virtual call would reach the token's override, which
    // calls this function again without end.
    const int result = dropper.LControl::EndDragMove();
    if (const RCPtr<LControl>& parent = dropper.GetParent())
    {
        parent->RemoveChildDeferred(ConstRCPtr<LControl>(self));
    }
    return result;
}

void LDropper::PickUpOnPress(LControl& dropper, const ConstRCPtr<LConditionsParam>& param)
{
    if (!param)
    {
        return;
    }
    const std::uint32_t cameOn = param->GetNewConditions() & ~param->GetOldConditions();
    // Acts on the change from released to pressed only, so the drag mode is not set again while
    // the button is held.
    if (cameOn & kLeftPressed)
    {
        dropper.SetDragMode(kFloatingMode, kBothAxes);
        // The drag starts with the first movement, however small.
        dropper.SetDragThreshold(0);
    }
}

int LDropper::ShowAsToken(LControl& dropper)
{
    // Keeps the token from being given the focus.
    dropper.SetNotFocusable(true);
    dropper.SetVisible(true);
    return 0;
}

LFileDropper::LFileDropper(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

int LFileDropper::EndDragMove()
{
    return LDropper::EndDragMoveOf(*this, m_DropTarget);
}

void LFileDropper::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    LDropper::PickUpOnPress(*this, param);
}

int LFileDropper::OnCreated()
{
    return LDropper::ShowAsToken(*this);
}
} // namespace OV
