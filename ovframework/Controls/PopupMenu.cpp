#include "ovframework/Controls/PopupMenu.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/Controls/MainMenu.h"
#include "ovframework/Controls/MenuActivationParam.h"
#include "ovframework/Controls/MenuBuilder.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/Controls/MenuListBoxItem.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/System/KeyCode.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/Notification.h"

#include <cmath>
#include <vector>

namespace OV
{
namespace
{
constexpr std::uint32_t kLeftKey = 0x20250000;
constexpr std::uint32_t kRightKey = 0x20270000;
constexpr std::uint32_t kEscapeKey = 0x201B0000;
constexpr std::int32_t kRowPadding = 20;

LONG Truncated(double value)
{
    return static_cast<LONG>(std::trunc(value));
}

// The first table that binds command gives its first key as text; empty when none does.
LControl::Text KeyTextOf(const std::vector<const HotKeyMap*>& tables, const LControl::Text& command)
{
    for (const HotKeyMap* table : tables)
    {
        if (table != nullptr && table->HasKeys(command))
        {
            return KeyCodeToText(table->GetFirstKeyCodeOfCommand(command));
        }
    }
    return LControl::Text();
}

// A menu of a menu bar gives the focus back to the control that had it before the bar took it.
void RestoreFocusBeforeMenuBar(LControl* from)
{
    for (LControl* ancestor = from; ancestor != nullptr; ancestor = ancestor->GetParent().GetMutable())
    {
        if (auto* bar = dynamic_cast<LMainMenu*>(ancestor))
        {
            bar->RestoreFocus();
            return;
        }
    }
}

void FillHotKeyTexts(const LMenuDescriptor& menu, const std::vector<const HotKeyMap*>& tables)
{
    for (int i = 0; i < menu.GetItemCount(); ++i)
    {
        RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        if (item->HasSubmenu())
        {
            FillHotKeyTexts(*item, tables);
        }
        else if (item->GetHotKeyText().IsEmpty() && !item->GetCommandId().IsEmpty())
        {
            item->SetHotKeyText(KeyTextOf(tables, item->GetCommandId()));
        }
    }
}
} // namespace

LPopupMenu::LPopupMenu(const ConstRCPtr<LControl>& parent, const Text& name) : LCheckedListBox(parent, name) {}

LPopupMenu::~LPopupMenu()
{
    m_PopupHandlers = nullptr;
}

int LPopupMenu::SetFocus(bool forward)
{
    // Focus moves while the item controls are made are the menu's own.
    if (IsBuilt() && (m_HasFocus || m_ContainsFocus) && m_DismissOnItsOwn && !m_Closing)
    {
        CloseMenu();
    }
    return LCheckedListBox::SetFocus(forward);
}

void LPopupMenu::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    LCheckedListBox::OnConditionsChanged(param);
    if (!param)
    {
        return;
    }
    const std::uint32_t changed = param->GetOldConditions() ^ param->GetNewConditions();
    const bool underMenu = dynamic_cast<const LPopupMenu*>(m_Parent.Get()) != nullptr;
    if (IsBuilt() && (changed & (kHasFocus | kContainsFocus)) != 0 && !underMenu && !m_HasFocus && !m_ContainsFocus &&
        IsVisible(false) && m_DismissOnItsOwn && !m_Closing)
    {
        CloseMenu();
    }
}

int LPopupMenu::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    const int result = LCheckedListBox::BuildFromDescriptor(descriptor);
    if (m_Menu)
    {
        ClearSelection();
        RebuildItems();
    }
    return result;
}

int LPopupMenu::FocusChild(const ConstRCPtr<LControl>&)
{
    return 0;
}

int LPopupMenu::HandleKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return 1;
    }
    const std::uint32_t code = key->GetKeyCode().code;
    if (code == kLeftKey || code == kRightKey)
    {
        // Submenus open and close through their own pop-ups; at this level the keys are spent.
        return 0;
    }
    if (code == kEscapeKey)
    {
        if (m_DismissOnItsOwn && !m_Closing)
        {
            CloseMenu();
        }
        return 0;
    }
    return LCheckedListBox::HandleKey(key);
}

