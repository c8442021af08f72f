/*
 * Runs pop-up menus as checked list boxes whose rows mirror a menu descriptor by index. Rebuilding
 * turns the descriptor into rows and measures them; showing the menu asks an updater for the
 * current states. Hover, keys and clicks go through the list's selection, which opens a submenu as
 * a child pop-up, after a delay for hover, or delivers a command to the receiver. Parent and
 * open-submenu links form the chain that dismissal climbs and unwinds. One-shot focus and closing
 * flags shared along it keep the menu's own focus moves from dismissing it.
 */
#include "ovframework/Controls/PopupMenu.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/MenuItemUpdater.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ComboMenu.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/Controls/MainMenu.h"
#include "ovframework/Controls/MenuActivationParam.h"
#include "ovframework/Controls/MenuBuilder.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/Controls/MenuListBoxItem.h"
#include "ovframework/ObjectBase/FailedResultException.h"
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
// HandleKey compares these with the whole key code, so a key that differs in other bits goes on to
// the list. The second byte from the top is the Windows virtual-key code, 0x25 for Left and 0x1B
// for Escape.
constexpr std::uint32_t kLeftKey = 0x20250000;
constexpr std::uint32_t kRightKey = 0x20270000;
constexpr std::uint32_t kEscapeKey = 0x201B0000;
constexpr std::uint32_t kEnterKey = 0x200D0000;
// Whole pixels added once to the room a row needs beyond its texts; see m_ExtraWidth in
// RebuildItems.
constexpr std::int32_t kRowPadding = 20;
// A submenu follows the pointer only once it has rested longer than this on an item.
constexpr std::uint32_t kSubmenuDelayMs = 250;

// The clock is cut to 32 bits, so readings may only be compared by unsigned subtraction. Without
// an application it stands at 0 and no delay runs out.
std::uint32_t Now()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? static_cast<std::uint32_t>(app->GetSystemMilliseconds()) : 0;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
LONG WholePixels(double value)
{
    return static_cast<LONG>(RoundHalfAwayFromZero(value));
}

// The fraction is dropped towards zero: 2.9 gives 2 and -2.9 gives -2.
LONG Truncated(double value)
{
    return static_cast<LONG>(std::trunc(value));
}

// The first table that binds command gives its first key as text; empty when none does.
LControl::Text KeyTextOf(const std::vector<const HotKeyMap*>& tables, const LControl::Text& command)
{
    // The order of the tables is their priority. Null entries stand for a table that does not
    // exist and are skipped, so callers may push them unchecked.
    for (const HotKeyMap* table : tables)
    {
        if (table != nullptr && table->HasKeys(command))
        {
            return KeyCodeToText(table->GetFirstKeyCodeOfCommand(command));
        }
    }
    return LControl::Text();
}

// Fills in missing key texts through the whole tree, writing into the descriptors themselves. A
// text already present is kept, so a later pass with other tables changes only items that are
// still empty.
void FillHotKeyTexts(const LMenuDescriptor& menu, const std::vector<const HotKeyMap*>& tables)
{
    for (int i = 0; i < menu.GetItemCount(); ++i)
    {
        RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        if (item->HasSubmenu())
        {
            // An item with a submenu is itself a menu descriptor, which is what lets the recursion
            // pass it on.
            FillHotKeyTexts(*item, tables);
        }
        else if (item->GetHotKeyText().IsEmpty() && !item->GetCommandId().IsEmpty())
        {
            item->SetHotKeyText(KeyTextOf(tables, item->GetCommandId()));
        }
    }
}
} // namespace

LPopupMenu::LPopupMenu(const ConstRCPtr<LControl>& parent, const Text& name) : LCheckedListBox(parent, name)
{
}

LPopupMenu::~LPopupMenu()
{
    m_PopupHandlers = nullptr;
}

// A request for focus while the menu already holds it counts as a dismissal, unless the menu
// announced the move through m_FocusMovingWithinMenu.
int LPopupMenu::SetFocus(bool forward)
{
    // Focus moves while the item controls are made are the menu's own.
    if (IsBuilt() && (m_HasFocus || m_ContainsFocus) && !m_FocusMovingWithinMenu && m_DismissOnItsOwn &&
        !m_Closing)
    {
        CloseMenu();
    }
    // The flag covers a single call: OpenSubmenu, CloseSubmenu and OnItemActivated must set it
    // again for each move they cause.
    m_FocusMovingWithinMenu = false;
    return LCheckedListBox::SetFocus(forward);
}

