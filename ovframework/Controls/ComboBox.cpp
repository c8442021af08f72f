/*
 * Keeps three things in step: the entry selected in the list, the text shown in the box and
 * m_SelectedIndex. A pick in the list, a validated text and a text set by the owner all end in
 * SetSelection, which updates the three and reports a changed index. Opening goes through
 * ShowDropDown, which lets the owner refresh the entries, then places the list, marks the shown
 * entry and makes the list visible. Hiding is often done straight on the list, so the look follows
 * the list's visibility notification. Initialize has to find the list part first; without it the
 * control fails to initialize.
 */
#include "ovframework/Controls/ComboBox.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/Controls/TextBox.h"
#include "ovframework/Controls/TextValidationParams.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/notification/Notification.h"
#include "win32/Crt.h"

#include <algorithm>
#include <cmath>

namespace OV
{
namespace
{
constexpr std::uint32_t kDownKey = 0x20280000;
constexpr std::uint32_t kEnterKey = 0x200D0000;
constexpr std::uint32_t kEscapeKey = 0x201B0000;
// Kept free at the window's top and bottom edges.
constexpr double kEdgeMargin = 5.0;

bool IsEscape(const ConstRCPtr<LKeyParam>& key)
{
    return key && key->GetKeyCode().code == kEscapeKey;
}
} // namespace

LComboBox::LComboBox(const ConstRCPtr<LControl>& parent, const Text& name) : LDropDownControl(parent, name) {}

int LComboBox::ApplyAttributes()
{
    const int result = LControl::ApplyAttributes();
    // Without the attribute the first entry is the starting choice. _wtoi also gives 0 for text
    // that is no number, while a negative value such as -1 passes no range check in Initialize and
    // leaves nothing chosen.
    m_InitialSelectedIndex = 0;
    Text index;
    if (m_Descriptor && m_Descriptor->GetCreateParameter(Text(u"INITIAL_SELECTED_INDEX"), index))
    {
        m_InitialSelectedIndex = _wtoi(index.GetString());
    }
    return result;
}

RCPtr<LTextBox> LComboBox::GetTextBox() const
{
    return RCPtr<LTextBox>(dynamic_cast<LTextBox*>(FindChild(Text(u"textBox")).Get()));
}

int LComboBox::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
    {
        return E_FAIL;
    }
    m_ListBox = RCPtr<LListBox>(dynamic_cast<LListBox*>(FindChild(Text(u"listBox")).Get()));
    if (!m_ListBox)
    {
        return E_FAIL;
    }
    m_ComboHandlers = new LNotificationHandler<LComboBox>(this);
    const char* function = "OV::LComboBox::Initialize";
    RCPtr<LNotificationDistributor> list(m_ListBox);
    CheckResult(
        m_ComboHandlers->AddHandler(&LComboBox::OnListVisibility, list, u"NID_VISIBLITY_CONDITION_CHANGE"),
        function, "Controls\\ComboBox", __LINE__);
    CheckResult(m_ComboHandlers->AddHandler(&LComboBox::OnItemActivated, list, u"NID_ITEM_ACTIVATED"),
                function, "Controls\\ComboBox", __LINE__);
    if (RCPtr<LTextBox> textBox = GetTextBox())
    {
        RCPtr<LNotificationDistributor> text(textBox);
        // The validated notification is not in this loop: OnTextBoxValidated must settle the
        // selection first and then forwards it itself.
        for (const WCHAR* id : {u"NID_TEXTBOX_VALIDATING", u"NID_TEXTBOX_TEXT_CHANGE"})
        {
            CheckResult(m_ComboHandlers->AddHandler(&LComboBox::ForwardTextBoxNotification, text, id),
                        function, "Controls\\ComboBox", __LINE__);
        }
        CheckResult(
            m_ComboHandlers->AddHandler(&LComboBox::OnTextBoxValidated, text, u"NID_TEXTBOX_VALIDATED"),
            function, "Controls\\ComboBox", __LINE__);
        CheckResult(
            m_ComboHandlers->AddHandler(&LComboBox::OnTextBoxFocus, text, u"NID_HAS_FOCUS_CONDITION_CHANGE"),
            function, "Controls\\ComboBox", __LINE__);
    }
    m_ListBox->SetHoverTracking(true);
    m_ListBox->SetVisible(false);
    m_ListBox->LoadItemsFromStringTable(GetStringTable());
    const int initial = m_InitialSelectedIndex;
    // An index outside the loaded entries, or one the list refuses, leaves m_SelectedIndex at -1
    // and the text as it was. The entries must therefore be loaded before this test.
    if (initial >= 0 && initial < m_ListBox->GetItemCount() &&
        m_ListBox->SelectItems(initial, initial, true) >= 0)
    {
        // The starting choice is no user's: no notification.
        LControl::SetText(m_ListBox->GetItemDisplayText(initial));
        m_SelectedIndex = initial;
    }
    return 0;
}

