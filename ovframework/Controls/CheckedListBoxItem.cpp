/*
 * Ties a list row to its check box child so that the two react as one under the pointer. The
 * button is looked up by name at each use rather than kept, so a row without one still works.
 * Initialize subscribes to the button's hover changes, Receive offers notifications to that
 * handler before the base class, and the handler turns them into a forced hover on the row.
 */
#include "ovframework/Controls/CheckedListBoxItem.h"

#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/ObjectBase/FailedResultException.h"

namespace OV
{
RCPtr<LButton> GetCheckBoxButton(const ConstRCPtr<LControl>& control)
{
    if (!control)
    {
        return RCPtr<LButton>();
    }
    return RCPtr<LButton>(dynamic_cast<LButton*>(control->FindChild(LControl::Text(u"checkBox")).Get()));
}

LCheckedListBoxItem::LCheckedListBoxItem(const ConstRCPtr<LControl>& parent, const Text& name)
    : LListBoxItem(parent, name)
{
}

LCheckedListBoxItem::~LCheckedListBoxItem()
{
    m_CheckedItemHandlers = nullptr;
}

int LCheckedListBoxItem::Initialize()
{
    const int result = LListBoxItem::Initialize();
    m_CheckedItemHandlers = new LNotificationHandler<LCheckedListBoxItem>(this);
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this));
    if (checkBox)
    {
        CheckResult(m_CheckedItemHandlers->AddHandler(&LCheckedListBoxItem::OnCheckBoxHoverChange,
                                                      RCPtr<LNotificationDistributor>(checkBox),
                                                      u"NID_HOVER_CONDITION_CHANGE"),
                    "OV::LCheckedListBoxItem::Initialize", "Controls\\CheckedListBoxItem", 58);
        checkBox->SetNotFocusable(true);
        checkBox->SetUseParentToolTip(true);
    }
    return result;
}

int LCheckedListBoxItem::OnCheckBoxHoverChange(const ConstRCPtr<LNotificationDistributor>&,
                                               const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    // True only on the step from outside to over: old bit clear, new bit set. Leaving the check
    // box, or a parameter of another kind, gives false and so ends the forced hover.
    const bool entered = param != nullptr && (param->GetNewConditions() & kMouseOver) &&
                         !(param->GetOldConditions() & kMouseOver);
    SetForcedHover(entered);
    return 1;
}

int LCheckedListBoxItem::SelectItemLook(int look, bool)
{
    return SetLookWeight(look, 1.0f, true);
}

int LCheckedListBoxItem::SelectCheckBoxLook(int look, bool)
{
    if (!IsBuilt())
    {
        return 1;
    }
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this));
    // A row without a check box answers 1 too, the same as one not yet built.
    return checkBox ? checkBox->SelectLook(look, true) : 1;
}

void LCheckedListBoxItem::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification)
{
    // Until the item is built, notifications are dropped: neither the handlers here nor the base
    // class get them.
    if (!IsBuilt())
    {
        return;
    }
    if (m_CheckedItemHandlers && m_CheckedItemHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LListBoxItem::Receive(sender, notification);
}

int LCheckedListBoxItem::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                               const WCHAR* id)
{
    if (m_CheckedItemHandlers)
    {
        m_CheckedItemHandlers->RemoveHandler(distributor, id);
    }
    return LListBoxItem::OnRegistrationDropped(distributor, id);
}

OVRESULT LCheckedListBoxItem::ReleaseInternalReferences()
{
    // Receive and OnRegistrationDropped test this pointer, so both may still be called after the
    // release.
    m_CheckedItemHandlers = nullptr;
    return LListBoxItem::ReleaseInternalReferences();
}
} // namespace OV
