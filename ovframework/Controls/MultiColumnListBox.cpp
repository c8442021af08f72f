/*
 * Makes several list boxes act as one table by listening to their notifications and copying state
 * between them. Initialize collects columns and headers by name and attaches the handlers; once
 * the panel is built, Receive offers notifications to these handlers before the base class. Column
 * 0 leads: its row count, item height and content height set the table's. Scrolling, selection
 * mirroring and sorting silence the notification their own changes would raise, so updates do not
 * loop back. After ReleaseInternalReferences the methods take their null and empty paths.
 */
#include "ovframework/Controls/MultiColumnListBox.h"

#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ItemConditionsParam.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/notification/Notification.h"
#include "win32/Crt.h"

#include <algorithm>

namespace OV
{
namespace
{
constexpr const WCHAR* kSelectionChange = u"NID_SELECTION_CHANGE";
constexpr const WCHAR* kItemActivated = u"NID_ITEM_ACTIVATED";
constexpr const WCHAR* kItemDoubleClicked = u"NID_ITEM_DOUBLE_CLICKED";
constexpr const WCHAR* kItemRightClick = u"NID_ITEM_RIGHT_CLICK";
constexpr const WCHAR* kScrollOffsetChange = u"NID_SCROLL_OFFSET_CHANGE";
constexpr const char* kSortFunction = "OV::LMultiColumnListBox::PerformSort";
constexpr const char* kSource = "Controls\\MultiColumnListBox";

// Strict less-than for std::sort, ignoring case. Entries sharing one string buffer are equal
// without comparing characters; "apple" and "APPLE" also count as equal, so neither sorts before
// the other.
bool CompareItemTextNoCase(const LMultiColumnListBox::ListSortEntry& a,
                           const LMultiColumnListBox::ListSortEntry& b)
{
    return a.text.GetString() != b.text.GetString() && _wcsicmp(a.text.GetString(), b.text.GetString()) < 0;
}

// Reverses the sign test rather than negating the function above, since a negated less-than is
// true for equal texts and breaks the strict ordering std::sort requires.
bool CompareItemTextNoCaseReverse(const LMultiColumnListBox::ListSortEntry& a,
                                  const LMultiColumnListBox::ListSortEntry& b)
{
    return a.text.GetString() != b.text.GetString() && _wcsicmp(a.text.GetString(), b.text.GetString()) > 0;
}
} // namespace

LMultiColumnListBox::LMultiColumnListBox(const ConstRCPtr<LControl>& parent, const Text& name)
    : LPanel(parent, name)
{
}

LMultiColumnListBox::~LMultiColumnListBox()
{
    m_TableHandlers = nullptr;
}

RCPtr<LListBox> LMultiColumnListBox::GetColumn(int index) const
{
    return index >= 0 && index < GetColumnCount() ? m_Columns.ElementAt(static_cast<unsigned>(index))
                                                  : RCPtr<LListBox>();
}

// Axis 1 is the vertical one. Position and size are read first so that only the docking flag
// changes. The reference must not be null.
void LMultiColumnListBox::DockVertically(const RCPtr<LControl>& control)
{
    if (!control->GetLayout())
    {
        return;
    }
    LayoutPosition position;
    LayoutSize size;
    if (control->GetLayout()->GetAxisLayout(1, position, size) >= 0)
    {
        position.isDocked = true;
        control->SetAxisLayout(1, position, size);
    }
}

int LMultiColumnListBox::Initialize()
{
    int result = LPanel::Initialize();
    m_TableHandlers = new LNotificationHandler<LMultiColumnListBox>(this);
    // Child numbers start at 1 and the search stops at the first one missing or not a list box:
    // with 1, 2 and 4 present, the table has two columns.
    for (int n = 1;; ++n)
    {
        RCPtr<LListBox> column(
            dynamic_cast<LListBox*>(FindChild(Text::Format(u"listboxNoScroll%d", n)).Get()));
        if (!column)
        {
            break;
        }
        m_Columns.PushBack(column);
        RCPtr<LNotificationDistributor> distributor(column);
        m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnItemHoverChange, distributor,
                                    u"NID_ITEM_HOVER_CONDITION_CHANGE");
        m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnSelectionChange, distributor,
                                    kSelectionChange);
        m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnItemActivated, distributor, kItemActivated);
        m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnItemDoubleClicked, distributor,
                                    kItemDoubleClicked);
        m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnItemRightClick, distributor,
                                    kItemRightClick);
        // Only the first column reports scrolling and content size, as it stands for the rows of
        // the whole table.
        if (n == 1)
        {
            m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnScrollOffsetChange, distributor,
                                        kScrollOffsetChange);
            m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnClientExtentChange, distributor,
                                        u"NID_CLIENT_EXTENT_CHANGE");
        }
        DockVertically(RCPtr<LControl>(column));
    }
    for (int n = 1;; ++n)
    {
        RCPtr<LButton> header(
            dynamic_cast<LButton*>(FindChild(Text::Format(u"buttonColumnHeader%d", n)).Get()));
        if (!header)
        {
            break;
        }
        m_Headers.PushBack(header);
        m_TableHandlers->AddHandler(&LMultiColumnListBox::OnHeaderLeftClick,
                                    RCPtr<LNotificationDistributor>(header), u"NID_LEFT_CLICK");
        DockVertically(RCPtr<LControl>(header));
    }
    if (m_Headers.GetCount() > 0)
    {
        result = m_Headers.GetCount() != m_Columns.GetCount() ? E_FAIL : 0;
    }
    // One direction flag per column, true at first, so the first click on a header sorts
    // ascending.
    m_NextSortAscending.assign(static_cast<size_t>(m_Columns.GetCount()), true);
    SetAutoClientExtent(0, 0, 0);
    SetItemScrolling(true, GetColumnCount() > 0 ? GetColumn(0)->GetItemHeight() : 0);
    return result;
}

