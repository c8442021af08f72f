#pragma once

// The framework's list: a scroll view showing a vertical list of item records through small
// item controls, with a single selection (anchor and caret), hover feedback, keys, sorting and
// notifications to its parent. Item controls are either cloned from a "templateItem" into a
// pool only as large as the view (reused while scrolling) or fixed "item%d" children. Combo
// boxes drop one down in hover-tracking mode. User-interface thread only.

#include "ovframework/ControlBase/ScrollView.h"
#include "ovframework/ObjectBase/TaggableObject.h"
#include "ovframework/Utilities/Storage/Array.h"

#include <cstdint>
#include <vector>

namespace OV
{
class LListBoxItem;
class LStringTable;

class LListBox : public LScrollView
{
public:
    struct ItemRecord
    {
        // The item's text is the object's ToString; none gives the empty text.
        ConstRCPtr<LTaggableObject> data;
        // Selected at 0.5 or more.
        double value = 0.0;
        bool highlight = false;
        bool separator = false;
        // Takes no row and no item control.
        bool hidden = false;
    };

    LListBox(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LListBox() override;

    // LControl and LScrollView
    void EndLookChange() override;
    void ScrollClientArea(PointT<double> oldOffset, PointT<double> newOffset) override;
    int InvalidateChild(const ConstRCPtr<LControl>& child) override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    void OnChildRemoved(const RCPtr<LControl>& child, int index) override;
    int BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    void OnLeftButtonUp(const ConstRCPtr<LMouseButtonParam>& param) override;
    void OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param) override;
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    int Initialize() override;
    int AddSubControl(const RCPtr<LControl>& child,
                      const ConstRCPtr<LControlDescriptor>& descriptor) override;
    void OnScrollAxisChanged(int vertical) override;

    // Added virtual operations. GetItemCount, GetItem, InsertItemRecord and EraseItemRecord are
    // the only access to the records: classes with larger records override the four together.
    virtual int GetItemCount() const;
    // count, or the negated count reached when an insertion failed.
    virtual int SetItemCount(int count);
    // The new count; E_INVALIDARG out of range.
    virtual int RemoveItem(int index);
    // 1 when empty, E_FAIL when a record could not be erased.
    virtual int RemoveAllItems();
    virtual bool SortAllItems();
    // Measures an item control (template or first fixed item): text margin, item height.
    virtual int LayoutItems(const RCPtr<LControl>& itemControl);
    virtual void OnSelectionChanged();
    virtual void OnItemActivated();
    // -1 when the control is not one of the item controls.
    virtual int GetItemIndexForControl(const LControl* itemControl) const;
    // The caller refreshes the item controls and the client extent afterwards.
    virtual int SetItemHidden(int index, bool hidden);
    // Clones one more item control from the template.
    virtual int CreateItemControls();
    // Shows item index (past the end: an empty, disabled row) in its control; slot gets the
    // control's slot, -1 when the item is not shown (answer 1).
    virtual int UpdateItemControl(int index, int& slot);
    virtual int GetItemControlIndex(int index) const;
    virtual int GetItemTextWidth(int index) const;
    virtual int GetContentHeight() const;
    virtual bool IsItemSelectable(int index) const;
    // No range check.
    virtual int SwapItems(int a, int b);
    virtual int SortItems(int start, int count);
    // No range check.
    virtual ItemRecord& GetItem(int index);
    virtual int InsertItemRecord(int index);
    virtual int EraseItemRecord(int index);

    // Item model.
    // index, or a negative result when the record could not be inserted.
    int InsertItem(int index, const ConstRCPtr<LTaggableObject>& data);
    int SetItemData(int index, const ConstRCPtr<LTaggableObject>& data);
    int SetItem(int index, const ConstRCPtr<LTaggableObject>& data, double value, bool highlight,
                bool separator);
    const ItemRecord& GetItemOrEmpty(int index) const;
    Text GetItemDisplayText(int index) const;
    double GetItemValue(int index) const;
    // Raises no notification.
    int SetItemValue(int index, double value);
    bool GetItemHighlight(int index) const;
    int SetItemHighlight(int index, bool highlight);
    int SetItemSeparator(int index, bool separator);
    bool IsItemHidden(int index) const;
    // Entry "ITEM.n" gives item n; the numbers may leave gaps, which become empty items, but at
    // most kMaxStringTableGap items beyond the table's own entries: a larger number is ignored.
    static constexpr int kMaxStringTableGap = 256;
    int LoadItemsFromStringTable(const ConstRCPtr<LStringTable>& table);

    // Selection. last -1 means first; E_INVALIDARG when first is out of range, else first.
    int SelectItems(int first, int last, bool replace);
    int DeselectItem(int index);
    void ClearSelection();
    bool IsItemSelected(int index) const;
    int GetSelectedCount() const { return m_SelectedCount; }
    // Valid until the next call.
    const Array<std::uint32_t>& GetSelectedIndices();
    // -1 when none matches; an item without data never matches.
    int SelectItemByText(const Text& text, int after, bool caseSensitive);
    int FindItemByText(const Text& text, bool caseSensitive) const;
    void ActivateItem(int index);