int LPopupMenu::Initialize()
{
    if (LCheckedListBox::Initialize() < 0)
    {
        return E_FAIL;
    }
    m_PopupHandlers = new LNotificationHandler<LPopupMenu>(this);
    ApplyDefaultSizeLimits();
    SetFocusScopeBoundary(true);
    SetHoverTracking(true);
    SetCheckBoxesDisplayOnly(true);
    if (!m_Descriptor)
    {
        return 1;
    }
    // Items come from the entry's own attributes ("0.NID_EDIT_COPY_REQ" = "Copy").
    MenuStringList entries;
    if (const ConstRCPtr<LStringTable>& attributes = m_Descriptor->GetCreateParameters())
    {
        Array<StringTableEntry> sorted;
        attributes->GetSortedEntries(sorted);
        for (int i = 0; i < sorted.GetCount(); ++i)
        {
            const StringTableEntry& entry = sorted.ElementAt(static_cast<unsigned>(i));
            entries.PushBack({entry.id, entry.text});
        }
    }
    return SetMenuDescriptor(CreateMenuDescriptorFromStrings(entries));
}

int LPopupMenu::OnCreated()
{
    SetClipToParent(false);
    SetVisible(false);
    ApplyDefaultSizeLimits();
    return 0;
}

void LPopupMenu::ApplyDefaultSizeLimits()
{
    if (!m_Layout)
    {
        return;
    }
    for (int axis = 0; axis < 2; ++axis)
    {
        LayoutSizeLimit minimum;
        LayoutSizeLimit maximum;
        m_Layout->GetAxisSizeLimits(axis, minimum, maximum);
        if (minimum.abs != 0.0 && maximum.abs != 0.0)
        {
            continue;
        }
        minimum.toControl = false;
        minimum.rel = 0.0f;
        minimum.abs = axis == 0 ? std::floor(m_Width) : static_cast<double>(GetItemHeight());
        SetAxisSizeLimits(axis, minimum, maximum);
    }
    m_ExtraWidth = -1;
}

ConstRCPtr<LMenuItemDescriptor> LPopupMenu::GetMenuItem(int index) const
{
    if (!m_Menu || index < 0 || index >= m_Menu->GetItemCount())
    {
        return ConstRCPtr<LMenuItemDescriptor>();
    }
    return ConstRCPtr<LMenuItemDescriptor>(m_Menu->GetItem(index).Get());
}

void LPopupMenu::OnItemActivated()
{
    const int index = m_Caret;
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    if (!item || item->HasSubmenu())
    {
        return;
    }
    RCPtr<LControl> self(this);
    RestoreFocusBeforeMenuBar(m_Parent.GetMutable());
    if (m_DismissOnItsOwn && !m_Closing)
    {
        SetVisible(false);
    }
    if (const RCPtr<LNotificationReceiver> receiver = GetCommandReceiver())
    {
        Send(LNotification::Create(u"NID_ITEM_ACTIVATED", nullptr));
        DeliverNotification(receiver, item->GetCommandId().GetString(),
                            RCPtr<LRefCountedObject>(new LMenuActivationParam(m_Menu, index)));
    }
    if (m_DismissOnItsOwn && !m_Closing)
    {
        CloseMenu();
    }
}

int LPopupMenu::UpdateItemControl(int index, int& slot)
{
    const int result = LCheckedListBox::UpdateItemControl(index, slot);
    const RCPtr<LMenuListBoxItem> control = slot >= 0 ? GetItemControl(slot) : RCPtr<LMenuListBoxItem>();
    if (!control)
    {
        return result;
    }
    const RCPtr<LControl> hotKeyLabel = control->FindChild(Text(u"hotKeyLabel"));
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    if (item)
    {
        if (hotKeyLabel)
        {
            hotKeyLabel->SetText(item->GetHotKeyText());
        }
        control->SetSeparator(item->IsSeparator());
        control->SetEnabled(item->IsEnabled());
        const int checkLook = item->IsChecked() ? (control->IsMouseOver() ? 8 : 7) : 0;
        control->SelectCheckBoxLook(checkLook, true);
    }
    else
    {
        if (hotKeyLabel)
        {
            hotKeyLabel->SetText(Text());
        }
        control->SetEnabled(false);
        control->SelectItemLook(0, true);
        control->SelectCheckBoxLook(0, true);
    }
    // The key text takes the colour of the label's text.
    const RCPtr<LLook>& look = control->GetLook(-1);
    if (hotKeyLabel && look && look->GetTextForegroundPart())
    {
        hotKeyLabel->SetLookTextForegroundPart(look->GetTextForegroundPart(), -1);
    }
    return result;
}