int LMultiColumnListBox::OnCreated()
{
    LPanel::OnCreated();
    for (int i = 1; i < GetColumnCount(); ++i)
    {
        GetColumn(i)->SetNotFocusable(true);
    }
    if (GetColumnCount() == 0)
    {
        return 0;
    }
    SetItemScrolling(true, GetColumn(0)->GetItemHeight());
    UpdateScrollBarRanges();
    ApplyColumnSizeLimits();
    UpdateClientExtent();
    return 0;
}

// Fills in size limits the skin leaves at zero. The descriptor tells which limits the skin gave,
// while the column's layout supplies the values to edit. With a skin minimum height of 0, a
// maximum of 200 and items 18 high, the minimum becomes 18 and the maximum stays as the layout has
// it.
void LMultiColumnListBox::ApplyColumnSizeLimits()
{
    for (int i = GetColumnCount() - 1; i >= 0; --i)
    {
        const RCPtr<LListBox> column = GetColumn(i);
        const ConstRCPtr<LControlDescriptor>& descriptor = column->GetDescriptor();
        if (!descriptor || !descriptor->GetLayoutDescriptor() || !column->GetLayout())
        {
            continue;
        }
        LayoutSizeLimit skinMin[2];
        LayoutSizeLimit skinMax[2];
        descriptor->GetLayoutDescriptor()->GetAxisSizeLimits(0, skinMin[0], skinMax[0]);
        descriptor->GetLayoutDescriptor()->GetAxisSizeLimits(1, skinMin[1], skinMax[1]);
        LayoutSizeLimit minimum;
        LayoutSizeLimit maximum;
        if (skinMax[0].abs == 0.0 && column->GetLayout()->GetAxisSizeLimits(0, minimum, maximum) >= 0)
        {
            maximum.rel = 0.0f;
            maximum.abs = 0.0;
            column->SetAxisSizeLimits(0, minimum, maximum);
        }
        if ((skinMin[1].abs == 0.0 || skinMax[1].abs == 0.0) &&
            column->GetLayout()->GetAxisSizeLimits(1, minimum, maximum) >= 0)
        {
            if (skinMin[1].abs == 0.0)
            {
                minimum.rel = 0.0f;
                minimum.abs = column->GetItemHeight();
            }
            if (skinMax[1].abs == 0.0)
            {
                maximum.rel = 0.0f;
                maximum.abs = 0.0;
            }
            column->SetAxisSizeLimits(1, minimum, maximum);
        }
    }
}

