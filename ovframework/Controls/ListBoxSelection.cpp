// LListBox: the selection with its anchor and caret, activation, pointer and key handling,
// the item condition notifications and sorting.

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/Controls/ItemConditionsParam.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/ObjectBase/TypeName.h"
#include "ovframework/System/KeyCode.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/notification/Notification.h"
#include "win32/Crt.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <vector>

namespace OV
{
namespace
{
// Puts the virtual key in the bits from 16 up and the modifiers below it: Key(0x26) is kVirtual |
// 0x260000. HandleKey compares whole codes, so a key with a modifier is a different case and needs
// its own constant.
constexpr std::uint32_t Key(std::uint32_t virtualKey, std::uint32_t modifiers = 0)
{
    return KeyCode::kVirtual | (virtualKey << 16) | modifiers;
}

constexpr std::uint32_t kUp = Key(0x26);
constexpr std::uint32_t kDown = Key(0x28);
constexpr std::uint32_t kShiftUp = Key(0x26, KeyCode::kShift);
constexpr std::uint32_t kShiftDown = Key(0x28, KeyCode::kShift);
constexpr std::uint32_t kLeft = Key(0x25);
constexpr std::uint32_t kRight = Key(0x27);
constexpr std::uint32_t kPageUp = Key(0x21);
constexpr std::uint32_t kPageDown = Key(0x22);
constexpr std::uint32_t kHome = Key(0x24);
constexpr std::uint32_t kEnd = Key(0x23);
constexpr std::uint32_t kEnter = Key(0x0D);

// Remembers where an item stood before sorting. The text is borrowed, so its owner must outlive
// the entry.
struct ListSortEntry
{
    std::uint32_t index;
    const WCHAR* text;
};

// Ignores case. Since qsort promises no order among equal elements, items whose texts compare
// equal may change places.
int CompareItemTextNoCase(const void* a, const void* b)
{
    const WCHAR* left = static_cast<const ListSortEntry*>(a)->text;
    const WCHAR* right = static_cast<const ListSortEntry*>(b)->text;
    return left == right ? 0 : _wcsicmp(left, right);
}

bool TextsMatch(const LControl::Text& a, const LControl::Text& b, bool caseSensitive)
{
    if (a.GetString() == b.GetString())
    {
        return true;
    }
    return caseSensitive ? a == b : _wcsicmp(a.GetString(), b.GetString()) == 0;
}

// Drop-down owners whose list closes on a release outside them.
bool IsDropDownOwner(const LControl& control)
{
    // Matches on part of the type's name, so renaming such an owner class changes whether its list
    // closes.
    const std::string name = TypeNameOf(typeid(control));
    return name.find("ComboBox") != std::string::npos || name.find("ComboMenu") != std::string::npos;
}
} // namespace

// Accepts any index and answers false outside the list, which lets callers probe index - 1 and
// index + 1 without checks. The selection itself is held in the item values, with 0.5 as the
// threshold.
bool LListBox::IsItemSelected(int index) const
{
    return index >= 0 && index < GetItemCount() && ItemAt(index).value >= 0.5;
}

// Selects from first to last in either direction: first becomes the anchor and last the caret, and
// a last of -1 means first alone. With replace set, everything outside the range is deselected. It
// does not ask IsItemSelectable itself; callers that care, such as HandleKey, ask beforehand.
// Returns first, or E_INVALIDARG when first is not an item.
int LListBox::SelectItems(int first, int last, bool replace)
{
    const int count = GetItemCount();
    if (first < 0 || first >= count)
    {
        return E_INVALIDARG;
    }
    // Rows past the end are ignored; the caret always names an item.
    last = last == -1 ? first : std::clamp(last, 0, count - 1);
    // Selecting what is already selected only scrolls to it: anchor and caret stay and no
    // notification goes out.
    if (first == last && IsItemSelected(first) && (!replace || m_SelectedCount == 1))
    {
        ScrollItemIntoView(first);
        return first;
    }
    m_Anchor = first;
    m_Caret = last;
    bool changed = false;
    if (replace)
    {
        const int low = std::min(first, last);
        const int high = std::max(first, last);
        for (int i = count - 1; i >= 0; --i)
        {
            const bool inside = i >= low && i <= high;
            // Only items whose state differs are written, so changed stays false when the range
            // was already exactly the selection.
            if (inside != IsItemSelected(i))
            {
                SetItemValue(i, inside ? 1.0 : 0.0);
                changed = true;
            }
        }
    }
    else
    {
        // Runs towards last and includes both ends, so 5 to 2 visits 5, 4, 3, 2. The exit test
        // sits at the bottom so that last is handled too.
        const int step = last >= first ? 1 : -1;
        for (int i = first;; i += step)
        {
            if (!IsItemSelected(i))
            {
                SetItemValue(i, 1.0);
                changed = true;
            }
            if (i == last)
            {
                break;
            }
        }
    }
    ScrollItemIntoView(m_Caret);
    // Raised once, after all values, the anchor, the caret and the scroll position are final, so
    // handlers see the finished state. Moving only the anchor or caret raises nothing.
    if (changed)
    {
        RaiseSelectionChange();
    }
    return first;
}

// Returns 1 when the index is not a selected item, 0 after deselecting it. The rest of the method
// moves an anchor or caret that stood on the item.
int LListBox::DeselectItem(int index)
{
    const int count = GetItemCount();
    if (!IsItemSelected(index))
    {
        return 1;
    }
    SetItemValue(index, 0.0);
    auto highestSelected = [this, count] {
        for (int i = count - 1; i >= 0; --i)
        {
            if (IsItemSelected(i))
            {
                return i;
            }
        }
        return -1;
    };
    // Read after SetItemValue, so the count no longer includes this item.
    if (m_SelectedCount == 0)
    {
        m_Anchor = -1;
        m_Caret = -1;
    }
    else if (index == m_Caret)
    {
        // The next item is tried before the previous one: with 3, 4 and 5 selected and the caret
        // on 4, the caret goes to 5. The anchor comes along only if it stood on the same item.
        const int neighbour =
            IsItemSelected(index + 1) ? index + 1 : (IsItemSelected(index - 1) ? index - 1 : -1);
        if (neighbour >= 0)
        {
            if (m_Anchor == m_Caret)
            {
                m_Anchor = neighbour;
            }
            m_Caret = neighbour;
        }
        else if (m_Anchor < count && m_Anchor != index)
        {
            m_Caret = m_Anchor;
        }
        else
        {
            m_Anchor = m_Caret = highestSelected();
        }
    }
    else if (index == m_Anchor)
    {
        m_Anchor = IsItemSelected(index + 1) ? index + 1 : (IsItemSelected(index - 1) ? index - 1 : -1);
    }
    RaiseSelectionChange();
    return 0;
}

// Anchor and caret are reset even when nothing was selected, but the change is raised only if an
// item was really deselected, and then once for all of them.
void LListBox::ClearSelection()
{
    bool any = false;
    for (int i = GetItemCount() - 1; i >= 0; --i)
    {
        if (IsItemSelected(i))
        {
            SetItemValue(i, 0.0);
            any = true;
        }
    }
    m_Anchor = -1;
    m_Caret = -1;
    if (any)
    {
        RaiseSelectionChange();
    }
}

// Rebuilds the member array in ascending order on each call and returns a reference to it. A later
// call overwrites the contents, so a caller that needs the old list must copy it.
const Array<std::uint32_t>& LListBox::GetSelectedIndices()
{
    m_SelectedIndices.Clear();
    for (int i = 0; i < GetItemCount(); ++i)
    {
        if (IsItemSelected(i))
        {
            m_SelectedIndices.PushBack(static_cast<std::uint32_t>(i));
        }
    }
    return m_SelectedIndices;
}

// The virtual hook runs in both modes, and before the notification. With hover tracking the
// selection follows the pointer, so listeners are not told of each step; they hear of the choice
// through ActivateItem.
void LListBox::RaiseSelectionChange()
{
    OnSelectionChanged();
    if (!m_HoverTracking)
    {
        Send(LNotification::Create(u"NID_SELECTION_CHANGE", nullptr));
    }
}

void LListBox::OnSelectionChanged() {}

void LListBox::OnItemActivated() {}

int LListBox::SelectItemByText(const Text& text, int after, bool caseSensitive)
{
    const int count = GetItemCount();
    // A start outside the list means searching from the first item.
    if (after < -1 || after >= count)
    {
        after = -1;
    }
    for (int n = 0; n < count; ++n)
    {
        // Wraps round and tries the starting item last: with 5 items and after = 3 the order is 4,
        // 0, 1, 2, 3. Repeated calls with the last result therefore step through items with the
        // same text.
        const int i = (after + 1 + n) % count;
        if (ItemAt(i).data && TextsMatch(GetItemDisplayText(i), text, caseSensitive))
        {
            SelectItems(i, i, true);
            return i;
        }
    }
    return -1;
}

// Searches from the end, so among equal texts the highest index wins, unlike SelectItemByText. The
// selection is not touched.
int LListBox::FindItemByText(const Text& text, bool caseSensitive) const
{
    for (int i = GetItemCount() - 1; i >= 0; --i)
    {
        if (ItemAt(i).data && TextsMatch(GetItemDisplayText(i), text, caseSensitive))
        {
            return i;
        }
    }
    return -1;
}

// Ignores indices outside the list and items that cannot be selected. The hook runs first, then a
// hover-tracking list hides, and the notification goes last, so its receivers find the list
// already closed.
void LListBox::ActivateItem(int index)
{
    if (index < 0 || index >= GetItemCount() || !IsItemSelectable(index))
    {
        return;
    }
    OnItemActivated();
    if (m_HoverTracking)
    {
        SetVisible(false);
    }
    if (m_Parent)
    {
        Send(LNotification::Create(u"NID_ITEM_ACTIVATED", nullptr));
    }
}

bool LListBox::SortAllItems()
{
    // An empty list counts as sorted: SortItems answers 1 for it and 0 after sorting, and only the
    // error code is negative.
    return SortItems(0, GetItemCount()) >= 0;
}

int LListBox::SortItems(int start, int count)
{
    if (count == 0)
    {
        return 1;
    }
    // Compares with a difference because start + count could overflow.
    if (start < 0 || count < 0 || start > GetItemCount() - count)
    {
        return E_INVALIDARG;
    }
    // The texts own the buffers the entries point into.
    std::vector<Text> texts;
    std::vector<ListSortEntry> entries;
    // With the room reserved, push_back does not move the Text objects while the entries hold
    // pointers taken from them.
    texts.reserve(static_cast<size_t>(count));
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        texts.push_back(GetItemDisplayText(start + i));
        entries.push_back({static_cast<std::uint32_t>(start + i), texts.back().GetString()});
    }
    std::qsort(entries.data(), entries.size(), sizeof(ListSortEntry), &CompareItemTextNoCase);
    // Translates an old index into its sorted position. An index outside the sorted range, such as
    // -1, matches no entry and stays as it is.
    auto follow = [&entries, start](std::int32_t& index) {
        for (size_t k = 0; k < entries.size(); ++k)
        {
            if (entries[k].index == static_cast<std::uint32_t>(index))
            {
                index = start + static_cast<std::int32_t>(k);
                return;
            }
        }
    };
    // Must come before the swaps below, which overwrite the old indices that follow searches for.
    follow(m_Anchor);
    follow(m_Caret);
    for (size_t k = 0; k < entries.size(); ++k)
    {
        const auto position = static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(k);
        const std::uint32_t from = entries[k].index;
        if (from == position)
        {
            continue;
        }
        // The swap sends the item at position to from, so the later entry that still names
        // position is redirected there. Sorting C, A, B gives the old indices 1, 2, 0: the first
        // swap makes A, C, B and turns the last entry into 1, the second makes A, B, C and turns
        // it into 2, which is already in place.
        SwapItems(static_cast<int>(position), static_cast<int>(from));
        for (size_t later = k + 1; later < entries.size(); ++later)
        {
            if (entries[later].index == position)
            {
                entries[later].index = from;
                break;
            }
        }
    }
    // The controls are refilled once, after the last swap, and only then is the caret's item
    // brought into view.
    RefreshItemControls(m_TopItem);
    if (m_Caret >= 0)
    {
        ScrollItemIntoView(m_Caret);
    }
    return 0;
}

