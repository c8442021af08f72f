/*
 * Indents a tree row by moving its X position in proportion to its depth.
 */
#include "ovframework/Controls/TreeViewItem.h"

#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/Button.h"

namespace OV
{
LTreeViewItem::LTreeViewItem(const ConstRCPtr<LControl>& parent, const Text& name)
    : LCheckedListBoxItem(parent, name)
{
}

LTreeViewItem::~LTreeViewItem() = default;

int LTreeViewItem::SetIndent(int depth)
{
    if (!GetLayout())
    {
        return E_FAIL;
    }
    const RCPtr<LButton> checkBox = GetCheckBoxButton(ConstRCPtr<LControl>(this));
    const double width = checkBox ? checkBox->GetWidth() : 0.0;
    LayoutPosition position;
    LayoutSize size;
    const OVRESULT valid = GetLayout()->GetAxisLayout(0, position, size);
    if (valid < 0)
    {
        return valid;
    }
    // Depth 2 with a box 16 wide gives 32; without a check box the width is 0 and so is the
    // indent.
    const double indent = depth * width;
    // An unchanged indent skips the layout call, as rows are refilled often with the same depth.
    if (position.abs == indent)
    {
        return 0;
    }
    position.abs = indent;
    return SetAxisLayout(0, position, size);
}
} // namespace OV
