// LListBox: construction, the item model and the item-control pool. Scrolling and geometry are
// in ListBoxLayout.cpp; the selection, pointer and key handling and sorting in
// ListBoxSelection.cpp.

#include "ovframework/Controls/ListBox.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/SkinTemplate.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "win32/Crt.h"

#include <algorithm>
#include <vector>

namespace OV
{
namespace
{
// Tall capitals, descenders and the bar: the height one row needs.
constexpr const WCHAR* kMeasureSample = u"{WXyg|}";
// Keeps the row height and scroll step above zero when the skin measures less than one pixel.
constexpr std::int32_t kDefaultItemHeight = 14;

// One count for all lists: loops and lookups over items and rows add to it, so the cost of an
// operation can be read as the difference of GetItemSteps before and after.
WorkCounter g_ItemSteps;
} // namespace

std::uint64_t LListBox::GetItemSteps()
{
    return g_ItemSteps.Get();
}

LListBox::LListBox(const ConstRCPtr<LControl>& parent, const Text& name) : LScrollView(parent, name) {}

LListBox::~LListBox()
{
    m_Template = nullptr;
    m_ListHandlers = nullptr;
}

// Builds the list in one of two ways. With a template child, rows are made on demand from its
// descriptor and items come from the string table. Without one, children item1, item2 and so on
// are the rows, and each also supplies its own item.
int LListBox::Initialize()
{
    const int result = LScrollView::Initialize();
    if (result < 0)
    {
        return result;
    }
    m_ListHandlers = new LNotificationHandler<LListBox>(this);
    // The list sets its extent itself.
    SetAutoClientExtent(0, 0, 0);
    const RCPtr<LControl> templateControl = FindChild(Text(kItemTemplateName));
    if (templateControl)
    {
        // Kept because the control itself is only measured and then closed; CreateItemControls
        // clones this descriptor for each row.
        m_Template = templateControl->GetDescriptor();
        LayoutItems(templateControl);
        templateControl->Close();
        UpdateScrollBars();
        LoadItemsFromStringTable(GetStringTable());
        // An empty list shows its empty rows too.
        EnsureItemControls();
        return result;
    }
    // The first missing number, or a child of another type, ends the row set: with item1, item2
    // and item4 the list takes two.
    for (int n = 1;; ++n)
    {
        const RCPtr<LControl>& child = FindChild(Text::Format(u"item%d", n));
        RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(child.Get()));
        if (!item)
        {
            break;
        }
        if (n == 1)
        {
            LayoutItems(child);
        }
        AppendItemControl(item.Get());
        if (InsertItemRecord(n - 1) >= 0)
        {
            GetItem(n - 1).data = MakeStringTag(item->GetText());
        }
        AdoptItemControl(item);
    }
    if (GetItemControlCount() > 0)
    {
        RefreshItemControls(0);
        RefitHeightForHoverTracking();
        // Rows take the widest width: measured first, or every fixed row would shrink to nothing.
        RecomputeWidestItemWidth();
        UpdateClientExtent();
    }
    return result;
}

// Routes the row's press, drag and hover notifications to the list and gives the row the list's
// current hover and drag settings. Needs m_ListHandlers, so Initialize makes that first.
void LListBox::AdoptItemControl(const RCPtr<LListBoxItem>& item)
{
    const char* function = "OV::LListBox::AdoptItemControl";
    RCPtr<LNotificationDistributor> distributor(item);
    CheckResult(m_ListHandlers->AddHandler(&LListBox::OnItemMouseDown, distributor, u"NID_MOUSE_DOWN"),
                function, "Controls\\ListBox", 92);
    CheckResult(m_ListHandlers->AddHandler(&LListBox::OnItemLeftDragChange, distributor,
                                           u"NID_LEFT_DRAG_CONDITION_CHANGE"),
                function, "Controls\\ListBox", 93);
    CheckResult(
        m_ListHandlers->AddHandler(&LListBox::OnItemHoverChange, distributor, u"NID_HOVER_CONDITION_CHANGE"),
        function, "Controls\\ListBox", 94);
    item->SetHoverTracking(m_HoverTracking);
    item->SetDragThreshold(m_ItemDragThreshold);
}

