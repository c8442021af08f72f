#pragma once

// A combo box whose drop-down list is a checked list box: every entry carries a check state and
// an icon. The optional "checkBox" beside the text shows the chosen entry's state and icon, and
// the looks from 7 on tell that at least one entry is checked. Created for
// "Framework.CheckedComboBox" and "Framework.ComboBoxWithIcons". User-interface thread only.

#include "ovframework/Controls/ComboBox.h"

namespace OV
{
class LBitmap;
class LCheckedListBox;

class LCheckedComboBox : public LComboBox
{
public:
    LCheckedComboBox(const ConstRCPtr<LControl>& parent, const Text& name);

    // E_FAIL unless "listBox" is a checked list box.
    int Initialize() override;
    int OnCreated() override;
    int SetItemCount(int count) override;
    // The check box shows the entry's state and icon before the combo box chooses it.
    int SetSelection(int index) override;
    // The combo box's look, plus 7 while any entry is checked.
    int ComputeLookIndex() override;

    // A display-only check box takes no pointer input, so presses reach the combo box.
    void SetCheckBoxDisplayOnly(bool displayOnly);
    bool IsCheckBoxDisplayOnly() const { return m_CheckBoxDisplayOnly; }
    const RCPtr<LCheckedListBox>& GetCheckedList() const { return m_CheckedList; }

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    int OnItemCheckChange(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification);
    // On every look the check box has, from the last to the first.
    void ShowCheckBoxIcon(const ConstRCPtr<LBitmap>& icon);

    RCPtr<LNotificationHandler<LCheckedComboBox>> m_CheckedComboHandlers;
    RCPtr<LCheckedListBox> m_CheckedList;
    bool m_CheckBoxDisplayOnly = false;
};
} // namespace OV