void LPopupMenu::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    LCheckedListBox::OnConditionsChanged(param);
    if (!param)
    {
        return;
    }
    // Exclusive-or leaves the bits that differ: going from visible and focused to visible alone
    // leaves kHasFocus.
    const std::uint32_t changed = param->GetOldConditions() ^ param->GetNewConditions();
    const bool underMenu = GetParentMenu() != nullptr;
    // Loss of focus closes the top pop-up only; a submenu leaves the decision to the top of its
    // chain. Focus that went to a child still shows in m_ContainsFocus and keeps the menu open.
    if (IsBuilt() && (changed & (kHasFocus | kContainsFocus)) != 0 && !underMenu && !m_HasFocus &&
        !m_ContainsFocus && IsVisible(false) && m_DismissOnItsOwn && !m_Closing)
    {
        CloseMenu();
    }
    if ((changed & kVisible) == 0)
    {
        return;
    }
    if ((param->GetNewConditions() & kVisible) != 0)
    {
        // States are queried at the moment of showing, so a particular updater has to be in place
        // before SetVisible(true).
        UpdateItemStates();
    }
    else if (!underMenu)
    {
        CloseSubmenu();
    }
}

int LPopupMenu::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    const int result = LCheckedListBox::BuildFromDescriptor(descriptor);
    // With a menu already set, its rows are made again once the base build is through. The base's
    // result is returned whatever the rebuild answers.
    if (m_Menu)
    {
        ClearSelection();
        RebuildItems();
    }
    return result;
}

// Answers 0 without passing the focus to the child, so rows do not take it from the menu by this
// route.
int LPopupMenu::FocusChild(const ConstRCPtr<LControl>&)
{
    return 0;
}

void LPopupMenu::OnLeftButtonUp(const ConstRCPtr<LMouseButtonParam>& param)
{
    // The list's activation would hide the pop-up: a release on an item with a submenu opens it.
    const int item = param && IsHoverTracking() ? HitTestItem(param->GetPoint()) : -1;
    if (item >= 0 && HasSubmenu(item) && IsItemSelectable(item))
    {
        RCPtr<LControl> self(this);
        // Calls the scroll view directly and so steps over the list classes' release handling,
        // while the view still finishes the press.
        LScrollView::OnLeftButtonUp(param);
        EnterSubmenu(item);
        return;
    }
    LCheckedListBox::OnLeftButtonUp(param);
}

void LPopupMenu::OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param)
{
    LCheckedListBox::OnMouseMoved(param);
    if (!param || !m_HasCapture || !m_LeftDrag)
    {
        return;
    }
    const PointT<int> point = param->GetPoint();
    // The area is half open: with a width of 100, x = 99 is still inside and x = 100 is outside.
    // Inside it the list's own handling is enough.
    if (point.x >= 0 && point.y >= 0 && point.x < m_Width && point.y < m_Height)
    {
        return;
    }
    RCPtr<LRootWindow> root = GetRootWindow().GetMutable();
    if (!root)
    {
        return;
    }
    // A press dragged onto another menu of the chain goes on there, so its release activates.
    const PointT<double> corner = GetRootRect();
    RCPtr<LControl> target;
    PointT<LONG> local;
    // The hit test wants window coordinates: a corner at 300 and a pointer at 120 within the menu
    // give 420. It also fills local, which the new capture starts from.
    root->HitTest(target, {WholePixels(corner.x) + point.x, WholePixels(corner.y) + point.y}, local, false);
    if (!target || target.Get() == this)
    {
        return;
    }
    const LPopupMenu* menu = nullptr;
    // Climbs from the control under the pointer, itself included, to the nearest pop-up that
    // contains it; the pointer is usually over a row rather than the menu.
    for (const LControl* control = target.Get(); control != nullptr && menu == nullptr;
         control = control->GetParent().Get())
    {
        menu = dynamic_cast<const LPopupMenu*>(control);
    }
    // A combo menu of a menu bar takes the press over, so it can open its own menu.
    if (dynamic_cast<const LComboMenu*>(target.Get()) != nullptr || (menu != nullptr && IsInChain(menu)))
    {
        static_cast<UITarget*>(target.Get())->BeginMouseCapture(LMouseButtonParam::kLeft, local.x, local.y);
    }
}