// Measures one item control to set the text margin, the row height and the scroll step, then
// restores its text and the list's own limits. The list's minimum width is lifted meanwhile, and
// the control is not kept.
int LListBox::LayoutItems(const RCPtr<LControl>& itemControl)
{
    if (!itemControl || !m_Layout)
    {
        return E_INVALIDARG;
    }
    // Read before the limits change, since lifting the minimum can change the list's width.
    const double width = m_Width;
    LayoutSizeLimit minimum;
    LayoutSizeLimit maximum;
    m_Layout->GetAxisSizeLimits(0, minimum, maximum);
    // The list's own minimum width must not stretch the measured control.
    SetAxisSizeLimits(0, LayoutSizeLimit(), maximum);

    const Text text = itemControl->GetText();
    itemControl->SetText(Text());
    m_TextMargin = RoundToInt(itemControl->GetWidth());
    itemControl->SetText(Text(kMeasureSample));
    m_ItemHeight = RoundToInt(itemControl->GetHeight());
    if (m_ItemHeight < 1)
    {
        m_ItemHeight = kDefaultItemHeight;
    }
    itemControl->SetText(text);

    const RCPtr<LLayoutDescriptor>& itemLayout = itemControl->GetLayout();
    // Rows that widen with their text would let the list shrink to them; its width so far becomes
    // the minimum unless one was already set.
    if (itemLayout && itemLayout->GetTextOverflowXType() == LLayoutDescriptor::kExpand && minimum.abs == 0.0)
    {
        minimum.abs = width;
    }
    SetAxisSizeLimits(0, minimum, maximum);
    const ConstRCPtr<LLayoutDescriptor> own =
        m_Descriptor ? m_Descriptor->GetLayoutDescriptor() : ConstRCPtr<LLayoutDescriptor>();
    if (own)
    {
        SetAxisLayout(0, m_Layout->Position(0), own->Size(0));
    }
    // Every measurement sets the step, so rows and scroll steps always agree.
    SetItemScrolling(true, m_ItemHeight);
    // EnsureItemControls makes no rows until this is set, since it needs a measured height.
    m_ItemControlsReady = true;
    RefitHeightForHoverTracking();
    return 0;
}

void LListBox::EndLookChange()
{
    LScrollView::EndLookChange();
    EnsureItemControls();
    if (m_TopItem < GetItemCount())
    {
        ScrollItemIntoView(m_TopItem);
    }
}

int LListBox::InvalidateChild(const ConstRCPtr<LControl>& child)
{
    const int result = LScrollView::InvalidateChild(child);
    EnsureItemControls();
    return result;
}

void LListBox::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    LScrollView::OnConditionsChanged(param);
    if (!param || !(param->GetChangedConditions() & (kEnabled | kHasFocus)))
    {
        return;
    }
    if (param->GetChangedConditions() & kEnabled)
    {
        // The rows' enabled bit includes the list's, but only a change of visibility reaches
        // children on its own.
        for (int slot = 0; slot < GetItemControlCount(); ++slot)
        {
            if (const RCPtr<LListBoxItem> control = GetItemControl(slot))
            {
                control->UpdateConditions();
            }
        }
    }
    // Look 0 is normal, 1 disabled and 2 focused, with disabled first. A skin with fewer looks
    // falls back to 0.
    int look = !IsEnabled(true) ? 1 : (HasFocus() ? 2 : 0);
    if (look >= GetLookCount())
    {
        look = 0;
    }
    SelectLook(look, true);
}

void LListBox::OnChildRemoved(const RCPtr<LControl>& child, int index)
{
    // A departing item control takes its own slot with it.
    auto* item = dynamic_cast<LListBoxItem*>(child.Get());
    if (item != nullptr && index >= 0)
    {
        // A rebuild drops every row anyway, and a released list only lets its rows go.
        const bool inColumn = m_ListHandlers && !m_RebuildingList && item->m_PlaceInList >= 0;
        int slot = -1;
        if (inColumn)
        {
            ItemControls(); // closes the table's earlier holes, so the row's place is its slot
            slot = item->m_PlaceInList;
        }
        // Taken out of the table before the closing up, so that the slot then names the row that
        // followed.
        ForgetItemControl(*item);
        if (slot >= 0 && !m_Template)
        {
            CloseUpFixedRows(slot, *item);
        }
        else if (slot >= 0 && slot < GetItemControlCount())
        {
            CloseUpRows(slot);
        }
    }
    LScrollView::OnChildRemoved(child, index);
}

// Needs a live row in the slot. Only that one row is hung anew: the rows below it still name the
// row before them and move along. If row 2 of 0 to 4 leaves, old row 3 hangs under row 1 and shows
// the item of slot 2.
void LListBox::CloseUpRows(int slot)
{
    // The row that followed the departed one hangs under the row before it, so the rows after
    // move up a slot; each then shows the item of its new slot.
    const RCPtr<LListBoxItem> row = GetItemControl(slot);
    const RCPtr<LListBoxItem> above = GetItemControl(slot - 1);
    if (row->GetLayout())
    {
        LayoutPosition y = row->GetLayout()->Position(1);
        y.kind = above ? LayoutPosition::kControl : LayoutPosition::kClient;
        y.name = above ? above->GetName() : Text();
        y.rel = above ? 1.0f : 0.0f;
        row->SetAxisLayout(1, y, row->GetLayout()->Size(1));
    }
    RefreshItemControls(ItemAtSlot(slot));
}