int LComboBox::OnCreated()
{
    const int result = LDropDownControl::OnCreated();
    if (m_ListBox)
    {
        m_ListBox->SetVisible(false);
        ApplyListSizeLimits();
    }
    ComputeLookIndex();
    return result;
}

// Fills in the minimum sizes the skin leaves open, where 0 means not given. An axis with both
// limits in the skin is left alone. For a box 120.7 wide and no skin minimum, the list becomes at
// least 120 wide.
int LComboBox::ApplyListSizeLimits()
{
    if (!m_ListBox || !m_ListBox->GetLayout())
    {
        return E_FAIL;
    }
    const ConstRCPtr<LControlDescriptor>& descriptor = m_ListBox->GetDescriptor();
    const LLayoutDescriptor* skin = descriptor ? descriptor->GetLayoutDescriptor().Get() : nullptr;
    const LLayoutDescriptor& current = *m_ListBox->GetLayout();
    for (int axis = 0; axis < 2; ++axis)
    {
        const double skinMinimum = skin != nullptr ? skin->MinimumSize(axis).abs : 0.0;
        const double skinMaximum = skin != nullptr ? skin->MaximumSize(axis).abs : 0.0;
        if (skinMinimum != 0.0 && skinMaximum != 0.0)
        {
            continue;
        }
        LayoutSizeLimit minimum = current.MinimumSize(axis);
        // Taken from the current layout, not the skin, so that a maximum set since then, as
        // PlaceList does for the height, survives this call.
        const LayoutSizeLimit maximum = current.MaximumSize(axis);
        if (skinMinimum == 0.0)
        {
            // At least as wide as the box, at least one entry high.
            minimum.abs = axis == 0 ? std::floor(m_Width) : m_ListBox->GetItemHeight();
        }
        m_ListBox->SetAxisSizeLimits(axis, minimum, maximum);
    }
    if (m_ListBox->GetLayout()->MaximumSize(1).abs > 0.0)
    {
        m_ListBox->SnapHeightToItems();
    }
    return 0;
}

int LComboBox::SetSelection(int index)
{
    if (!m_ListBox)
    {
        m_SelectedIndex = -1;
        return -1;
    }
    if (index < 0)
    {
        // Clearing returns before the notification below and leaves the shown text untouched,
        // which lets a typed text without a matching entry stay in the box.
        m_SelectedIndex = -1;
        m_ListBox->ClearSelection();
        return -1;
    }
    const int selected = m_ListBox->SelectItems(index, index, true);
    if (selected < 0)
    {
        m_SelectedIndex = -1;
        return -1;
    }
    // Holds a reference to the control for the rest of the call, since a receiver of the
    // notification may drop the last other one.
    RCPtr<LControl> self(this);
    const int previous = m_SelectedIndex;
    m_SelectedIndex = selected;
    const Text text = m_ListBox->GetItemDisplayText(selected);
    // The base version on purpose: this class's SetText looks the entry up and calls SetSelection
    // again.
    LControl::SetText(text);
    if (RCPtr<LTextBox> textBox = GetTextBox())
    {
        textBox->SetText(text);
    }
    // Choosing the same entry again refreshes the text but stays silent. Index and text are
    // already stored here, so a receiver reads the new choice.
    if (selected != previous)
    {
        Send(LNotification::Create(u"NID_SELECTION_CHANGE", nullptr));
    }
    // The member is returned rather than the local, because a receiver may have changed the
    // selection during Send.
    return m_SelectedIndex;
}

