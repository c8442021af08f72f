/*
 * Keeps a tree in the index space of a flat list: the overridden accessors lead the list to
 * m_TreeItems, where each record names its parent by index. Insertion, erasure and SetItemParent
 * therefore renumber parents when positions shift. Depth, descendant and visibility queries rely
 * on parents standing before their children and subtrees being contiguous. A check box change goes
 * from Receive through m_TreeHandlers to ApplyCheckBox, which stores it, recomputes the hidden
 * flags, refreshes the controls and then notifies listeners.
 */
#include "ovframework/Controls/TreeView.h"

#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/IndexedDataParam.h"
#include "ovframework/Controls/TreeViewItem.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/notification/Notification.h"

#include <algorithm>
#include <vector>

namespace OV
{
namespace
{
constexpr const WCHAR* kValueChange = u"NID_VALUE_CHANGE";
constexpr const WCHAR* kLeftClick = u"NID_LEFT_CLICK";
} // namespace

LTreeView::LTreeView(const ConstRCPtr<LControl>& parent, const Text& name) : LCheckedListBox(parent, name) {}

LTreeView::~LTreeView()
{
    m_TreeHandlers = nullptr;
}

void LTreeView::OnTimer()
{
    UnsubscribeIdle();
}

int LTreeView::Initialize()
{
    // Made first: the list's initialization already creates item controls to wire.
    m_TreeHandlers = new LNotificationHandler<LTreeView>(this);
    return LCheckedListBox::Initialize();
}

int LTreeView::GetItemCount() const
{
    return m_TreeItems.GetCount();
}

LListBox::ItemRecord& LTreeView::GetItem(int index)
{
    return GetTreeRecord(index).checkItem.item;
}

LCheckedListBox::CheckItemRecord& LTreeView::GetCheckItem(int index)
{
    return GetTreeRecord(index).checkItem;
}

LTreeView::TreeItemRecord& LTreeView::GetTreeRecord(int index)
{
    return m_TreeItems.ElementAt(static_cast<unsigned>(index));
}

int LTreeView::InsertItemRecord(int index)
{
    const int result = m_TreeItems.InsertAt(static_cast<unsigned>(index), TreeItemRecord());
    if (result < 0)
    {
        return result;
    }
    // The records after it moved down by one: so did the parents they name.
    for (int i = index + 1; i < GetItemCount(); ++i)
    {
        // Inserting at 2 turns parent 2 into 3 and leaves 1 and -1 alone. Records before index
        // need no visit, as their parents precede them.
        std::int32_t& parent = GetTreeRecord(i).parent;
        parent += parent >= index ? 1 : 0;
    }
    return result;
}

// The loop runs from the back so that later records already carry new indices when the recursion
// looks for children of i. With parents -1, 0, 1, erasing 0 leaves 0, 1: the second becomes 0,
// then the first matches and its own erasure takes the other along.
int LTreeView::EraseItemRecord(int index)
{
    if (index < 0 || index >= GetItemCount())
    {
        return E_INVALIDARG;
    }
    TreeItemRecord removed;
    const int result = m_TreeItems.RemoveItem(static_cast<unsigned>(index), removed);
    if (result < 0)
    {
        return result;
    }
    if (removed.checkItem.checked)
    {
        --m_CheckedCount;
    }
    // Parents name old indices: the children of index still name it, later parents are one high.
    for (int i = GetItemCount() - 1; i >= index; --i)
    {
        const std::int32_t parent = GetTreeRecord(i).parent;
        if (parent == index)
        {
            EraseItemRecord(i);
        }
        else if (parent > index)
        {
            --GetTreeRecord(i).parent;
        }
    }
    return 0;
}

int LTreeView::RemoveItem(int index)
{
    if (index < 0 || index >= GetItemCount())
    {
        return E_INVALIDARG;
    }
    // Leaves first, so that the list shifts its anchor and caret once per erased record.
    for (int last = index + CountDescendants(index); last > index; --last)
    {
        // Going from the back keeps the indices still to be removed valid: item 2 with three
        // descendants goes as 5, 4, 3, 2.
        LCheckedListBox::RemoveItem(last);
    }
    return LCheckedListBox::RemoveItem(index);
}

bool LTreeView::SortAllItems()
{
    return SortItems(0, GetItemCount()) >= 0;
}

int LTreeView::SortItems(int, int)
{
    return E_NOTIMPL;
}

int LTreeView::SwapItems(int a, int b)
{
    std::swap(GetTreeRecord(a), GetTreeRecord(b));
    return 0;
}

int LTreeView::GetParent(int index) const
{
    return index >= 0 && index < GetItemCount() ? RecordAt(index).parent : -1;
}

int LTreeView::GetDepth(int index) const
{
    if (index < 0 || index >= GetItemCount())
    {
        return 0;
    }
    // Parents precede their children; a chain that does not descend is broken and ends here.
    int depth = 0;
    for (int parent = RecordAt(index).parent; parent >= 0 && parent < index; parent = RecordAt(parent).parent)
    {
        ++depth;
        index = parent;
    }
    return depth;
}

// Counts the unbroken run of deeper records after index, which is the subtree as long as pre-order
// holds. Depths 0, 1, 2, 1, 0 give 3 for item 0 and 1 for item 1.
int LTreeView::CountDescendants(int index) const
{
    if (index < 0 || index >= GetItemCount() - 1)
    {
        return 0;
    }
    const int depth = GetDepth(index);
    int count = 0;
    while (index + count + 1 < GetItemCount() && GetDepth(index + count + 1) > depth)
    {
        ++count;
    }
    return count;
}

bool LTreeView::IsAncestor(int a, int b) const
{
    if (a < 0 || b < 0 || a >= GetItemCount() || b >= GetItemCount())
    {
        return false;
    }
    for (int parent = RecordAt(b).parent; parent >= 0 && parent < b; parent = RecordAt(parent).parent)
    {
        if (parent == a)
        {
            return true;
        }
        b = parent;
    }
    return false;
}

// The item's own checked flag plays no part. There is no range test, so index must be valid.
bool LTreeView::HasCollapsedAncestor(int index) const
{
    for (int parent = RecordAt(index).parent; parent >= 0 && parent < index; parent = RecordAt(parent).parent)
    {
        if (!RecordAt(parent).checkItem.checked)
        {
            return true;
        }
        index = parent;
    }
    return false;
}

// Pre-order lets the loop stop at the first record outside the subtree. Testing the whole ancestor
// chain keeps children of a collapsed inner item hidden when an outer one expands.
int LTreeView::UpdateDescendantVisibility(int index)
{
    for (int i = index + 1; i < GetItemCount() && IsAncestor(index, i); ++i)
    {
        SetItemHidden(i, HasCollapsedAncestor(i));
    }
    return 0;
}

void LTreeView::ExpandItem(int index)
{
    if (index < 0 || index >= GetItemCount())
    {
        return;
    }
    const int slot = GetItemControlIndex(index);
    const RCPtr<LButton> checkBox =
        slot >= 0 ? GetCheckBoxButton(ConstRCPtr<LControl>(LListBox::GetItemControl(slot)))
                  : RCPtr<LButton>();
    // Only an auto-check box hears its own value change as the user's.
    if (checkBox && IsAutoCheck() && checkBox->GetValue() < 0.5)
    {
        // The value change comes back through OnCheckBoxValueChange, which stores the state and
        // updates the list, so the steps below are skipped.
        checkBox->SetValue(1.0);
        return;
    }
    SetItemChecked(index, true);
    UpdateDescendantVisibility(index);
    RefreshItemControls(index);
    UpdateClientExtent();
}

// Works out the new order as a list of old indices, then rewrites the records and stored indices
// from it. With items 0, 1, 2 (child of 1) and 3, moving 1 under 3 gives the order 0, 3, 1, 2:
// item 1 lands at 2, its child names 2 as parent, and 2 is answered.
int LTreeView::SetItemParent(int index, int parent)
{
    const int count = GetItemCount();
    parent = std::max(parent, -1);
    // A move under the item itself or its own descendant would close a loop. An item already under
    // parent keeps its place among its siblings, and item 0 is not moved.
    if (index <= 0 || index >= count || index == parent || parent >= count || GetParent(index) == parent ||
        IsAncestor(index, parent))
    {
        return index;
    }
    const int last = index + CountDescendants(index);
    // Every other record in order, then the moved block after the new parent's subtree.
    std::vector<int> order;
    order.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        if (i < index || i > last)
        {
            order.push_back(i);
        }
    }
    auto at = order.end();
    if (parent >= 0)
    {
        // The guard above kept parent out of the moved block, so it is found. IsAncestor still
        // reads the old records, which suits the old indices in order.
        at = std::find(order.begin(), order.end(), parent) + 1;
        while (at != order.end() && IsAncestor(parent, *at))
        {
            ++at;
        }
    }
    std::vector<int> block;
    for (int i = index; i <= last; ++i)
    {
        block.push_back(i);
    }
    order.insert(at, block.begin(), block.end());