void LListBox::CloseUpFixedRows(int slot, const LListBoxItem& departed)
{
    // A fixed row is its item's only row: the item leaves with it. Each later row moves into the
    // place of the slot above, hung under the row before it by the gap that slot had above it, so
    // the skin's spacing stays; the first of them takes the departed row's own place.
    const int count = GetItemControlCount();
    if (slot < count)
    {
        // Edges of the slots from the one above the departed row on, as they were.
        std::vector<RectT<double>> was;
        // Recorded before any row moves, as each new layout can shift the rows hung under it. The
        // departed row is already out of the table, so a row after it is found one slot lower.
        for (int old = std::max(slot - 1, 0); old <= count; ++old)
        {
            const LListBoxItem* row = old < slot ? GetItemControl(old).Get()
                                                 : (old == slot ? &departed : GetItemControl(old - 1).Get());
            was.push_back({0.0, row->GetY(), 0.0, row->GetHeight()});
        }
        const size_t first = slot > 0 ? 1 : 0;
        for (int moved = slot; moved < count; ++moved)
        {
            const RCPtr<LListBoxItem> row = GetItemControl(moved);
            if (!row->GetLayout())
            {
                continue;
            }
            LayoutPosition y = row->GetLayout()->Position(1);
            if (moved == 0 && departed.GetLayout())
            {
                y = departed.GetLayout()->Position(1);
            }
            else if (moved > 0)
            {
                const RectT<double>& above = was[first + static_cast<size_t>(moved - slot) - 1];
                const RectT<double>& place = was[first + static_cast<size_t>(moved - slot)];
                y.kind = LayoutPosition::kControl;
                y.name = GetItemControl(moved - 1)->GetName();
                y.rel = 1.0f;
                // With rows 20 high at 0, 25 and 60, losing the middle one makes the gap 25 - 20 =
                // 5, and the last row lands at 25.
                y.abs = place.y - above.Bottom();
                y.anchor = 0.0f;
            }
            row->SetAxisLayout(1, y, row->GetLayout()->Size(1));
        }
    }
    // The row stands for the item of its own row, the one it shows with the list at its top; a
    // scrolled list shows another item in it. A row past the items takes none.
    if (slot < GetItemCount() - m_HiddenCount)
    {
        RemoveItem(ItemOfRow(slot));
    }
    else
    {
        RefreshItemControls(ItemAtSlot(slot));
    }
}

int LListBox::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    // While set, departing children close nothing up and EnsureItemControls makes no rows. It is
    // cleared before that call below, which would otherwise return at once.
    m_RebuildingList = true;
    // AddSubControl sets it again if the new descriptor has a template; without one the list keeps
    // fixed rows.
    m_Template = nullptr;
    const int result = LScrollView::BuildFromDescriptor(descriptor);
    m_RebuildingList = false;
    EnsureItemControls();
    RefreshItemControls(m_TopItem);
    if (IsBuilt())
    {
        RecomputeWidestItemWidth();
    }
    return result;
}

int LListBox::AddSubControl(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor)
{
    if (child)
    {
        if (!descriptor)
        {
            return 0;
        }
        if (dynamic_cast<LListBoxItem*>(child.Get()) != nullptr)
        {
            const Text& name = child->GetName();
            // The number gives the slot, so item3 goes to slot 2. A name without a number gives 0
            // and takes no slot.
            const int number = name.Left(4) == u"item" ? _wtoi(name.GetString() + 4) : 0;
            const int result = LScrollView::AddSubControl(child, descriptor);
            // The skin change emptied the table with the children; the fixed items take their
            // slots again in order.
            if (number >= 1 && result >= 0)
            {
                auto* item = static_cast<LListBoxItem*>(child.Get());
                // An occupied slot is taken over and the next free one is appended; a number
                // further on would leave a gap and is passed over.
                if (number - 1 < GetItemControlCount())
                {
                    SetItemControlAt(number - 1, item);
                }
                else if (number - 1 == GetItemControlCount())
                {
                    AppendItemControl(item);
                }
            }
            return result;
        }
        return LScrollView::AddSubControl(child, descriptor);
    }
    if (!descriptor || !(descriptor->GetName() == kItemTemplateName))
    {
        return E_FAIL;
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr || !app->GetControlFactory())
    {
        return E_FAIL;
    }
    m_Template = descriptor;
    const RCPtr<LControl> templateControl =
        app->GetControlFactory()->CreateControl(descriptor, RCPtr<LControl>(this));
    if (templateControl)
    {
        LayoutItems(templateControl);
        templateControl->Close();
    }
    return 0;
}

void LListBox::OnScrollAxisChanged(int vertical)
{
    LScrollView::OnScrollAxisChanged(vertical);
    if (vertical == 1 && TemplateExpands())
    {
        // A vertical scroll bar takes width from the rows, so an expanding list has its width
        // fitted again: the bar's width plus the widest item's.
        FitWidthToContent(GetScrollBarExtent().x + m_WidestItemWidth);
    }
}

int LListBox::GetItemCount() const
{
    return m_Items.GetCount();
}

LListBox::ItemRecord& LListBox::GetItem(int index)
{
    return m_Items.ElementAt(static_cast<unsigned>(index));
}

int LListBox::InsertItemRecord(int index)
{
    return m_Items.InsertAt(static_cast<unsigned>(index), ItemRecord());
}

int LListBox::EraseItemRecord(int index)
{
    ItemRecord removed;
    return m_Items.RemoveItem(static_cast<unsigned>(index), removed);
}

// Swaps the records alone. Rows, anchor and caret stay as they are, so a caller that wants the
// change seen refreshes the rows.
int LListBox::SwapItems(int a, int b)
{
    std::swap(GetItem(a), GetItem(b));
    return 0;
}

