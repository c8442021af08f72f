/*
 * Implements a menu tree in which an item is itself a menu and can hold a submenu. Parent and
 * child hold references to each other, so SetParent reports each upward link to the parent as an
 * internal reference, which keeps it apart from outside ones. Changes to the tree therefore go
 * through InsertItem and ReleaseReferences, which keep list and parent link in step.
 */
#include "ovframework/Controls/MenuDescriptor.h"

namespace OV
{
// Takes back the internal reference counted on the parent, which would otherwise stay too high.
LMenuDescriptor::~LMenuDescriptor()
{
    SetParent(nullptr);
}

int LMenuDescriptor::InsertItem(int index, const RCPtr<LMenuItemDescriptor>& item)
{
    // An index equal to the count appends. Success answers the index, so callers tell failure by a
    // negative result.
    if (item.IsEmpty() || index < 0 || index > m_Items.GetCount())
    {
        return E_INVALIDARG;
    }
    m_Items.InsertAt(static_cast<unsigned>(index), item);
    item->SetParent(this);
    return index;
}

int LMenuDescriptor::InsertItem(int index, const StringT<WCHAR, char>& label,
                                const StringT<WCHAR, char>& commandId, bool enabled, bool checked)
{
    return InsertItem(index, CreateMenuItemDescriptor(label, commandId, enabled, checked));
}

int LMenuDescriptor::InsertSeparator(int index)
{
    return InsertItem(index, CreateMenuSeparatorDescriptor());
}

OVRESULT LMenuDescriptor::GetItemState(int index, LMenuItemState& state) const
{
    // Reset before the check, so a bad index leaves default values and not those of an earlier
    // call.
    state = LMenuItemState();
    if (index < 0 || index >= m_Items.GetCount())
    {
        return E_INVALIDARG;
    }
    const LMenuItemDescriptor& item = *m_Items.ElementAt(static_cast<unsigned>(index));
    state.enabled = item.IsEnabled();
    state.checked = item.IsChecked();
    state.label = item.GetLabel();
    return 0;
}

RCPtr<LMenuItemDescriptor> LMenuDescriptor::GetItem(int index) const
{
    if (index < 0 || index >= m_Items.GetCount())
    {
        return nullptr;
    }
    return m_Items.ElementAt(static_cast<unsigned>(index));
}

void LMenuDescriptor::SetParent(LMenuDescriptor* parent)
{
    // Setting the same parent again must not change its count.
    if (parent == m_Parent.Get())
    {
        return;
    }
    // Moved into a local, so the old parent stays alive until the end of the method, after its
    // internal count has been lowered.
    RCPtr<LMenuDescriptor> old = std::move(m_Parent);
    m_Parent = parent;
    if (parent != nullptr)
    {
        parent->AddInternalReferences(1);
    }
    if (!old.IsEmpty())
    {
        // The internal count goes down before the reference does, so the release cannot mistake
        // this link for the parent's last outside reference.
        old->AddInternalReferences(-1);
    }
}

// Unlinks the direct items only; a submenu that someone else still holds keeps its own items.
// Going from the end keeps the remaining indices valid.
OVRESULT LMenuDescriptor::ReleaseReferences()
{
    // Unlinked before it leaves the list, which may hold its last reference.
    for (int i = m_Items.GetCount() - 1; i >= 0; --i)
    {
        RCPtr<LMenuItemDescriptor> item = m_Items.ElementAt(static_cast<unsigned>(i));
        item->SetParent(nullptr);
        m_Items.RemoveAt(static_cast<unsigned>(i));
    }
    SetParent(nullptr);
    return 0;
}

OVRESULT LMenuDescriptor::ReleaseInternalReferences()
{
    ReleaseReferences();
    return 0;
}

// A deep copy, as an item's Copy comes back here for its submenu. The target must be another menu:
// the count is read anew in each round, so copying a menu into itself would not end.
void LMenuDescriptor::CopyItemsTo(LMenuDescriptor& target) const
{
    for (int i = 0; i < m_Items.GetCount(); ++i)
    {
        target.InsertItem(target.GetItemCount(), m_Items.ElementAt(static_cast<unsigned>(i))->Copy());
    }
}

RCPtr<LMenuDescriptor> LMenuDescriptor::Copy() const
{
    // The copy starts without a parent, even when this menu has one.
    RCPtr<LMenuDescriptor> copy(new LMenuDescriptor());
    CopyItemsTo(*copy.GetMutable());
    return copy;
}

LMenuItemDescriptor::LMenuItemDescriptor(const StringT<WCHAR, char>& label,
                                         const StringT<WCHAR, char>& commandId, bool enabled, bool checked,
                                         bool separator)
    : m_Label(label), m_CommandId(commandId), m_Enabled(enabled), m_Checked(checked), m_Separator(separator)
{
}

RCPtr<LMenuItemDescriptor> LMenuItemDescriptor::Copy() const
{
    RCPtr<LMenuItemDescriptor> copy(
        new LMenuItemDescriptor(m_Label, m_CommandId, m_Enabled, m_Checked, m_Separator));
    // The constructor does not take these two texts, so they are carried over by hand; a field
    // added to the class needs the same here.
    copy->m_HelpText = m_HelpText;
    copy->m_HotKeyText = m_HotKeyText;
    CopyItemsTo(*copy.GetMutable());
    return copy;
}

RCPtr<LMenuDescriptor> CreateMenuDescriptor()
{
    return RCPtr<LMenuDescriptor>(new LMenuDescriptor());
}

RCPtr<LMenuItemDescriptor> CreateMenuItemDescriptor(const StringT<WCHAR, char>& label,
                                                    const StringT<WCHAR, char>& commandId, bool enabled,
                                                    bool checked)
{
    return RCPtr<LMenuItemDescriptor>(new LMenuItemDescriptor(label, commandId, enabled, checked, false));
}

RCPtr<LMenuItemDescriptor> CreateMenuSeparatorDescriptor()
{
    // Enabled and without label or command; the last argument alone marks it as a separator.
    return RCPtr<LMenuItemDescriptor>(new LMenuItemDescriptor({}, {}, true, false, true));
}
} // namespace OV
