#pragma once

// A list item with a check box: the child "checkBox" (a button), never focusable and showing the
// item's tooltip. The item keeps its own hover look while the pointer rests on the check box;
// the check state itself belongs to the owning list. User-interface thread only.

#include "ovframework/Controls/ListBoxItem.h"

namespace OV
{
class LButton;

class LCheckedListBoxItem : public LListBoxItem
{
public:
    LCheckedListBoxItem(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LCheckedListBoxItem() override;

    int Initialize() override;

    // Weight 1 for look, 0 for every other look.
    virtual int SelectItemLook(int look, bool immediate);

    // 1 until the item has been fully created.
    int SelectCheckBoxLook(int look, bool immediate);

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    OVRESULT ReleaseInternalReferences() override;

private:
    int OnCheckBoxHoverChange(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LCheckedListBoxItem>> m_CheckedItemHandlers;
};

// The child "checkBox" of control as a button; empty when missing or not a button.
RCPtr<LButton> GetCheckBoxButton(const ConstRCPtr<LControl>& control);
} // namespace OV