// The width ends at the right edge of the last column: at x 200 and 80 wide it gives 280. The
// height is that of column 0's content. Answers 1 when there are no columns.
int LMultiColumnListBox::UpdateClientExtent()
{
    if (GetColumnCount() == 0)
    {
        return 1;
    }
    const RCPtr<LListBox> last = GetColumn(GetColumnCount() - 1);
    return SetClientExtent(last->GetX() + last->GetWidth(), GetColumn(0)->GetClientExtent().y);
}

int LMultiColumnListBox::InvalidateChild(const ConstRCPtr<LControl>& child)
{
    // UpdateClientExtent measures the width at the last column, whose number equals the column
    // count, so other children are ignored.
    if (child && child->GetName() == Text::Format(u"listboxNoScroll%d", GetColumnCount()))
    {
        return UpdateClientExtent();
    }
    return 0;
}

RectT<double> LMultiColumnListBox::GetViewRect() const
{
    if (GetColumnCount() == 0)
    {
        return RectT<double>();
    }
    const RCPtr<LListBox> first = GetColumn(0);
    const RectT<double> client = GetLookClientRect(-1);
    return RectT<double>{first->GetX(), first->GetY(), client.width - GetScrollBarExtent().x,
                         first->GetLookClientRect(-1).height};
}

void LMultiColumnListBox::ScrollClientArea(PointT<double> oldOffset, PointT<double> newOffset)
{
    if (GetColumnCount() > 0 && m_TableHandlers)
    {
        // Setting column 0's offset could otherwise reach OnColumnScrollOffsetChange, which sets
        // the panel's offset again. One disabler is enough because only column 0 has that handler.
        CAutoNotificationDisabler<LMultiColumnListBox> quiet(
            m_TableHandlers, RCPtr<LNotificationDistributor>(GetColumn(0)), kScrollOffsetChange);
        for (int i = 0; i < GetColumnCount(); ++i)
        {
            const RCPtr<LListBox> column = GetColumn(i);
            column->SetScrollOffset({column->GetScrollOffset().x, newOffset.y});
        }
    }
    LPanel::ScrollClientArea(oldOffset, newOffset);
}

int LMultiColumnListBox::FindColumn(const ConstRCPtr<LNotificationDistributor>& sender) const
{
    for (int i = GetColumnCount() - 1; i >= 0; --i)
    {
        // Both sides are compared as distributor pointers, since the address of that base part can
        // differ from the address of the list box itself.
        if (static_cast<const LNotificationDistributor*>(GetColumn(i).Get()) == sender.Get())
        {
            return i;
        }
    }
    return -1;
}

int LMultiColumnListBox::OnColumnItemHoverChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                                 const ConstRCPtr<LNotification>& notification)
{
    const int from = FindColumn(sender);
    const auto* param = dynamic_cast<const LItemConditionsParam*>(notification->GetParameter().Get());
    if (from < 0 || param == nullptr)
    {
        return 1;
    }
    const bool wasHover = (param->GetOldConditions() & LControl::kHover) != 0;
    const bool isHover = (param->GetNewConditions() & LControl::kHover) != 0;
    // A hover gained while the mouse is not over the item is not copied further. Losing the hover
    // is passed on in either case.
    if (isHover && !wasHover && !param->IsMouseOver())
    {
        return 1;
    }
    for (int i = 0; i < GetColumnCount(); ++i)
    {
        if (i == from)
        {
            continue;
        }
        if (isHover != wasHover)
        {
            GetColumn(i)->SetItemHover(param->GetItem(), isHover);
        }
        else
        {
            GetColumn(i)->SelectItemLook(param->GetItem(), param->GetLook());
        }
    }
    return 1;
}