int LPopupMenu::GetContentHeight() const
{
    const int count = GetItemCount();
    return m_SeparatorCount * m_SeparatorHeight + (count - m_SeparatorCount) * GetItemHeight();
}

bool LPopupMenu::IsItemSelectable(int index) const
{
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    return item && item->IsEnabled() && !item->IsSeparator();
}

int LPopupMenu::SwapItems(int, int)
{
    return E_NOTIMPL;
}

int LPopupMenu::GetItemWidth(int index) const
{
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    LFrameworkApp* app = LFrameworkApp::GetApp();
    const int controls = GetItemControlCount();
    if (!item || app == nullptr || controls == 0)
    {
        return 0;
    }
    const RCPtr<LMenuListBoxItem> row = GetItemControl(controls - 1);
    const ConstRCPtr<LMeasurementRenderer> renderer = app->GetMeasurementRenderer();
    double width = 0.0;
    if (row && renderer)
    {
        width += renderer->MeasureText(item->GetLabel(), row->GetFont()).width;
        if (const RCPtr<LControl> hotKeyLabel = row->FindChild(Text(u"hotKeyLabel")))
        {
            width += renderer->MeasureText(item->GetHotKeyText(), hotKeyLabel->GetFont()).width;
        }
    }
    return static_cast<int>(RoundHalfAwayFromZero(width)) + m_ExtraWidth;
}

int LPopupMenu::SetMenuDescriptor(const ConstRCPtr<LMenuDescriptor>& menu)
{
    if (!menu)
    {
        return E_INVALIDARG;
    }
    m_Menu = menu->Copy();
    UpdateHotKeyTexts(m_Menu);
    return RebuildItems();
}

int LPopupMenu::SetCommandReceiver(const RCPtr<LNotificationReceiver>& receiver)
{
    if (!receiver)
    {
        return E_INVALIDARG;
    }
    if (m_CommandReceiver)
    {
        return E_FAIL;
    }
    m_CommandReceiver = receiver;
    if (m_Menu)
    {
        UpdateHotKeyTexts(m_Menu);
        RebuildItems();
    }
    return 0;
}

RCPtr<LNotificationReceiver> LPopupMenu::GetCommandReceiver() const
{
    if (m_CommandReceiver)
    {
        return m_CommandReceiver;
    }
    for (LControl* ancestor = m_Parent.GetMutable(); ancestor != nullptr; ancestor = ancestor->GetParent().GetMutable())
    {
        if (dynamic_cast<LPopupMenu*>(ancestor) == nullptr)
        {
            return RCPtr<LNotificationReceiver>(ancestor);
        }
    }
    return RCPtr<LNotificationReceiver>();
}

RCPtr<LMenuListBoxItem> LPopupMenu::GetItemControl(int slot) const
{
    return RCPtr<LMenuListBoxItem>(dynamic_cast<LMenuListBoxItem*>(LListBox::GetItemControl(slot).Get()));
}