// Returns 0 for a key the list uses, even if it changed nothing, and 1 for a missing or unknown
// key.
int LListBox::HandleKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return 1;
    }
    const std::uint32_t code = key->GetKeyCode().code;
    auto hand = [this, &key](const WCHAR* bar) {
        if (const RCPtr<LControl> control = FindChild(Text(bar)))
        {
            control->OnKey(key);
        }
    };
    const int count = GetItemCount();
    switch (code)
    {
    case kUp:
    case kShiftUp:
        // Passes over items that cannot be selected and leaves the selection alone if none is
        // found above. Without a caret, or with it on item 0, nothing happens. The Shift forms do
        // the same and do not extend a range.
        for (int i = m_Caret - 1; m_Caret > 0 && i >= 0; --i)
        {
            if (IsItemSelectable(i))
            {
                SelectItems(i, i, true);
                break;
            }
        }
        return 0;
    case kDown:
    case kShiftDown:
        // Without a caret the search starts at item 0, so Down can make the first selection where
        // Up cannot.
        for (int i = m_Caret < 0 ? 0 : m_Caret + 1; i < count; ++i)
        {
            if (IsItemSelectable(i))
            {
                SelectItems(i, i, true);
                break;
            }
        }
        return 0;
    case kLeft:
    case kRight:
        // Paging and sideways keys go to the scroll bar child of that name, so they do not move
        // the caret here. A missing bar is skipped, and the key still counts as used.
        hand(u"hBar");
        return 0;
    case kPageUp:
    case kPageDown:
        hand(u"vBar");
        return 0;
    case kHome:
    case kEnd:
        hand(u"hBar");
        hand(u"vBar");
        return 0;
    case kEnter:
        if (m_Caret >= 0)
        {
            ActivateItem(m_Caret);
        }
        return 0;
    default:
        return 1;
    }
}

