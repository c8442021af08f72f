/*
 * Turns the state of one list row into a look number and a repaint, and decides who gets the mouse
 * capture when the row is pressed. Value changes, condition changes and the separator setter all
 * end in UpdateLook, which asks ComputeLookIndex for the number. The highlight setter only stores
 * its flag, so its caller must run UpdateLook afterwards.
 */
#include "ovframework/Controls/ListBoxItem.h"

#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <cmath>

namespace OV
{
LListBoxItem::LListBoxItem(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

void LListBoxItem::OnValueChanged()
{
    UpdateLook();
}

void LListBoxItem::OnConditionsChanged(const ConstRCPtr<LConditionsParam>&)
{
    UpdateLook();
}

int LListBoxItem::OnCreated()
{
    SetNotFocusable(true);
    return 0;
}

LControl::Text LListBoxItem::GetToolTipText() const
{
    return LButton::ClippedTextToolTip(*this);
}

// The order of the tests matters: a separator wins over everything, and a disabled item ignores
// hover, press and highlight. Otherwise the parts add up: hovered, highlighted and selected gives
// 1 + 3 + 7 = 11.
int LListBoxItem::ComputeLookIndex() const
{
    const std::uint32_t conditions = GetConditions();
    const bool hovered = (conditions & kHover) != 0;
    const bool selected = GetValue() >= 0.5;
    if (m_Separator)
    {
        return 13;
    }
    if (!IsEnabled(true))
    {
        return selected ? 13 : 6;
    }
    int state = 0;
    if ((conditions & kCapture) && (conditions & kLeftDrag))
    {
        // Dragged off while pressed: the hover look, never the normal one.
        state = hovered ? 2 : 1;
    }
    else if (hovered && !(conditions & kCapture))
    {
        state = 1;
    }
    return state + (m_Highlight ? 3 : 0) + (selected ? 7 : 0);
}

int LListBoxItem::BeginMouseCapture(int button, int x, int y)
{
    // The list expects points in its own coordinates, so the item's rounded position is added.
    if (m_HoverTracking && m_Parent)
    {
        const RCPtr<LControl> parent = m_Parent;
        return static_cast<UITarget*>(parent.Get())
            ->BeginMouseCapture(button, x + static_cast<int>(RoundHalfAwayFromZero(m_X)),
                                y + static_cast<int>(RoundHalfAwayFromZero(m_Y)));
    }
    // Answering 1 without capturing leaves the capture with the item control the list has just
    // given it to.
    if (auto* list = dynamic_cast<LListBox*>(m_Parent.Get());
        list != nullptr && list->TakeHandedOffCapture(this))
    {
        return 1;
    }
    return LControl::BeginMouseCapture(button, x, y);
}

int LListBoxItem::UpdateLook()
{
    SelectLook(ComputeLookIndex(), true);
    InvalidateRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
    return 0;
}

void LListBoxItem::SetSeparator(bool separator)
{
    // Without this early return, setting the flag a second time would wipe a text written since.
    if (separator == m_Separator)
    {
        return;
    }
    m_Separator = separator;
    if (separator)
    {
        SetText(Text());
    }
    UpdateLook();
}
} // namespace OV