int LPopupMenu::UpdateHotKeyTexts(const ConstRCPtr<LMenuDescriptor>& menu)
{
    const RCPtr<LNotificationReceiver> receiver = GetCommandReceiver();
    if (!menu || !receiver)
    {
        return E_FAIL;
    }
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (m_CommandReceiver && !root)
    {
        return E_FAIL;
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    const HotKeyMap* windowTable =
        root && root->GetHotKeyManager() ? &root->GetHotKeyManager()->GetHotKeys() : nullptr;
    const HotKeyMap* appTable =
        app != nullptr && app->GetGlobalHotKeyManager() ? &app->GetGlobalHotKeyManager()->GetHotKeys() : nullptr;
    std::vector<const HotKeyMap*> tables;
    if (!m_CommandReceiver)
    {
        const auto* control = dynamic_cast<const LControl*>(receiver.Get());
        tables.push_back(control != nullptr ? &control->GetLocalHotKeys() : nullptr);
        tables.push_back(windowTable);
    }
    else if (root && root->GetHotKeyManager() && root->GetHotKeyManager()->GetReceiver() == m_CommandReceiver)
    {
        tables.push_back(windowTable);
    }
    tables.push_back(appTable);
    FillHotKeyTexts(*menu, tables);
    return 0;
}

int LPopupMenu::RebuildItems()
{
    if (!m_Menu)
    {
        return 0;
    }
    const int count = m_Menu->GetItemCount();
    SetItemCount(count);
    const int controls = GetItemControlCount();
    if (controls == 0)
    {
        return 1;
    }
    const RCPtr<LMenuListBoxItem> row = GetItemControl(controls - 1);
    if (!row)
    {
        return 1;
    }
    if (m_ExtraWidth == -1)
    {
        // A template without a check box or a key label gives that part no room.
        LONG checkBoxRight = 0;
        if (const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(row.Get())))
        {
            checkBoxRight = Truncated(checkBox->GetX() + checkBox->GetWidth());
        }
        LONG rightOfKeys = 0;
        if (const RCPtr<LControl> hotKeyLabel = row->FindChild(Text(u"hotKeyLabel")))
        {
            rightOfKeys = Truncated(row->GetWidth() - (hotKeyLabel->GetX() + hotKeyLabel->GetWidth()));
        }
        m_ExtraWidth = checkBoxRight + rightOfKeys + kRowPadding;
    }
    row->SetSeparator(true);
    row->SetText(Text());
    row->UpdatePlacement();
    m_SeparatorHeight = Truncated(row->GetHeight());
    row->SetSeparator(false);

    m_SeparatorCount = 0;
    int widest = 0;
    for (int i = 0; i < count; ++i)
    {
        const RCPtr<LMenuItemDescriptor> item = m_Menu->GetItem(i);
        SetItem(i, ConstRCPtr<LTaggableObject>(item.Get()), 0.0, item->HasSubmenu(), item->IsSeparator());
        SetItemChecked(i, item->IsChecked());
        SetItemSeparator(i, item->IsSeparator());
        m_SeparatorCount += item->IsSeparator() ? 1 : 0;
        if (const RCPtr<LListBoxItem> control = LListBox::GetItemControl(i))
        {
            control->UpdatePlacement();
        }
        widest = std::max(widest, GetItemWidth(i));
    }
    FitWidthToContent(static_cast<double>(widest) + GetScrollBarExtent().x);
    RefreshItemControls(0);
    return 0;
}

int LPopupMenu::Popup()
{
    RCPtr<LRootWindow> root = GetRootWindow().GetMutable();
    if (!root || !m_Layout)
    {
        return 0;
    }
    const PointT<LONG> pointer = root->GetCursorPosition();
    const RectT<LONG> client = root->GetScreenBounds();
    const LONG size[2] = {static_cast<LONG>(RoundHalfAwayFromZero(m_Width)),
                          static_cast<LONG>(RoundHalfAwayFromZero(m_Height))};
    PointT<double> origin;
    if (m_Parent)
    {
        const PointT<double> corner = m_Parent->GetRootRect();
        const RectT<double> parentClient =
            m_Parent->GetVisibleLookIndex() >= 0 ? m_Parent->GetLookClientRect(-1) : RectT<double>{};
        origin = {RoundHalfAwayFromZero(corner.x) - parentClient.x + m_Parent->GetScrollOffset().x,
                  RoundHalfAwayFromZero(corner.y) - parentClient.y + m_Parent->GetScrollOffset().y};
    }
    const LONG at[2] = {pointer.x, pointer.y};
    const LONG room[2] = {client.width, client.height};
    const double originAxis[2] = {origin.x, origin.y};
    for (int axis = 0; axis < 2; ++axis)
    {
        LONG position = at[axis];
        if (position + size[axis] > room[axis])
        {
            position = room[axis] - size[axis];
        }
        if (position < 0)
        {
            position = 0;
        }
        LayoutPosition layoutPosition;
        LayoutSize layoutSize;
        m_Layout->GetAxisLayout(axis, layoutPosition, layoutSize);
        layoutPosition.rel = 0.0f;
        layoutPosition.abs = static_cast<double>(position) - originAxis[axis];
        layoutPosition.isDocked = true;
        SetAxisLayout(axis, layoutPosition, layoutSize);
    }
    SetVisible(true);
    if (!m_HasFocus)
    {
        LCheckedListBox::SetFocus(true);
    }
    return 0;
}

int LPopupMenu::CloseMenu()
{
    m_Closing = true;
    if (auto* parentMenu = dynamic_cast<LPopupMenu*>(m_Parent.GetMutable()))
    {
        return parentMenu->CloseMenu();
    }
    if (m_Parent)
    {
        m_Parent->RemoveChildDeferred(ConstRCPtr<LControl>(this));
    }
    return 0;
}
} // namespace OV
