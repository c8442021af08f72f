#pragma once

// A checked list item that indents itself by the depth of the tree item it shows; its check box
// is the item's expander. User-interface thread only.

#include "ovframework/Controls/CheckedListBoxItem.h"

namespace OV
{
class LTreeViewItem : public LCheckedListBoxItem
{
public:
    LTreeViewItem(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LTreeViewItem() override;

    // "XPositionAbs" becomes depth times the check box's width; the rest of the X layout stays.
    // E_FAIL without a layout.
    int SetIndent(int depth);
};
} // namespace OV