// Answers 0 for a key dealt with here and 1 for a null key; other keys get the list's answer. The
// local reference keeps the menu alive, since closing can drop the chain's own references to it.
int LPopupMenu::HandleKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return 1;
    }
    RCPtr<LControl> self(this);
    const std::uint32_t code = key->GetKeyCode().code;
    if (code == kLeftKey)
    {
        // Left closes this menu by way of the parent that opened it. In a top pop-up the key is
        // consumed without effect.
        if (LPopupMenu* parent = GetParentMenu())
        {
            parent->CloseSubmenu();
        }
        return 0;
    }
    if (code == kRightKey)
    {
        // OpenSubmenu closes whatever is open first, so Right on an item whose submenu the hover
        // already opened replaces it with a fresh one. EnterSubmenu would leave it alone.
        if (HasSubmenu(m_Caret) && OpenSubmenu(m_Caret) == 0 && m_OpenSubmenu)
        {
            m_OpenSubmenu->SelectItems(0, -1, true);
        }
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
    if (code == kEnterKey && HasSubmenu(m_Caret) && IsItemSelectable(m_Caret))
    {
        // As for a click: the list's activation would hide the pop-up.
        EnterSubmenu(m_Caret);
        return 0;
    }
    return LCheckedListBox::HandleKey(key);
}

void LPopupMenu::OnTimer()
{
    LCheckedListBox::OnTimer();
    // The limit is exclusive: 250 ms still waits and 251 ms acts. Unsigned subtraction survives a
    // wrap of the clock: a start of 0xFFFFFFF0 and a reading of 0x10 give 32 ms.
    if (!m_DelayRunning || Now() - m_DelayStart <= kSubmenuDelayMs)
    {
        return;
    }
    RCPtr<LControl> self(this);
    // This also stops the delay, so it fires once per start. It runs before the item is looked at:
    // resting on a plain item closes the open submenu and opens nothing.
    CloseSubmenu();
    if (HasSubmenu(m_Caret))
    {
        OpenSubmenu(m_Caret);
    }
}

// Answers E_FAIL when the list cannot initialize, 1 without a descriptor to read items from, and
// otherwise the result of setting the menu.
int LPopupMenu::Initialize()
{
    if (LCheckedListBox::Initialize() < 0)
    {
        return E_FAIL;
    }
    // Has to exist before the loop below, because WireItemControl returns at once while there is
    // no table.
    m_PopupHandlers = new LNotificationHandler<LPopupMenu>(this);
    // The rows the list made before the table existed.
    for (int slot = 0; slot < GetItemControlCount(); ++slot)
    {
        WireItemControl(LListBox::GetItemControl(slot));
    }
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
        // The order in which the sorted entries arrive is the order of the strings handed to the
        // menu builder.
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
    // A submenu is a child placed beside its parent's rows, outside the parent's area, so clipping
    // to the parent would cut it away.
    SetClipToParent(false);
    SetVisible(false);
    ApplyDefaultSizeLimits();
    return 0;
}

// Gives an axis a minimum size unless both its limits are already set. A width of 180.7 becomes a
// minimum of 180; the height gets one item's height. The maximum is passed back as it was read.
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
    // Marks the extra width as not measured, so the next RebuildItems works it out again from the
    // row template.
    m_ExtraWidth = -1;
}

// Null without a menu or for an index outside it, -1 included. Callers rely on this to pass
// m_Caret without checking it first.
ConstRCPtr<LMenuItemDescriptor> LPopupMenu::GetMenuItem(int index) const
{
    if (!m_Menu || index < 0 || index >= m_Menu->GetItemCount())
    {
        return ConstRCPtr<LMenuItemDescriptor>();
    }
    return ConstRCPtr<LMenuItemDescriptor>(m_Menu->GetItem(index).Get());
}

bool LPopupMenu::HasSubmenu(int index) const
{
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    return item && item->HasSubmenu();
}

// Looks at the direct parent only. OpenSubmenu creates a submenu as a child of its opener, so null
// here means the top of a chain.
LPopupMenu* LPopupMenu::GetParentMenu() const
{
    return dynamic_cast<LPopupMenu*>(m_Parent.GetMutable());
}