    std::vector<int> newIndex(static_cast<size_t>(count));
    std::vector<TreeItemRecord> records;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        newIndex[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
        // Copied, since writing straight into the array would overwrite records still to be read.
        records.push_back(GetTreeRecord(order[static_cast<size_t>(i)]));
    }
    auto renumber = [&newIndex](int old) { return old >= 0 ? newIndex[static_cast<size_t>(old)] : -1; };
    for (TreeItemRecord& record : records)
    {
        record.parent = renumber(record.parent);
    }
    const int moved = newIndex[static_cast<size_t>(index)];
    const int newParent = renumber(parent);
    // Renumbering kept the links inside the block; its root still names the old parent until here.
    records[static_cast<size_t>(moved)].parent = newParent;
    for (int i = 0; i < count; ++i)
    {
        GetTreeRecord(i) = records[static_cast<size_t>(i)];
    }
    m_Anchor = renumber(m_Anchor);
    m_Caret = renumber(m_Caret);

    if (newParent >= 0)
    {
        if (CountDescendants(newParent) > 0)
        {
            ExpandItem(newParent);
        }
        // Hidden flags travelled with the records and reflect the old ancestors, so they are
        // computed again.
        UpdateDescendantVisibility(newParent);
    }
    else
    {
        // UpdateDescendantVisibility leaves out the item it is given, so the moved one, now
        // without ancestors, is shown here.
        SetItemHidden(moved, false);
        UpdateDescendantVisibility(moved);
    }
    // An item that lost its only child or gained its first stands directly before that child, and
    // its box must change its enabled state; hence the step back by one. Old index 1 and new index
    // 2 give 0.
    RefreshItemControls(std::max(0, std::min(index, moved) - 1));
    UpdateClientExtent();
    return moved;
}