int LComboBox::SetItemCount(int count)
{
    if (!m_ListBox)
    {
        return E_FAIL;
    }
    const int result = m_ListBox->SetItemCount(count);
    // With count 3, a chosen index 3 is cleared while 2 stays.
    if (m_SelectedIndex >= count)
    {
        SetSelection(-1);
    }
    // An open list is placed anew, as its height and its side of the box depend on the number of
    // entries.
    if (IsDroppedDown())
    {
        ShowDropDown(true);
    }
    return result;
}

int LComboBox::SetItemData(int index, const ConstRCPtr<LTaggableObject>& data)
{
    if (!m_ListBox || index < 0 || index >= m_ListBox->GetItemCount() || !data)
    {
        return E_INVALIDARG;
    }
    const int result = m_ListBox->SetItemData(index, data);
    // The list gets the data first, because SetText then searches the entries for the new text.
    if (index == m_SelectedIndex)
    {
        SetText(data->ToString());
    }
    return result;
}

int LComboBox::SetItemText(int index, const Text& text)
{
    return SetItemData(index, ConstRCPtr<LTaggableObject>(MakeStringTag(text)));
}

int LComboBox::SetText(const Text& text)
{
    // An unchanged text stops here, so the selection is not looked up again.
    if (LControl::SetText(text) != 0)
    {
        return 1;
    }
    // The search ignores case and SetSelection then writes the entry's own spelling: setting "red"
    // with an entry "Red" ends up showing "Red".
    SetSelection(m_ListBox ? m_ListBox->FindItemByText(text, false) : -1);
    return 0;
}

bool LComboBox::IsDroppedDown() const
{
    // Visible alone is not enough: a list without width or height, for instance one with no
    // entries to give it any, counts as closed.
    return m_ListBox && m_ListBox->GetLayout() && m_ListBox->GetLayout()->GetIsVisible() &&
           m_ListBox->GetWidth() > 0.0 && m_ListBox->GetHeight() > 0.0;
}

// Picks the side, then the height limit, then the position. Take a window 600 high, a box at 500
// that is 20 high, and ten entries of 20: below is 75, above is 495 and content is 200. Without a
// skin maximum the list goes above, since 75 is less than both 200 and 495, and gets its full 200.
void LComboBox::PlaceList()
{
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    const double top = GetRootRect().y;
    const double windowHeight = root ? root.GetMutable()->GetScreenBounds().height : 0.0;
    const double content = static_cast<double>(m_ListBox->GetItemHeight()) * m_ListBox->GetItemCount();
    const double below = windowHeight - (top + m_Height) - kEdgeMargin;
    const double above = top - kEdgeMargin;
    const ConstRCPtr<LControlDescriptor>& descriptor = m_ListBox->GetDescriptor();
    const double skinMaximum = descriptor && descriptor->GetLayoutDescriptor()
                                   ? descriptor->GetLayoutDescriptor()->MaximumSize(1).abs
                                   : 0.0;
    const double currentMaximum = m_ListBox->GetLayout()->MaximumSize(1).abs;
    bool downwards = false;
    if (currentMaximum != 0.0 && skinMaximum > 0.0 && (below >= skinMaximum || above >= skinMaximum))
    {
        // One side at least has room for the skin's full maximum. Below is preferred and above is
        // taken only when below falls short: with a maximum of 150, below 75 and above 495, the
        // list opens upwards.
        downwards = below >= skinMaximum;
    }
    else
    {
        downwards = below >= content || below >= above;
    }
    const double available = downwards ? below : above;
    // Stays 0, meaning no maximum, when the skin sets none and all entries fit.
    double maximumHeight = 0.0;
    if (skinMaximum > 0.0)
    {
        maximumHeight = std::min(available, skinMaximum);
    }
    else if (content > available)
    {
        maximumHeight = available;
    }
    LayoutSizeLimit minimum = m_ListBox->GetLayout()->MinimumSize(1);
    LayoutSizeLimit maximum;
    maximum.abs = maximumHeight;
    m_ListBox->SetAxisSizeLimits(1, minimum, maximum);

    LayoutPosition position;
    LayoutSize size;
    // Reads the present values first, so that whatever is not overwritten below keeps its setting.
    m_ListBox->GetLayout()->GetAxisLayout(1, position, size);
    position.kind = LayoutPosition::kParent;
    position.name = Text();
    position.abs = 0.0;
    // Downwards, the list's top edge sits on the box's bottom edge (1 and 0); upwards, its bottom
    // edge sits on the box's top edge (0 and 1).
    position.rel = downwards ? 1.0f : 0.0f;
    position.anchor = downwards ? 0.0f : 1.0f;
    size.kind = LayoutSize::kSelf;
    size.name = Text();
    size.rel = 0.0f;
    size.abs = std::min(content, available);
    m_ListBox->SetAxisLayout(1, position, size);
    // Comes last because it works on the height and limits just set.
    m_ListBox->SnapHeightToItems();
}