void LPopupMenu::OnSelectionChanged()
{
    LCheckedListBox::OnSelectionChanged();
    RCPtr<LControl> self(this);
    if (LPopupMenu* parent = GetParentMenu())
    {
        // The pointer may have crossed other rows of the parent on its way here; the parent's
        // selection is put back on the item this submenu belongs to.
        parent->KeepSubmenuItemSelected();
    }
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(m_Caret);
    if (!item || !item->HasSubmenu())
    {
        // On a plain item the open submenu is not closed at once: the delay runs first, and
        // OnTimer closes it if the selection has not gone back by then.
        if (m_OpenSubmenu)
        {
            StartDelay();
        }
        return;
    }
    // Back on the item whose submenu is showing, a pending delay would close and reopen it, so it
    // is cancelled.
    if (item == m_OpenSubmenuItem)
    {
        StopDelay();
        return;
    }
    // The keys move the selection without the pointer: no delay then.
    const RCPtr<LListBoxItem> control = LListBox::GetItemControl(GetItemControlIndex(m_Caret));
    if (control && control->IsMouseOver())
    {
        StartDelay();
    }
}

// Called by the open submenu when its own selection changes. m_Menu needs no check, since
// m_OpenSubmenuItem is taken from it.
void LPopupMenu::KeepSubmenuItemSelected()
{
    if (!m_OpenSubmenuItem || GetMenuItem(m_Caret) == m_OpenSubmenuItem)
    {
        return;
    }
    for (int i = 0; i < m_Menu->GetItemCount(); ++i)
    {
        if (m_Menu->GetItem(i).Get() == m_OpenSubmenuItem.Get())
        {
            SelectItems(i, i, true);
            break;
        }
    }
    // A delay begun on a crossed row would otherwise close the submenu the user has just reached.
    StopDelay();
}

// Each call starts the wait anew: begun at 1000 and again at 1200, it ends after 1450. The idle
// subscription is taken once, and m_DelayRunning pairs it with the release in StopDelay.
void LPopupMenu::StartDelay()
{
    m_DelayStart = Now();
    if (!m_DelayRunning)
    {
        m_DelayRunning = true;
        SubscribeIdle();
    }
}

void LPopupMenu::StopDelay()
{
    if (m_DelayRunning)
    {
        m_DelayRunning = false;
        UnsubscribeIdle();
    }
}

// Searches down through the open submenus, then up through the parents. The menu itself does not
// count as part of its chain.
bool LPopupMenu::IsInChain(const LPopupMenu* menu) const
{
    for (const LPopupMenu* open = m_OpenSubmenu.Get(); open != nullptr; open = open->m_OpenSubmenu.Get())
    {
        if (open == menu)
        {
            return true;
        }
    }
    for (const LPopupMenu* parent = GetParentMenu(); parent != nullptr; parent = parent->GetParentMenu())
    {
        if (parent == menu)
        {
            return true;
        }
    }
    return false;
}

// Leaves a submenu that is already showing as it is, so a second click or Enter on its item does
// not rebuild it.
void LPopupMenu::EnterSubmenu(int index)
{
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    if (!item || !item->HasSubmenu() || item == m_OpenSubmenuItem)
    {
        return;
    }
    RCPtr<LControl> self(this);
    if (OpenSubmenu(index) == 0 && m_OpenSubmenu)
    {
        m_OpenSubmenu->SelectItems(0, -1, true);
    }
}

