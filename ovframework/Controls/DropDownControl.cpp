/*
 * Turns presses and focus changes into calls of the subclass's ShowDropDown. Two flags keep a
 * press on an open control from reopening it: SetFocus closes the part and sets m_ClosedByFocus,
 * the mouse-down notification turns that into m_IgnoreNextPress, and OnConditionsChanged uses it
 * up. This depends on the three arriving in that order for one press.
 */
#include "ovframework/Controls/DropDownControl.h"

#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ObjectBase/FailedResultException.h"

namespace OV
{
LDropDownControl::LDropDownControl(const ConstRCPtr<LControl>& parent, const Text& name)
    : LControl(parent, name)
{
}

int LDropDownControl::SetFocus(bool forward)
{
    RCPtr<LControl> self(this);
    const int result = LControl::SetFocus(forward);
    if (IsDroppedDown())
    {
        ShowDropDown(false);
        m_ClosedByFocus = true;
    }
    else
    {
        // A focus change that finds the part closed clears the memory, so the next press opens
        // normally.
        m_ClosedByFocus = false;
    }
    return result;
}

void LDropDownControl::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    LControl::OnConditionsChanged(param);
    // Only a press that has just begun counts: the bit must be set now and clear before, so later
    // changes during a held button open nothing.
    if (!param || !(param->GetNewConditions() & ~param->GetOldConditions() & kLeftPressed))
    {
        return;
    }
    if (m_IgnoreNextPress)
    {
        // Cleared on use, so exactly one press is swallowed.
        m_IgnoreNextPress = false;
        return;
    }
    ShowDropDown(true);
}

int LDropDownControl::Initialize()
{
    const int result = LControl::Initialize();
    if (result < 0)
    {
        return result;
    }
    // The control subscribes to its own mouse-down notification, which comes back through Receive.
    m_DropDownHandlers = new LNotificationHandler<LDropDownControl>(this);
    CheckResult(m_DropDownHandlers->AddHandler(&LDropDownControl::OnOwnMouseDown,
                                               RCPtr<LNotificationDistributor>(this), u"NID_MOUSE_DOWN"),
                "OV::LDropDownControl::Initialize", "Controls\\DropDownControl", __LINE__);
    return result;
}

int LDropDownControl::OnOwnMouseDown(const ConstRCPtr<LNotificationDistributor>&,
                                     const ConstRCPtr<LNotification>&)
{
    if (m_ClosedByFocus)
    {
        m_IgnoreNextPress = true;
    }
    // Zero lets Receive pass the notification on to LControl.
    return 0;
}

int LDropDownControl::OnWindowFocusLost()
{
    RCPtr<LControl> self(this);
    // Called without asking IsDroppedDown, so subclasses must accept closing a part that is
    // already hidden. The result is ignored.
    ShowDropDown(false);
    return LControl::OnWindowFocusLost();
}

void LDropDownControl::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    if (m_DropDownHandlers && m_DropDownHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LControl::Receive(sender, notification);
}

int LDropDownControl::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                            const WCHAR* id)
{
    if (m_DropDownHandlers)
    {
        m_DropDownHandlers->RemoveHandler(distributor, id);
    }
    return LControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