// Takes a point in the list's own coordinates and returns the item there, or -1 outside the client
// area, between rows or on a row with no item. Without looks the whole control is the client area.
int LListBox::HitTestItem(PointT<int> point) const
{
    const RectT<std::int32_t> client = RoundToIntRect(
        GetLookCount() > 0 ? GetLookClientRect(-1) : RectT<double>{0.0, 0.0, m_Width, m_Height});
    if (point.x < client.x || point.x >= client.x + client.width || point.y < client.y ||
        point.y >= client.y + client.height)
    {
        return -1;
    }
    // Item controls sit in the scrolled client area.
    const double x = point.x + m_ScrollOffset.x - client.x;
    // With the client area at y = 2 and a scroll offset of 40, a point at 25 becomes 63, which
    // falls in a control at 60 with a height of 20.
    const double y = point.y + m_ScrollOffset.y - client.y;
    for (int slot = GetItemControlCount() - 1; slot >= 0; --slot)
    {
        const RCPtr<LListBoxItem> control = GetItemControl(slot);
        // The far edges are excluded, so a point on the border of two rows belongs to the second
        // one only.
        if (control && x >= control->GetX() && x < control->GetX() + control->GetWidth() &&
            y >= control->GetY() && y < control->GetY() + control->GetHeight())
        {
            // There can be more item controls than items, so a slot may stand for an index past
            // the end.
            const int item = ItemAtSlot(slot);
            return item < GetItemCount() ? item : -1;
        }
    }
    return -1;
}