// Answers E_INVALIDARG for an item without a submenu and E_FAIL when the parts needed to create
// one are lacking. These checks come before CloseSubmenu, so failing them leaves an open submenu
// untouched.
int LPopupMenu::OpenSubmenu(int index)
{
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    if (!item || !item->HasSubmenu())
    {
        return E_INVALIDARG;
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    RCPtr<LRootWindow> root = GetRootWindow().GetMutable();
    if (app == nullptr || !app->GetControlFactory() || !m_Descriptor || !root)
    {
        return E_FAIL;
    }
    RCPtr<LControl> self(this);
    CloseSubmenu();
    const RCPtr<LControlFactory>& factory = app->GetControlFactory();
    const ConstRCPtr<LLayoutDescriptor>& ownLayout = m_Descriptor->GetLayoutDescriptor();
    // The submenu is made from a clone of this menu's own descriptor, with a layout of its own, so
    // that placing it does not move this menu.
    const ConstRCPtr<LControlDescriptor> descriptor = factory->CloneControlDescriptor(
        m_Descriptor, ownLayout ? ownLayout->Clone() : LLayoutDescriptor::Create(), Text(u"submenu"));
    // A closed submenu still waiting for its removal would share the name.
    ProcessPendingRemovals();
    // Creating a child can move the focus; without the flag SetFocus could take that for a
    // dismissal.
    m_FocusMovingWithinMenu = true;
    const RCPtr<LControl> created = factory->CreateControl(descriptor, self);
    RCPtr<LPopupMenu> submenu(dynamic_cast<LPopupMenu*>(created.Get()));
    if (!submenu)
    {
        if (created)
        {
            // The factory may answer with a control of another type, which is already a child here
            // and has to be taken out again.
            RemoveChildDeferred(created);
        }
        return E_FAIL;
    }
    m_OpenSubmenu = submenu;
    m_OpenSubmenuItem = item;
    submenu->SetMenuFromParentItem(index);
    // An explicit receiver is handed down. If there is none, the submenu finds the same ancestor
    // as this menu, because the climb passes over pop-ups.
    submenu->m_CommandReceiver = m_CommandReceiver;
    submenu->m_DismissOnItsOwn = m_DismissOnItsOwn;

    // Right of the row, else left of this pop-up when that fits; kept above the window's bottom.
    const RectT<double> row = GetItemRect(index);
    const PointT<double> corner = GetRootRect();
    const RectT<LONG> window = root->GetScreenBounds();
    const LONG left = WholePixels(corner.x);
    const LONG top = WholePixels(corner.y);
    const LONG width = WholePixels(submenu->GetWidth());
    const LONG height = WholePixels(submenu->GetHeight());
    // Offsets are relative to this pop-up. With left 700, a row ending at 200, a submenu 150 wide
    // and a window of 1000, the right edge would be 1050; 700 - 150 is not negative, so x becomes
    // -150.
    LONG x = Truncated(row.x + row.width);
    if (left + x + width > window.width && left - width >= 0)
    {
        x = -width;
    }
    // With top 500, row 200, height 200 and a window of 800 the bottom would be 900, so y becomes
    // 800 - 500 - 200 = 100. If that lifts it above the window, y falls back to 0, level with this
    // pop-up's top.
    LONG y = Truncated(row.y);
    if (top + y + height > window.height)
    {
        y = window.height - top - height;
    }
    if (top + y < 0)
    {
        y = 0;
    }
    if (const RCPtr<LLayoutDescriptor>& layout = submenu->GetLayout())
    {
        const LONG at[2] = {x, y};
        for (int axis = 0; axis < 2; ++axis)
        {
            LayoutPosition position;
            LayoutSize size;
            layout->GetAxisLayout(axis, position, size);
            // The relative share is cleared so that the pixel offset alone decides the position;
            // the size is written back as read.
            position.rel = 0.0f;
            position.abs = static_cast<double>(at[axis]);
            submenu->SetAxisLayout(axis, position, size);
        }
    }
    // Set before the submenu is shown, because becoming visible runs UpdateItemStates, which would
    // otherwise look for an updater of its own.
    submenu->m_ItemUpdater = m_ItemUpdater;
    submenu->SetVisible(true);
    return 0;
}

// Unwinds from the innermost submenu outwards and is harmless with none open. Removal is deferred
// because the submenu may be the caller, as when its Left key comes here through its parent.
int LPopupMenu::CloseSubmenu()
{
    StopDelay();
    if (m_OpenSubmenu)
    {
        RCPtr<LControl> self(this);
        const RCPtr<LPopupMenu> submenu = m_OpenSubmenu;
        m_FocusMovingWithinMenu = true;
        submenu->CloseSubmenu();
        submenu->SetVisible(false);
        RemoveChildDeferred(ConstRCPtr<LControl>(submenu.Get()));
        m_OpenSubmenu = nullptr;
    }
    m_OpenSubmenuItem = nullptr;
    return 0;
}

void LPopupMenu::OnItemActivated()
{
    // Index and item are taken now, since hiding the menu and running the command may change the
    // selection.
    const int index = m_Caret;
    const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
    if (!item)
    {
        return;
    }
    if (item->HasSubmenu())
    {
        EnterSubmenu(index);
        return;
    }
    RCPtr<LControl> self(this);
    if (LPopupMenu* parent = GetParentMenu())
    {
        // Marks the focus move that follows as the menu's own, so the parent does not take it for
        // a dismissal.
        parent->m_FocusMovingWithinMenu = true;
    }
    // A menu bar's command acts on the control the bar took the focus from.
    for (LControl* ancestor = m_Parent.GetMutable(); ancestor != nullptr;
         ancestor = ancestor->GetParent().GetMutable())
    {
        if (auto* bar = dynamic_cast<LMainMenu*>(ancestor))
        {
            bar->RestoreFocus();
            break;
        }
    }
    if (m_DismissOnItsOwn && !m_Closing)
    {
        // A self-dismissing menu is hidden before the command is delivered and removed only
        // afterwards, so the command runs with the pop-up out of sight but still in place.
        SetVisible(false);
    }
    if (const RCPtr<LNotificationReceiver> receiver = GetCommandReceiver())
    {
        // Listeners of the menu hear of the activation first; then the receiver gets the item's
        // command id, with the menu and index as parameter. Without a receiver neither is sent.
        Send(LNotification::Create(u"NID_ITEM_ACTIVATED", nullptr));
        DeliverNotification(receiver, item->GetCommandId().GetString(),
                            RCPtr<LRefCountedObject>(new LMenuActivationParam(m_Menu, index)));
    }
    if (m_DismissOnItsOwn && !m_Closing)
    {
        CloseMenu();
    }
    else if (!m_DismissOnItsOwn)
    {
        // The owner of a chain that does not close itself (a combo menu) hears its top pop-up
        // only: it learns there that the chain is done.
        LPopupMenu* top = this;
        while (LPopupMenu* parent = top->GetParentMenu())
        {
            top = parent;
        }
        if (top != this)
        {
            top->Send(LNotification::Create(u"NID_ITEM_ACTIVATED", nullptr));
        }
    }
}

// Takes the last row to be the one the list has just added. Rows made during the base Initialize
// pass unwired and are caught up on there.
int LPopupMenu::CreateItemControls()
{
    const int result = LCheckedListBox::CreateItemControls();
    if (result >= 0)
    {
        WireItemControl(LListBox::GetItemControl(GetItemControlCount() - 1));
    }
    return result;
}

void LPopupMenu::WireItemControl(const RCPtr<LListBoxItem>& control)
{
    if (!control || !m_PopupHandlers)
    {
        return;
    }
    CheckResult(m_PopupHandlers->AddHandler(&LPopupMenu::OnItemHoverChange,
                                            RCPtr<LNotificationDistributor>(control),
                                            u"NID_HOVER_CONDITION_CHANGE"),
                "OV::LPopupMenu::CreateItemControls", "Controls\\PopupMenu", 1);
}

int LPopupMenu::OnItemHoverChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification)
{
    const auto* control = dynamic_cast<const LControl*>(sender.Get());
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (control == nullptr || param == nullptr || app == nullptr)
    {
        return 0;
    }
    // The notification carries the whole set of conditions, so old and new are compared: the
    // status text changes only on entering or leaving a row.
    const bool was = (param->GetOldConditions() & kHover) != 0;
    const bool is = (param->GetNewConditions() & kHover) != 0;
    if (is && !was)
    {
        const ConstRCPtr<LMenuItemDescriptor> item = GetMenuItem(GetItemIndexForControl(control));
        if (item && !item->GetHelpText().IsEmpty())
        {
            app->SetStatusText(item->GetHelpText(), false);
        }
    }
    else if (was && !is)
    {
        app->RefreshStatusText(false);
    }
    // The list's own handler follows: the selection tracks the hover.
    return 0;
}