    // Item controls and geometry.
    RCPtr<LListBoxItem> GetItemControl(int slot) const;
    int GetItemControlCount() const { return static_cast<int>(m_ItemControls.size()) - m_ItemControlHoles; }
    // The pool never grows beyond this many rows, more than any screen shows at once: a list sized
    // millions of pixels tall must not make a control for each row of its height.
    static constexpr int kMaxItemControls = 256;
    RectT<double> GetItemRect(int index) const;
    // point in the list's coordinates; -1 outside the client area, past the end or over no row.
    int HitTestItem(PointT<int> point) const;
    int SetItemHover(int index, bool hover);
    int SelectItemLook(int index, int look);
    int RefreshItemControls(int from);
    void RefreshItemText(int index);
    int ScrollItemIntoView(int index);
    int UpdateClientExtent();
    int FitHeightToContent(double height);
    int FitWidthToContent(double width);
    int SnapHeightToItems();
    int SetHoverTracking(bool hoverTracking);
    bool IsHoverTracking() const { return m_HoverTracking; }
    int GetTopItem() const { return m_TopItem; }
    std::int32_t GetItemHeight() const { return m_ItemHeight; }
    int GetWidestItemWidth() const { return m_WidestItemWidth; }
    int EnsureItemControls();
    // True once for the item control whose press moved the capture to the row control that now
    // shows the pressed item; that control then takes no capture of its own.
    bool TakeHandedOffCapture(const LControl* itemControl);
    // Process-wide: the items and item-control slots the lists step over to map between items,
    // rows and the controls that show them, and to keep their table of item controls.
    static std::uint64_t GetItemSteps();

    // LNotificationReceiver
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    OVRESULT ReleaseInternalReferences() override;

    // The current item, read by drop-down owners; -1 when none.
    std::int32_t m_Anchor = -1;
    std::int32_t m_Caret = -1;
    // Always false: every click and arrow selects one item. Derived lists read it.
    bool m_MultipleSelection = false;

protected:
    const RCPtr<LNotificationHandler<LListBox>>& GetListHandlers() const { return m_ListHandlers; }
    const ConstRCPtr<LControlDescriptor>& GetTemplate() const { return m_Template; }
    // The registrations every item control carries, and the flags it takes from the list.
    void AdoptItemControl(const RCPtr<LListBoxItem>& item);
    void RaiseSelectionChange();

private:
    int OnItemMouseDown(const ConstRCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification);
    int OnItemHoverChange(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification);
    int OnItemLeftDragChange(const ConstRCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification);
    void SendItemConditions(const WCHAR* id, const LControl& itemControl,
                            const ConstRCPtr<LNotification>& notification);
    // The capture follows an item that moved to another control while it was pressed.
    void FollowPressedItem(const LControl* pressed, int item, int button, PointT<int> point);

    // The item reached from the top item by stepping over slot visible items, -1 past them all.
    int ItemAtSlot(int slot) const;
    // The row of an item: the number of visible items before it.
    int RowOf(int index) const;
    // The item of a visible row, or the last visible item past them (0 when none).
    int ItemOfRow(int row) const;
    int NearestVisible(int index) const;
    // The item-control table, its holes closed up.
    const std::vector<LListBoxItem*>& ItemControls() const;
    void AppendItemControl(LListBoxItem* item);
    void SetItemControlAt(int slot, LListBoxItem* item);
    void ForgetItemControl(LListBoxItem& item);
    // After the row of slot left from the middle of the column: the later rows take its place.
    void CloseUpRows(int slot);
    // After the fixed row departed left slot: its item goes too, and the later rows move up.
    void CloseUpFixedRows(int slot, const LListBoxItem& departed);
    // After records were erased: hidden ones may have gone with them.
    void RecountHiddenItems();
    std::int32_t VerticalStep() const;
    double VisibleBottom() const;
    int SetWidestItemWidth(int width);
    void RecomputeWidestItemWidth();
    void RefitHeightForHoverTracking();
    bool TemplateExpands() const;
    const ItemRecord& ItemAt(int index) const { return const_cast<LListBox*>(this)->GetItem(index); }

    RCPtr<LNotificationHandler<LListBox>> m_ListHandlers;
    std::int32_t m_TextMargin = 0;
    std::int32_t m_WidestItemWidth = 0;
    Array<ItemRecord> m_Items;
    // The item controls in slot order (each one a child of the list, which knows its place here).
    // A departing control leaves a hole, closed up at the next reading, so controls leaving in any
    // order cost constant amortised moves.
    mutable std::vector<LListBoxItem*> m_ItemControls;
    mutable int m_ItemControlHoles = 0;
    // The items whose hidden flag is set: with none, items, rows and slots map in one step.
    int m_HiddenCount = 0;
    ConstRCPtr<LControlDescriptor> m_Template;
    bool m_HoverTracking = false;
    std::int32_t m_ItemHeight = 14;
    Array<std::uint32_t> m_SelectedIndices;
    std::int32_t m_SelectedCount = 0;
    std::int32_t m_ItemDragThreshold = 1;
    std::int32_t m_TopItem = 0;
    // Rows cloned from the template so far: each takes the next number as its name.
    int m_ItemControlsMade = 0;
    bool m_CreatingItemControls = false;
    bool m_RebuildingList = false;
    bool m_ItemControlsReady = false;
    bool m_BulkUpdate = false;
    const LControl* m_CaptureHandedFrom = nullptr;
};
} // namespace OV
