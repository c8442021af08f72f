#pragma once

// A button-like drop-down whose drop-down part is the pop-up menu "popupMenu" of its skin entry.
// A press opens the menu and can be dragged into it and released on an item; while one combo
// menu of a row has its menu open, the pointer entering a sibling moves the open menu there.
// Without a "popupMenu" the control has no drop-down: Initialize answers E_FAIL and it never
// opens. User-interface thread only.

#include "ovframework/Controls/DropDownControl.h"

namespace OV
{
class LPopupMenu;

class LComboMenu : public LDropDownControl
{
public:
    // Looks.
    static constexpr int kLookNormal = 0;
    static constexpr int kLookPointerOver = 1;
    static constexpr int kLookOpen = 2;
    static constexpr int kLookDisabled = 3;

    LComboMenu(const ConstRCPtr<LControl>& parent, const Text& name);

    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int Initialize() override;
    int OnCreated() override;
    bool IsDroppedDown() const override;
    // E_FAIL without a pop-up.
    int ShowDropDown(bool show) override;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // Null when the child is missing or not a pop-up menu.
    RCPtr<LPopupMenu> GetPopupMenu() const;
    // The last combo menu among the parent's children whose menu is open, this one included.
    RCPtr<LComboMenu> FindOpenSibling() const;

private:
    int OnPopupVisibilityChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification);
    int OnPopupItemActivated(const ConstRCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification);
    void SelectClosedLook();

    RCPtr<LNotificationHandler<LComboMenu>> m_ComboMenuHandlers;
    // The pop-up's X as the skin places it, in this control's coordinates.
    double m_PopupOffset = 0.0;
    // Where the left button went down, in the pop-up's coordinates.
    PointT<double> m_MenuPressPoint;
};
} // namespace OV