// Brings one row into line with its item. The list may change slot; a negative one afterwards
// means there is no row to adjust.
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
        // A checked item takes look 8 under the pointer and 7 elsewhere; an unchecked one takes 0.
        const int checkLook = item->IsChecked() ? (control->IsMouseOver() ? 8 : 7) : 0;
        control->SelectCheckBoxLook(checkLook, true);
    }
    else
    {
        if (hotKeyLabel)
        {
            hotKeyLabel->SetText(Text());
        }
        // A row with no item behind it is blanked and disabled, so nothing of an item it showed
        // before remains.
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

// Separators have a height of their own: 10 items with 2 separators of 6 and rows of 20 give 2 * 6
// + 8 * 20 = 172. Both separator figures come from RebuildItems.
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

// Rows and menu items share their index, so swapping rows alone would leave them showing one item
// and activating another.
int LPopupMenu::SwapItems(int, int)
{
    return E_NOTIMPL;
}

// Measures with the fonts of the last row as a sample for every item: texts of 80.3 and 40.4 round
// to 121, and an extra width of 54 makes 175. RebuildItems must have set m_ExtraWidth before.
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
    CloseSubmenu();
    // Works on a copy, so the key texts, check marks and labels written later stay out of the
    // caller's descriptor.
    m_Menu = menu->Copy();
    UpdateHotKeyTexts(m_Menu);
    return RebuildItems();
}

