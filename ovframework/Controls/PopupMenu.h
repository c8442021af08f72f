#pragma once

// One level of a menu shown as a check-box list in hover-tracking mode: the selection follows
// the pointer, Enter or a click activates the item under it, and an activated item's command id
// goes as a notification with an LMenuActivationParam straight to the command receiver. A
// context menu dismisses itself on activation, on Escape and when the focus leaves it, and
// leaves its parent at the next idle pass. User-interface thread only.

#include "ovframework/Controls/CheckedListBox.h"

namespace OV
{
class LMenuDescriptor;
class LMenuItemDescriptor;
class LMenuListBoxItem;
class LNotificationReceiver;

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
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    int Initialize() override;
    int OnCreated() override;
    void OnItemActivated() override;
    int UpdateItemControl(int index, int& slot) override;
    int GetContentHeight() const override;
    bool IsItemSelectable(int index) const override;
    // Menus keep their order: E_NOTIMPL.
    int SwapItems(int a, int b) override;
    virtual int GetItemWidth(int index) const;

    // Shows a deep copy of menu; E_INVALIDARG for none.
    int SetMenuDescriptor(const ConstRCPtr<LMenuDescriptor>& menu);
    const ConstRCPtr<LMenuDescriptor>& GetMenuDescriptor() const { return m_Menu; }
    // Set once: E_INVALIDARG for none, E_FAIL when one is set already.
    int SetCommandReceiver(const RCPtr<LNotificationReceiver>& receiver);
    // The set receiver, else the nearest ancestor that is not a pop-up menu; null without one.
    RCPtr<LNotificationReceiver> GetCommandReceiver() const;
    RCPtr<LMenuListBoxItem> GetItemControl(int slot) const;
    // Opens at the pointer, kept inside the root window's client area. Answers 0.
    int Popup();
    int CloseMenu();
    // Fills the empty hot-key texts of menu's items from the key tables that reach the receiver.
    int UpdateHotKeyTexts(const ConstRCPtr<LMenuDescriptor>& menu);
    int RebuildItems();
    void SetDismissOnItsOwn(bool dismiss) { m_DismissOnItsOwn = dismiss; }
    bool IsClosing() const { return m_Closing; }
    std::int32_t GetSeparatorHeight() const { return m_SeparatorHeight; }

private:
    // Limits of axes the skin leaves open: the current width at least, one row high at least.
    void ApplyDefaultSizeLimits();
    ConstRCPtr<LMenuItemDescriptor> GetMenuItem(int index) const;

    RCPtr<LNotificationHandler<LPopupMenu>> m_PopupHandlers;
    ConstRCPtr<LMenuDescriptor> m_Menu;
    RCPtr<LNotificationReceiver> m_CommandReceiver;
    bool m_DismissOnItsOwn = true;
    bool m_Closing = false;
    std::int32_t m_SeparatorHeight = 0;
    std::int32_t m_SeparatorCount = 0;
    // Room of a row beside its label and key texts; -1 until measured on the template row.
    std::int32_t m_ExtraWidth = -1;
};
} // namespace OV