int LListBox::InsertItem(int index, const ConstRCPtr<LTaggableObject>& data)
{
    if (index < 0 || index > GetItemCount())
    {
        return E_INVALIDARG;
    }
    const int result = InsertItemRecord(index);
    if (result < 0)
    {
        return result;
    }
    // Filled before the refresh, which reads the records. Items from here on moved down one, so
    // their rows are rewritten from this index.
    GetItem(index).data = data;
    EnsureItemControls();
    RefreshItemControls(index);
    UpdateClientExtent();
    const int width = GetItemTextWidth(index);
    if (width > m_WidestItemWidth)
    {
        SetWidestItemWidth(width);
    }
    RefitHeightForHoverTracking();
    return index;
}

// Adds or removes at the end, stopping at the first failure. Answers the count, or minus the count
// reached: asked for 10 and stopped at 7, it answers -7.
int LListBox::SetItemCount(int count)
{
    if (count < 0)
    {
        return E_INVALIDARG;
    }
    if (GetItemCount() == count)
    {
        return count;
    }
    m_BulkUpdate = true;
    while (GetItemCount() < count && InsertItem(GetItemCount(), ConstRCPtr<LTaggableObject>()) >= 0)
    {
    }
    while (GetItemCount() > count && RemoveItem(GetItemCount() - 1) >= 0)
    {
    }
    m_BulkUpdate = false;
    UpdateClientExtent();
    RecomputeWidestItemWidth();
    RefitHeightForHoverTracking();
    return GetItemCount() == count ? count : -GetItemCount();
}

int LListBox::RemoveItem(int index)
{
    if (index < 0 || index >= GetItemCount())
    {
        return E_INVALIDARG;
    }
    // Both this measurement and the deselection need the record, so they come before it is erased.
    const bool wasWidest = m_WidestItemWidth > 0 && GetItemTextWidth(index) >= m_WidestItemWidth;
    DeselectItem(index);
    const int result = EraseItemRecord(index);
    RecountHiddenItems();
    if (result < 0)
    {
        return result;
    }
    // An item before both ends moves them up: removing 3 turns anchor 5 and caret 7 into 4 and 6.
    // Removing 5 or 6 breaks the span between them, and both are dropped.
    if (index < m_Anchor && index < m_Caret)
    {
        --m_Anchor;
        --m_Caret;
    }
    else if (index >= std::min(m_Anchor, m_Caret) && index < std::max(m_Anchor, m_Caret))
    {
        m_Anchor = -1;
        m_Caret = -1;
    }
    const int count = GetItemCount();
    EnsureItemControls();
    RefreshItemControls(index);
    UpdateClientExtent();
    if (wasWidest)
    {
        RecomputeWidestItemWidth();
    }
    RefitHeightForHoverTracking();
    if (count > 0)
    {
        // Keeps the top within the list: with 10 items and top 9, losing the last makes it 8.
        ScrollItemIntoView(std::min(m_TopItem, count - 1));
    }
    return count;
}

int LListBox::RemoveAllItems()
{
    if (GetItemCount() == 0)
    {
        return 1;
    }
    // Scroll position and selection are reset while the records they refer to still exist.
    ScrollItemIntoView(0);
    ClearSelection();
    int result = 0;
    // Backwards, so that the indices still to be erased stay valid.
    for (int i = GetItemCount() - 1; i >= 0; --i)
    {
        if (EraseItemRecord(i) < 0)
        {
            result = E_FAIL;
            break;
        }
    }
    RecountHiddenItems();
    EnsureItemControls();
    RefreshItemControls(0);
    RecomputeWidestItemWidth();
    UpdateClientExtent();
    RefitHeightForHoverTracking();
    return result;
}

int LListBox::SetItemData(int index, const ConstRCPtr<LTaggableObject>& data)
{
    if (index < 0 || index >= GetItemCount())
    {
        return 0;
    }
    // If this text set the widest width, the new one may be narrower and all items must be
    // measured. Otherwise a comparison is enough: at a widest of 80, changing a 30 into 90 just
    // sets 90.
    const bool wasWidest = GetItemTextWidth(index) >= m_WidestItemWidth;
    GetItem(index).data = data;
    RefreshItemText(index);
    if (wasWidest)
    {
        RecomputeWidestItemWidth();
    }
    else
    {
        const int width = GetItemTextWidth(index);
        if (width > m_WidestItemWidth)
        {
            SetWidestItemWidth(width);
        }
    }
    return 0;
}

int LListBox::SetItem(int index, const ConstRCPtr<LTaggableObject>& data, double value, bool highlight,
                      bool separator)
{
    if (index < 0 || index >= GetItemCount())
    {
        return 0;
    }
    ItemRecord& record = GetItem(index);
    // The selected count follows the value as SetItemValue keeps it.
    m_SelectedCount += (value >= 0.5 ? 1 : 0) - (record.value >= 0.5 ? 1 : 0);
    record.data = data;
    record.value = value;
    record.highlight = highlight;
    record.separator = separator;
    RefreshItemText(index);
    return 0;
}

const LListBox::ItemRecord& LListBox::GetItemOrEmpty(int index) const
{
    // One shared record that stands in for every index outside the list, so the reference stays
    // valid and UpdateItemControl can treat rows past the end alike.
    static const ItemRecord kEmpty;
    return index >= 0 && index < GetItemCount() ? ItemAt(index) : kEmpty;
}