// The auto-check mode, read here at wiring, decides whether the box is heard through value changes
// or clicks. A failed registration throws through CheckResult.
void LTreeView::WireCheckBox(const RCPtr<LButton>& checkBox)
{
    if (!checkBox || !m_TreeHandlers)
    {
        return;
    }
    checkBox->SetDisplayOnly(IsCheckBoxesDisplayOnly());
    checkBox->SetAutoValueSet(IsAutoCheck());
    RCPtr<LNotificationDistributor> distributor(checkBox);
    CheckResult(IsAutoCheck()
                    ? m_TreeHandlers->AddHandler(&LTreeView::OnCheckBoxValueChange, distributor, kValueChange)
                    : m_TreeHandlers->AddHandler(&LTreeView::OnCheckBoxClicked, distributor, kLeftClick),
                "OV::LTreeView::CreateItemControls", "Controls\\TreeView", 214);
}

int LTreeView::UpdateItemControl(int index, int& slot)
{
    m_Updating = true;
    const int result = LCheckedListBox::UpdateItemControl(index, slot);
    if (result == 0 && slot >= 0 && index < GetItemCount())
    {
        const RCPtr<LListBoxItem> control = LListBox::GetItemControl(slot);
        if (const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(control)))
        {
            // A leaf has nothing to expand, so its box is disabled.
            checkBox->SetEnabled(CountDescendants(index) > 0);
        }
        if (auto* item = dynamic_cast<LTreeViewItem*>(control.Get()))
        {
            item->SetIndent(GetDepth(index));
        }
    }
    m_Updating = false;
    return result;
}

int LTreeView::ApplyCheckBox(const ConstRCPtr<LNotificationDistributor>& sender, const WCHAR* id,
                             bool countChecked)
{
    if (m_Updating)
    {
        return 1;
    }
    const auto* checkBox = dynamic_cast<const LControl*>(sender.Get());
    const int item = checkBox != nullptr ? GetItemIndexForControl(checkBox->GetParent().Get()) : -1;
    if (item < 0 || item >= GetItemCount())
    {
        return 1;
    }
    // Send may run listeners that let go of the list; this reference keeps it alive until the
    // method ends.
    RCPtr<LControl> self(this);
    const double value = checkBox->GetValue();
    const bool checked = value >= 0.5;
    CheckItemRecord& record = GetCheckItem(item);
    if (countChecked && record.checked != checked)
    {
        m_CheckedCount += checked ? 1 : -1;
    }
    // Stored before the visibility pass, which reads this flag through HasCollapsedAncestor.
    record.checked = checked;
    UpdateDescendantVisibility(item);
    RefreshItemControls(item);
    UpdateClientExtent();
    SelectItems(item, item, true);
    Send(LNotification::Create(id, RCPtr<LRefCountedObject>(CreateIndexedDataWithValueParam(
                                       RCPtr<LRefCountedObject>(), item, value))));
    return 1;
}

int LTreeView::OnCheckBoxValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                     const ConstRCPtr<LNotification>&)
{
    return ApplyCheckBox(sender, u"NID_ITEM_CHECK_CHANGE", true);
}

int LTreeView::OnCheckBoxClicked(const ConstRCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>&)
{
    return ApplyCheckBox(sender, u"NID_ITEM_CHECKBOX_CLICKED", false);
}

void LTreeView::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_TreeHandlers && m_TreeHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LCheckedListBox::Receive(sender, notification);
}

int LTreeView::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_TreeHandlers)
    {
        m_TreeHandlers->RemoveHandler(distributor, id);
    }
    return LCheckedListBox::OnRegistrationDropped(distributor, id);
}

OVRESULT LTreeView::ReleaseInternalReferences()
{
    // WireCheckBox, Receive and OnRegistrationDropped test for null, so calls arriving after this
    // still pass.
    m_TreeHandlers = nullptr;
    return LCheckedListBox::ReleaseInternalReferences();
}
} // namespace OV
