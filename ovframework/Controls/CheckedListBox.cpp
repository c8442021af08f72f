/*
 * Adds a check state and an icon to the entries of a list box. The records in m_CheckItems hold
 * the truth, and the item controls are a recycled view of them: UpdateItemControl copies a record
 * into a control's check box, and ReportCheckBox carries a user's change back into the record, the
 * selection and a notification. m_CheckedCount mirrors the records, so code that changes a checked
 * flag or removes a record must adjust it or recount. m_AutoCheck decides whether a box flips
 * itself and reports value changes, or only reports clicks.
 */
#include "ovframework/Controls/CheckedListBox.h"

#include "ovframework/ControlBase/DockedPart.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/LookDescriptor.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/CheckedListBoxItem.h"
#include "ovframework/Controls/IndexedDataParam.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/TypeName.h"
#include "ovframework/notification/Notification.h"

#include <typeinfo>

namespace OV
{
namespace
{
// Registration and removal both use these constants, so the IDs cannot drift apart.
constexpr const WCHAR* kValueChange = u"NID_VALUE_CHANGE";
constexpr const WCHAR* kLeftClick = u"NID_LEFT_CLICK";
// The look whose parts are the shared icons.
constexpr int kIconLook = 3;
} // namespace

LCheckedListBox::LCheckedListBox(const ConstRCPtr<LControl>& parent, const Text& name)
    : LListBox(parent, name)
{
}

LCheckedListBox::~LCheckedListBox()
{
    m_CheckedListHandlers = nullptr;
}

int LCheckedListBox::Initialize()
{
    // Made first: the list's initialization already creates item controls to wire.
    m_CheckedListHandlers = new LNotificationHandler<LCheckedListBox>(this);
    const int result = LListBox::Initialize();
    if (result < 0)
    {
        return result;
    }
    // Derived lists (menus, trees) use look 3 for themselves.
    if (TypeNameOf(typeid(*this)).find("LCheckedListBox") != std::string::npos &&
        GetLookCount() > kIconLook && GetLook(kIconLook))
    {
        // The icons must be loaded before the refresh below, which is what puts them on the item
        // controls that already exist.
        LoadSharedIcons();
        SetCheckBoxesDisplayOnly(true);
        RefreshItemControls(GetTopItem());
    }
    return result;
}

void LCheckedListBox::LoadSharedIcons()
{
    const ConstRCPtr<LLookDescriptor>& look = GetLook(kIconLook)->GetDescriptor();
    if (!look)
    {
        return;
    }
    const RCPtrArray<LDockedPart, 1, 0>& parts = look->GetNonClientParts();
    for (int i = 0; i < parts.GetCount(); ++i)
    {
        const RCPtr<LDockedPart>& docked = parts.ElementAt(static_cast<unsigned>(i));
        const ConstRCPtr<LVisualPart> part = docked ? docked->GetVisualPart() : ConstRCPtr<LVisualPart>();
        // Parts without a bitmap are left out, so icon positions count only the parts that have
        // one, in the order of the look.
        if (part && part->GetBitmap())
        {
            m_Icons.push_back(part->GetBitmap());
        }
    }
}

int LCheckedListBox::GetItemCount() const
{
    return m_CheckItems.GetCount();
}

LListBox::ItemRecord& LCheckedListBox::GetItem(int index)
{
    // The base list's record sits inside this list's larger one, so both views share a single
    // array and cannot fall out of step.
    return GetCheckItem(index).item;
}

LCheckedListBox::CheckItemRecord& LCheckedListBox::GetCheckItem(int index)
{
    return m_CheckItems.ElementAt(static_cast<unsigned>(index));
}

int LCheckedListBox::InsertItemRecord(int index)
{
    return m_CheckItems.InsertAt(static_cast<unsigned>(index), CheckItemRecord());
}

int LCheckedListBox::EraseItemRecord(int index)
{
    CheckItemRecord removed;
    const int result = m_CheckItems.RemoveItem(static_cast<unsigned>(index), removed);
    // The record is moved out before it goes, because its state is needed to keep the count right.
    // A failed removal changes nothing.
    if (result >= 0 && removed.checked)
    {
        --m_CheckedCount;
    }
    return result;
}

int LCheckedListBox::SwapItems(int a, int b)
{
    // Check state and icon travel with the entry, so the count stays the same. The item controls
    // are not refreshed here.
    std::swap(GetCheckItem(a), GetCheckItem(b));
    return 0;
}

int LCheckedListBox::SetItemCount(int count)
{
    const int result = LListBox::SetItemCount(count);
    // Recounted from the records rather than adjusted, whatever the base class did to reach the
    // new size.
    CountCheckedItems();
    return result;
}

int LCheckedListBox::CountCheckedItems()
{
    m_CheckedCount = 0;
    for (int i = 0; i < GetItemCount(); ++i)
    {
        m_CheckedCount += GetCheckItem(i).checked ? 1 : 0;
    }
    return m_CheckedCount;
}

bool LCheckedListBox::IsItemChecked(int index) const
{
    return index >= 0 && index < GetItemCount() &&
           CheckItemAt(index).checked;
}

void LCheckedListBox::SetItemChecked(int index, bool checked)
{
    // An index out of range or an unchanged state does nothing; without the second test, checking
    // an entry twice would count it twice.
    if (index < 0 || index >= GetItemCount() || GetCheckItem(index).checked == checked)
    {
        return;
    }
    GetCheckItem(index).checked = checked;
    m_CheckedCount += checked ? 1 : -1;
    int slot = -1;
    // Refreshes the entry's control if it has one. The box is set quietly, so listeners such as a
    // combo box get no NID_ITEM_CHECK_CHANGE for a change made through this method.
    UpdateItemControl(index, slot);
}

ConstRCPtr<LBitmap> LCheckedListBox::GetItemIcon(int index) const
{
    if (index < 0 || index >= GetItemCount())
    {
        return ConstRCPtr<LBitmap>();
    }
    if (!m_Icons.empty())
    {
        // Shared icons win over the entry's own and repeat in turn: with 3 icons, entry 7 gets
        // icon 7 % 3 = 1.
        return m_Icons[static_cast<size_t>(index) % m_Icons.size()];
    }
    return CheckItemAt(index).icon;
}

RCPtr<LCheckedListBoxItem> LCheckedListBox::GetItemControl(int slot) const
{
    // Null when the control in that slot is of another type.
    return RCPtr<LCheckedListBoxItem>(
        dynamic_cast<LCheckedListBoxItem*>(LListBox::GetItemControl(slot).Get()));
}

int LCheckedListBox::CreateItemControls()
{
    const int result = LListBox::CreateItemControls();
    if (result >= 0)
    {
        // Only the last item control is wired, which relies on the base class adding one control
        // at the end per call.
        WireCheckBox(
            GetCheckBoxButton(ConstRCPtr<LControl>(LListBox::GetItemControl(GetItemControlCount() - 1))));
    }
    return result;
}

void LCheckedListBox::WireCheckBox(const RCPtr<LButton>& checkBox)
{
    if (!checkBox || !m_CheckedListHandlers)
    {
        return;
    }
    // Exactly one notification is listened to. A box that flips itself reports its value change;
    // one that does not reports the click and leaves the decision to the listener.
    checkBox->SetDisplayOnly(m_CheckBoxesDisplayOnly);
    checkBox->SetAutoValueSet(m_AutoCheck);
    RCPtr<LNotificationDistributor> distributor(checkBox);
    CheckResult(m_AutoCheck ? m_CheckedListHandlers->AddHandler(&LCheckedListBox::OnCheckBoxValueChange,
                                                                distributor, kValueChange)
                            : m_CheckedListHandlers->AddHandler(&LCheckedListBox::OnCheckBoxClicked,
                                                                distributor, kLeftClick),
                "OV::LCheckedListBox::CreateItemControls", "Controls\\CheckedListBox", 121);
}

int LCheckedListBox::UpdateItemControl(int index, int& slot)
{
    const int result = LListBox::UpdateItemControl(index, slot);
    // Nothing to fill in when the base class reports a non-zero result or the entry has no
    // control.
    if (result != 0 || slot < 0)
    {
        return result;
    }
    const RCPtr<LControl> control(LListBox::GetItemControl(slot));
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(control));
    if (!checkBox)
    {
        return result;
    }
    // A slot past the last entry gets a cleared, hidden box. The test also guards GetCheckItem,
    // which does no range check of its own.
    const bool exists = index < GetItemCount();
    SetCheckBoxValueQuietly(checkBox, exists && GetCheckItem(index).checked ? 1.0 : 0.0);
    SetCheckBoxIcon(control, GetItemIcon(index));
    SetCheckBoxVisible(control, exists);
    return result;
}