LControl::Text LListBox::GetItemDisplayText(int index) const
{
    if (index < 0 || index >= GetItemCount())
    {
        return Text();
    }
    const ConstRCPtr<LTaggableObject>& data = ItemAt(index).data;
    return data ? data->ToString() : Text();
}

double LListBox::GetItemValue(int index) const
{
    return index >= 0 && index < GetItemCount() ? ItemAt(index).value : 0.0;
}

// A value of 0.5 or more counts as selected: going from 0.4 to 0.7 adds one to m_SelectedCount,
// from 0.2 to 0.4 nothing. An item without a row changes only its record.
int LListBox::SetItemValue(int index, double value)
{
    if (index < 0 || index >= GetItemCount())
    {
        return 0;
    }
    ItemRecord& record = GetItem(index);
    const bool was = record.value >= 0.5;
    const bool now = value >= 0.5;
    record.value = value;
    m_SelectedCount += (now ? 1 : 0) - (was ? 1 : 0);
    int slot = -1;
    UpdateItemControl(index, slot);
    return 0;
}

bool LListBox::GetItemHighlight(int index) const
{
    return index >= 0 && index < GetItemCount() && ItemAt(index).highlight;
}

// Answers 1 when set and 0 for a bad index, unlike SetItemHidden, where 0 means changed, 1 already
// so, and a bad index is an error.
int LListBox::SetItemHighlight(int index, bool highlight)
{
    if (index < 0 || index >= GetItemCount())
    {
        return 0;
    }
    GetItem(index).highlight = highlight;
    int slot = -1;
    UpdateItemControl(index, slot);
    return 1;
}

int LListBox::SetItemSeparator(int index, bool separator)
{
    if (index < 0 || index >= GetItemCount())
    {
        return 0;
    }
    GetItem(index).separator = separator;
    int slot = -1;
    UpdateItemControl(index, slot);
    return 1;
}

bool LListBox::IsItemHidden(int index) const
{
    return index >= 0 && index < GetItemCount() && ItemAt(index).hidden;
}

int LListBox::SetItemHidden(int index, bool hidden)
{
    if (index < 0 || index >= GetItemCount())
    {
        return E_INVALIDARG;
    }
    ItemRecord& record = GetItem(index);
    if (record.hidden == hidden)
    {
        return 1;
    }
    record.hidden = hidden;
    // The slot and row lookups take their short path at a count of zero, so this must match the
    // records' flags exactly.
    m_HiddenCount += hidden ? 1 : -1;
    if (!hidden)
    {
        return 0;
    }
    DeselectItem(index);
    // The top item must be visible, since slots are counted from it.
    if (index == m_TopItem)
    {
        const int neighbour = NearestVisible(index);
        if (neighbour >= 0)
        {
            ScrollItemIntoView(neighbour);
        }
        // A neighbour already in view leaves the offset: the top becomes the item of its row.
        if (neighbour >= 0 && m_TopItem == index)
        {
            const std::int32_t step = VerticalStep();
            // At an offset of 60 and a step of 20, row 3 is at the top.
            m_TopItem = ItemOfRow(step > 0 ? static_cast<int>(m_ScrollOffset.y / step) : 0);
            RefreshItemControls(m_TopItem);
        }
    }
    return 0;
}

bool LListBox::IsItemSelectable(int) const
{
    return true;
}

// An entry named ITEM. and a number fills that position; positions below the highest that no entry
// names become items with empty text. Entries 0 and 2 thus make three items. For a number given
// twice, the later entry in sorted order wins.
int LListBox::LoadItemsFromStringTable(const ConstRCPtr<LStringTable>& table)
{
    if (!table)
    {
        return E_INVALIDARG;
    }
    RemoveAllItems();
    Array<StringTableEntry> entries;
    table->GetSortedEntries(entries);
    std::vector<Text> texts;
    // One entry must not make millions of empty items.
    const long long limit = static_cast<long long>(entries.GetCount()) + kMaxStringTableGap;
    for (int i = 0; i < entries.GetCount(); ++i)
    {
        const StringTableEntry& entry = entries.ElementAt(static_cast<unsigned>(i));
        if (entry.id.GetLength() < 5 || !(entry.id.Left(5) == u"ITEM."))
        {
            continue;
        }
        const int number = _wtoi(entry.id.GetString() + 5);
        // A negative number names no position.
        if (number < 0 || number >= limit)
        {
            continue;
        }
        if (static_cast<size_t>(number) >= texts.size())
        {
            texts.resize(static_cast<size_t>(number) + 1);
        }
        texts[static_cast<size_t>(number)] = entry.text;
    }
    m_BulkUpdate = true;
    SetItemCount(static_cast<int>(texts.size()));
    // SetItemCount cleared the flag when it finished, so it is set again for the filling.
    m_BulkUpdate = true;
    for (int i = 0; i < GetItemCount() && static_cast<size_t>(i) < texts.size(); ++i)
    {
        GetItem(i).data = MakeStringTag(texts[static_cast<size_t>(i)]);
    }
    RefreshItemControls(m_TopItem);
    m_BulkUpdate = false;
    UpdateClientExtent();
    RecomputeWidestItemWidth();
    RefitHeightForHoverTracking();
    return 0;
}

