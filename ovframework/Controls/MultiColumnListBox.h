#pragma once

// A table made of list boxes: the columns "listboxNoScroll1".. side by side in this panel, with
// optional header buttons "buttonColumnHeader1".. above them. The columns are kept in step as one
// list of rows (hover, selection, vertical scrolling by the panel's bar), and a header click sorts
// all rows by its column's texts, alternately ascending and descending. Column 0 gives the row
// count and the item height; owners keep the columns' item counts equal. User-interface thread
// only.

#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"

#include <vector>

namespace OV
{
class LButton;
class LListBox;

class LMultiColumnListBox : public LPanel
{
public:
    struct ListSortEntry
    {
        std::int32_t index = 0;
        StringT<WCHAR, char> text;
    };

    LMultiColumnListBox(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LMultiColumnListBox() override;

    void ScrollClientArea(PointT<double> oldOffset, PointT<double> newOffset) override;
    int InvalidateChild(const ConstRCPtr<LControl>& child) override;
    RectT<double> GetViewRect() const override;
    // E_FAIL when header buttons are given but their number differs from the columns'.
    int Initialize() override;
    int OnCreated() override;

    // Sorts every row by the texts of column; 0. Throws when the selection handlers cannot be
    // detached or re-attached.
    int PerformSort(int column);

    int GetColumnCount() const { return m_Columns.GetCount(); }
    RCPtr<LListBox> GetColumn(int index) const;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    OVRESULT ReleaseInternalReferences() override;

private:
    int OnColumnItemHoverChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification);
    int OnColumnSelectionChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification);
    int OnColumnItemActivated(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);
    int OnColumnItemDoubleClicked(const ConstRCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification);
    int OnColumnItemRightClick(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification);
    int OnColumnScrollOffsetChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>& notification);
    int OnColumnClientExtentChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>& notification);
    int OnHeaderLeftClick(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification);

    // -1 when sender is none of the columns.
    int FindColumn(const ConstRCPtr<LNotificationDistributor>& sender) const;
    int UpdateClientExtent();
    void ApplyColumnSizeLimits();
    void DockVertically(const RCPtr<LControl>& control);

    RCPtr<LNotificationHandler<LMultiColumnListBox>> m_TableHandlers;
    RCPtrArray<LListBox, 1, 0> m_Columns;
    RCPtrArray<LButton, 1, 0> m_Headers;
    std::vector<bool> m_NextSortAscending;
};
} // namespace OV