// Copies the sending column's selection to the others, then notifies the panel's own receivers
// once. An item counts as selected from a value of 0.5 upward. If column 1 moves from row 0 to row
// 2, the loop selects row 2 in the other columns first, then deselects row 0 wherever it is still
// selected.
int LMultiColumnListBox::OnColumnSelectionChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                                 const ConstRCPtr<LNotification>&)
{
    const int from = FindColumn(sender);
    if (from >= 0)
    {
        const RCPtr<LListBox> source = GetColumn(from);
        const bool multiple = GetColumn(0)->m_MultipleSelection;
        for (int row = GetColumn(0)->GetItemCount() - 1; row >= 0; --row)
        {
            const bool selected = source->GetItemValue(row) >= 0.5;
            for (int e = GetColumnCount() - 1; e >= 0; --e)
            {
                const RCPtr<LListBox> column = GetColumn(e);
                if (e == from || (column->GetItemValue(row) >= 0.5) == selected)
                {
                    continue;
                }
                // Without this the change made here could call this method again with the column
                // just changed as its source, while other rows are still out of step.
                CAutoNotificationDisabler<LMultiColumnListBox> quiet(
                    m_TableHandlers, RCPtr<LNotificationDistributor>(column), kSelectionChange);
                if (selected)
                {
                    column->SelectItems(row, -1, !multiple);
                }
                else
                {
                    column->DeselectItem(row);
                }
            }
        }
    }
    Send(LNotification::Create(kSelectionChange, nullptr));
    return 1;
}

int LMultiColumnListBox::OnColumnItemActivated(const ConstRCPtr<LNotificationDistributor>&,
                                               const ConstRCPtr<LNotification>&)
{
    // Sent on in the panel's own name and without a parameter, so a receiver must ask the columns
    // which row is meant.
    Send(LNotification::Create(kItemActivated, nullptr));
    return 1;
}

int LMultiColumnListBox::OnColumnItemDoubleClicked(const ConstRCPtr<LNotificationDistributor>&,
                                                   const ConstRCPtr<LNotification>&)
{
    Send(LNotification::Create(kItemDoubleClicked, nullptr));
    return 1;
}

int LMultiColumnListBox::OnColumnItemRightClick(const ConstRCPtr<LNotificationDistributor>&,
                                                const ConstRCPtr<LNotification>&)
{
    Send(LNotification::Create(kItemRightClick, nullptr));
    return 1;
}

int LMultiColumnListBox::OnColumnScrollOffsetChange(const ConstRCPtr<LNotificationDistributor>&,
                                                    const ConstRCPtr<LNotification>&)
{
    // The way back from a column that scrolled by itself: the panel takes over column 0's offset.
    SetScrollOffset(GetColumn(0)->GetScrollOffset());
    return 1;
}

int LMultiColumnListBox::OnColumnClientExtentChange(const ConstRCPtr<LNotificationDistributor>&,
                                                    const ConstRCPtr<LNotification>&)
{
    SetItemScrolling(true, GetColumn(0)->GetItemHeight());
    UpdateScrollBarRanges();
    UpdateClientExtent();
    return 1;
}

int LMultiColumnListBox::OnHeaderLeftClick(const ConstRCPtr<LNotificationDistributor>& sender,
                                           const ConstRCPtr<LNotification>&)
{
    // Initialize answers E_FAIL for unequal counts but keeps both lists filled, so the smaller
    // count guards against a header without a column.
    for (int i = std::min(m_Headers.GetCount(), GetColumnCount()) - 1; i >= 0; --i)
    {
        if (static_cast<const LNotificationDistributor*>(
                m_Headers.ElementAt(static_cast<unsigned>(i)).Get()) == sender.Get())
        {
            PerformSort(i);
            break;
        }
    }
    return 1;
}