// Null for a slot outside the table. Callers lean on this and pass -1 when there is no row, or no
// row above.
RCPtr<LListBoxItem> LListBox::GetItemControl(int slot) const
{
    if (slot < 0 || slot >= GetItemControlCount())
    {
        return RCPtr<LListBoxItem>();
    }
    return RCPtr<LListBoxItem>(ItemControls()[static_cast<size_t>(slot)]);
}

// Closes the holes that ForgetItemControl leaves, keeping the order: A, hole, C becomes A, C, and
// C's place goes from 2 to 1. With holes about, m_PlaceInList can differ from the slot, so call
// this before reading a place as a slot. Removals with no lookup between them share one pass.
const std::vector<LListBoxItem*>& LListBox::ItemControls() const
{
    if (m_ItemControlHoles == 0)
    {
        return m_ItemControls;
    }
    size_t kept = 0;
    for (size_t place = 0; place < m_ItemControls.size(); ++place)
    {
        g_ItemSteps.Add(1);
        if (LListBoxItem* item = m_ItemControls[place])
        {
            m_ItemControls[kept] = item;
            item->m_PlaceInList = static_cast<int>(kept);
            ++kept;
        }
    }
    m_ItemControls.resize(kept);
    m_ItemControlHoles = 0;
    return m_ItemControls;
}

void LListBox::AppendItemControl(LListBoxItem* item)
{
    // A control already in the table moves to the end.
    if (item->m_PlaceInList >= 0)
    {
        ForgetItemControl(*item);
    }
    ItemControls();
    item->m_PlaceInList = static_cast<int>(m_ItemControls.size());
    m_ItemControls.push_back(item);
}

void LListBox::SetItemControlAt(int slot, LListBoxItem* item)
{
    if (item->m_PlaceInList >= 0)
    {
        // Taking the item out of its old place shortens the table, so the slot can now lie past
        // its end; the item is then appended.
        ForgetItemControl(*item);
        if (slot >= GetItemControlCount())
        {
            AppendItemControl(item);
            return;
        }
    }
    ItemControls();
    LListBoxItem*& entry = m_ItemControls[static_cast<size_t>(slot)];
    // The displaced row is marked as being in no table, or its stale place would name the
    // newcomer's slot.
    entry->m_PlaceInList = -1;
    entry = item;
    item->m_PlaceInList = slot;
}

// Leaves a hole instead of moving the later rows up, so one removal costs one step.
void LListBox::ForgetItemControl(LListBoxItem& item)
{
    const int place = item.m_PlaceInList;
    if (place < 0 || static_cast<size_t>(place) >= m_ItemControls.size() ||
        m_ItemControls[static_cast<size_t>(place)] != &item)
    {
        return;
    }
    g_ItemSteps.Add(1);
    item.m_PlaceInList = -1;
    m_ItemControls[static_cast<size_t>(place)] = nullptr;
    ++m_ItemControlHoles;
    // Holes at the end are dropped at once, so the last entry stays a row: taking C from A, hole,
    // C leaves just A and no holes.
    while (!m_ItemControls.empty() && m_ItemControls.back() == nullptr)
    {
        m_ItemControls.pop_back();
        --m_ItemControlHoles;
    }
}

void LListBox::RecountHiddenItems()
{
    // A removal cannot make an item hidden, so a count of zero stays right.
    if (m_HiddenCount == 0)
    {
        return;
    }
    m_HiddenCount = 0;
    for (int i = 0; i < GetItemCount(); ++i)
    {
        g_ItemSteps.Add(1);
        m_HiddenCount += ItemAt(i).hidden ? 1 : 0;
    }
}

// Counts visible items from the top one. With top 2 and item 3 hidden, slot 1 shows item 4. Slots
// past the end get numbers from the item count on, which belong to empty rows.
int LListBox::ItemAtSlot(int slot) const
{
    g_ItemSteps.Add(1);
    if (m_HiddenCount == 0)
    {
        return m_TopItem + slot;
    }
    const int count = GetItemCount();
    int reached = -1;
    for (int i = m_TopItem; i < count; ++i)
    {
        g_ItemSteps.Add(1);
        if (!ItemAt(i).hidden && ++reached == slot)
        {
            return i;
        }
    }
    // Rows past the end count as visible.
    return std::max(count, m_TopItem) + (slot - reached - 1);
}

// The number of visible items before this one, so with item 1 hidden, item 3 is in row 2. Rows
// count from the list's start, slots from the top item.
int LListBox::RowOf(int index) const
{
    g_ItemSteps.Add(1);
    if (m_HiddenCount == 0)
    {
        return std::clamp(index, 0, GetItemCount());
    }
    int row = 0;
    for (int i = 0; i < index && i < GetItemCount(); ++i)
    {
        g_ItemSteps.Add(1);
        row += ItemAt(i).hidden ? 0 : 1;
    }
    return row;
}

// Reverses RowOf. A row outside the list gives the last visible item, or 0 if there is none, so
// the answer is no valid index for an empty list.
int LListBox::ItemOfRow(int row) const
{
    g_ItemSteps.Add(1);
    const int count = GetItemCount();
    if (m_HiddenCount == 0)
    {
        return row >= 0 && row < count ? row : std::max(count - 1, 0);
    }
    int lastVisible = 0;
    int reached = -1;
    for (int i = 0; i < count; ++i)
    {
        g_ItemSteps.Add(1);
        if (!ItemAt(i).hidden)
        {
            lastVisible = i;
            if (++reached == row)
            {
                return i;
            }
        }
    }
    return lastVisible;
}