void LCheckedListBox::SetCheckBoxValueQuietly(const RCPtr<LButton>& checkBox, double value)
{
    LNotificationHandler<LCheckedListBox>::Binding binding = nullptr;
    LONG flags = 0;
    // Item controls are reused for other entries as the list scrolls. Without the muting, filling
    // one in would look like a user's change, and ReportCheckBox would select the entry and notify
    // listeners. Muting is tried only where the handler is registered, otherwise the value is
    // simply set.
    if (m_AutoCheck && m_CheckedListHandlers &&
        m_CheckedListHandlers->FindBinding(RCPtr<LNotificationDistributor>(checkBox), kValueChange, binding,
                                           flags) >= 0)
    {
        CAutoNotificationDisabler<LCheckedListBox> quiet(
            m_CheckedListHandlers, RCPtr<LNotificationDistributor>(checkBox), kValueChange);
        checkBox->SetValue(value);
        return;
    }
    checkBox->SetValue(value);
}

void LCheckedListBox::SetCheckBoxesDisplayOnly(bool displayOnly)
{
    m_CheckBoxesDisplayOnly = displayOnly;
    for (int slot = 0; slot < GetItemControlCount(); ++slot)
    {
        if (const RCPtr<LButton> checkBox =
                GetCheckBoxButton(ConstRCPtr<LControl>(LListBox::GetItemControl(slot))))
        {
            checkBox->SetDisplayOnly(displayOnly);
        }
    }
}