int LListBox::OnItemMouseDown(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification)
{
    const auto* control = dynamic_cast<const LControl*>(sender.Get());
    const auto* param = dynamic_cast<const LMouseButtonParam*>(notification->GetParameter().Get());
    // With hover tracking the list itself holds the capture and the release picks the item, so the
    // press does nothing here.
    if (control == nullptr || param == nullptr || m_HoverTracking)
    {
        return 1;
    }
    // Drops a hand-off left from an earlier press; otherwise that control's next capture would be
    // refused.
    m_CaptureHandedFrom = nullptr;
    const int item = GetItemIndexForControl(control);
    if (item < 0 || item >= GetItemCount())
    {
        return 1;
    }
    // Held: handlers of the notifications below may change the list.
    RCPtr<LControl> self(this);
    if (param->GetButton() == LMouseButtonParam::kLeft)
    {
        // Selecting may scroll, after which another control can show the pressed item.
        // FollowPressedItem has to come afterwards, once the item's final control is known.
        SelectItems(item, item, true);
        FollowPressedItem(control, item, LMouseButtonParam::kLeft, param->GetPoint());
        if (param->IsDoubleClick())
        {
            Send(LNotification::Create(u"NID_ITEM_DOUBLE_CLICKED", nullptr));
        }
    }
    else if (param->GetButton() == LMouseButtonParam::kRight)
    {
        // A right press does not select; it sends the item's index and leaves the choice to the
        // receivers. They may scroll the list, so the capture is moved after they have run.
        if (!param->IsDoubleClick())
        {
            Send(LNotification::Create(u"NID_ITEM_RIGHT_CLICK",
                                       RCPtr<LRefCountedObject>(new LHolder<std::int32_t>(item))));
        }
        FollowPressedItem(control, item, LMouseButtonParam::kRight, param->GetPoint());
    }
    return 1;
}