// The nearest visible item before the index wins over any after it; -1 means there is no other.
int LListBox::NearestVisible(int index) const
{
    g_ItemSteps.Add(1);
    if (m_HiddenCount == 0)
    {
        return index > 0 ? index - 1 : (index + 1 < GetItemCount() ? index + 1 : -1);
    }
    for (int i = index - 1; i >= 0; --i)
    {
        g_ItemSteps.Add(1);
        if (!ItemAt(i).hidden)
        {
            return i;
        }
    }
    for (int i = index + 1; i < GetItemCount(); ++i)
    {
        g_ItemSteps.Add(1);
        if (!ItemAt(i).hidden)
        {
            return i;
        }
    }
    return -1;
}

std::int32_t LListBox::VerticalStep() const
{
    return LScrollView::GetItemHeight() > 0 ? LScrollView::GetItemHeight() : m_ItemHeight;
}

// The bottom of the client area in scrolled coordinates: 100 high from y 0 and scrolled by 40, it
// is 140.
double LListBox::VisibleBottom() const
{
    const RectT<double> client = GetLookClientRect(-1);
    return client.y + client.height + m_ScrollOffset.y;
}

int LListBox::GetItemIndexForControl(const LControl* itemControl) const
{
    const auto* item = dynamic_cast<const LListBoxItem*>(itemControl);
    if (item == nullptr || item->m_PlaceInList < 0)
    {
        return -1;
    }
    // Read after the table's holes are closed up: the place is then the slot.
    const std::vector<LListBoxItem*>& controls = ItemControls();
    const auto slot = static_cast<size_t>(item->m_PlaceInList);
    // The comparison rejects a row that belongs to another list, whose place refers to that list's
    // table.
    return slot < controls.size() && controls[slot] == item ? ItemAtSlot(static_cast<int>(slot)) : -1;
}

// Reverses ItemAtSlot: -1 for an item above the top, a hidden one or one below the last row. An
// index past the items is allowed and gives an empty row's slot.
int LListBox::GetItemControlIndex(int index) const
{
    if (index < m_TopItem || IsItemHidden(index))
    {
        return -1;
    }
    g_ItemSteps.Add(1);
    if (m_HiddenCount == 0)
    {
        const std::int64_t slot = std::int64_t{index} - m_TopItem;
        return slot < GetItemControlCount() ? static_cast<int>(slot) : -1;
    }
    int slot = 0;
    for (int i = m_TopItem; i < index; ++i)
    {
        g_ItemSteps.Add(1);
        // Indices past the end count as visible, as they do in ItemAtSlot, or the two would
        // disagree on empty rows.
        slot += i >= GetItemCount() || !ItemAt(i).hidden ? 1 : 0;
    }
    return slot < GetItemControlCount() ? slot : -1;
}

RectT<double> LListBox::GetItemRect(int index) const
{
    if (index < 0 || index >= GetItemCount())
    {
        return RectT<double>();
    }
    const RCPtr<LListBoxItem> control = GetItemControl(GetItemControlIndex(index));
    if (!control)
    {
        return RectT<double>();
    }
    return RectT<double>{control->GetX(), control->GetY(), control->GetWidth(), control->GetHeight()};
}

int LListBox::SetItemHover(int index, bool hover)
{
    const RCPtr<LListBoxItem> control = GetItemControl(GetItemControlIndex(index));
    if (!control)
    {
        return 1;
    }
    control->SetForcedHover(hover);
    return 0;
}

int LListBox::SelectItemLook(int index, int look)
{
    const RCPtr<LListBoxItem> control = GetItemControl(GetItemControlIndex(index));
    if (!control || look < 0 || look >= control->GetLookCount())
    {
        return 1;
    }
    return control->SelectLook(look, true);
}

// Adds rows until they reach the bottom of the view; it never removes one. Answers 0 also when a
// rebuild or an outer call is still busy, and 1 when there is no measured template to make rows
// from.
int LListBox::EnsureItemControls()
{
    // A new row may lead back here through InvalidateChild; the first flag stops that inner call.
    if (m_CreatingItemControls || m_RebuildingList)
    {
        return 0;
    }
    if (!m_ItemControlsReady || !m_Template)
    {
        return 1;
    }
    const auto rowBottom = [this](int slot) {
        const RCPtr<LListBoxItem> control = GetItemControl(slot);
        return control ? control->GetY() + control->GetHeight() : 0.0;
    };
    // Rows under a pixel tall would never fill the view: the pool stops growing at the first,
    // now and whenever the view asks again.
    const int count = GetItemControlCount();
    double edge = count > 0 ? rowBottom(count - 1) : 0.0;
    if (count > 0 && !(edge >= (count > 1 ? rowBottom(count - 2) : 0.0) + 1.0))
    {
        return 0;
    }
    m_CreatingItemControls = true;
    const double bottom = VisibleBottom();
    // With rows 20 high and a bottom at 100, the fifth row ends at 100 and the loop stops. The
    // limit and a failed creation end it too.
    while (edge < bottom && GetItemControlCount() < kMaxItemControls && CreateItemControls() >= 0)
    {
        const double next = rowBottom(GetItemControlCount() - 1);
        if (!(next >= edge + 1.0))
        {
            break;
        }
        edge = next;
    }
    m_CreatingItemControls = false;
    return 0;
}

