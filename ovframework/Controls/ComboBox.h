#pragma once

// Shows one chosen entry and drops a list of the entries down below itself, or above when
// below is too small. The list is the required "listBox" part in hover-tracking mode; an
// optional "textBox" part lets the user type an entry. The entries come from the "ITEM."
// attributes or from the owner. User-interface thread only.

#include "ovframework/Controls/DropDownControl.h"

namespace OV
{
class LListBox;
class LTaggableObject;
class LTextBox;

class LComboBox : public LDropDownControl
{
public:
    LComboBox(const ConstRCPtr<LControl>& parent, const Text& name);

    // Selects the entry of that text (ignoring case), or none; 1 when the text was already set.
    int SetText(const Text& text) override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    // Escape the list or the text box left alone closes the list; nothing climbs further.
    void OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key) override;
    int Initialize() override;
    int ApplyAttributes() override;
    int OnCreated() override;
    Text GetToolTipText() const override;
    bool IsDroppedDown() const override;
    int ShowDropDown(bool show) override;

    virtual int SetItemCount(int count);
    // Chooses an entry, -1 none (the text stays); the chosen index, -1 when refused.
    // "NID_SELECTION_CHANGE" only when the index changed.
    virtual int SetSelection(int index);
    // 0 closed ... 6 disabled.
    virtual int ComputeLookIndex();

    // E_INVALIDARG without a list, outside its entries or for no data.
    int SetItemData(int index, const ConstRCPtr<LTaggableObject>& data);
    int SetItemText(int index, const Text& text);
    int ApplyListSizeLimits();

    const RCPtr<LListBox>& GetListBox() const { return m_ListBox; }
    RCPtr<LTextBox> GetTextBox() const;
    int GetSelectedIndex() const { return m_SelectedIndex; }
    int GetInitialSelectedIndex() const { return m_InitialSelectedIndex; }

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    int OnListVisibility(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification);
    int OnItemActivated(const ConstRCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification);
    int OnTextBoxFocus(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification);
    int ForwardTextBoxNotification(const ConstRCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>& notification);
    int OnTextBoxValidated(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    // Places the list below or above, at most as high as the space there allows.
    void PlaceList();
    // The entry whose text equals the shown text, else the first, selected in the list.
    void SelectShownEntry();

    RCPtr<LNotificationHandler<LComboBox>> m_ComboHandlers;
    RCPtr<LListBox> m_ListBox;
    int m_SelectedIndex = -1;
    int m_InitialSelectedIndex = 0;
    // The latest left press, in the coordinates the list is placed in.
    PointT<double> m_LatestPress;
};
} // namespace OV
