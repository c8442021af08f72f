/*
 * Turns focus off once the label is created and hands the tooltip question to the helper LButton
 * keeps for clipped text.
 */
#include "ovframework/Controls/Label.h"

#include "ovframework/Controls/Button.h"

namespace OV
{
LLabel::LLabel(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

int LLabel::OnCreated()
{
    // Whatever its tab stop says.
    SetNotFocusable(true);
    return 0;
}

LControl::Text LLabel::GetToolTipText() const
{
    return LButton::ClippedTextToolTip(*this);
}
} // namespace OV