// Keeps a press on its item when scrolling has moved that item to another control: the capture
// goes to the new control and the cursor is shifted by the same distance. Does nothing if the item
// has no control now or is still in the pressed one.
void LListBox::FollowPressedItem(const LControl* pressed, int item, int button, PointT<int> point)
{
    const RCPtr<LListBoxItem> now = GetItemControl(GetItemControlIndex(item));
    if (!now || now.Get() == pressed)
    {
        return;
    }
    // On failure no hand-off is recorded and the cursor stays, so the pressed control goes on to
    // capture in the ordinary way.
    if (static_cast<UITarget*>(now.Get())->BeginMouseCapture(button, point.x, point.y) != 0)
    {
        return;
    }
    // The new control's capture made it the root window's capture holder; the pressed control,
    // which captures right after this notification, must leave it there.
    m_CaptureHandedFrom = pressed;
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app != nullptr)
    {
        const PointT<LONG> cursor = app->GetCursorPosition();
        const PointT<double> there = now->GetRootRect();
        const PointT<double> here = pressed->GetRootRect();
        // The distance between the two controls is added to the cursor position: if the item moved
        // up by a row of 20, the cursor goes up 20 and stays over the same spot of the item.
        app->SetCursorPos(static_cast<int>(cursor.x + RoundHalfAwayFromZero(there.x - here.x)),
                          static_cast<int>(cursor.y + RoundHalfAwayFromZero(there.y - here.y)));
    }
}

// Answers true once per hand-off and clears it, so the next press on that control captures
// normally. The null test is needed because a null argument would equal the cleared member.
bool LListBox::TakeHandedOffCapture(const LControl* itemControl)
{
    if (itemControl == nullptr || itemControl != m_CaptureHandedFrom)
    {
        return false;
    }
    m_CaptureHandedFrom = nullptr;
    return true;
}

