/*
 * Forwards to the checked list item and folds its look result: zero or more gives 1, negative 0.
 */
#include "ovframework/Controls/MenuListBoxItem.h"

namespace OV
{
LMenuListBoxItem::LMenuListBoxItem(const ConstRCPtr<LControl>& parent, const Text& name)
    : LCheckedListBoxItem(parent, name)
{
}

int LMenuListBoxItem::SelectItemLook(int look, bool immediate)
{
    return LCheckedListBoxItem::SelectItemLook(look, immediate) >= 0 ? 1 : 0;
}
} // namespace OV
