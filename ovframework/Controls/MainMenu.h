#pragma once

// A menu bar: a row of combo menus, one per menu of the skin entry's "CONTEXT_MENU" attributes
// labelled by its "MENU_LABEL.n" attributes, cloned from a template combo menu ("templateMenu",
// else the first combo menu of the skin) and placed one after the other. Combo menus the skin
// declares directly come first and are not managed. Commands go to the root window; activating
// an item gives the focus back to the control that had it before the bar took it. Without a
// template no menu can be created (E_FAIL). User-interface thread only.

#include "ovframework/ControlBase/Control.h"

#include <cstdint>
#include <vector>

namespace OV
{
class LComboMenu;
class LMenuDescriptor;

class LMainMenu : public LControl
{
public:
    LMainMenu(const ConstRCPtr<LControl>& parent, const Text& name);

    RCPtr<LControl> GetEditTarget() override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    // Where the tree is attached to a root window: the menus' commands go to that window, also
    // when the bar comes from another one.
    void RenewIdleSubscriptions() override;
    // The bar leaves its menus' item states as they were built: 1.
    int QueryCommandState(const ConstRCPtr<LMenuDescriptor>& menu, int itemIndex, const WCHAR* commandId,
                          LMenuItemState& state) override;
    // Keeps the created menus across a rebuild.
    int BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    int Initialize() override;
    int AddSubControl(const RCPtr<LControl>& child,
                      const ConstRCPtr<LControlDescriptor>& descriptor) override;
    OVRESULT ReleaseInternalReferences() override;

    // A new combo menu of that name as the last child: E_INVALIDARG when the name is taken,
    // E_FAIL without a template or when it cannot be created; else 0.
    int CreateMenu(const Text& name);
    // Before the created menu at index (after the last at their count): E_INVALIDARG past that.
    int AddMenu(int index, const Text& name, const Text& label, const ConstRCPtr<LMenuDescriptor>& menu);
    // Before the created menu named nameBefore (at the end for an empty name); the new menu's
    // index, E_INVALIDARG when nameBefore names no created menu.
    int InsertMenu(const Text& nameBefore, const Text& name, const Text& label,
                   const ConstRCPtr<LMenuDescriptor>& menu);
    // Empty past the end.
    Text GetMenuName(int index) const;
    // Of the created menus only, the last match; -1 when none.
    int IndexOfMenu(const Text& name) const;
    // In child order, skin menus included.
    RCPtr<LComboMenu> GetComboMenu(int k) const;
    int CountComboMenus() const;
    // Children the bars have looked at to find their menus.
    static std::uint64_t GetMenuSteps();
    // Focus back to the control that had it before the bar took it, when that one is still in a
    // window. 1 when there is none.
    int RestoreFocus();

    const ConstRCPtr<LControl>& GetSavedFocusControl() const { return m_SavedFocus; }
    int GetSkinMenuCount() const { return m_SkinMenuCount; }

private:
    // The bar's menus in child order, found in one walk: building, rebuilding or attaching a bar
    // of n menus looks at each child a fixed number of times, not once per menu.
    std::vector<LComboMenu*> ComboMenus() const;
    int CountCreatedMenus() const { return CountComboMenus() - m_SkinMenuCount; }
    // CreateMenu given the bar's menus as they stand: the new one is placed after the last of them,
    // unless it is the first created after a skin template, which keeps the template's position.
    int MakeMenu(const Text& name, const std::vector<LComboMenu*>& menus, RCPtr<LComboMenu>& made);
    // Its text, and its pop-up's items when given.
    static void Fill(LComboMenu& combo, const Text& text, const ConstRCPtr<LMenuDescriptor>& menu);
    // The new menu is made last, then the contents move right to free position.
    int InsertAt(int position, const Text& name, const Text& label, const ConstRCPtr<LMenuDescriptor>& menu);
    // One of the bar's menus: a focus root whose pop-up asks the bar for its items' states.
    void AdoptMenu(LComboMenu& menu);
    // The root window's posting receiver; null outside a window.
    RCPtr<LNotificationReceiver> WindowReceiver() const;
    // Its pop-up sends its commands to receiver, the root window's, once the bar has one.
    void ConnectToRootWindow(LComboMenu& menu, const RCPtr<LNotificationReceiver>& receiver) const;

    ConstRCPtr<LControl> m_SavedFocus;
    ConstRCPtr<LControlDescriptor> m_Template;
    // What the bar's menus were given for their commands: the receiver of the window last entered.
    RCPtr<LNotificationReceiver> m_CommandReceiver;
    std::int32_t m_SkinMenuCount = 0;
    bool m_TemplateFromSkin = false;
};
} // namespace OV