// Passes an item control's condition change on to the list's listeners, adding the item index, the
// look and whether the mouse is over it. The index is -1 for a control that currently has no item.
void LListBox::SendItemConditions(const WCHAR* id, const LControl& itemControl,
                                  const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    if (param == nullptr)
    {
        return;
    }
    int item = GetItemIndexForControl(&itemControl);
    if (item >= GetItemCount())
    {
        item = -1;
    }
    RCPtr<LItemConditionsParam> out =
        LItemConditionsParam::Create(param->GetOldConditions(), param->GetNewConditions(), param->GetPoint(),
                                     item, itemControl.GetVisibleLookIndex(), itemControl.IsMouseOver());
    Send(LNotification::Create(id, RCPtr<LRefCountedObject>(out)));
}

int LListBox::OnItemHoverChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification)
{
    const auto* control = dynamic_cast<const LControl*>(sender.Get());
    if (control == nullptr || !control->IsEnabled(true))
    {
        return 1;
    }
    RCPtr<LControl> self(this);
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    // Only the moment the hover begins selects the item; other condition changes while it stays
    // hovered must not select again. The selection is made before the notification below, so its
    // receivers already find it.
    if (param != nullptr && m_HoverTracking && (param->GetNewConditions() & kHover) &&
        !(param->GetOldConditions() & kHover))
    {
        const int item = GetItemIndexForControl(control);
        if (item >= 0 && item < GetItemCount())
        {
            SelectItems(item, item, true);
        }
    }
    SendItemConditions(u"NID_ITEM_HOVER_CONDITION_CHANGE", *control, notification);
    return 1;
}

// Only forwards the change for enabled controls; the selection is not affected.
int LListBox::OnItemLeftDragChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>& notification)
{
    const auto* control = dynamic_cast<const LControl*>(sender.Get());
    if (control == nullptr || !control->IsEnabled(true))
    {
        return 1;
    }
    SendItemConditions(u"NID_ITEM_LEFT_DRAG_CONDITION_CHANGE", *control, notification);
    return 1;
}

void LListBox::OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param)
{
    LScrollView::OnMouseMoved(param);
    // While the list holds the capture during a drag, it has to find the item under the pointer
    // itself.
    if (!param || !m_HoverTracking || !m_HasCapture || !m_LeftDrag)
    {
        return;
    }
    const int item = HitTestItem(param->GetPoint());
    // Dragging off the items clears the selection, while passing over one that cannot be selected,
    // such as a separator, keeps the previous one.
    if (item < 0)
    {
        ClearSelection();
    }
    else if (IsItemSelectable(item))
    {
        SelectItems(item, item, true);
    }
}

void LListBox::OnLeftButtonUp(const ConstRCPtr<LMouseButtonParam>& param)
{
    LScrollView::OnLeftButtonUp(param);
    if (!param || !m_HoverTracking)
    {
        return;
    }
    // Keeps the list alive, since handlers reached through ActivateItem may drop the last other
    // reference to it.
    RCPtr<LControl> self(this);
    const int item = HitTestItem(param->GetPoint());
    // A release on any item ends here, even if ActivateItem refuses it, so letting go over an item
    // that cannot be selected leaves the list open.
    if (item >= 0 && m_Parent)
    {
        ActivateItem(item);
        return;
    }
    if (m_Parent && IsDropDownOwner(*m_Parent))
    {
        const RectT<double> client = m_Parent->GetLookClientRect(-1);
        const PointT<double> scroll = m_Parent->GetScrollOffset();
        // Converts the release point to the owner's coordinates. With the list at y = 24, no
        // scrolling and a client area at 2, a release at -10 becomes 16; in an owner 24 high that
        // is still inside, so the list stays open.
        const double x = RoundHalfAwayFromZero(m_X - scroll.x + client.x + param->GetX());
        const double y = RoundHalfAwayFromZero(m_Y - scroll.y + client.y + param->GetY());
        if (x < 0.0 || y < 0.0 || x >= m_Parent->GetWidth() || y >= m_Parent->GetHeight())
        {
            SetVisible(false);
        }
    }
}
} // namespace OV