int LCheckedListBox::SetAutoCheck(bool autoCheck)
{
    // Returns 1 when nothing changes and 0 after a switch.
    if (autoCheck == m_AutoCheck)
    {
        return 1;
    }
    // Set before the loop, because WireCheckBox picks the handler from it.
    m_AutoCheck = autoCheck;
    for (int slot = 0; slot < GetItemControlCount(); ++slot)
    {
        const RCPtr<LButton> checkBox =
            GetCheckBoxButton(ConstRCPtr<LControl>(LListBox::GetItemControl(slot)));
        if (!checkBox || !m_CheckedListHandlers)
        {
            continue;
        }
        checkBox->SetAutoValueSet(autoCheck);
        RCPtr<LNotificationDistributor> distributor(checkBox);
        // The old mode's notification goes, both at the check box and in the handler table, before
        // the new one is wired. Left in place, it would have a single click reported twice.
        const WCHAR* dropped = autoCheck ? kLeftClick : kValueChange;
        Unregister(distributor, dropped);
        m_CheckedListHandlers->RemoveHandler(distributor, dropped);
        WireCheckBox(checkBox);
    }
    return 0;
}

void LCheckedListBox::SetCheckBoxVisible(const RCPtr<LControl>& itemControl, bool visible)
{
    if (const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(itemControl)))
    {
        checkBox->SetVisible(visible);
    }
}

void LCheckedListBox::SetCheckBoxValue(const RCPtr<LControl>& itemControl, bool checked)
{
    if (const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(itemControl)))
    {
        // Not muted, unlike SetCheckBoxValueQuietly: with auto-check on, a changed value here is
        // stored and reported as if the user had clicked.
        checkBox->SetValue(checked ? 1.0 : 0.0);
    }
}

void LCheckedListBox::SetCheckBoxIcon(const RCPtr<LControl>& itemControl, const ConstRCPtr<LBitmap>& bitmap)
{
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(itemControl));
    for (int look = 0; checkBox && look < checkBox->GetLookCount(); ++look)
    {
        if (checkBox->GetLook(look))
        {
            checkBox->SetLookIcon(bitmap, 0, look, true);
        }
    }
}

int LCheckedListBox::ReportCheckBox(const ConstRCPtr<LNotificationDistributor>& sender, const WCHAR* id)
{
    // The check box's parent is the item control, and that leads to the entry. A slot showing no
    // entry gives an index out of range and is ignored, though still counted as handled.
    const auto* checkBox = dynamic_cast<const LControl*>(sender.Get());
    const int item = checkBox != nullptr ? GetItemIndexForControl(checkBox->GetParent().Get()) : -1;
    if (item < 0 || item >= GetItemCount())
    {
        return 1;
    }
    // Selection and notification below can run code that releases this list.
    RCPtr<LControl> self(this);
    const double value = checkBox->GetValue();
    // The same threshold as LButton::IsOn, so 0.5 counts as checked.
    const bool checked = value >= 0.5;
    CheckItemRecord& record = GetCheckItem(item);
    // The count follows the stored state, so a report without a change cannot drift it.
    if (record.checked != checked)
    {
        m_CheckedCount += checked ? 1 : -1;
    }
    // Stored before anything is sent, since listeners ask IsItemChecked for the new state. The
    // reference is not used after this line, as SelectItems and Send may lead to changes in the
    // array; only the copied index and value are.
    record.checked = checked;
    SelectItems(item, item, true);
    Send(LNotification::Create(id, RCPtr<LRefCountedObject>(CreateIndexedDataWithValueParam(
                                       RCPtr<LRefCountedObject>(), item, value))));
    return 1;
}

int LCheckedListBox::OnCheckBoxValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                           const ConstRCPtr<LNotification>&)
{
    return ReportCheckBox(sender, u"NID_ITEM_CHECK_CHANGE");
}

int LCheckedListBox::OnCheckBoxClicked(const ConstRCPtr<LNotificationDistributor>& sender,
                                       const ConstRCPtr<LNotification>&)
{
    return ReportCheckBox(sender, u"NID_ITEM_CHECKBOX_CLICKED");
}

void LCheckedListBox::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_CheckedListHandlers && m_CheckedListHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LListBox::Receive(sender, notification);
}

int LCheckedListBox::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                           const WCHAR* id)
{
    if (m_CheckedListHandlers)
    {
        m_CheckedListHandlers->RemoveHandler(distributor, id);
    }
    return LListBox::OnRegistrationDropped(distributor, id);
}

OVRESULT LCheckedListBox::ReleaseInternalReferences()
{
    // The table was made with a pointer to this list, so it goes first. Receive and
    // OnRegistrationDropped test for null and from then on pass straight to LListBox.
    m_CheckedListHandlers = nullptr;
    return LListBox::ReleaseInternalReferences();
}
} // namespace OV