int LPopupMenu::SetMenuFromParentItem(int index)
{
    const LPopupMenu* parent = GetParentMenu();
    const RCPtr<LMenuItemDescriptor> item =
        parent != nullptr && parent->GetMenuItem(index) ? parent->m_Menu->GetItem(index) : nullptr;
    if (!item || !item->HasSubmenu())
    {
        return E_INVALIDARG;
    }
    CloseSubmenu();
    // Shares the parent's item instead of copying it, so states changed in this submenu are still
    // there when it is opened again.
    m_Menu = ConstRCPtr<LMenuDescriptor>(item.Get());
    UpdateHotKeyTexts(m_Menu);
    return RebuildItems();
}

// A receiver can be set once; a second attempt answers E_FAIL until ClearCommandReceiver has run.
// Key texts are looked up again because the choice of tables depends on the receiver.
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

void LPopupMenu::ClearCommandReceiver()
{
    // An open submenu took a copy of the receiver.
    CloseSubmenu();
    m_CommandReceiver = nullptr;
}

// The explicit receiver wins; otherwise it is the nearest ancestor that is not a pop-up, which for
// a submenu lies beyond the whole chain.
RCPtr<LNotificationReceiver> LPopupMenu::GetCommandReceiver() const
{
    if (m_CommandReceiver)
    {
        return m_CommandReceiver;
    }
    for (LControl* ancestor = m_Parent.GetMutable(); ancestor != nullptr;
         ancestor = ancestor->GetParent().GetMutable())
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

// Answers E_FAIL without a menu or receiver, or with an explicit receiver but no window yet.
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
    const HotKeyMap* appTable = app != nullptr && app->GetGlobalHotKeyManager()
                                    ? &app->GetGlobalHotKeyManager()->GetHotKeys()
                                    : nullptr;
    std::vector<const HotKeyMap*> tables;
    if (!m_CommandReceiver)
    {
        const auto* control = dynamic_cast<const LControl*>(receiver.Get());
        // With the receiver found by climbing, its own keys come before the window's, and the
        // application's come last.
        tables.push_back(control != nullptr ? &control->GetLocalHotKeys() : nullptr);
        tables.push_back(windowTable);
    }
    else if (root && root->GetHotKeyManager() && root->GetHotKeyManager()->GetReceiver() == m_CommandReceiver)
    {
        // For an explicit receiver the window's keys count only if the window delivers them to
        // that same receiver; otherwise the row would show a key that does not reach it.
        tables.push_back(windowTable);
    }
    tables.push_back(appTable);
    FillHotKeyTexts(*menu, tables);
    return 0;
}

int LPopupMenu::UpdateItemStates()
{
    if (!m_ItemUpdater)
    {
        const RCPtr<LNotificationReceiver> receiver = GetCommandReceiver();
        if (auto* control = dynamic_cast<LControl*>(receiver.Get()))
        {
            // Found on first need and then kept, so later calls use the same updater until
            // SetItemUpdater replaces it.
            m_ItemUpdater = control->GetMenuItemUpdater();
        }
    }
    if (!m_ItemUpdater || !m_Menu)
    {
        return 0;
    }
    ClearSelection();
    // Holds the descriptor for the length of the loop, as the updater is foreign code that could
    // have the menu replaced.
    const ConstRCPtr<LMenuDescriptor> menu = m_Menu;
    for (int i = menu->GetItemCount() - 1; i >= 0; --i)
    {
        const RCPtr<LMenuItemDescriptor> item = menu->GetItem(i);
        if (item->HasSubmenu() || item->IsSeparator())
        {
            continue;
        }
        LMenuItemState state;
        // The state starts from the item's current values, so whatever the updater leaves alone
        // counts as unchanged.
        menu->GetItemState(i, state);
        m_ItemUpdater->QueryItemState(menu, i, item->GetCommandId().GetString(), state);
        UpdateItemState(i, state);
    }
    return 0;
}

void LPopupMenu::SetItemUpdater(const RCPtr<LMenuItemUpdater>& updater)
{
    m_ItemUpdater = updater;
}

