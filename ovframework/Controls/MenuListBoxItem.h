#pragma once

// One row of a pop-up menu: a check-box list item whose skin entry carries the check mark
// ("checkBox") at the left and the hot-key text ("hotKeyLabel") at the right of the label.
// User-interface thread only.

#include "ovframework/Controls/CheckedListBoxItem.h"

namespace OV
{
class LMenuListBoxItem : public LCheckedListBoxItem
{
public:
    LMenuListBoxItem(const ConstRCPtr<LControl>& parent, const Text& name);

    // 1 when the look was selected, 0 when not.
    int SelectItemLook(int look, bool immediate) override;
};
} // namespace OV
