#pragma once

// A list whose items carry a check state and an icon, shown by the "checkBox" of each item
// control. With auto check the check boxes toggle themselves and the list reports the new state
// ("NID_ITEM_CHECK_CHANGE"); without it the list only reports the click
// ("NID_ITEM_CHECKBOX_CLICKED") and the owner decides. A skin giving a fourth look declares
// shared icons as its parts; their check boxes then only show icons. User-interface thread only.

#include "ovframework/Controls/ListBox.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"

#include <vector>

namespace OV
{
class LButton;
class LCheckedListBoxItem;

class LCheckedListBox : public LListBox
{
public:
    struct CheckItemRecord
    {
        ItemRecord item;
        bool checked = false;
        // Used when the list has no shared icons.
        ConstRCPtr<LBitmap> icon;
    };

    LCheckedListBox(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LCheckedListBox() override;

    int Initialize() override;
    int GetItemCount() const override;
    // The list's, then the checked count is recounted.
    int SetItemCount(int count) override;
    int CreateItemControls() override;
    int UpdateItemControl(int index, int& slot) override;
    int SwapItems(int a, int b) override;
    ItemRecord& GetItem(int index) override;
    int InsertItemRecord(int index) override;
    int EraseItemRecord(int index) override;

    virtual int SetAutoCheck(bool autoCheck);
    virtual int CountCheckedItems();
    // No range check.
    virtual CheckItemRecord& GetCheckItem(int index);

    bool IsItemChecked(int index) const;
    // Raises no notification.
    void SetItemChecked(int index, bool checked);
    // The shared icon of the item's turn, else its own; empty out of range.
    ConstRCPtr<LBitmap> GetItemIcon(int index) const;
    // The item control of a slot as a checked item; empty out of range or for another kind.
    RCPtr<LCheckedListBoxItem> GetItemControl(int slot) const;
    void SetCheckBoxesDisplayOnly(bool displayOnly);
    bool IsCheckBoxesDisplayOnly() const { return m_CheckBoxesDisplayOnly; }
    bool IsAutoCheck() const { return m_AutoCheck; }
    int GetSharedIconCount() const { return static_cast<int>(m_Icons.size()); }
    void SetCheckBoxVisible(const RCPtr<LControl>& itemControl, bool visible);
    void SetCheckBoxValue(const RCPtr<LControl>& itemControl, bool checked);
    void SetCheckBoxIcon(const RCPtr<LControl>& itemControl, const ConstRCPtr<LBitmap>& bitmap);

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    OVRESULT ReleaseInternalReferences() override;

    // Number of checked items; read by the owners of drop-down check lists.
    std::int32_t m_CheckedCount = 0;

protected:
    // Derived lists wire their own handlers.
    virtual void WireCheckBox(const RCPtr<LButton>& checkBox);

private:
    int OnCheckBoxValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);
    int OnCheckBoxClicked(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification);
    // Both handlers: the item the check box's row shows, after storing its state and selecting it.
    int ReportCheckBox(const ConstRCPtr<LNotificationDistributor>& sender, const WCHAR* id);
    // Sets the check box's value without the list hearing it as the user's toggle.
    void SetCheckBoxValueQuietly(const RCPtr<LButton>& checkBox, double value);
    void LoadSharedIcons();
    // Through GetCheckItem, so that derived lists keeping their own records are read.
    const CheckItemRecord& CheckItemAt(int index) const
    {
        return const_cast<LCheckedListBox*>(this)->GetCheckItem(index);
    }

    RCPtr<LNotificationHandler<LCheckedListBox>> m_CheckedListHandlers;
    Array<CheckItemRecord> m_CheckItems;
    bool m_CheckBoxesDisplayOnly = false;
    bool m_AutoCheck = true;
    std::vector<ConstRCPtr<LBitmap>> m_Icons;
};
} // namespace OV