// Records texts, highlight and selection, silences the selection handlers, reorders each column's
// item data, then puts the row state back. Only the data moves between rows, which is why
// highlight and selection are carried over separately. Rows with equal texts may change places, as
// std::sort is not stable.
int LMultiColumnListBox::PerformSort(int column)
{
    if (column < 0 || column >= GetColumnCount() || !m_TableHandlers)
    {
        return E_INVALIDARG;
    }
    RCPtr<LControl> self(this);
    const RCPtr<LListBox> first = GetColumn(0);
    const RCPtr<LListBox> sorted = GetColumn(column);
    const int rows = first->GetItemCount();
    std::vector<ListSortEntry> entries(static_cast<size_t>(rows));
    std::vector<bool> highlight(static_cast<size_t>(rows));
    for (int k = 0; k < rows; ++k)
    {
        entries[static_cast<size_t>(k)].index = k;
        entries[static_cast<size_t>(k)].text = sorted->GetItemDisplayText(k);
        highlight[static_cast<size_t>(k)] = first->GetItemHighlight(k);
    }
    // The selected indices are a reference, so they are copied into flags before ClearSelection.
    // An index past column 0's row count is ignored.
    std::vector<bool> wasSelected(static_cast<size_t>(rows));
    const Array<std::uint32_t>& selected = sorted->GetSelectedIndices();
    for (int i = 0; i < selected.GetCount(); ++i)
    {
        const auto row = selected.ElementAt(static_cast<unsigned>(i));
        if (row < wasSelected.size())
        {
            wasSelected[row] = true;
        }
    }

    // Clearing and re-selecting could otherwise run OnColumnSelectionChange at each step,
    // mirroring half-sorted rows and notifying the owner. Both the registration and the handler
    // entry must go; a negative result is reported as it is, a missing entry as E_FAIL.
    for (int i = GetColumnCount() - 1; i >= 0; --i)
    {
        RCPtr<LNotificationDistributor> distributor(GetColumn(i));
        const int result = Unregister(distributor, kSelectionChange);
        const bool removed = m_TableHandlers->RemoveHandler(distributor, kSelectionChange);
        CheckResult(result < 0 ? result : (removed ? 0 : E_FAIL), kSortFunction, kSource, 725);
    }
    for (int i = GetColumnCount() - 1; i >= 0; --i)
    {
        GetColumn(i)->ClearSelection();
    }
    // A proxy to the stored flag, so the negation after the sort is written back for the next
    // click. Sorting another column in between does not reset it.
    std::vector<bool>::reference ascending = m_NextSortAscending[static_cast<size_t>(column)];
    std::sort(entries.begin(), entries.end(),
              ascending ? CompareItemTextNoCase : CompareItemTextNoCaseReverse);
    ascending = !ascending;

    for (int i = GetColumnCount() - 1; i >= 0; --i)
    {
        const RCPtr<LListBox> list = GetColumn(i);
        // All data is read out before anything is written, because writing in place would
        // overwrite rows still needed. An entry's index is the old row that moves to its position:
        // texts b, c, a sorted ascending give the indices 2, 0, 1, so row 0 receives the data of
        // old row 2.
        std::vector<ConstRCPtr<LTaggableObject>> data;
        data.reserve(static_cast<size_t>(rows));
        for (int k = 0; k < rows; ++k)
        {
            data.push_back(list->GetItemOrEmpty(k).data);
        }
        for (int n = rows - 1; n >= 0; --n)
        {
            list->SetItemData(n, data[static_cast<size_t>(entries[static_cast<size_t>(n)].index)]);
        }
    }
    // Restores state under the new row numbers: in that example row 0 takes highlight and
    // selection from old row 2. A negative answer ends only the current loop over the columns.
    for (int n = rows - 1; n >= 0; --n)
    {
        const auto old = static_cast<size_t>(entries[static_cast<size_t>(n)].index);
        for (int i = GetColumnCount() - 1; i >= 0; --i)
        {
            if (GetColumn(i)->SetItemHighlight(n, highlight[old]) < 0)
            {
                break;
            }
        }
        for (int i = GetColumnCount() - 1; wasSelected[old] && i >= 0; --i)
        {
            if (GetColumn(i)->SelectItems(n, -1, false) < 0)
            {
                break;
            }
        }
    }
    // Attached only now, after the last selection call, so that restoring the selection does not
    // make this panel send NID_SELECTION_CHANGE.
    for (int i = GetColumnCount() - 1; i >= 0; --i)
    {
        CheckResult(m_TableHandlers->AddHandler(&LMultiColumnListBox::OnColumnSelectionChange,
                                                RCPtr<LNotificationDistributor>(GetColumn(i)),
                                                kSelectionChange),
                    kSortFunction, kSource, 768);
    }
    return 0;
}

void LMultiColumnListBox::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    // The handlers of this class answer 1, so what they handle does not reach LPanel.
    if (m_TableHandlers && m_TableHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LPanel::Receive(sender, notification);
}

int LMultiColumnListBox::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                               const WCHAR* id)
{
    if (m_TableHandlers)
    {
        m_TableHandlers->RemoveHandler(distributor, id);
    }
    return LPanel::OnRegistrationDropped(distributor, id);
}

OVRESULT LMultiColumnListBox::ReleaseInternalReferences()
{
    m_TableHandlers = nullptr;
    m_Columns.Clear();
    m_Headers.Clear();
    return LPanel::ReleaseInternalReferences();
}
} // namespace OV
