// LListBox: scrolling by rows, the top item, widths, the client extent and the height and width
// fits.

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <cmath>

namespace OV
{
// Vertical scrolling changes which items the controls show: the offset is divided by the row step
// to get a row, and the row is mapped to an item so that hidden items are passed over. With a step
// of 20, an offset of 65 gives row 3. The controls are refilled only when the top item really
// changes.
void LListBox::ScrollClientArea(PointT<double> oldOffset, PointT<double> newOffset)
{
    if (oldOffset.y != newOffset.y)
    {
        const std::int32_t step = VerticalStep();
        const int row = step > 0 ? static_cast<int>(newOffset.y / step) : 0;
        const int top = GetItemCount() == 0 ? 0 : ItemOfRow(row);
        if (top != m_TopItem)
        {
            m_TopItem = top;
            RefreshItemControls(top);
            // The control under a resting pointer now shows another item: its hover is
            // evaluated again.
            const ConstRCPtr<LRootWindow>& root = GetRootWindow();
            if (root && root->GetHoverControl() && root->GetHoverControl()->GetParent().Get() == this)
            {
                // The reference is taken before hiding, so both calls reach the same control even
                // if the root window's hover control changes in between.
                const RCPtr<LControl> hover(root->GetHoverControl().GetMutable());
                hover->SetVisible(false);
                hover->SetVisible(true);
            }
        }
    }
    LScrollView::ScrollClientArea(oldOffset, newOffset);
}

// Returns E_INVALIDARG for an index outside the list, 1 when there is nothing to show, and
// otherwise 0, whether or not it had to scroll. A hidden item is replaced by its nearest visible
// one.
int LListBox::ScrollItemIntoView(int index)
{
    const int count = GetItemCount();
    if (index < 0 || index >= count)
    {
        return E_INVALIDARG;
    }
    if (ItemAt(index).hidden)
    {
        index = NearestVisible(index);
    }
    if (index < 0 || GetItemControlCount() == 0)
    {
        return 1;
    }
    const double bottom = VisibleBottom();
    int inside = 0;
    // Counts the rows that fit completely; the first empty slot or the first row crossing the
    // bottom edge ends the count.
    for (int slot = 0; slot < GetItemControlCount(); ++slot)
    {
        const RCPtr<LListBoxItem> control = GetItemControl(slot);
        if (!control || control->GetY() + control->GetHeight() > bottom)
        {
            break;
        }
        ++inside;
    }
    // Steps from the top row to the last complete one: five complete rows give 4. It stays at 0
    // when not even one row fits.
    const int c = std::max(0, inside - 1);
    // The visible item c visible items before from (the first visible one when fewer).
    auto back = [this](int from, int steps) {
        // With nothing hidden this is plain arithmetic: 4 steps back from 10 is 6, and from 2 it
        // stops at 0. The loop below is needed only when hidden items must be skipped.
        if (m_HiddenCount == 0)
        {
            return std::max(from - steps, std::min(from, 0));
        }
        int found = from;
        for (int i = from - 1; i >= 0 && steps > 0; --i)
        {
            if (!ItemAt(i).hidden)
            {
                found = i;
                --steps;
            }
        }
        return found;
    };
    int lastVisible = count - 1;
    while (lastVisible > 0 && ItemAt(lastVisible).hidden)
    {
        --lastVisible;
    }
    // The highest useful top item: with 20 visible items and c = 4 it is 15, which puts item 19 on
    // the last complete row.
    const int lastPageTop = back(lastVisible, c);
    const int lastShown = ItemAtSlot(c);
    // Being in view is not enough. If the top item lies beyond lastPageTop, for instance once the
    // list has become shorter, the code goes on and scrolls back so that the rows at the end are
    // filled.
    if (index >= m_TopItem && index <= lastShown && lastPageTop >= m_TopItem)
    {
        return 0;
    }
    // With 20 visible items, five complete rows and the top at 0, item 7 gives 7 - 4 = 3 and so
    // lands on the last complete row, while item 17 is limited to 15. An item above the top
    // becomes the top itself.
    int top = 0;
    if (index > lastPageTop)
    {
        top = lastPageTop;
    }
    else if (index < m_TopItem)
    {
        top = index;
    }
    else
    {
        top = back(index, c);
    }
    if (top == m_TopItem)
    {
        return 0;
    }
    // Scrolling makes the control under the pointer evaluate its hover again, and
    // OnItemHoverChange selects the hovered item while this flag is set. That would replace the
    // selection being scrolled to and lead back into this method, so the flag is off for the
    // duration. Only the member is changed; the item controls keep their own flags.
    const bool tracking = m_HoverTracking;
    m_HoverTracking = false;
    const int moved =
        SetScrollOffset(PointT<double>{m_ScrollOffset.x, static_cast<double>(RowOf(top)) * VerticalStep()});
    m_HoverTracking = tracking;
    if (moved == 1)
    {
        // Same offset (the old top item was hidden): the top item is set directly.
        m_TopItem = top;
        RefreshItemControls(top);
    }
    return 0;
}

// Measures with the font of the first item control, whichever item is asked for. Without such a
// control or an application the width is 0; without a renderer it is the text margin alone.
int LListBox::GetItemTextWidth(int index) const
{
    const RCPtr<LListBoxItem> first = GetItemControl(0);
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (index < 0 || index >= GetItemCount() || !first || app == nullptr)
    {
        return 0;
    }
    const ConstRCPtr<LMeasurementRenderer> renderer = app->GetMeasurementRenderer();
    if (!renderer)
    {
        return m_TextMargin;
    }
    const RectT<float> extent = renderer->MeasureText(GetItemDisplayText(index), first->GetFont());
    return RoundToInt(static_cast<double>(extent.width) + m_TextMargin);
}

int LListBox::GetContentHeight() const
{
    int rows = GetItemCount() - m_HiddenCount;
    // Rows of a skin's making can be as tall as the pixel range: the total stays in it.
    return RoundToInt(static_cast<double>(rows) * m_ItemHeight);
}

bool LListBox::TemplateExpands() const
{
    return m_Template && m_Template->GetLayoutDescriptor() &&
           m_Template->GetLayoutDescriptor()->GetTextOverflowXType() == LLayoutDescriptor::kExpand;
}

// A width passed during a bulk update is dropped, not remembered, so it has to be supplied again
// afterwards. The member is stored before UpdateClientExtent because that method reads it.
int LListBox::SetWidestItemWidth(int width)
{
    if (m_BulkUpdate || width == m_WidestItemWidth)
    {
        return 1;
    }
    m_WidestItemWidth = width;
    UpdateClientExtent();
    if (TemplateExpands())
    {
        FitWidthToContent(GetScrollBarExtent().x + width);
    }
    return 0;
}

// Measures the text of every item, hidden ones included, so the cost grows with the whole list and
// not with the rows on screen.
void LListBox::RecomputeWidestItemWidth()
{
    int widest = 0;
    for (int i = 0; i < GetItemCount(); ++i)
    {
        widest = std::max(widest, GetItemTextWidth(i));
    }
    SetWidestItemWidth(widest);
}

int LListBox::UpdateClientExtent()
{
    if (m_BulkUpdate)
    {
        return 1;
    }
    const ConstRCPtr<LLayoutDescriptor> templateLayout =
        m_Template ? m_Template->GetLayoutDescriptor() : ConstRCPtr<LLayoutDescriptor>();
    // The widest item counts only without a template or with one that sets its own width. In the
    // other cases the client width is passed as 0 and the rows' horizontal layout is left alone.
    const bool useWidth =
        !m_Template || (templateLayout && templateLayout->Size(0).kind == LayoutSize::kSelf);
    const int result = SetClientExtent(useWidth ? m_WidestItemWidth : 0.0, GetContentHeight());
    if (useWidth)
    {
        // Every row as wide as the widest, centred. The rows take their records first: the first
        // row to move then places every later sibling by its new record, and each later row finds
        // itself placed, rather than every row's move walking all the siblings after it. So they
        // go in the order of the children, whatever their slots' order (a skin may name its fixed
        // items backwards).
        for (const bool place : {false, true})
        {
            for (int child = 0; child < GetChildCount(); ++child)
            {
                auto* control = dynamic_cast<LListBoxItem*>(
                    GetChildren().GetAt(static_cast<unsigned>(child), InsertionOrder).Get());
                // The children can include controls that are not rows, and item controls outside
                // the table have place -1; neither may be laid out here.
                if (control == nullptr || control->m_PlaceInList < 0 || !control->GetLayout())
                {
                    continue;
                }
                LayoutPosition position = control->GetLayout()->Position(0);
                position.anchor = 0.5f;
                position.kind = LayoutPosition::kClient;
                position.rel = 0.5f;
                position.abs = 0.0;
                LayoutSize size;
                size.kind = LayoutSize::kSelf;
                size.rel = 0.0f;
                size.abs = m_WidestItemWidth;
                // The first pass only writes the layout records, and the second goes through the
                // controls, which then move.
                if (place)
                {
                    control->SetAxisLayout(0, position, size);
                }
                else
                {
                    control->GetLayout()->SetAxisLayout(0, position, size);
                }
            }
        }
    }
    return result;
}

// The outer height less the client height is the frame, and the wanted content height is added to
// it: 104 outside, 100 inside and 60 of content give 64. Returns 1, changing nothing, during a
// bulk update or without a layout.
int LListBox::FitHeightToContent(double height)
{
    if (m_BulkUpdate || !m_Layout)
    {
        return 1;
    }
    LayoutSize size = m_Layout->Size(1);
    size.kind = LayoutSize::kSelf;
    size.rel = 0.0f;
    size.abs = RoundHalfAwayFromZero(m_Height - GetLookClientRect(-1).height + height);
    return SetAxisLayout(1, m_Layout->Position(1), size);
}

int LListBox::FitWidthToContent(double width)
{
    if (m_BulkUpdate || !m_Layout)
    {
        return 1;
    }
    LayoutSize size = m_Layout->Size(0);
    size.kind = LayoutSize::kSelf;
    size.rel = 0.0f;
    size.abs = RoundHalfAwayFromZero(m_Width - GetLookClientRect(-1).width + width);
    return SetAxisLayout(0, m_Layout->Position(0), size);
}

void LListBox::RefitHeightForHoverTracking()
{
    // The height is at least one row, so an empty list does not shrink to its bare frame.
    if (m_HoverTracking)
    {
        FitHeightToContent(static_cast<double>(std::max(GetContentHeight(), m_ItemHeight)));
    }
}

int LListBox::SnapHeightToItems()
{
    if (!m_Layout || m_ItemHeight <= 0)
    {
        return 1;
    }
    const double frame = std::trunc(m_Height - GetLookClientRect(-1).height);
    const double h = m_ItemHeight;
    // Rounds an outer height down to the frame plus whole rows, with one row as the least. With a
    // frame of 4 and rows of 20, 110 becomes 4 + 5 * 20 = 104, and 10 becomes 24.
    auto snap = [frame, h](double value) {
        return std::max(frame + h, frame + h * std::trunc((value - frame) / h));
    };
    LayoutSizeLimit minimum;
    LayoutSizeLimit maximum;
    m_Layout->GetAxisSizeLimits(1, minimum, maximum);
    // Limits no larger than the frame, zero among them, are left as they are; snapping would turn
    // them into a one-row limit.
    if (minimum.abs > frame)
    {
        minimum.abs = snap(minimum.abs);
    }
    if (maximum.abs > frame)
    {
        maximum.abs = snap(maximum.abs);
    }
    if (minimum.abs > 0.0 || maximum.abs > 0.0)
    {
        SetAxisSizeLimits(1, minimum, maximum);
    }
    LayoutSize size = m_Layout->Size(1);
    if (size.abs > 0.0)
    {
        size.abs = std::max(frame + h, frame + h * std::trunc(size.abs / h));
        SetAxisLayout(1, m_Layout->Position(1), size);
    }
    return 0;
}

int LListBox::SetHoverTracking(bool hoverTracking)
{
    m_HoverTracking = hoverTracking;
    // Each item control keeps its own copy of the flag, which its BeginMouseCapture reads to
    // decide whether the list takes the capture, so the copies must change together with the
    // list's.
    for (int slot = 0; slot < GetItemControlCount(); ++slot)
    {
        if (const RCPtr<LListBoxItem> control = GetItemControl(slot))
        {
            control->SetHoverTracking(hoverTracking);
        }
    }
    return 0;
}
} // namespace OV
