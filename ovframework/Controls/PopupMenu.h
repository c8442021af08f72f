#pragma once

// One level of a menu shown as a check-box list in hover-tracking mode: the selection follows
// the pointer, Enter or a click activates the item under it, and an activated item's command id
// goes as a notification with an LMenuActivationParam straight to the command receiver. An item
// with a submenu opens it as a child pop-up after the pointer rests on it, or at once by the keys
// or a click. A context menu dismisses its whole chain on activation, on Escape and when the
// focus leaves the chain, and leaves its parent at the next idle pass. User-interface thread only.

#include "ovframework/Controls/CheckedListBox.h"

namespace OV
{
class LMenuDescriptor;
class LListBoxItem;
class LMenuItemDescriptor;
class LMenuItemUpdater;
class LMenuListBoxItem;
class LNotificationReceiver;
struct LMenuItemState;

class LPopupMenu : public LCheckedListBox
{
public:
    LPopupMenu(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LPopupMenu() override;

    int SetFocus(bool forward) override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    // Item controls never take the focus.
    int FocusChild(const ConstRCPtr<LControl>& child) override;
    void OnLeftButtonUp(const ConstRCPtr<LMouseButtonParam>& param) override;
    void OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param) override;
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    void OnTimer() override;
    int Initialize() override;
    int OnCreated() override;
    void OnSelectionChanged() override;
    void OnItemActivated() override;
    int CreateItemControls() override;
    int UpdateItemControl(int index, int& slot) override;
    int GetContentHeight() const override;
    bool IsItemSelectable(int index) const override;
    // Menus keep their order: E_NOTIMPL.
    int SwapItems(int a, int b) override;
    virtual int GetItemWidth(int index) const;

    // Shows a deep copy of menu; E_INVALIDARG for none.
    int SetMenuDescriptor(const ConstRCPtr<LMenuDescriptor>& menu);
    // A submenu pop-up shows the parent pop-up's item itself; E_INVALIDARG unless the parent is a
    // pop-up menu whose item index has a submenu.
    int SetMenuFromParentItem(int index);
    const ConstRCPtr<LMenuDescriptor>& GetMenuDescriptor() const { return m_Menu; }
    // Set once: E_INVALIDARG for none, E_FAIL when one is set already.
    int SetCommandReceiver(const RCPtr<LNotificationReceiver>& receiver);
    // Forgets the set receiver, so that another can be set; an open submenu closes.
    void ClearCommandReceiver();
    // The set receiver, else the nearest ancestor that is not a pop-up menu; null without one.
    RCPtr<LNotificationReceiver> GetCommandReceiver() const;
    RCPtr<LMenuListBoxItem> GetItemControl(int slot) const;
    // Opens at the pointer, kept inside the root window's client area. Answers 0.
    int Popup();
    // E_INVALIDARG unless item index has a submenu.
    int OpenSubmenu(int index);
    int CloseSubmenu();
    // Closes the whole chain from its top pop-up.
    int CloseMenu();
    const RCPtr<LPopupMenu>& GetOpenSubmenu() const { return m_OpenSubmenu; }
    // Lets the control that owns the commands correct each item before the pop-up shows.
    int UpdateItemStates();
    // Names that control in place of the command receiver (a menu bar names itself).
    void SetItemUpdater(const RCPtr<LMenuItemUpdater>& updater);
    const RCPtr<LMenuItemUpdater>& GetItemUpdater() const { return m_ItemUpdater; }
    // E_INVALIDARG for an index past the items.
    int UpdateItemState(int index, const LMenuItemState& state);
    // Fills the empty hot-key texts of menu's items from the key tables that reach the receiver.
    int UpdateHotKeyTexts(const ConstRCPtr<LMenuDescriptor>& menu);
    int RebuildItems();
    void SetDismissOnItsOwn(bool dismiss) { m_DismissOnItsOwn = dismiss; }
    bool IsClosing() const { return m_Closing; }
    std::int32_t GetSeparatorHeight() const { return m_SeparatorHeight; }

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    OVRESULT ReleaseInternalReferences() override;

private:
    // Limits of axes the skin leaves open: the current width at least, one row high at least.
    void ApplyDefaultSizeLimits();
    ConstRCPtr<LMenuItemDescriptor> GetMenuItem(int index) const;
    bool HasSubmenu(int index) const;
    LPopupMenu* GetParentMenu() const;
    // Opens the submenu of item index, unless it is open already, and selects its first item.
    void EnterSubmenu(int index);
    // Wires an item control's hover to the status-bar help.
    void WireItemControl(const RCPtr<LListBoxItem>& control);
    void StartDelay();
    void StopDelay();
    // On a parent pop-up: the item whose submenu is open stays the selected one.
    void KeepSubmenuItemSelected();
    // True for this pop-up's open submenus at any depth and for its parent pop-ups.
    bool IsInChain(const LPopupMenu* menu) const;
    int OnItemHoverChange(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LPopupMenu>> m_PopupHandlers;
    ConstRCPtr<LMenuDescriptor> m_Menu;
    RCPtr<LPopupMenu> m_OpenSubmenu;
    ConstRCPtr<LMenuItemDescriptor> m_OpenSubmenuItem;
    RCPtr<LNotificationReceiver> m_CommandReceiver;
    RCPtr<LMenuItemUpdater> m_ItemUpdater;
    bool m_DelayRunning = false;
    std::uint32_t m_DelayStart = 0;
    // Set while the menu moves the focus between its own pop-ups, so that the move does not
    // dismiss the chain.
    bool m_FocusMovingWithinMenu = false;
    bool m_DismissOnItsOwn = true;
    bool m_Closing = false;
    std::int32_t m_SeparatorHeight = 0;
    std::int32_t m_SeparatorCount = 0;
    // Room of a row beside its label and key texts; -1 until measured on the template row.
    std::int32_t m_ExtraWidth = -1;
};
} // namespace OV