void LComboBox::SelectShownEntry()
{
    bool found = false;
    // Runs backwards without stopping, so the first of several equal entries wins: with matches at
    // 4 and 1, entry 4 is selected and then replaced by 1. The comparison is exact, unlike the
    // search in SetText.
    for (int i = m_ListBox->GetItemCount() - 1; i >= 0; --i)
    {
        if (m_ListBox->GetItemDisplayText(i) == m_Text)
        {
            m_ListBox->SelectItems(i, i, true);
            m_ListBox->ScrollItemIntoView(i);
            found = true;
        }
    }
    if (!found && m_ListBox->GetItemCount() > 0)
    {
        // Only the list's selection moves here. m_SelectedIndex keeps its value, so opening the
        // list is not yet a choice and raises no selection notification.
        m_ListBox->SelectItems(0, 0, true);
        m_ListBox->ScrollItemIntoView(0);
    }
}

int LComboBox::ShowDropDown(bool show)
{
    if (!m_ListBox || !m_ListBox->GetLayout())
    {
        return E_FAIL;
    }
    RCPtr<LControl> self(this);
    if (show && m_Parent)
    {
        // Owners may fill or refresh the entries first.
        Send(LNotification::Create(u"NID_DROPDOWN_OPENING", nullptr));
        // Has to follow the notification, since the owner may have changed the entry count, and to
        // precede SetVisible, so that the list appears in its final place.
        PlaceList();
        SelectShownEntry();
    }
    m_ListBox->SetVisible(show);
    if (show)
    {
        if (m_ListBox->IsHoverTracking() && m_LeftPressed)
        {
            // The press goes on in the list, so it can be dragged onto an entry and released;
            // made relative to the list only now that it is placed.
            m_ListBox->BeginMouseCapture(LMouseButtonParam::kLeft,
                                         static_cast<int>(std::lround(m_LatestPress.x - m_ListBox->GetX())),
                                         static_cast<int>(std::lround(m_LatestPress.y - m_ListBox->GetY())));
        }
        m_ListBox->SetFocus(true);
    }
    return 0;
}

void LComboBox::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    // True only when the left button has just gone down, not while it is held.
    if (param && (param->GetNewConditions() & ~param->GetOldConditions() & kLeftPressed))
    {
        // Taken before the press opens the list, so that the list takes over this press and not
        // the one before it.
        const PointT<double> press = param->GetPoint();
        const RectT<double> client = GetLookClientRect(-1);
        // Turns a point in the parent's coordinates into one in the scrolled client area. A press
        // at x 130 on a box at x 100 with a client offset of 2 and no scrolling gives 28;
        // ShowDropDown then subtracts the list's own position.
        m_LatestPress = PointT<double>{press.x - m_X - client.x + m_ScrollOffset.x,
                                      press.y - m_Y - client.y + m_ScrollOffset.y};
    }
    LDropDownControl::OnConditionsChanged(param);
    ComputeLookIndex();
}

