#pragma once

// A tree shown as an indented checked list. Every record knows its parent and the records are
// kept in pre-order (each item followed directly by all its descendants); an item's check box is
// its expander, and an item is hidden exactly when one of its ancestors is collapsed. Items
// added through the list's operations are collapsed top-level items; SetItemParent builds the
// tree. User-interface thread only.

#include "ovframework/Controls/CheckedListBox.h"

namespace OV
{
class LTreeView : public LCheckedListBox
{
public:
    struct TreeItemRecord
    {
        CheckItemRecord checkItem;
        // -1 for a top-level item.
        std::int32_t parent = -1;
    };

    LTreeView(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LTreeView() override;

    void OnTimer() override;
    int Initialize() override;
    int GetItemCount() const override;
    // Removes the item's whole subtree.
    int RemoveItem(int index) override;
    // A tree keeps its own order: false, nothing sorted.
    bool SortAllItems() override;
    // E_NOTIMPL.
    int SortItems(int start, int count) override;
    int UpdateItemControl(int index, int& slot) override;
    // Whole records, parent indices included; other records are not renumbered.
    int SwapItems(int a, int b) override;
    ItemRecord& GetItem(int index) override;
    CheckItemRecord& GetCheckItem(int index) override;
    int InsertItemRecord(int index) override;
    // E_INVALIDARG out of range; erases the record's descendants with it.
    int EraseItemRecord(int index) override;

    // Makes the item (with its subtree) the last child of parent, or a top-level item for a
    // negative parent; answers its new index, or index unchanged when nothing moved.
    virtual int SetItemParent(int index, int parent);
    // -1 out of range.
    virtual int GetParent(int index) const;
    // Number of ancestors; 0 out of range.
    virtual int GetDepth(int index) const;
    // 0 out of range.
    virtual int CountDescendants(int index) const;
    // No range check.
    virtual TreeItemRecord& GetTreeRecord(int index);
    virtual int UpdateDescendantVisibility(int index);

    // Whether a is a proper ancestor of b; false when either is out of range.
    bool IsAncestor(int a, int b) const;
    void ExpandItem(int index);

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    OVRESULT ReleaseInternalReferences() override;

protected:
    void WireCheckBox(const RCPtr<LButton>& checkBox) override;

private:
    int OnCheckBoxValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);
    int OnCheckBoxClicked(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification);
    // Both handlers: stores the check box's state, shows or hides the descendants, selects the item
    // and reports id.
    int ApplyCheckBox(const ConstRCPtr<LNotificationDistributor>& sender, const WCHAR* id, bool countChecked);
    bool HasCollapsedAncestor(int index) const;
    const TreeItemRecord& RecordAt(int index) const
    {
        return m_TreeItems.ElementAt(static_cast<unsigned>(index));
    }

    RCPtr<LNotificationHandler<LTreeView>> m_TreeHandlers;
    Array<TreeItemRecord> m_TreeItems;
    // Set while an item control is filled: its check box changes are not the user's.
    bool m_Updating = false;
};
} // namespace OV