int LPopupMenu::UpdateItemState(int index, const LMenuItemState& state)
{
    const RCPtr<LMenuItemDescriptor> item = m_Menu ? m_Menu->GetItem(index) : RCPtr<LMenuItemDescriptor>();
    if (!item)
    {
        return E_INVALIDARG;
    }
    LMenuItemState current;
    m_Menu->GetItemState(index, current);
    // An unchanged state ends here, which spares the row update and, above all, the rebuild.
    if (current == state)
    {
        return 0;
    }
    if (!item->IsSeparator())
    {
        item->SetEnabled(state.enabled);
        if (!item->HasSubmenu())
        {
            item->SetChecked(state.checked);
            SetItemChecked(index, state.checked);
        }
    }
    if (!(item->GetLabel() == state.label))
    {
        // A new label may change the widths.
        item->SetLabel(state.label);
        // All rows are measured again, since the longest label decides the menu's width.
        RebuildItems();
    }
    int slot = -1;
    UpdateItemControl(index, slot);
    return 0;
}

// Answers 1 when there is no row to measure with; the item count is set by then, but widths and
// separators are not.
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
        // With a check box ending at 24.6 and a key label ending 10 short of the row's right edge
        // this is 24 + 10 + 20 = 54. It is kept until ApplyDefaultSizeLimits resets it.
        m_ExtraWidth = checkBoxRight + rightOfKeys + kRowPadding;
    }
    // The sample row is turned into an empty separator just long enough to read the height the
    // layout gives it, then turned back.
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
    // The scroll bar's width is added on top, so a bar does not cover the widest row.
    FitWidthToContent(static_cast<double>(widest) + GetScrollBarExtent().x);
    RefreshItemControls(0);
    return 0;
}

// Shows the menu at the pointer, moved so that it stays inside the window. Without a window or
// layout it does nothing and still answers 0.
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
        // The parent's content origin in window coordinates: its rounded corner less the client
        // offset, plus the scroll offset.
        origin = {RoundHalfAwayFromZero(corner.x) - parentClient.x + m_Parent->GetScrollOffset().x,
                  RoundHalfAwayFromZero(corner.y) - parentClient.y + m_Parent->GetScrollOffset().y};
    }
    const LONG at[2] = {pointer.x, pointer.y};
    const LONG room[2] = {client.width, client.height};
    const double originAxis[2] = {origin.x, origin.y};
    for (int axis = 0; axis < 2; ++axis)
    {
        LONG position = at[axis];
        // Pointer 950, size 200 and room 1000 give 800. A menu of 1200 would give -200 and is set
        // to 0, so its start stays visible and its end runs over.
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
        // Layout positions count from the parent: a window position of 800 with an origin of 300
        // is stored as 500.
        layoutPosition.abs = static_cast<double>(position) - originAxis[axis];
        layoutPosition.isDocked = true;
        SetAxisLayout(axis, layoutPosition, layoutSize);
    }
    SetVisible(true);
    if (!m_HasFocus)
    {
        // Calls the list's version, since this class's own SetFocus may take a focus request for a
        // dismissal.
        LCheckedListBox::SetFocus(true);
    }
    return 0;
}

int LPopupMenu::CloseMenu()
{
    // Set before anything else: hiding submenus shifts the focus, and the handlers that react to
    // that test this flag and would otherwise start closing again.
    m_Closing = true;
    if (LPopupMenu* parentMenu = GetParentMenu())
    {
        // Any member of the chain may ask; the call climbs to the top pop-up, which closes its
        // submenus and then has its own parent remove it.
        return parentMenu->CloseMenu();
    }
    RCPtr<LControl> self(this);
    StopDelay();
    CloseSubmenu();
    if (m_Parent)
    {
        m_Parent->RemoveChildDeferred(ConstRCPtr<LControl>(this));
    }
    return 0;
}

void LPopupMenu::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification)
{
    // A nonzero answer from the menu's handlers ends the matter. The hover handler answers 0, so
    // the list hears of the hover as well.
    if (IsBuilt() && m_PopupHandlers && m_PopupHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LCheckedListBox::Receive(sender, notification);
}

int LPopupMenu::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_PopupHandlers)
    {
        // Keeps the table in step with registrations that end from the other side, such as a row
        // going away.
        m_PopupHandlers->RemoveHandler(distributor, id);
    }
    return LCheckedListBox::OnRegistrationDropped(distributor, id);
}

// Lets go of references that could keep the chain alive in a circle. With the table gone, Receive
// falls through to the list and WireItemControl does nothing.
OVRESULT LPopupMenu::ReleaseInternalReferences()
{
    m_PopupHandlers = nullptr;
    m_OpenSubmenu = nullptr;
    m_OpenSubmenuItem = nullptr;
    m_ItemUpdater = nullptr;
    return LCheckedListBox::ReleaseInternalReferences();
}
} // namespace OV
