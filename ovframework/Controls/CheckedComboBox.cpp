/*
 * Ties a combo box to its checked list and to an optional check box beside the text. Choosing an
 * entry copies its state and icon from the list to the box, while a check change reported by the
 * list updates the box, the look and then the combo box's own listeners. The list holds the check
 * states and their count; this class reads them and stores no copy. The list must therefore be
 * found before the rest of the set-up.
 */
#include "ovframework/Controls/CheckedComboBox.h"

#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/CheckedListBox.h"
#include "ovframework/Controls/CheckedListBoxItem.h"
#include "ovframework/Controls/IndexedDataParam.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/notification/Notification.h"

namespace OV
{
namespace
{
// Added to the combo box's look while any entry is checked.
constexpr int kCheckedLookOffset = 7;
} // namespace

LCheckedComboBox::LCheckedComboBox(const ConstRCPtr<LControl>& parent, const Text& name)
    : LComboBox(parent, name)
{
}

int LCheckedComboBox::Initialize()
{
    // Looked up before the base class initializes, so an override called from there already finds
    // the list. The cast gives null for a list box of another type, which ends in E_FAIL below.
    m_CheckedList = RCPtr<LCheckedListBox>(dynamic_cast<LCheckedListBox*>(FindChild(Text(u"listBox")).Get()));
    if (LComboBox::Initialize() < 0 || !m_CheckedList)
    {
        return E_FAIL;
    }
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this));
    if (checkBox)
    {
        checkBox->SetUseParentToolTip(true);
    }
    m_CheckedList->SetHoverTracking(true);
    // With shared icons the box serves as a picture of the entry and no longer takes clicks.
    if (m_CheckedList->GetSharedIconCount() > 0)
    {
        SetCheckBoxDisplayOnly(true);
    }
    m_CheckedComboHandlers = new LNotificationHandler<LCheckedComboBox>(this);
    CheckResult(m_CheckedComboHandlers->AddHandler(&LCheckedComboBox::OnItemCheckChange,
                                                   RCPtr<LNotificationDistributor>(m_CheckedList),
                                                   u"NID_ITEM_CHECK_CHANGE"),
                "OV::LCheckedComboBox::Initialize", "Controls\\CheckedComboBox", 62);
    return 0;
}

void LCheckedComboBox::SetCheckBoxDisplayOnly(bool displayOnly)
{
    m_CheckBoxDisplayOnly = displayOnly;
    if (const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this)))
    {
        checkBox->SetDisplayOnly(displayOnly);
    }
}

void LCheckedComboBox::ShowCheckBoxIcon(const ConstRCPtr<LBitmap>& icon)
{
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this));
    // Starts at -1 without a check box, so the loop body, which uses the pointer unchecked, is not
    // entered.
    for (int look = checkBox ? checkBox->GetLookCount() - 1 : -1; look >= 0; --look)
    {
        if (checkBox->GetLook(look))
        {
            checkBox->SetLookIcon(icon, 0, look, true);
        }
    }
}

int LCheckedComboBox::OnCreated()
{
    ShowCheckBoxIcon(m_CheckedList ? m_CheckedList->GetItemIcon(GetSelectedIndex()) : ConstRCPtr<LBitmap>());
    return LComboBox::OnCreated();
}

int LCheckedComboBox::SetSelection(int index)
{
    if (const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this)))
    {
        ConstRCPtr<LBitmap> icon;
        // An index outside the list, such as -1 for no selection, clears the icon but leaves the
        // box's value as it was.
        if (m_CheckedList && index >= 0 && index < m_CheckedList->GetItemCount())
        {
            checkBox->SetValue(m_CheckedList->IsItemChecked(index) ? 1.0 : 0.0);
            icon = m_CheckedList->GetItemIcon(index);
        }
        ShowCheckBoxIcon(icon);
    }
    return LComboBox::SetSelection(index);
}

int LCheckedComboBox::SetItemCount(int count)
{
    const int result = LComboBox::SetItemCount(count);
    // A new count can drop checked entries or bring the first ones, which moves the look between
    // the two groups.
    ComputeLookIndex();
    return result;
}

int LCheckedComboBox::ComputeLookIndex()
{
    const bool focused = HasFocus() || ContainsFocus();
    const bool over = IsMouseOver();
    // Works out the look as if an entry were checked, then takes 7 off when none is. Pointer over
    // a focused, closed box gives 10, or 10 - 7 = 3 with nothing checked; disabled gives 13 or 6.
    // A missing list counts as nothing checked.
    int index = 0;
    if (!IsEnabled(true))
    {
        index = 13;
    }
    else if (IsDroppedDown())
    {
        index = over ? 12 : 11;
    }
    else if (over)
    {
        index = focused ? 10 : 9;
    }
    else
    {
        index = focused ? 8 : 7;
    }
    if (!m_CheckedList || m_CheckedList->m_CheckedCount <= 0)
    {
        index -= kCheckedLookOffset;
    }
    SelectLook(index, true);
    return index;
}

int LCheckedComboBox::OnItemCheckChange(const ConstRCPtr<LNotificationDistributor>&,
                                        const ConstRCPtr<LNotification>& notification)
{
    // Keeps this control alive while listeners run, as one of them may drop the last other
    // reference.
    RCPtr<LControl> self(this);
    const auto* param = dynamic_cast<const LIndexedDataWithValueParam*>(notification->GetParameter().Get());
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this));
    if (param != nullptr && checkBox && param->GetIndex() == GetSelectedIndex())
    {
        // The box beside the text shows the chosen entry's state, also when the list changes it.
        checkBox->SetValue(m_CheckedList->IsItemChecked(param->GetIndex()) ? 1.0 : 0.0);
    }
    // Only a count of none or one can have just crossed between no entry checked and some.
    if (m_CheckedList->m_CheckedCount <= 1)
    {
        ComputeLookIndex();
    }
    // Sent again under the same ID and with the same parameter, so that listeners of the combo box
    // need not know about the list inside it. This comes last, when the box and look already show
    // the new state.
    Send(
        LNotification::Create(notification->GetID(), RCPtr<LRefCountedObject>(notification->GetParameter())));
    return 1;
}

void LCheckedComboBox::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification)
{
    // Notifications that arrive before the control is built are dropped, also for the base class.
    if (!IsBuilt())
    {
        return;
    }
    if (m_CheckedComboHandlers && m_CheckedComboHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LComboBox::Receive(sender, notification);
}

int LCheckedComboBox::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                            const WCHAR* id)
{
    if (m_CheckedComboHandlers)
    {
        m_CheckedComboHandlers->RemoveHandler(distributor, id);
    }
    return LComboBox::OnRegistrationDropped(distributor, id);
}
} // namespace OV