int LListBox::CreateItemControls()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (!m_Template || app == nullptr || !app->GetControlFactory())
    {
        return E_FAIL;
    }
    const ConstRCPtr<LLayoutDescriptor>& templateLayout = m_Template->GetLayoutDescriptor();
    RCPtr<LLayoutDescriptor> layout = templateLayout ? templateLayout->Clone() : LLayoutDescriptor::Create();
    // Docked: the column stays in place while the client area scrolls under it.
    LayoutPosition& y = layout->Position(1);
    y.isDocked = true;
    y.anchor = 0.0f;
    y.abs = 0.0;
    layout->SetTextOverflowXType(LLayoutDescriptor::kClip);
    const int count = GetItemControlCount();
    // The first row starts at the top of the client area, each later one at the bottom (rel 1) of
    // the row before it, so the column is a chain of names.
    if (count == 0)
    {
        y.kind = LayoutPosition::kClient;
        y.rel = 0.0f;
    }
    else
    {
        const RCPtr<LListBoxItem> last = GetItemControl(count - 1);
        y.kind = LayoutPosition::kControl;
        y.name = last ? last->GetName() : Text();
        y.rel = 1.0f;
    }
    const RCPtr<LControlFactory>& factory = app->GetControlFactory();
    // Numbered by every row made so far, not by the rows there are: after a row left from the
    // middle, the count would name a live row, and the list would refuse the new one.
    const Text name = Text::Format(u"ItemControl%d", ++m_ItemControlsMade);
    const RCPtr<LControl> control = factory->CreateControl(
        factory->CloneControlDescriptor(m_Template, layout, name), RCPtr<LControl>(this));
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(control.Get()));
    // A control the list could not take as its child (its name taken by another child) is no row:
    // nothing but this function holds it.
    if (!item || item->GetParent().Get() != this)
    {
        if (control)
        {
            control->Close();
        }
        return E_FAIL;
    }
    AdoptItemControl(item);
    item->SetUseParentToolTip(true);
    AppendItemControl(item.Get());
    // Filled by its slot, so hidden items before it are stepped over.
    int slot = -1;
    // The count was read before the row was appended, so it is the new row's slot.
    UpdateItemControl(ItemAtSlot(count), slot);
    return 0;
}

// Writes one item into the row that shows it. Answers 0 and the slot, or 1 and slot -1 when no row
// does. An index past the items clears and disables its row, which is how empty rows come about.
int LListBox::UpdateItemControl(int index, int& slot)
{
    slot = -1;
    if (index < m_TopItem || IsItemHidden(index))
    {
        return 1;
    }
    const int controlSlot = GetItemControlIndex(index);
    const RCPtr<LListBoxItem> control = GetItemControl(controlSlot);
    if (!control)
    {
        return 1;
    }
    const bool exists = index < GetItemCount();
    const ItemRecord& record = GetItemOrEmpty(index);
    // A separator shows no text, whatever the control showed before.
    control->SetText(exists && !record.separator ? GetItemDisplayText(index) : Text());
    control->SetValue(exists ? record.value : 0.0);
    const bool highlight = exists && record.highlight;
    // The look is redone only on a change, as this runs for each row at each refresh.
    if (control->IsHighlighted() != highlight)
    {
        control->SetHighlight(highlight);
        control->UpdateLook();
    }
    control->SetEnabled(exists);
    control->SetSeparator(exists && record.separator);
    slot = controlSlot;
    return 0;
}

int LListBox::RefreshItemControls(int from)
{
    if (GetItemControlCount() == 0)
    {
        return 1;
    }
    // May lie past the items, so rows left without one are cleared too. Hidden items in between
    // answer 1 and are stepped over; only a negative result ends the loop.
    const int last = ItemAtSlot(GetItemControlCount() - 1);
    for (int index = std::max(from, m_TopItem); index <= last; ++index)
    {
        int slot = -1;
        if (UpdateItemControl(index, slot) < 0)
        {
            break;
        }
    }
    return 0;
}

// Does nothing more for an item without a row. While hover tracking is on, extent and height are
// fitted again as well.
void LListBox::RefreshItemText(int index)
{
    int slot = -1;
    if (UpdateItemControl(index, slot) != 0)
    {
        return;
    }
    if (m_HoverTracking)
    {
        UpdateClientExtent();
        RefitHeightForHoverTracking();
    }
}

void LListBox::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_ListHandlers && m_ListHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LScrollView::Receive(sender, notification);
}

int LListBox::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_ListHandlers)
    {
        m_ListHandlers->RemoveHandler(distributor, id);
    }
    return LScrollView::OnRegistrationDropped(distributor, id);
}

OVRESULT LListBox::ReleaseInternalReferences()
{
    // Dropped first, because OnChildRemoved takes a list without handlers as released: departing
    // rows are then only forgotten, and no items are removed for them.
    m_ListHandlers = nullptr;
    return LScrollView::ReleaseInternalReferences();
}
} // namespace OV