// Closed, focus adds 1 and the pointer adds 2, giving 0 to 3. Open is 4, or 5 under the pointer,
// whatever the focus. Disabled is tested first and wins over open.
int LComboBox::ComputeLookIndex()
{
    int index = 0;
    if (!IsEnabled(true))
    {
        index = 6;
    }
    else if (IsDroppedDown())
    {
        index = m_MouseOver ? 5 : 4;
    }
    else
    {
        index = (m_HasFocus || m_ContainsFocus ? 1 : 0) + (m_MouseOver ? 2 : 0);
    }
    SelectLook(index, true);
    return index;
}

int LComboBox::HandleKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key || !m_ListBox)
    {
        return 1;
    }
    const std::uint32_t code = key->GetKeyCode().code;
    // Down and Enter are taken only while the list is closed. Once it is open they return 1, as
    // does any other key but Escape.
    if (!IsDroppedDown() && (code == kDownKey || code == kEnterKey))
    {
        ShowDropDown(true);
        return 0;
    }
    if (IsDroppedDown() && code == kEscapeKey)
    {
        m_ListBox->SetVisible(false);
        return 0;
    }
    return 1;
}

void LComboBox::OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key)
{
    if (IsEscape(key) && m_ListBox)
    {
        m_ListBox->SetVisible(false);
    }
}

LControl::Text LComboBox::GetToolTipText() const
{
    return LButton::ClippedTextToolTip(*this);
}

int LComboBox::OnListVisibility(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    // Catches every change of the list's visibility that it reports, including hides that bypass
    // ShowDropDown, so the open looks 4 and 5 do not linger.
    ComputeLookIndex();
    return 1;
}

int LComboBox::OnItemActivated(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    const int caret = m_ListBox->m_Caret;
    // The caret entry becomes the choice. A caret past the last entry is turned into -1, which
    // clears the selection.
    SetSelection(caret < m_ListBox->GetItemCount() ? caret : -1);
    return 1;
}

int LComboBox::OnTextBoxFocus(const ConstRCPtr<LNotificationDistributor>&,
                              const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    // Only gaining the focus closes the list; losing it changes nothing.
    if (param != nullptr && (param->GetNewConditions() & ~param->GetOldConditions() & kHasFocus))
    {
        m_ListBox->SetVisible(false);
    }
    return 1;
}

int LComboBox::ForwardTextBoxNotification(const ConstRCPtr<LNotificationDistributor>&,
                                          const ConstRCPtr<LNotification>& notification)
{
    // Sent again from the combo box with the same id and parameter object, so that owners need to
    // listen to the combo box alone.
    Send(
        LNotification::Create(notification->GetID(), RCPtr<LRefCountedObject>(notification->GetParameter())));
    return 1;
}

int LComboBox::OnTextBoxValidated(const ConstRCPtr<LNotificationDistributor>&,
                                  const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get());
    if (param != nullptr)
    {
        // No match clears the choice and keeps the typed text.
        const int index = m_ListBox->SelectItemByText(param->GetText(), -1, false);
        SetSelection(index >= 0 ? index : -1);
    }
    // Forwarded after the selection is settled, so owners reading the chosen index see the result
    // of the typed text. The sender is not used there, hence the null.
    return ForwardTextBoxNotification(nullptr, notification);
}

void LComboBox::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification)
{
    // Until the control is built, notifications are dropped, for the base class as well.
    // Afterwards the base class gets those for which Dispatch returns 0.
    if (!m_Built)
    {
        return;
    }
    if (m_ComboHandlers && m_ComboHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LDropDownControl::Receive(sender, notification);
}

int LComboBox::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_ComboHandlers)
    {
        // The combo box's own handlers and those of the base class are kept apart, so both are
        // told that the registration is gone.
        m_ComboHandlers->RemoveHandler(distributor, id);
    }
    return LDropDownControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
